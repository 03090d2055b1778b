// SPDX-License-Identifier: MIT
// Scratch files for the loading tests: a private temporary folder per test
// binary run (removed at exit), and writing a byte vector into a file in it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

inline const std::string &loading_scratch_dir() {
    struct folder {
        std::string path;
        folder() {
            char pattern[] = "/tmp/qel_loading_XXXXXX";
            const char *made = mkdtemp(pattern);
            path = made ? std::string(made) + "/" : std::string("/tmp/");
        }
        ~folder() {
            std::error_code ec;
            if (path != "/tmp/") std::filesystem::remove_all(path, ec);
        }
    };
    static const folder dir;
    return dir.path;
}

inline std::string write_scratch(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string path = loading_scratch_dir() + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}
