// SPDX-License-Identifier: MIT
// External commands through stand-in programs on a private PATH: arguments
// arrive unchanged and nothing else runs, failures and limits are reported,
// and programs that misbehave cannot hang the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "loading/external_command.h"
#include "scratch.h"
#include "unpack_runner.h"

namespace {

// Prints each argument followed by a NUL byte.
constexpr const char *ECHO_ARGS = "for a in \"$@\"; do printf '%s\\0' \"$a\"; done";

struct command_run {
    int status;
    std::string output;
    double seconds;
};

// Adds the null pointer that ends an argument list, so callers pass only the arguments. The
// pointers are borrowed, and the strings behind them must live until the call returns. Only the
// command itself is timed, not reading its output back.
command_run run(std::vector<const char *> argv, command_limits limits = DEFAULT_COMMAND_LIMITS) {
    argv.push_back(nullptr);
    FILE *out = tmpfile();
    auto start = std::chrono::steady_clock::now();
    int status = run_command_to_file(argv.data(), out, limits);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<uint8_t> bytes = read_whole_stream(out);
    fclose(out);
    return {status, std::string(bytes.begin(), bytes.end()), seconds};
}

// Ends every part with a NUL, as the echoing script does: "-s" and "a b" give "-s\0a b\0". Adding
// the character '\0' matters, because adding the literal "\0" would append nothing.
std::string nul_joined(std::initializer_list<std::string> parts) {
    std::string s;
    for (auto &p : parts) s += p + '\0';
    return s;
}

// A private bin folder first on PATH; the system folders after it give the
// stand-in scripts their tools.
struct private_path {
    scratch_folder bin;
    scoped_env path{"PATH", (bin.path + ":/usr/bin:/bin").c_str()};
};

} // namespace

TEST(ExternalCommand, ArgumentsArriveWhole) {
    private_path p;
    p.bin.script("unmo3", ECHO_ARGS);
    const std::string hostile[] = {
        "with space.mo3",          "quote's \"double\".mo3",
        "semi;touch marker1;.mo3", "$(touch marker2).mo3",
        "`touch marker3`.mo3",     "-dash start.mo3",
        "a|b&c>d<e*?[x]\\n\n.mo3", "",
    };
    // Any touch command that escaped from an argument would leave its marker in this folder, where
    // the loop at the end looks.
    scoped_cwd cwd(p.bin.path);
    for (const std::string &arg : hostile) {
        SCOPED_TRACE(arg);
        command_run r = run({"unmo3", "-s", arg.c_str(), "STDOUT"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, nul_joined({"-s", arg, "STDOUT"}));
    }
    for (const char *marker : {"marker1", "marker2", "marker3"}) EXPECT_FALSE(p.bin.exists(marker));
}

TEST(ExternalCommand, NeverRunsFromTheCurrentFolder) {
    scratch_folder here;
    here.script("unrar", "touch ran_from_cwd");
    scoped_cwd cwd(here.path);
    // An empty entry in PATH traditionally means the current folder, so leading, trailing and
    // doubled colons are tried along with "." and relative names. The script is there and would
    // leave a file if it were found by any of them.
    for (const char *path : {"", ".", ":.:", "./", "relative", ":/nonexistent:"}) {
        SCOPED_TRACE(path);
        scoped_env env("PATH", path);
        EXPECT_EQ(find_program("unrar"), "");
        EXPECT_EQ(run({"unrar", "p"}).status, -1);
        EXPECT_EQ(run({"./unrar", "p"}).status, -1);
    }
    EXPECT_FALSE(here.exists("ran_from_cwd"));
    // An absolute path is allowed.
    EXPECT_EQ(run({here.file("unrar").c_str()}).status, 0);
    // The same script does work when it is named in full, which shows that the earlier runs failed
    // because of how the program was named.
    EXPECT_TRUE(here.exists("ran_from_cwd"));
}

TEST(ExternalCommand, FailuresAreReported) {
    private_path p;
    p.bin.script("exit3", "printf partial; exit 3");
    p.bin.script("killed", "kill -9 $$");
    p.bin.write("notexec", "#!/bin/sh\nexit 0\n");
    mkdir(p.bin.file("adir").c_str(), 0755);
    // Covers a non-zero exit after partial output, death by a signal, a plain file, a directory
    // and an unknown name. The directory has its execute bits set, so a check of permissions alone
    // would accept it.
    for (const char *name : {"exit3", "killed", "notexec", "adir", "no_such_program_here"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run({name}).status, -1);
    }
}

TEST(ExternalCommand, MisbehavingProgramsDoNotHang) {
    private_path p;
    p.bin.script("noisy", "head -c 20000000 /dev/zero >&2; printf done");
    p.bin.script("reader", "cat; printf done");
    p.bin.script("big", "head -c 5000000 /dev/zero");
    for (const char *name : {"noisy", "reader"}) {
        SCOPED_TRACE(name);
        // The 20 MB on standard error are far over this 1 MiB cap, yet the run succeeds, so only
        // standard output counts. For "reader", the bare "done" shows that its input was empty and
        // ended.
        command_run r = run({name}, {1 << 20, 20000});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "done");
        EXPECT_LT(r.seconds, 10);
    }
    command_run big = run({"big"});
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.output.size(), 5000000u);
}

