// Scratch files for the loading tests: a private temporary folder per test
// binary run, and writing a byte vector into a file inside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

inline const std::string &scratch_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/qel_loading_XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp") + "/";
    }();
    return dir;
}

inline std::string write_scratch(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string path = scratch_dir() + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}
