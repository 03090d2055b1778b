// SPDX-License-Identifier: MIT
// The pitch each format plays a note at, measured on the render: a 32-frame
// looped single-cycle wave is played by one note of a small module of each
// format, and the frequency of the output (upward zero crossings over two
// seconds, placed between frames by linear interpolation) must match the
// tracker's to 0.01 % at three output rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/dbm_writer.h"
#include "fixtures/dtm_writer.h"
#include "fixtures/galaxy_writer.h"
#include "fixtures/it_writer.h"
#include "fixtures/liquid_writer.h"
#include "fixtures/med_writer.h"
#include "fixtures/mod_writer.h"
#include "fixtures/rtm_writer.h"
#include "fixtures/s3m_writer.h"
#include "fixtures/xm_writer.h"
#include "qel.h"

namespace {

constexpr double PAULA_PAL = 3546895.0;

// One cycle of a square wave, 16 frames up and 16 down, as signed bytes.
std::vector<uint8_t> cycle() {
    std::vector<uint8_t> d(32);
    for (int i = 0; i < 32; i++) d[i] = static_cast<uint8_t>(i < 16 ? 100 : -100);
    return d;
}

std::vector<uint8_t> mod_file(int period, int finetune) {
    mod_writer_spec s;
    mod_writer_instrument in;
    in.length = 16;
    in.loop_start = 0;
    in.loop_length = 16;
    in.finetune = static_cast<uint8_t>(finetune & 15);
    in.data = cycle();
    s.instruments.push_back(in);
    s.cells.push_back({0, 0, 0, period, 1, 0, 0});
    return write_mod(s);
}

std::vector<uint8_t> xm_file(bool linear, int finetune = 0) {
    xm_fixture::module m;
    m.flags = linear ? 1 : 0;
    xm_fixture::instrument in;
    xm_fixture::sample s;
    s.length = s.loop_length = 32;
    s.type = 1;
    s.finetune = static_cast<int8_t>(finetune);
    // XM stores sample bytes as deltas.
    const std::vector<uint8_t> d = cycle();
    uint8_t last = 0;
    for (uint8_t b : d) {
        s.data.push_back(static_cast<uint8_t>(b - last));
        last = b;
    }
    in.samples.push_back(s);
    m.instruments.push_back(in);
    std::vector<xm_fixture::cell> cells(64 * 4);
    cells[0].note = 49; // C-4
    cells[0].instrument = 1;
    m.patterns[0].packed = xm_fixture::pack_cells(cells);
    return xm_fixture::write(m);
}

std::vector<uint8_t> s3m_file(uint32_t rate) {
    s3m_fixture::module m;
    s3m_fixture::instrument in;
    in.length = in.loop_end = 32;
    in.flags = 1;
    in.c4_rate = rate;
    for (uint8_t b : cycle()) in.data.push_back(static_cast<uint8_t>(b ^ 0x80)); // unsigned
    m.instruments.push_back(in);
    m.patterns[0].rows.resize(1);
    m.patterns[0].rows[0].push_back({0, 0x40, 1}); // C-4
    return s3m_fixture::write(m);
}

std::vector<uint8_t> it_file() {
    it_module_spec m;
    it_sample_spec s;
    s.flags = 0x11; // sample present, looped
    s.length = s.loop_end = 32;
    s.data = cycle();
    m.samples.push_back(s);
    m.flags = 0x09; // stereo, linear slides, samples only
    it_packer p;
    p.entry(0, 0x03, 60, 1).end_row(64); // C-5
    m.patterns.push_back({64, p.bytes, false});
    return write_it(m);
}

std::vector<uint8_t> med_file() {
    med_fixture::module m;
    m.version = 1;
    m.speed = 24; // the block lasts longer than the measurement
    med_fixture::instrument in;
    for (uint8_t b : cycle()) in.data.push_back(static_cast<int8_t>(b));
    in.loop_start = 0;
    in.loop_length = 16;
    m.instruments.push_back(in);
    m.blocks[0].set(0, 0, 13, 1, 0, 0); // C-2, period 428 on the Amiga
    return med_fixture::write_mmd(m);
}

// Real Tracker: a sample plays at its stored rate on its base note.
std::vector<uint8_t> rtm_file(uint32_t rate) {
    rtm_fixture::module m;
    rtm_fixture::instrument in;
    rtm_fixture::sample s;
    s.rate = rate;
    s.loop_mode = 1;
    s.loop_end = 32;
    for (int i = 0; i < 32; i++) s.values.push_back(i < 16 ? 100 : -100);
    in.samples.push_back(s);
    m.instruments.push_back(in);
    m.patterns[0] = rtm_fixture::pattern(64);
    m.patterns[0].events.push_back({0, 0, s.base_note, 1});
    return rtm_fixture::write(m);
}

// Digital Tracker: a sample plays at its rate on middle C, the note byte
// 0x41 or (Protracker cells) the period 428, where the song's rate, when
// set, stands for the samples'.
std::vector<uint8_t> dtm_file(bool protracker_cells, uint32_t rate, int finetune,
                              uint32_t song_rate = 0) {
    dtm_fixture::module m;
    dtm_fixture::instrument in;
    in.length = in.loop_length = 32;
    in.rate = rate;
    in.finetune = finetune;
    in.data = cycle();
    m.instruments.push_back(in);
    m.song_rate = song_rate;
    if (protracker_cells) {
        m.pattern_format = 0;
        m.patterns[0].cells = {0x01, 0xAC, 0x10, 0x00}; // period 428, instrument 1
    } else {
        m.patterns[0].cells = {0x41, 0x00, 0x10, 0x00}; // C, instrument 1
    }
    return dtm_fixture::write(m);
}

// DigiBooster Pro, Galaxy Music System and Liquid Tracker: an instrument
// plays at its stored rate on middle C (note bytes 0x40, 61 and 24).
std::vector<uint8_t> dbm_file(uint32_t rate) {
    dbm_fixture::module m;
    dbm_fixture::instrument in;
    in.sample = 1;
    in.rate = rate;
    in.loop_length = 32;
    in.flags = 1;
    m.instruments.push_back(in);
    dbm_fixture::sample s;
    s.frames = 32;
    s.data = cycle();
    m.samples.push_back(s);
    dbm_fixture::entry e{0, 1, 0x03};
    e.note = 0x40;
    e.instrument = 1;
    m.patterns[0].entries.push_back(e);
    return dbm_fixture::write(m);
}

std::vector<uint8_t> galaxy_file(bool amiga, uint32_t rate) {
    galaxy_fixture::module m;
    m.flags = amiga ? 1 : 0;
    m.speed = 31; // the pattern lasts longer than the measurement
    galaxy_fixture::instrument4 in(0);
    galaxy_fixture::sample4 s;
    s.flags = 0x08;
    s.length = s.loop_end = 32;
    s.rate = rate;
    s.data = cycle();
    in.samples.push_back(s);
    m.instruments4.push_back(in);
    m.patterns[0].events.push_back({0, 0, -1, 0, 1, 61}); // instrument 1
    return galaxy_fixture::write(m);
}

std::vector<uint8_t> liquid_file(uint32_t rate) {
    liquid_fixture::module m;
    liquid_fixture::sample s;
    s.length = s.loop_end = 32;
    s.rate = rate;
    s.data = cycle();
    m.samples.push_back(s);
    liquid_fixture::pattern p;
    p.data = {24, 0x00, 0xFF, 0xFF, 0xFF, 0xC0}; // note 24, instrument 1
    m.patterns.push_back(p);
    return liquid_fixture::write(m);
}

// Frequency of the rendered mono output from 0.2 s to 2.2 s.
double measured_frequency(const std::vector<uint8_t> &file, int rate) {
    qel_context ctx = qel_create_context();
    double f = 0.0;
    if (qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) == 0 &&
        qel_start_player(ctx, rate, QEL_FORMAT_MONO) == 0) {
        std::vector<int16_t> pcm(static_cast<size_t>(rate) * 23 / 10);
        qel_play_buffer(ctx, pcm.data(), static_cast<int>(pcm.size() * 2), 0);
        double first = -1.0, last = -1.0;
        int count = 0;
        for (size_t i = static_cast<size_t>(rate) / 5 + 1; i < pcm.size(); i++) {
            if (pcm[i - 1] < 0 && pcm[i] >= 0) {
                const double t = (i - 1) + double(-pcm[i - 1]) / (pcm[i] - pcm[i - 1]);
                if (first < 0) first = t;
                last = t;
                ++count;
            }
        }
        if (count > 1) f = (count - 1) * rate / (last - first);
        qel_end_player(ctx);
        qel_release_module(ctx);
    }
    qel_free_context(ctx);
    return f;
}

} // namespace

