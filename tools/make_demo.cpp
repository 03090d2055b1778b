// SPDX-License-Identifier: MIT
// Writes the bundled demo module: a four-channel Protracker "M.K." module of
// our own making. Every sample is synthesized here and every note is placed by
// the code below, so the file owes nothing to anyone else's music.
//
// The song exercises what a player must get right: notes on all channels,
// volume commands, pitch slides, tone portamento, vibrato, arpeggio, volume
// slides, a speed change and a jump back that makes the song loop.
//
// Usage: make_demo OUTPUT.mod
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int rows_per_pattern = 64;
constexpr int channels = 4;

struct instrument_def {
    const char *name;
    std::vector<int8_t> data;
    int volume;
    int loop_start;  // in bytes, even
    int loop_length; // in bytes, even; 2 = no loop
};

struct cell {
    int note = -1; // semitone index from C-1 (0) to B-3 (35), -1 none
    int instrument = 0;
    int effect = 0;
    int param = 0;
};

// Protracker periods for C-1..B-3 at finetune 0.
constexpr int periods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                             428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                             214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

constexpr double two_pi = 6.283185307179586;

std::vector<int8_t> make_wave(int length, double (*shape)(double)) {
    std::vector<int8_t> out(length);
    for (int i = 0; i < length; i++) out[i] = (int8_t)std::lround(shape((double)i / length) * 110);
    return out;
}

double square(double t) {
    return t < 0.5 ? 1.0 : -1.0;
}
double saw(double t) {
    return 1.0 - 2.0 * t;
}
double soft_sine(double t) {
    return std::sin(two_pi * t) * 0.8 + std::sin(2 * two_pi * t) * 0.2;
}

// A short decaying noise burst for the drum, from a fixed-seed generator.
std::vector<int8_t> make_drum() {
    std::vector<int8_t> out(3000);
    uint32_t state = 0x2545F491;
    for (size_t i = 0; i < out.size(); i++) {
        state = state * 1664525u + 1013904223u;
        double noise = ((state >> 24) / 127.5) - 1.0;
        double body = std::sin(two_pi * i * 90.0 / 8287.0 * (1.0 - i / 6000.0));
        double env = std::exp(-(double)i / 700.0);
        out[i] = (int8_t)std::lround((noise * 0.45 + body * 0.55) * env * 120);
    }
    return out;
}

std::vector<instrument_def> make_instruments() {
    return {
        {"qel demo lead (square)", make_wave(32, square), 48, 0, 32},
        {"qel demo bass (saw)", make_wave(64, saw), 56, 0, 64},
        {"qel demo drum (noise)", make_drum(), 64, 0, 2},
        {"qel demo pad (sine)", make_wave(64, soft_sine), 40, 0, 64},
    };
}

using pattern_cells = std::vector<std::vector<cell>>; // [row][channel]

pattern_cells empty_pattern() {
    return pattern_cells(rows_per_pattern, std::vector<cell>(channels));
}

void put(pattern_cells &p, int row, int ch, int note, int ins, int fx = 0, int param = 0) {
    p[row][ch] = cell{note, ins, fx, param};
}

void fx(pattern_cells &p, int row, int ch, int effect, int param) {
    p[row][ch].effect = effect;
    p[row][ch].param = param;
}

// Bass line and drums shared by every pattern; `root` transposes the bass.
void rhythm(pattern_cells &p, int root) {
    static const int bass_steps[8] = {0, 0, 7, 0, 10, 0, 7, 5};
    for (int row = 0; row < rows_per_pattern; row += 4) {
        put(p, row, 1, root + bass_steps[(row / 4) % 8], 2);
        if (row % 8 == 0)
            put(p, row, 2, 24, 3);
        else
            fx(p, row, 2, 0x0C, 0); // silence the drum's tail
    }
    put(p, 2, 2, 24, 3, 0x0C, 24); // a quiet ghost note
}

