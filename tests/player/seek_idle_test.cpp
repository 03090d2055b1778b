// SPDX-License-Identifier: MIT
// Exact seeking through the ticks the seek skips as idle: a generated
// module whose notes hold at a sustain point, run out past an envelope's
// last point, are released and fade out to the end and are brought back by
// a volume, sound above the top note, or whose volume and pan alone move on
// every tick (looping envelopes, a fade), or whose volume alone moves while
// the pan envelope runs out or holds, over rows of empty cells. Every seek
// target's audio must equal the full render's, on a fresh player and again
// from the checkpoints of one player. Also notes silenced and heard later, targets
// inside the first tick, a tick many times longer than the one before, and
// the frame info after a seek.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures/xm_writer.h"
#include "qel.h"

namespace {

namespace xf = xm_fixture;

constexpr int RATE = 44100;
constexpr int CHANNELS = 6;
constexpr uint8_t KEY_OFF = 97;

struct ctx_holder {
    qel_context ctx = qel_create_context();
    ~ctx_holder() { qel_free_context(ctx); }
};

xf::sample looped_sample(int length, uint8_t step) {
    xf::sample s;
    s.length = uint32_t(length);
    s.loop_start = 0;
    s.loop_length = uint32_t(length);
    s.type = 1; // forward loop
    s.data.assign(size_t(length), 0);
    for (int i = 0; i < length; i++) s.data[size_t(i)] = i % 16 == 0 ? step : 0; // deltas
    return s;
}

// Instrument 1 holds at a sustain point and fades out slowly after its
// release, its envelope at rest at the last point;
// instrument 2 has no sustain: its volume and pan envelopes run out and
// stay at their last points; instrument 3 has no envelope.
std::vector<xf::instrument> instruments() {
    xf::instrument held;
    held.samples = {looped_sample(600, 9)};
    held.volume_envelope.points = {{0, 64}, {6, 40}, {14, 24}};
    held.volume_envelope.count = 3;
    held.volume_envelope.sustain = 1;
    held.volume_envelope.type = 1 | 2;
    held.fadeout = 0x180; // about 40 rows
    xf::instrument plain;
    plain.samples = {looped_sample(452, 23)};
    plain.volume_envelope.points = {{0, 64}, {5, 30}};
    plain.volume_envelope.count = 2;
    plain.volume_envelope.type = 1;
    plain.pan_envelope.points = {{0, 10}, {9, 50}};
    plain.pan_envelope.count = 2;
    plain.pan_envelope.type = 1;
    xf::instrument bare;
    bare.samples = {looped_sample(333, 40)};
    bare.fadeout = 0x1000;
    // Instrument 4's volume and pan envelopes loop, so its volume and pan
    // move on every tick; after the release the fade-out runs down to
    // silence.
    xf::instrument looping;
    looping.samples = {looped_sample(520, 17)};
    looping.volume_envelope.points = {{0, 64}, {5, 12}, {11, 50}, {13, 64}};
    looping.volume_envelope.count = 4;
    looping.volume_envelope.loop_start = 0;
    looping.volume_envelope.loop_end = 3;
    looping.volume_envelope.type = 1 | 4;
    looping.pan_envelope.points = {{0, 20}, {7, 44}, {16, 60}};
    looping.pan_envelope.count = 3;
    looping.pan_envelope.loop_start = 0;
    looping.pan_envelope.loop_end = 2;
    looping.pan_envelope.type = 1 | 4;
    looping.fadeout = 0x400;
    // Instrument 5 sounds above the top note (its sample two octaves up),
    // held at a sustain point.
    xf::instrument high = held;
    high.samples = {looped_sample(480, 11)};
    high.samples[0].relative_note = 24;
    // Instruments 6 and 7: the volume loops (moves on every tick) while the
    // pan envelope runs out to its last point (6) or holds at a sustain
    // point until the release (7).
    xf::instrument pan_ends = looping;
    pan_ends.samples = {looped_sample(410, 13)};
    pan_ends.pan_envelope.points = {{0, 8}, {4, 58}};
    pan_ends.pan_envelope.count = 2;
    pan_ends.pan_envelope.type = 1;
    xf::instrument pan_held = pan_ends;
    pan_held.pan_envelope.points = {{0, 50}, {3, 12}, {9, 44}};
    pan_held.pan_envelope.count = 3;
    pan_held.pan_envelope.sustain = 1;
    pan_held.pan_envelope.type = 1 | 2;
    return {held, plain, bare, looping, high, pan_ends, pan_held};
}

// Sparse rows: mostly empty cells, so whole rows are skipped as idle.
xf::pattern pattern(int variant) {
    std::vector<xf::cell> cells(size_t(64 * CHANNELS));
    auto at = [&](int row, int c) -> xf::cell & { return cells[size_t(row * CHANNELS + c)]; };
    at(0, 0) = {uint8_t(49 + variant), 1, 0, 0, 0};
    at(8, 0).note = KEY_OFF;          // release: the envelope runs out, the fade-out runs
    at(60, 0).volume = 0x10 + 48;     // a volume brings the ended note back
    at(2, 1) = {61, 2, 0, 0, 0};      // envelopes run out after a few ticks
    at(30, 1) = {0, 0, 0, 0x4, 0x34}; // one row of vibrato, then idle again
    at(1, 2) = {56, 3, 0, 0, 0};
    at(24, 2).note = KEY_OFF; // no envelope: the release silences it
    at(50, 2) = {0, 0, 0x10 + 20, 0, 0};
    at(3 + variant, 4) = {uint8_t(58 + variant), 6, 0, 0, 0};
    at(5, 5) = {uint8_t(63 - variant), 7, 0, 0, 0};
    at(26, 5).note = KEY_OFF; // the pan moves on from its sustain point
    at(34, 4).volume = 0x10 + 40;
    if (variant) at(6, 3) = {90, 5, 0, 0, 0};  // above the top note
    if (variant) at(36, 3) = {44, 1, 0, 0, 0}; // held to the pattern's end
    if (!variant) {
        // A note whose volume moves on every tick, released into its fade,
        // a volume set in the fade and a slide that ends.
        at(4, 3) = {52, 4, 0, 0, 0};
        at(20, 3).volume = 0x10 + 30;
        at(28, 3) = {0, 0, 0, 0xA, 0x02};
        at(40, 3).note = KEY_OFF;
        at(44, 3).volume = 0x10 + 60;
    }
    xf::pattern p;
    p.packed = xf::pack_cells(cells);
    return p;
}

std::vector<uint8_t> module_file() {
    xf::module m;
    m.channels = CHANNELS;
    m.speed = 3;
    m.orders = {0, 1, 0, 1, 1};
    m.patterns = {pattern(0), pattern(1)};
    m.instruments = instruments();
    return xf::write(m);
}

bool start(ctx_holder &h, const std::vector<uint8_t> &file, int interpolation = QEL_INTERP_LINEAR) {
    return qel_load_module_from_memory(h.ctx, file.data(), long(file.size())) == 0 &&
           qel_start_player(h.ctx, RATE, 0) == 0 &&
           qel_set_player(h.ctx, QEL_PARAM_INTERPOLATION, interpolation) == 0;
}

std::vector<int16_t> full_render(const std::vector<uint8_t> &file,
                                 int interpolation = QEL_INTERP_LINEAR) {
    ctx_holder h;
    std::vector<int16_t> pcm;
    if (!start(h, file, interpolation)) return pcm;
    std::vector<int16_t> buf(2048);
    while (qel_play_buffer(h.ctx, buf.data(), int(buf.size() * 2), 1) == 0)
        pcm.insert(pcm.end(), buf.begin(), buf.end());
    return pcm;
}

long differing(qel_context ctx, const std::vector<int16_t> &ref, int ms) {
    if (qel_seek_time_precise(ctx, ms) < 0) return -1;
    std::vector<int16_t> out(size_t(RATE / 4) * 2);
    qel_play_buffer(ctx, out.data(), int(out.size() * 2), 0);
    const size_t first = size_t(int64_t(ms) * RATE / 1000) * 2;
    long n = 0;
    for (size_t i = 0; i < out.size() && first + i < ref.size(); i++) n += out[i] != ref[first + i];
    return n;
}

TEST(PreciseSeekIdle, HeldReleasedAndRevivedNotesPlayOnAsInTheFullRender) {
    const std::vector<uint8_t> file = module_file();
    const std::vector<int16_t> ref = full_render(file);
    const int length_ms = int(ref.size() / 2 * 1000 / RATE);
    ASSERT_GT(length_ms, 15000);
    // Rows last 60 ms: targets during the hold, the release, the fade, after
    // the end, after the revival, in each order.
    std::vector<int> times;
    for (int ms = 700; ms + 400 < length_ms; ms += 1130) times.push_back(ms);
    for (int ms : times) {
        SCOPED_TRACE("fresh seek to " + std::to_string(ms) + " ms");
        ctx_holder h;
        ASSERT_TRUE(start(h, file));
        EXPECT_EQ(differing(h.ctx, ref, ms), 0);
    }
    ctx_holder h;
    ASSERT_TRUE(start(h, file));
    for (size_t i = 0; i < times.size(); i++) {
        const int ms = times[(i * 7) % times.size()];
        SCOPED_TRACE("seek again to " + std::to_string(ms) + " ms");
        EXPECT_EQ(differing(h.ctx, ref, ms), 0);
    }
}

// A note started at volume 0 and made heard by a volume rows later (its
// fade-in still to run when it is first heard); a sample without a loop
// silenced by a volume before it ends (without interpolation the declick
// residual of its last sounding frame is ramped out at the end); and
// targets inside the song's first tick, where the seek has no tick before
// to go by.
std::vector<uint8_t> silent_note_file() {
    constexpr int C = 3;
    std::vector<xf::cell> cells(size_t(16 * C));
    cells[0] = {49, 3, 0x10, 0, 0};           // channel 0: silent
    cells[size_t(10 * C)].volume = 0x10 + 64; // heard from row 10
    cells[1] = {61, 2, 0, 0, 0};              // channel 1: heard at once
    cells[2] = {49, 4, 0, 0, 0};              // channel 2: a sample played once
    cells[size_t(4 * C + 2)].volume = 0x10;   // silent from row 4, ends at 717 ms
    xf::module m;
    m.channels = C;
    m.speed = 3;
    m.orders = {0, 0};
    xf::pattern p;
    p.rows = 16;
    p.packed = xf::pack_cells(cells);
    m.patterns = {p};
    m.instruments = instruments();
    xf::instrument once;
    xf::sample s;
    s.length = 6000;
    s.data.assign(s.length, 0);
    // Deltas of a square wave between 60 and -60: no frame is silent.
    s.data[0] = 60;
    for (size_t i = 16; i < s.data.size(); i += 16) s.data[i] = (i / 16) % 2 ? 0x88 : 0x78;
    once.samples = {s};
    m.instruments.push_back(once);
    return xf::write(m);
}

TEST(PreciseSeekIdle, SilencedNotesAndTargetsInTheFirstTick) {
    const std::vector<uint8_t> file = silent_note_file();
    for (int interpolation : {QEL_INTERP_LINEAR, QEL_INTERP_NEAREST}) {
        SCOPED_TRACE("interpolation " + std::to_string(interpolation));
        const std::vector<int16_t> ref = full_render(file, interpolation);
        ASSERT_GT(ref.size(), size_t(RATE) * 2);
        // Ticks last 20 ms, rows 60 ms; the silent note is heard at 600 ms.
        for (int ms : {0, 1, 7, 19, 20, 250, 530, 620}) {
            SCOPED_TRACE("seek to " + std::to_string(ms) + " ms");
            ctx_holder h;
            ASSERT_TRUE(start(h, file, interpolation));
            EXPECT_EQ(differing(h.ctx, ref, ms), 0);
        }
    }
}

// Rows of ticks of 432 frames (tempo 255), then at row 8 a tempo of 32
// whose ticks are eight times longer: a target inside the first long tick
// lies beyond the few short ticks the seek hears before it.
TEST(PreciseSeekIdle, TargetInATickManyTimesLongerThanTheOneBefore) {
    std::vector<xf::cell> cells(size_t(16 * 2));
    cells[0] = {49, 3, 0, 0, 0};
    cells[1] = {61, 2, 0, 0, 0};
    cells[size_t(8 * 2)] = {0, 0, 0, 0x0F, 0x20};
    xf::module m;
    m.channels = 2;
    m.speed = 3;
    m.tempo = 255;
    m.orders = {0};
    xf::pattern p;
    p.rows = 16;
    p.packed = xf::pack_cells(cells);
    m.patterns = {p};
    m.instruments = instruments();
    const std::vector<uint8_t> file = xf::write(m);
    const std::vector<int16_t> ref = full_render(file);
    ASSERT_GT(ref.size(), size_t(RATE) * 2);
    // Row 8 starts at 24 x 432 frames (235 ms); its first tick lasts 78 ms.
    for (int ms : {240, 275, 310}) {
        SCOPED_TRACE("seek to " + std::to_string(ms) + " ms");
        ctx_holder h;
        ASSERT_TRUE(start(h, file));
        EXPECT_EQ(differing(h.ctx, ref, ms), 0);
    }
}

} // namespace