TEST(PitchTable, EachFormatPlaysItsTrackersPitch) {
    struct pitch_case {
        std::string what;
        std::vector<uint8_t> file;
        double frequency; // of the 32-frame cycle
    };
    const pitch_case cases[] = {
        {"MOD period 428", mod_file(428, 0), PAULA_PAL / 428 / 32},
        {"MOD period 143", mod_file(143, 0), PAULA_PAL / 143 / 32},
        {"MOD period 508", mod_file(508, 0), PAULA_PAL / 508 / 32},
        {"MOD period 407 finetune -1", mod_file(407, -1), PAULA_PAL / 407 / 32},
        // Protracker's own entries where they are not the rounded
        // equal-tempered period, and B-3 at the top of the range.
        {"MOD A#-2 finetune 1", mod_file(240, 1), PAULA_PAL / 239 / 32},
        {"MOD C-3 finetune 7", mod_file(214, 7), PAULA_PAL / 204 / 32},
        {"MOD A#-3 finetune -4", mod_file(120, -4), PAULA_PAL / 123 / 32},
        {"MOD B-3", mod_file(113, 0), PAULA_PAL / 113 / 32},
        {"XM linear C-4", xm_file(true), 8363.0 / 32},
        {"XM Amiga C-4", xm_file(false), 8363.0 / 32},
        // FastTracker II's period 1807, the mean of its 1814 and 1800.
        {"XM Amiga C-4 finetune -120", xm_file(false, -120), 8363.0 * 1712 / 1807 / 32},
        {"XM linear C-4 finetune -120", xm_file(true, -120),
         8363.0 * std::exp2(-120 / 128.0 / 12) / 32},
        {"S3M 8363 Hz C-4", s3m_file(8363), 8363.0 / 32},
        {"S3M 44444 Hz C-4", s3m_file(44444), 44444.0 / 32},
        {"S3M 44734 Hz C-4", s3m_file(44734), 44734.0 / 32},
        {"IT C-5", it_file(), 8363.0 / 32},
        {"MED C-2", med_file(), PAULA_PAL / 428 / 32},
        {"DBM 0x40 at 8363 Hz", dbm_file(8363), 8363.0 / 32},
        {"DBM 0x40 at 44444 Hz", dbm_file(44444), 44444.0 / 32},
        {"Galaxy Amiga 61 at 8363 Hz", galaxy_file(true, 8363), 8363.0 / 32},
        {"Galaxy linear 61 at 44444 Hz", galaxy_file(false, 44444), 44444.0 / 32},
        {"Liquid 24 at 8363 Hz", liquid_file(8363), 8363.0 / 32},
        {"Liquid 24 at 44444 Hz", liquid_file(44444), 44444.0 / 32},
        {"DTM 0x41 at 8363 Hz", dtm_file(false, 8363, 0), 8363.0 / 32},
        {"DTM 0x41 at 8400 Hz finetune -2", dtm_file(false, 8400, 14),
         8400.0 * std::exp2(-2 / 96.0) / 32},
        {"DTM period 428 at 8363 Hz", dtm_file(true, 8363, 0), 8363.0 / 32},
        {"DTM period 428, song rate 8400 Hz", dtm_file(true, 8363, 0, 8400), 8400.0 / 32},
        {"RTM 44444 Hz base note", rtm_file(44444), 44444.0 / 32},
    };
    for (const pitch_case &c : cases)
        for (int rate : {22050, 44100, 48000}) {
            const double f = measured_frequency(c.file, rate);
            EXPECT_NEAR(f / c.frequency, 1.0, 1e-4) << c.what << " at " << rate << " Hz: " << f;
        }
}
