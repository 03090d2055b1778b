// SPDX-License-Identifier: MIT
// The MED synthesizer and His Master's Noise extras, tick by tick: volume
// and waveform sequences, envelopes, arpeggio, instrument hold, hostile
// sequence tables, an OctaMED section flow played end to end, and the HMN
// step tables and arpeggio rows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/context.h"
#include "core/effect_codes.h"
#include "fixtures/med_writer.h"
#include "player/extras.h"
#include "player/extras_records.h"
#include "player_fixture.h"
#include "qel.h"

namespace {

namespace mf = med_fixture;

struct context_closer {
    void operator()(qel_context c) const { qel_free_context(c); }
};

// A started player on an MMD1 module; one frame is one tick.
struct med_player {
    std::unique_ptr<qel_engine_context, context_closer> owner{qel_create_context()};
    engine_context &ctx = *owner;
    std::vector<uint8_t> file;
    int result = -1;

    explicit med_player(const mf::module &m) : file(mf::write_mmd(m)) {
        result =
            qel_load_module_from_memory(owner.get(), file.data(), static_cast<long>(file.size()));
        if (result == 0) result = qel_start_player(owner.get(), 44100, 0);
    }
    ~med_player() {
        qel_end_player(owner.get());
        qel_release_module(owner.get());
    }
    med_channel_extras &x(int c = 0) {
        return *static_cast<med_channel_extras *>(ctx.player.channel_states[c].extras);
    }
    channel_state &ch(int c = 0) { return ctx.player.channel_states[c]; }
    void frame() { qel_play_frame(owner.get()); }
};

mf::instrument synth(std::vector<uint8_t> volumes, std::vector<uint8_t> waveforms, int count = 3) {
    mf::instrument in;
    in.type = -1;
    for (int w = 0; w < count; w++)
        in.waveforms.push_back(std::vector<int8_t>(32, static_cast<int8_t>(w)));
    in.volume_table = std::move(volumes);
    in.waveform_table = std::move(waveforms);
    return in;
}

// One note on channel 0 at row 0 of an MMD1 module.
mf::module one_note(const mf::instrument &in, int speed = 6) {
    mf::module m;
    m.version = 1;
    m.speed = speed;
    m.instruments = {in};
    m.blocks[0].set(0, 0, 25, 1, 0, 0);
    return m;
}

TEST(MedSynth, VolumeSequenceSlidesDownAndStays) {
    med_player p(one_note(synth({0x20, 0xF2, 0x04, 0xFF}, {0x00, 0xFF})));
    ASSERT_EQ(p.result, 0);
    std::vector<int> seen;
    for (int t = 0; t < 12; t++) {
        p.frame();
        seen.push_back(p.x().synth_volume);
    }
    EXPECT_EQ(seen, (std::vector<int>{32, 28, 24, 20, 16, 12, 8, 4, 0, 0, 0, 0}));
    EXPECT_EQ(p.x().volume_position, 3); // stays on the 0xFF
}

TEST(MedSynth, SequenceSpeedAndWait) {
    mf::instrument in = synth({0x10, 0x20, 0xF1, 0x02, 0x30, 0xFF}, {0xFF});
    in.volume_speed = 2;
    med_player p(one_note(in));
    ASSERT_EQ(p.result, 0);
    std::vector<int> seen;
    for (int t = 0; t < 12; t++) {
        p.frame();
        seen.push_back(p.x().synth_volume);
    }
    // A step every second tick; the wait holds two steps before 0x30.
    EXPECT_EQ(seen, (std::vector<int>{16, 16, 32, 32, 32, 32, 32, 32, 32, 32, 48, 48}));
}

TEST(MedSynth, WaveformSequenceSwitchesSamples) {
    med_player p(one_note(synth({0x40, 0xFF}, {0x00, 0x01, 0x02, 0xF1, 0x01, 0x00, 0xFE, 0x01})));
    ASSERT_EQ(p.result, 0);
    std::vector<int> seen;
    for (int t = 0; t < 10; t++) {
        p.frame();
        seen.push_back(p.ch().sample);
    }
    // 0, 1, 2, wait (two steps: the wait command's own and one more), 0, then
    // the jump to 1 loops 1, 2, wait, ...
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 2, 2, 0, 1, 2, 2, 2}));
}