// The frame info after a seek (positions, volumes, pans, periods of the
// channels) is that of a play from the start to the end of the same tick,
// though the skipped ticks leave the shown positions alone.
TEST(PreciseSeekIdle, FrameInfoAfterTheSeekIsThatOfThePlayFromTheStart) {
    const std::vector<uint8_t> file = module_file();
    for (int ms : {1234, 5678, 9999, 14321}) {
        SCOPED_TRACE("seek to " + std::to_string(ms) + " ms");
        ctx_holder seeked, played;
        ASSERT_TRUE(start(seeked, file));
        ASSERT_TRUE(start(played, file));
        ASSERT_GE(qel_seek_time_precise(seeked.ctx, ms), 0);
        const int64_t end = qel_get_frame_position(seeked.ctx);
        for (int ticks = 0; qel_get_frame_position(played.ctx) < end && ticks < 100000; ticks++)
            ASSERT_EQ(qel_play_frame(played.ctx), 0);
        ASSERT_EQ(qel_get_frame_position(played.ctx), end);
        qel_frame_info_record a{}, b{};
        qel_get_frame_info(seeked.ctx, &a);
        qel_get_frame_info(played.ctx, &b);
        for (int c = 0; c < CHANNELS; c++) {
            SCOPED_TRACE("channel " + std::to_string(c));
            EXPECT_EQ(a.channels[c].position, b.channels[c].position);
            EXPECT_EQ(a.channels[c].period, b.channels[c].period);
            EXPECT_EQ(a.channels[c].volume, b.channels[c].volume);
            EXPECT_EQ(a.channels[c].pan, b.channels[c].pan);
        }
    }
}
