// SPDX-License-Identifier: MIT
// Test helpers for files and processes: a private folder removed afterwards,
// stand-in programs, and scoped changes of an environment variable or of the
// current folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// Helpers that undo their own effect: a constructor makes a folder or changes process state, and
// the destructor deletes the folder or puts the old value back. Objects in one scope unwind in
// reverse order, so declare a scoped_env or scoped_cwd after the scratch_folder it points to.
// slurp keeps no state.
struct scratch_folder {
    std::string path;
    scratch_folder() {
        char name[] = "/tmp/depack_test_XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~scratch_folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    bool exists(const std::string &name) const {
        // symlink_status does not follow links, so a dangling symlink still counts as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(file(name)));
    }
    void write(const std::string &name, const std::string &bytes) const {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before script changes the mode.
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    // An executable shell script `name` with `body` after the #! line.
    void script(const std::string &name, const std::string &body) const {
        write(name, "#!/bin/sh\n" + body + "\n");
        chmod(file(name).c_str(), 0755);
    }
};

struct scoped_env {
    std::string name, old;
    // Tells a variable that was unset from one set to an empty string.
    bool had;
    scoped_env(const char *n, const char *value) : name(n) {
        const char *v = getenv(n);
        had = v != nullptr;
        if (had) old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scoped_env() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

struct scoped_cwd {
    std::string old;
    explicit scoped_cwd(const std::string &dir) {
        old = std::filesystem::current_path().string();
        std::filesystem::current_path(dir);
    }
    ~scoped_cwd() { std::filesystem::current_path(old); }
};

inline std::string slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