TEST(MedSynth, ArpeggioCyclesThroughItsNotes) {
    med_player p(one_note(synth({0x40, 0xFF}, {0xFC, 0x00, 0x04, 0x07, 0xFD, 0xFF})));
    ASSERT_EQ(p.result, 0);
    std::vector<int> seen;
    for (int t = 0; t < 7; t++) {
        p.frame();
        seen.push_back(p.ch().final_bend);
    }
    for (int &b : seen) b -= seen[0];
    EXPECT_EQ(seen, (std::vector<int>{0, 400, 700, 0, 400, 700, 0}));
    EXPECT_EQ(p.x().waveform_position, 5);
}

TEST(MedSynth, PitchSlideAndEnvelope) {
    mf::instrument in = synth({0xF4, 0x01, 0xFF}, {0xF2, 0x03, 0xFF}, 2);
    in.waveforms[1].assign(128, 0);
    for (int i = 0; i < 128; i++)
        in.waveforms[1][static_cast<size_t>(i)] = static_cast<int8_t>(i * 2 - 128);
    med_player p(one_note(in));
    ASSERT_EQ(p.result, 0);
    p.frame();
    double period = p.ch().period;
    std::vector<int> volumes;
    for (int t = 0; t < 6; t++) {
        volumes.push_back(p.x().synth_volume);
        p.frame();
    }
    EXPECT_DOUBLE_EQ(p.ch().period, period + 18);
    // The 128-frame waveform is read as a volume envelope, a frame a tick.
    EXPECT_EQ(volumes, (std::vector<int>{0, 0, 1, 1, 2, 2}));
}

TEST(MedSynth, HoldFadesUnlessTheNextRowHolds) {
    mf::instrument in;
    in.data.assign(400, 20);
    in.hold = 3;
    mf::module m = one_note(in);
    m.blocks[0].set(0, 1, 25, 1, 0, 0);
    m.blocks[0].set(1, 1, 0, 1, 0, 0); // channel 1: instrument without note
    med_player p(m);
    ASSERT_EQ(p.result, 0);
    for (int t = 0; t < 3; t++) {
        p.frame();
        EXPECT_FALSE(p.ch(0).note_state & NOTE_FADING) << t;
    }
    p.frame();
    EXPECT_TRUE(p.ch(0).note_state & NOTE_FADING);
    EXPECT_FALSE(p.ch(1).note_state & NOTE_FADING);
    for (int t = 0; t < 8; t++) p.frame(); // row 1 carries the hold
    EXPECT_FALSE(p.ch(1).note_state & NOTE_FADING);
    for (int t = 0; t < 4; t++) p.frame(); // row 2 does not
    EXPECT_TRUE(p.ch(1).note_state & NOTE_FADING);
}

// Sequences that walk off the table, jump outside it or never close their
// arpeggio play on without reading past the 128 bytes.
TEST(MedSynth, HostileSequenceTablesStayInside) {
    std::vector<uint8_t> no_end(128, 0x30), waves(128, 0x01), open_arpeggio(128, 0x05);
    open_arpeggio[0] = 0xFC;
    std::vector<uint8_t> tail_argument(128, 0x30);
    tail_argument[127] = 0xF2; // its argument would lie past the table
    struct hostile {
        const char *what;
        std::vector<uint8_t> volumes, waveforms;
    } cases[] = {
        {"no terminator", no_end, waves},
        {"jump to 200", {0xFE, 200}, {0xFE, 200}},
        {"0xFC without 0xFD", {0x40, 0xFF}, open_arpeggio},
        {"jump to itself", {0xFE, 0x00}, {0xFE, 0x00}},
        {"argument past the end", tail_argument, tail_argument},
        {"waveform and envelope out of range", {0xF5, 60, 0x20, 0xFF}, {60, 0xFA, 0x02, 0xFF}},
    };
    for (const hostile &c : cases) {
        med_player p(one_note(synth(c.volumes, c.waveforms, 2), 3));
        ASSERT_EQ(p.result, 0) << c.what;
        for (int t = 0; t < 400; t++) {
            p.frame();
            ASSERT_LE(p.x().volume_position, 255) << c.what;
            ASSERT_GE(p.x().synth_volume, 0) << c.what;
            ASSERT_LE(p.x().synth_volume, 64) << c.what;
            ASSERT_TRUE(p.ch().sample == 0 || p.ch().sample == 1) << c.what;
        }
    }
}

TEST(MedSynth, SampledInstrumentsPlayAtFullSynthVolume) {
    mf::instrument in;
    in.data.assign(400, 20);
    med_player p(one_note(in));
    ASSERT_EQ(p.result, 0);
    p.frame();
    EXPECT_EQ(p.x().synth_volume, 64);
    EXPECT_EQ(extras_volume(p.ctx, 0, 40), 40);
}

