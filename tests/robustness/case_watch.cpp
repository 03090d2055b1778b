// SPDX-License-Identifier: MIT
#include "robustness/case_watch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_CASE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_CASE_SANITIZER 1
#endif
#endif
#ifdef QEL_CASE_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// Holds at most 511 characters of the name plus the terminator. end_case leaves it in place, so a
// crash between cases prints the last name watched.
char current[512];
std::atomic<int64_t> deadline_ms{0}; // 0: no case running

// Steady, so a change of the wall clock neither shortens nor stretches a limit.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Async-signal-safe: plain writes of a fixed buffer.
void say_case() {
    const char prefix[] = "\nrobustness case: ";
    if (write(2, prefix, sizeof prefix - 1) < 0) return;
    if (write(2, current, strlen(current)) < 0) return;
    if (write(2, "\n", 1) < 0) return;
}

#ifndef QEL_CASE_SANITIZER
void on_signal(int signal) {
    say_case();
    // With the default action back, the raised signal ends the process with its own signal status
    // instead of entering this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
#endif

void watchdog() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Read once: if end_case stored 0 between the two tests below, a second read would make
        // any time look late.
        const int64_t deadline = deadline_ms.load();
        if (deadline != 0 && now_ms() > deadline) {
            const char text[] = "\nrobustness case ran past its time limit (hang)";
            if (write(2, text, sizeof text - 1) < 0) {
            }
            say_case();
            // Skips exit handlers and static destructors, which could block while the hung case
            // still runs.
            std::_Exit(3);
        }
    }
}

void start_once() {
    static const bool started = [] {
#ifdef QEL_CASE_SANITIZER
        __sanitizer_set_death_callback(say_case);
#else
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, on_signal);
#endif
        std::thread(watchdog).detach();
        return true;
    }();
    (void)started;
}

} // namespace

void watch_case(const char *name, int seconds) {
    start_once();
    std::snprintf(current, sizeof current, "%s", name);
    // Stored after the name, so a watchdog that sees this deadline prints the matching case; 60
    // seconds adds 60000.
    deadline_ms.store(now_ms() + int64_t(seconds) * 1000);
}

void end_case() {
    deadline_ms.store(0);
}
