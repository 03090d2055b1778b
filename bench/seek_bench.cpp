// SPDX-License-Identifier: MIT
// Exact seeking: the time qel_seek_time_precise takes, for the longest
// corpus module of each big format and of the AdLib formats (or the files
// given on the command line), against the song's length:
//   cold     to the last second on a player just started (the whole song
//            replayed; the median of five fresh players),
//   again    the same seek once more (from a checkpoint),
//   back     to ten times spread over the song, after the cold seek
//            (backwards, each from a checkpoint; the mean),
//   forward  ten seconds ahead of the current state, ten times from the start
//            (the mean).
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
    for (const char *format : {"mod", "xm", "s3m", "it", "hsc", "rad"}) {
        std::error_code ec;
        fs::path best;
        for (const auto &e :
             fs::directory_iterator(fs::path(QEL_CORPUS_DIR) / "files" / format, ec))
            if (best.empty() || fs::file_size(e.path()) > fs::file_size(best)) best = e.path();
        if (!best.empty()) files.push_back(best.string());
    }
    return files;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

qel_context started(const std::string &file) {
    qel_context ctx = qel_create_context();
    if (qel_load_module(ctx, file.c_str()) == 0 && qel_start_player(ctx, 44100, 0) == 0) return ctx;
    qel_free_context(ctx);
    return nullptr;
}

double timed_seek(qel_context ctx, int ms) {
    const auto t0 = std::chrono::steady_clock::now();
    qel_seek_time_precise(ctx, ms);
    return ms_since(t0);
}

void measure(const std::string &file) {
    qel_context ctx = started(file);
    if (!ctx) {
        std::printf("%s: cannot be played\n", file.c_str());
        return;
    }
    qel_module_info_record mi;
    qel_get_module_info(ctx, &mi);
    const int duration = mi.sequences[0].duration;
    const int target = std::max(duration - 1000, 0);
    qel_free_context(ctx);

    std::vector<double> cold;
    double again = 0, back = 0, forward = 0;
    for (int run = 0; run < 5; run++) {
        ctx = started(file);
        cold.push_back(timed_seek(ctx, target));
        if (run == 0) {
            again = timed_seek(ctx, target);
            for (int i = 0; i < 10; i++) back += timed_seek(ctx, target * (9 - i) / 10) / 10;
        }
        qel_free_context(ctx);
    }
    std::sort(cold.begin(), cold.end());
    ctx = started(file);
    for (int i = 1; i <= 10; i++) forward += timed_seek(ctx, std::min(i * 10000, target)) / 10;
    qel_free_context(ctx);
    std::printf("%-44s %6.1f s  cold %6.2f ms (%5.2f ms/min)  again %5.2f  back %5.2f  "
                "forward %5.2f ms\n",
                fs::path(file).filename().c_str(), duration / 1000.0, cold[2],
                duration > 0 ? cold[2] * 60000.0 / duration : 0.0, again, back, forward);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) files = longest_per_format();
    for (const auto &f : files) measure(f);
    return 0;
}