TEST(ExternalCommand, LimitsStopRunawayPrograms) {
    private_path p;
    // The sleeping grandchild must go too: it is in the program's group.
    p.bin.script("hang", "sleep 300 & echo $! > " + p.bin.file("pid") + "; wait");
    p.bin.script("flood", "exec yes");
    // The sleeper's streams are redirected, so it holds none of the caller's open, and the script
    // itself ends at once after printing.
    p.bin.script("quiet_then_exit", "sleep 300 </dev/null >/dev/null 2>&1 & printf ok");
    command_run hang = run({"hang"}, {1 << 20, 500});
    EXPECT_EQ(hang.status, -1);
    EXPECT_LT(hang.seconds, 5);
    command_run flood = run({"flood"}, {1 << 20, 20000});
    EXPECT_EQ(flood.status, -1);
    EXPECT_LE(flood.output.size(), size_t(1 << 20));
    EXPECT_LT(flood.seconds, 10);
    // Leftover processes of the group end when the program does.
    EXPECT_EQ(run({"quiet_then_exit"}, {1 << 20, 20000}).output, "ok");

    pid_t sleeper = atoi(slurp(p.bin.file("pid")).c_str());
    ASSERT_GT(sleeper, 0);
    bool gone = false;
    // Waits up to 200 times 10 ms, about two seconds, because a killed process can take a moment
    // to disappear.
    for (int i = 0; i < 200 && !gone; i++) {
        std::string stat = slurp("/proc/" + std::to_string(sleeper) + "/stat");
        size_t close = stat.rfind(')');
        // The state letter comes two characters after the closing parenthesis of the program name,
        // as in "1234 (sleep) Z". The last parenthesis is searched for because the name may
        // contain some. A zombie counts as gone: it has ended and only waits to be collected.
        gone = stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(ExternalCommand, ConcurrentCallsKeepTheirOwnOutput) {
    private_path p;
    p.bin.script("count", "sleep 0.2; seq 1 \"$1\"");
    std::vector<std::thread> threads;
    std::vector<command_run> results(6);
    std::vector<std::string> arguments;
    // All strings are stored before any thread starts, since the vector may move them while it
    // grows and the threads hold pointers into them.
    for (int i = 0; i < 6; i++) arguments.push_back(std::to_string(1000 * (i + 1)));
    for (int i = 0; i < 6; i++)
        threads.emplace_back([&, i] { results[i] = run({"count", arguments[i].c_str()}); });
    for (auto &t : threads) t.join();
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(results[i].status, 0);
        std::string want;
        // Each run counts to a different number, from 1000 to 6000, so output that was swapped,
        // mixed or cut short cannot match.
        for (int n = 1; n <= 1000 * (i + 1); n++) want += std::to_string(n) + "\n";
        EXPECT_EQ(results[i].output, want);
    }
}
