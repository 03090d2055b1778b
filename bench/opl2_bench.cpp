// SPDX-License-Identifier: MIT
// Speed of the OPL2 emulation: all nine channels sounding (FM and additive
// patches with vibrato and tremolo), rendered at 44.1 kHz in ticks of 882
// frames, or skipped as a seek skips them. The "realtime" counter is seconds
// of audio per second of work.
#include <benchmark/benchmark.h>

#include <memory>

#include "mixer/opl2.h"

namespace {

constexpr int RATE = 44100;
constexpr int TICK = 882;
constexpr int mod[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};

void start_nine_channels(opl2_chip &chip, bool rhythm) {
    opl2_write(chip, 0x01, 0x20);
    opl2_write(chip, 0xBD, 0xC0 | (rhythm ? 0x3F : 0));
    for (int c = 0; c < 9; ++c) {
        const int m = mod[c];
        opl2_write(chip, 0x20 + m, 0xE1 + (c & 1)); // AM, vibrato, sustain
        opl2_write(chip, 0x23 + m, 0x61);
        opl2_write(chip, 0x40 + m, 0x10 + c);
        opl2_write(chip, 0x43 + m, 0x00);
        opl2_write(chip, 0x60 + m, 0xF2);
        opl2_write(chip, 0x63 + m, 0xF1);
        opl2_write(chip, 0x80 + m, 0x24);
        opl2_write(chip, 0x83 + m, 0x35);
        opl2_write(chip, 0xE0 + m, c & 3);
        opl2_write(chip, 0xE3 + m, (c + 1) & 3);
        opl2_write(chip, 0xC0 + c, (c & 1) | (c % 7) << 1);
        const int fnum = 343 + 30 * c;
        opl2_write(chip, 0xA0 + c, fnum & 0xFF);
        opl2_write(chip, 0xB0 + c, 0x20 | (2 + c % 4) << 2 | fnum >> 8);
    }
}

void render_nine_channels(benchmark::State &state) {
    auto chip = std::make_unique<opl2_chip>();
    opl2_init(*chip, RATE);
    start_nine_channels(*chip, state.range(0) != 0);
    int16_t out[TICK];
    int64_t frames = 0;
    for (auto _ : state) {
        opl2_render(*chip, out, TICK);
        benchmark::DoNotOptimize(out);
        frames += TICK;
    }
    state.counters["realtime"] =
        benchmark::Counter(double(frames) / RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(render_nine_channels)->Arg(0)->Arg(1)->ArgName("rhythm");

// A seek's chip work: the nine channels moved on unheard a tick at a time,
// every channel with the same feedback (0: none, 3: a loop the skip bounds,
// 7: a loud loop worked out sample by sample).
void skip_nine_channels(benchmark::State &state) {
    auto chip = std::make_unique<opl2_chip>();
    opl2_init(*chip, RATE);
    start_nine_channels(*chip, false);
    for (int c = 0; c < 9; ++c) {
        opl2_write(*chip, 0x40 + mod[c], 0);
        opl2_write(*chip, 0xC0 + c, int(state.range(0)) << 1);
    }
    int64_t frames = 0;
    for (auto _ : state) {
        opl2_advance(*chip, TICK);
        frames += TICK;
    }
    benchmark::DoNotOptimize(chip->current);
    state.counters["realtime"] =
        benchmark::Counter(double(frames) / RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(skip_nine_channels)->Arg(0)->Arg(3)->Arg(7)->ArgName("feedback");

} // namespace

BENCHMARK_MAIN();