std::vector<pattern_cells> make_patterns() {
    std::vector<pattern_cells> pats;
    static const int melody[16] = {12, 15, 19, 22, 24, 22, 19, 15, 12, 15, 17, 19, 17, 15, 14, 12};

    pattern_cells a = empty_pattern(); // intro: pad chords with arpeggio, speed 6
    rhythm(a, 0);
    fx(a, 0, 0, 0x0F, 6);
    for (int row = 0; row < rows_per_pattern; row += 16) {
        put(a, row, 3, 12 + (row / 16) * 2, 4, 0x00, 0x37);
        for (int r = row + 1; r < row + 16; r++) fx(a, r, 3, 0x00, 0x37);
    }
    pats.push_back(a);

    pattern_cells b = empty_pattern(); // melody with vibrato and volume slides
    rhythm(b, 0);
    for (int i = 0; i < 16; i++) {
        put(b, i * 4, 0, melody[i], 1);
        fx(b, i * 4 + 1, 0, 0x04, 0x46);
        fx(b, i * 4 + 2, 0, 0x04, 0x00);
        fx(b, i * 4 + 3, 0, 0x0A, 0x04);
    }
    put(b, 0, 3, 12, 4, 0x0C, 20);
    pats.push_back(b);

    pattern_cells c = empty_pattern(); // slides and tone portamento
    rhythm(c, 5);
    for (int i = 0; i < 8; i++) {
        put(c, i * 8, 0, melody[i * 2] + 5, 1);
        fx(c, i * 8 + 2, 0, i % 2 ? 0x01 : 0x02, 0x03);
        put(c, i * 8 + 4, 0, melody[i * 2 + 1] + 5, 0, 0x03, 0x08);
        fx(c, i * 8 + 5, 0, 0x03, 0x00);
        fx(c, i * 8 + 6, 0, 0x05, 0x02);
    }
    put(c, 0, 3, 17, 4, 0x0C, 24);
    put(c, 32, 3, 19, 4, 0x0C, 24);
    pats.push_back(c);

    pattern_cells d = empty_pattern(); // faster ending that jumps back to order 1
    rhythm(d, 7);
    fx(d, 0, 0, 0x0F, 5);
    for (int i = 0; i < 16; i++) put(d, i * 4, 0, melody[15 - i] + 7, 1, 0x00, 0x0C);
    put(d, 0, 3, 19, 4, 0x0C, 32);
    fx(d, 48, 3, 0x0A, 0x02);
    fx(d, 63, 1, 0x0B, 0x01); // jump back: the song loops from its second order
    fx(d, 63, 0, 0x0F, 6);
    pats.push_back(d);
    return pats;
}

void put_be16(std::vector<uint8_t> &out, int v) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

std::vector<uint8_t> write_module() {
    std::vector<uint8_t> out;
    out.insert(out.end(), 20, 0);
    const char title[] = "qel demo song";
    std::memcpy(out.data(), title, sizeof title - 1);

    auto instruments = make_instruments();
    for (int i = 0; i < 31; i++) {
        char name[22] = {};
        int words = 0, volume = 0, loop_start = 0, loop_length = 1;
        if (i < (int)instruments.size()) {
            const auto &ins = instruments[i];
            std::memcpy(name, ins.name, std::min(sizeof name, std::strlen(ins.name)));
            words = (int)ins.data.size() / 2;
            volume = ins.volume;
            loop_start = ins.loop_start / 2;
            loop_length = ins.loop_length / 2;
        }
        out.insert(out.end(), name, name + 22);
        put_be16(out, words);
        out.push_back(0); // finetune
        out.push_back((uint8_t)volume);
        put_be16(out, loop_start);
        put_be16(out, loop_length);
    }

    const uint8_t orders[] = {0, 1, 2, 1, 3};
    out.push_back(sizeof orders);
    out.push_back(127);
    for (int i = 0; i < 128; i++) out.push_back(i < (int)sizeof orders ? orders[i] : 0);
    out.insert(out.end(), {'M', '.', 'K', '.'});

    for (const auto &p : make_patterns()) {
        for (const auto &row : p) {
            for (const auto &c : row) {
                int period = c.note >= 0 ? periods[c.note] : 0;
                out.push_back((uint8_t)((c.instrument & 0xF0) | (period >> 8)));
                out.push_back((uint8_t)period);
                out.push_back((uint8_t)(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F)));
                out.push_back((uint8_t)c.param);
            }
        }
    }
    for (const auto &ins : instruments) {
        out.insert(out.end(), (const uint8_t *)ins.data.data(),
                   (const uint8_t *)ins.data.data() + ins.data.size());
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.mod\n", argv[0]);
        return 2;
    }
    auto data = write_module();
    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