// An MMD2 song of 402 positions in one-row blocks: two play sequences, the
// first (blocks 0 and 1 in turn) played twice, around {2, 0} where block 2
// sets speed 3. `song` gets the block of every position.
mf::module flow_song(std::vector<int> &song) {
    mf::module m;
    m.version = 2;
    m.speed = 1;
    m.instruments = {synth({0x40, 0xFF}, {0x00, 0xFF}, 1)};
    m.blocks.assign(4, mf::block{});
    for (mf::block &b : m.blocks) b.tracks = 1, b.lines = 1;
    m.blocks[2].set(0, 0, 0, 0, 0x09, 3);
    std::vector<uint16_t> alternating;
    for (int i = 0; i < 200; i++) alternating.push_back(static_cast<uint16_t>(i & 1));
    m.play_sequences = {alternating, {2, 0}};
    m.sections = {0, 1, 0};
    song.assign(alternating.begin(), alternating.end());
    song.push_back(2);
    song.push_back(0);
    song.insert(song.end(), alternating.begin(), alternating.end());
    return m;
}

// Every position plays in the section list's order, the scanned duration is
// the rendered one, the end is reported once (not where a later position
// plays order 0 again), and a seek into the repeated section goes on along
// the section list.
TEST(MedSectionFlow, WholeSongPlaysAlongItsSections) {
    std::vector<int> song;
    const mf::module m = flow_song(song);
    med_player p(m);
    ASSERT_EQ(p.result, 0);
    qel_frame_info_record fi{};
    long ticks = 0;
    int tick_frames = 0;
    auto play_to_end = [&](std::vector<int> &patterns) {
        for (long t = 0; t < 100000 && qel_play_frame(p.owner.get()) == 0; t++) {
            qel_get_frame_info(p.owner.get(), &fi);
            if (fi.loop_count > 0) return;
            if (fi.frame == 0) patterns.push_back(fi.pattern);
            tick_frames = fi.buffer_size / 4;
            ticks++;
        }
    };
    std::vector<int> patterns;
    play_to_end(patterns);
    EXPECT_EQ(fi.loop_count, 1);
    EXPECT_EQ(fi.pattern, 0); // starting over
    EXPECT_EQ(patterns, song);
    EXPECT_EQ(ticks, 200 + 2 * 3 + 200 * 3);
    EXPECT_NEAR(ticks * fi.frame_time / 1000.0, fi.total_time, 1.0);

    // Into the first tick of position 202, the repeated section's start.
    const int at = static_cast<int>((206 * tick_frames + tick_frames / 2) * 1000L / 44100);
    ASSERT_GE(qel_seek_time_precise(p.owner.get(), at), 0);
    patterns.clear();
    ticks = 0;
    play_to_end(patterns);
    EXPECT_EQ(fi.loop_count, 1);
    EXPECT_EQ(ticks, 2 + 199 * 3);
    EXPECT_EQ(patterns, std::vector<int>(song.begin() + 203, song.end()));
}

// A position jump at the song's end (block 3, jump to position 5): the
// song loops there, once per pass, though order 5's block plays at many
// later positions too.
TEST(MedSectionFlow, AJumpBackLoopsAtItsTarget) {
    std::vector<int> song;
    mf::module m = flow_song(song);
    m.blocks[3].set(0, 0, 0, 0, 0x0B, 5);
    m.play_sequences.push_back({3});
    m.sections.push_back(2);
    song.push_back(3);
    med_player p(m);
    ASSERT_EQ(p.result, 0);
    qel_frame_info_record fi{};
    std::vector<int> patterns;
    long ticks = 0;
    for (long t = 0; t < 100000 && qel_play_frame(p.owner.get()) == 0; t++) {
        qel_get_frame_info(p.owner.get(), &fi);
        if (fi.loop_count > 1) break;
        if (fi.frame == 0) patterns.push_back(fi.pattern);
        if (fi.loop_count == 0) ticks++;
    }
    std::vector<int> want = song;
    want.insert(want.end(), song.begin() + 5, song.end());
    EXPECT_EQ(patterns, want);
    EXPECT_EQ(ticks, 200 + 2 * 3 + 200 * 3 + 3);
    EXPECT_NEAR(ticks * fi.frame_time / 1000.0, fi.total_time, 1.0);
}

