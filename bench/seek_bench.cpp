// SPDX-License-Identifier: MIT
// Exact seeking: the time qel_seek_time_precise takes to reach the last
// second of a song, for the longest corpus module of each big format (or
// the files given on the command line), against the song's length.
//
//   seek_bench [FILE...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qel.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> longest_per_format() {
    std::vector<std::string> files;
    for (const char *format : {"mod", "xm", "s3m", "it"}) {
        std::error_code ec;
        fs::path best;
        for (const auto &e :
             fs::directory_iterator(fs::path(QEL_CORPUS_DIR) / "files" / format, ec))
            if (best.empty() || fs::file_size(e.path()) > fs::file_size(best)) best = e.path();
        if (!best.empty()) files.push_back(best.string());
    }
    return files;
}

void measure(const std::string &file) {
    qel_context ctx = qel_create_context();
    if (qel_load_module(ctx, file.c_str()) != 0 || qel_start_player(ctx, 44100, 0) != 0) {
        std::printf("%s: cannot be played\n", file.c_str());
        qel_free_context(ctx);
        return;
    }
    qel_module_info_record mi;
    qel_get_module_info(ctx, &mi);
    const int duration = mi.sequences[0].duration;
    const int target = std::max(duration - 1000, 0);
    double best = 1e9;
    for (int run = 0; run < 5; run++) {
        auto t0 = std::chrono::steady_clock::now();
        qel_seek_time_precise(ctx, target);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("%-60s %7.1f s song  seek to %7.1f s: %6.2f ms (%.2f ms per song minute)\n",
                fs::path(file).filename().c_str(), duration / 1000.0, target / 1000.0, best,
                duration > 0 ? best * 60000.0 / duration : 0.0);
    qel_free_context(ctx);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) files = longest_per_format();
    for (const auto &f : files) measure(f);
    return 0;
}
