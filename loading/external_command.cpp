// SPDX-License-Identifier: MIT
// External decompressor commands. POSIX: posix_spawn in a process group of its
// own, so a timeout kills the program together with anything it started.
// Windows: CreateProcess with an argument line quoted by the C runtime's
// rules, inheriting only the three standard handles, inside a job object.
#include "loading/external_command.h"

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#else
#include <windows.h>
#endif

namespace {

constexpr size_t CHUNK = 16384;

// Splits PATH and returns the first entry/name that is a program. Relative
// entries (including the empty one) would name the current folder: skipped.
template <typename IsAbsolute, typename IsProgram>
std::string search_path(const char *path, char separator, const std::string &name,
                        const char *suffix, IsAbsolute is_absolute, IsProgram is_program) {
    std::string list = path ? path : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(separator, start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || !is_absolute(dir)) continue;
        char last = dir.back();
        std::string candidate = dir + (last == '/' || last == '\\' ? "" : "/") + name + suffix;
        if (is_program(candidate)) return candidate;
    }
    return "";
}

} // namespace

#ifndef _WIN32

namespace {

bool is_program(const std::string &file) {
    struct stat st;
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int make_pipe(int fds[2]) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    return pipe2(fds, O_CLOEXEC);
#else
    if (pipe(fds) != 0) return -1;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
#endif
}

// Starts the program with stdin from and stderr to the null device and
// stdout into `out_fd`. Returns the child's pid or -1.
pid_t spawn(const std::string &program, const char *const *argv, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    pid_t pid = -1;
    bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0 &&
                 posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                 posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF) == 0 &&
                 posix_spawnattr_setpgroup(&attr, 0) == 0 &&
                 posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
                 posix_spawnattr_setsigdefault(&attr, &defaults) == 0;
    if (ready && posix_spawn(&pid, program.c_str(), &actions, &attr, const_cast<char **>(argv),
                             environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return ready ? pid : -1;
}

constexpr int POLL_SLICE_MS = 50;

// True once the child has exited; it is left unreaped (so its process
// group cannot be reused before it is killed).
bool child_exited(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Copies the child's output until end of file, or until the child has
// exited and the pipe holds nothing more: a process it left behind may keep
// the pipe open for ever. 0 then, -1 when the output is too large, cannot be
// written, or the deadline passes. `fd` does not block.
int copy_output(int fd, pid_t pid, FILE *output, uint64_t max_output, int64_t deadline) {
    char buffer[CHUNK];
    uint64_t total = 0;
    bool exited = false;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) return -1;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, int(left < POLL_SLICE_MS ? left : POLL_SLICE_MS));
        if (r < 0 && errno != EINTR) return -1;
        if (r == 0) {
            // Everything the child wrote before it exited is in the pipe by now.
            if (exited) return 0;
            exited = child_exited(pid);
            continue;
        }
        if (r < 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        if (n == 0) return 0;
        if (uint64_t(n) > max_output - total) return -1;
        if (fwrite(buffer, 1, size_t(n), output) != size_t(n)) return -1;
        total += uint64_t(n);
    }
}

// Waits for the child until the deadline; kills its process group when the
// deadline passes or `kill_now` is set, and in any case before the child is
// reaped, so nothing it started outlives the call. True when it exited with
// status 0.
bool finish_child(pid_t pid, int64_t deadline, bool kill_now) {
    while (!kill_now && now_ms() < deadline && !child_exited(pid)) {
        timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    bool in_time = !kill_now && child_exited(pid);
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return in_time && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string find_program(const char *name) {
    if (!name || !name[0]) return "";
    if (strchr(name, '/')) return name[0] == '/' && is_program(name) ? name : "";
    const char *path = getenv("PATH");
    return search_path(
        path ? path : "/usr/local/bin:/usr/bin:/bin", ':', name, "",
        [](const std::string &d) { return d[0] == '/'; }, is_program);
}

int run_command_to_file(const char *const *argv, FILE *output, const command_limits &limits) {
    if (!argv || !argv[0] || !output) return -1;
    std::string program = find_program(argv[0]);
    if (program.empty()) return -1;
    int fds[2];
    if (make_pipe(fds) != 0) return -1;
    int64_t deadline = now_ms() + limits.time_limit_ms;
    pid_t pid = spawn(program, argv, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    int copied = copy_output(fds[0], pid, output, limits.max_output, deadline);
    close(fds[0]);
    bool exited_ok = finish_child(pid, deadline, copied != 0);
    if (copied != 0 || !exited_ok || fflush(output) != 0) return -1;
    return 0;
}

#else // _WIN32

namespace {

bool is_program(const std::string &file) {
    DWORD attributes = GetFileAttributesA(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_absolute(const std::string &d) {
    bool drive = d.size() >= 3 && d[1] == ':' && (d[2] == '\\' || d[2] == '/');
    bool unc = d.size() >= 2 && (d[0] == '\\' || d[0] == '/') && (d[1] == '\\' || d[1] == '/');
    return drive || unc;
}

// Appends one argument quoted by the C runtime's rules. Arguments holding a
// quote or a control character are refused: no file name on Windows holds
// them, and programs built with other runtimes may split them differently.
bool append_quoted(std::string &line, const char *arg) {
    for (const char *p = arg; *p; p++)
        if (*p == '"' || static_cast<unsigned char>(*p) < 0x20) return false;
    if (!line.empty()) line += ' ';
    line += '"';
    size_t backslashes = 0;
    for (const char *p = arg; *p; p++) {
        backslashes = *p == '\\' ? backslashes + 1 : 0;
        line += *p;
    }
    line.append(backslashes, '\\'); // the closing quote must not be escaped
    line += '"';
    return true;
}

HANDLE open_null(DWORD access) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                       nullptr);
}

struct child_handles {
    HANDLE in = INVALID_HANDLE_VALUE, out_read = nullptr, out_write = nullptr;
    HANDLE err = INVALID_HANDLE_VALUE, job = nullptr;
    PROCESS_INFORMATION pi = {};
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    ~child_handles() {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
        if (out_read) CloseHandle(out_read);
        if (out_write) CloseHandle(out_write);
        if (pi.hThread) CloseHandle(pi.hThread);
        if (pi.hProcess) CloseHandle(pi.hProcess);
        if (job) CloseHandle(job); // kills whatever is still in the job
        if (attributes) {
            DeleteProcThreadAttributeList(attributes);
            free(attributes);
        }
    }
};

bool start_child(child_handles &c, const std::string &program, std::string &line) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    c.in = open_null(GENERIC_READ);
    c.err = open_null(GENERIC_WRITE);
    if (c.in == INVALID_HANDLE_VALUE || c.err == INVALID_HANDLE_VALUE) return false;
    if (!CreatePipe(&c.out_read, &c.out_write, &sa, 0)) return false;
    SetHandleInformation(c.out_read, HANDLE_FLAG_INHERIT, 0);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    c.attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(malloc(size));
    if (!c.attributes || !InitializeProcThreadAttributeList(c.attributes, 1, 0, &size)) {
        free(c.attributes);
        c.attributes = nullptr;
        return false;
    }
    HANDLE inherit[3] = {c.in, c.out_write, c.err};
    if (!UpdateProcThreadAttribute(c.attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   sizeof inherit, nullptr, nullptr))
        return false;
    STARTUPINFOEXA si = {};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = c.in;
    si.StartupInfo.hStdOutput = c.out_write;
    si.StartupInfo.hStdError = c.err;
    si.lpAttributeList = c.attributes;
    c.job = CreateJobObjectA(nullptr, nullptr);
    if (c.job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit = {};
        limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(c.job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
    }
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &si.StartupInfo, &c.pi))
        return false;
    if (c.job) AssignProcessToJobObject(c.job, c.pi.hProcess);
    ResumeThread(c.pi.hThread);
    CloseHandle(c.out_write);
    c.out_write = nullptr;
    return true;
}

// Copies output until the pipe closes. 0 at its end, -1 on a limit or error.
int copy_output(child_handles &c, FILE *output, uint64_t max_output, ULONGLONG deadline) {
    char buffer[CHUNK];
    uint64_t total = 0;
    for (;;) {
        if (GetTickCount64() >= deadline) return -1;
        DWORD available = 0;
        if (!PeekNamedPipe(c.out_read, nullptr, 0, nullptr, &available, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        if (available == 0) {
            Sleep(5);
            continue;
        }
        DWORD n = 0;
        DWORD want = available < sizeof buffer ? available : DWORD(sizeof buffer);
        if (!ReadFile(c.out_read, buffer, want, &n, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        if (n > max_output - total) return -1;
        if (fwrite(buffer, 1, n, output) != n) return -1;
        total += n;
    }
}

} // namespace

std::string find_program(const char *name) {
    if (!name || !name[0]) return "";
    std::string n = name;
    if (n.find_first_of("\\/:") != std::string::npos)
        return is_absolute(n) && is_program(n) ? n : "";
    std::string suffix =
        n.size() > 4 && _stricmp(n.c_str() + n.size() - 4, ".exe") == 0 ? "" : ".exe";
    return search_path(getenv("PATH"), ';', n, suffix.c_str(), is_absolute, is_program);
}

int run_command_to_file(const char *const *argv, FILE *output, const command_limits &limits) {
    if (!argv || !argv[0] || !output) return -1;
    std::string program = find_program(argv[0]);
    if (program.empty()) return -1;
    std::string line;
    for (int i = 0; argv[i]; i++)
        if (!append_quoted(line, argv[i])) return -1;
    child_handles c;
    ULONGLONG deadline = GetTickCount64() + ULONGLONG(limits.time_limit_ms);
    if (!start_child(c, program, line)) return -1;
    int copied = copy_output(c, output, limits.max_output, deadline);
    ULONGLONG now = GetTickCount64();
    DWORD wait_ms = copied == 0 && now < deadline ? DWORD(deadline - now) : 0;
    DWORD exit_code = 1;
    if (WaitForSingleObject(c.pi.hProcess, wait_ms) != WAIT_OBJECT_0) {
        TerminateProcess(c.pi.hProcess, 1);
        WaitForSingleObject(c.pi.hProcess, INFINITE);
        return -1;
    }
    if (!GetExitCodeProcess(c.pi.hProcess, &exit_code)) return -1;
    if (copied != 0 || exit_code != 0 || fflush(output) != 0) return -1;
    return 0;
}

#endif