// Tempo commands below 20 in the normal tempo mode play at that tempo (down
// to the set-tempo floor of 5), and the scan counts them so: the duration
// is what plays.
TEST(MedTiming, LowTempoCommandsScanAsTheyPlay) {
    for (int tempo : {5, 8, 12, 19, 20, 33}) {
        mf::module m;
        m.version = 1;
        m.instruments = {synth({0x40, 0xFF}, {0x00, 0xFF}, 1)};
        m.blocks[0].tracks = 1;
        m.blocks[0].lines = 8;
        m.blocks[0].set(0, 0, 0, 0, 0x0F, static_cast<uint8_t>(tempo));
        med_player p(m);
        ASSERT_EQ(p.result, 0);
        qel_frame_info_record fi{};
        double played = 0;
        for (long t = 0; t < 1000 && qel_play_frame(p.owner.get()) == 0; t++) {
            qel_get_frame_info(p.owner.get(), &fi);
            if (fi.loop_count > 0) break;
            played += fi.frame_time / 1000.0;
        }
        EXPECT_NEAR(played, 8 * 6 * 660.0 / tempo, 1.0) << tempo; // 20 ms a tick at 33
        EXPECT_NEAR(fi.total_time, played, 1.0) << tempo;
    }
}

// His Master's Noise: the fixture's instrument 0 gets three waveforms and a
// step table; the records are the test's own.
struct hmn_setup {
    player_fixture f{READ_EVENT_PROTRACKER, 0, 1, 3};
    uint32_t module_tag = HMN_EXTRAS_TAG;
    hmn_instrument_extra extra{};
    hmn_setup() {
        extra.tag = HMN_EXTRAS_TAG;
        extra.loop_step = 0;
        extra.last_step = 3;
        const uint8_t w[4] = {0, 1, 2, 1}, v[4] = {10, 20, 0x80 | 30, 40};
        for (int s = 0; s < 4; s++) extra.waveforms[s] = w[s], extra.volumes[s] = v[s];
        instrument &in = f.ins(0);
        delete[] in.subs;
        in.subs = new sub_instrument[3]{};
        in.num_subs = 3;
        for (int s = 0; s < 3; s++)
            in.subs[s] = {48, 64, -1, 0, 0, 0, 0, 0, 0, 0, s, 0, 0, 0, 0, 0, 0};
        in.extra = &extra;
        f.ctx.module.extras = &module_tag;
        EXPECT_EQ(create_channel_extras(f.ctx, &f.ch().extras), 0);
    }
    ~hmn_setup() {
        free(f.ch().extras);
        f.ch().extras = nullptr;
        f.ins(0).extra = nullptr;
        f.ctx.module.extras = nullptr;
    }
    hmn_channel_extras &x() { return *static_cast<hmn_channel_extras *>(f.ch().extras); }
};

TEST(HmnExtras, StepsCycleThroughTheTable) {
    hmn_setup s;
    s.f.row({ev(37, 1)});
    std::vector<int> samples, volumes;
    for (int t = 0; t < 6; t++) {
        samples.push_back(s.f.ch().sample);
        volumes.push_back(s.x().step_volume);
        s.f.tick();
    }
    EXPECT_EQ(samples, (std::vector<int>{0, 1, 2, 1, 0, 1}));
    EXPECT_EQ(volumes, (std::vector<int>{10, 20, 30, 40, 10, 20}));
    EXPECT_EQ(extras_volume(s.f.ctx, 0, 32), 15); // step volume 30
}

TEST(HmnExtras, ArpeggioTableRows) {
    hmn_setup s;
    extras_effect(s.f.ctx, 0, EFFECT_HMN_ARPEGGIO_TABLE, 10);
    EXPECT_EQ(s.f.ch().arpeggio_length, 16);
    EXPECT_EQ(s.f.ch().arpeggio_steps[0], 31);
    EXPECT_EQ(s.f.ch().arpeggio_steps[15], 27);
    extras_effect(s.f.ctx, 0, EFFECT_HMN_ARPEGGIO_TABLE, 16); // past the table: no change
    EXPECT_EQ(s.f.ch().arpeggio_steps[0], 31);
}

TEST(HmnExtras, StepTableBoundsAreClamped) {
    hmn_setup s;
    s.extra.last_step = 200;
    s.extra.loop_step = 99;
    s.f.row({ev(37, 1)});
    for (int t = 0; t < 300; t++) {
        s.f.tick();
        ASSERT_GE(s.x().step, 0);
        ASSERT_LT(s.x().step, HMN_STEPS);
    }
}

} // namespace
