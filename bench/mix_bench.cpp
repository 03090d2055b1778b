// SPDX-License-Identifier: MIT
// Mixer speed: the cost of each mixing routine per voice-frame (8/16-bit x
// mono/stereo x nearest/linear/spline x filter) in runs of 4096 frames and
// of one tick (the "/tick" entries), and whole-module render
// throughput (seconds of audio per CPU second) for a few corpus files (or
// those QEL_BENCH_FILES names) at 44.1 kHz stereo; the corpus part is
// skipped when the corpus is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mixer/routines.h"
#include "qel.h"

namespace {

constexpr int FRAMES = 4096; // output frames per routine call
// A tick at 125 BPM and 44.1 kHz: the run length of a voice that plays
// through a tick, so the cost per call shows beside the cost per frame.
constexpr int TICK_FRAMES = 882;
// Steps of 0.57 and 1.07 frames per output frame: a note played below and
// above the sample's own rate.
constexpr int STEPS[] = {0x9234, 0x11234};

struct routine_input {
    std::vector<int16_t> wide;
    std::vector<int8_t> narrow;
    std::vector<int32_t> mix;
    routine_input() : wide(FRAMES * 2 + 64), narrow(FRAMES * 2 + 64), mix(2 * FRAMES) {
        std::mt19937 rng(1);
        for (auto &w : wide) w = static_cast<int16_t>(rng());
        for (auto &n : narrow) n = static_cast<int8_t>(rng());
    }
};

void routine_cost(benchmark::State &state, int interp, int index, int step, int frames) {
    static routine_input in;
    virtual_voice v{};
    v.data = index & VOICE_16BIT ? static_cast<void *>(in.wide.data() + 4)
                                 : static_cast<void *>(in.narrow.data() + 4);
    const filter_coeffs c = filter_coefficients(44100, 100, 60);
    v.filter_a0 = c.a0;
    v.filter_b0 = c.b0;
    v.filter_b1 = c.b1;
    const mix_routine r = routine_table(interp)[index];
    for (auto _ : state) {
        v.position = 0;
        v.fraction = 0;
        r(v, in.mix.data(), frames, 700 * 160, 700 * 96, step);
        benchmark::DoNotOptimize(in.mix.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_voice_frame"] =
        benchmark::Counter(double(state.iterations()) * frames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void register_routines() {
    const char *kinds[] = {"nearest", "linear", "spline"};
    for (int interp = 0; interp < 3; ++interp)
        for (int index = 0; index < 8; ++index) {
            // Nearest has no filtered routines.
            if (interp == QEL_INTERP_NEAREST && (index & VOICE_FILTER)) continue;
            std::string name = std::string("routine/") + kinds[interp] +
                               (index & VOICE_16BIT ? "/16bit" : "/8bit") +
                               (index & VOICE_STEREO ? "/stereo" : "/mono") +
                               (index & VOICE_FILTER ? "/filter" : "");
            for (int step : STEPS) {
                const std::string full = name + (step < 0x10000 ? "/step0.57" : "/step1.07");
                benchmark::RegisterBenchmark(full.c_str(), routine_cost, interp, index, step,
                                             FRAMES);
                benchmark::RegisterBenchmark((full + "/tick").c_str(), routine_cost, interp, index,
                                             step, TICK_FRAMES);
            }
        }
}

// ---- Whole-module renders ----------------------------------------------------

constexpr int RATE = 44100;
constexpr int MAX_SECONDS = 60;

// Seconds of audio rendered, or -1 when the file does not load.
double render(const std::string &path, int interp) {
    qel_context ctx = qel_create_context();
    if (!ctx) return -1;
    double seconds = -1;
    if (qel_load_module(ctx, path.c_str()) == 0 && qel_start_player(ctx, RATE, 0) == 0) {
        qel_set_player(ctx, QEL_PARAM_INTERPOLATION, interp);
        long frames = 0;
        qel_frame_info_record fi;
        while (frames < long{RATE} * MAX_SECONDS && qel_play_frame(ctx) == 0) {
            qel_get_frame_info(ctx, &fi);
            if (fi.loop_count > 0) break;
            frames += fi.buffer_size / 4;
        }
        seconds = double(frames) / RATE;
        qel_end_player(ctx);
    }
    qel_free_context(ctx);
    return seconds;
}

void render_throughput(benchmark::State &state, std::string path, int interp) {
    double audio = 0;
    for (auto _ : state) {
        const double s = render(path, interp);
        if (s < 0) {
            state.SkipWithError("does not load");
            return;
        }
        audio += s;
    }
    // Audio seconds per CPU second.
    state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

// The files named in QEL_BENCH_FILES (separated by ':'), or else the first
// few files of the common formats, in name order.
std::vector<std::string> corpus_files() {
    namespace fs = std::filesystem;
    std::vector<std::string> picked;
    if (const char *list = std::getenv("QEL_BENCH_FILES")) {
        std::string rest = list;
        for (size_t at; !rest.empty(); rest.erase(0, at == std::string::npos ? at : at + 1)) {
            at = rest.find(':');
            if (at != 0) picked.push_back(rest.substr(0, at));
        }
        return picked;
    }
    const fs::path root = fs::path(QEL_CORPUS_DIR) / "files";
    std::error_code ec;
    for (const char *format : {"mod", "xm", "s3m", "it"}) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(root / format, ec))
            if (e.is_regular_file()) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        for (size_t i = 0; i < names.size() && i < 2; ++i) picked.push_back(names[i]);
    }
    return picked;
}

void register_renders() {
    const char *kinds[] = {"nearest", "linear", "spline"};
    for (const std::string &path : corpus_files())
        for (int interp = 0; interp < 3; ++interp) {
            const std::string name =
                "render/" + std::filesystem::path(path).filename().string() + "/" + kinds[interp];
            benchmark::RegisterBenchmark(name.c_str(), render_throughput, path, interp)
                ->Unit(benchmark::kMillisecond);
        }
}

} // namespace

int main(int argc, char **argv) {
    register_routines();
    register_renders();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
