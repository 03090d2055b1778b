// SPDX-License-Identifier: MIT
// The voice layer: table sizes, new-note actions, duplicate checks,
// background voices, stealing, mute, and its invariants under random use.
#include <gtest/gtest.h>

#include <random>

#include "mixer/mix_fixture.h"

namespace {

// The map and the voices agree, voices_in_use counts the bound voices, the
// set of assigned voices (which the ticks render) is exactly the bound ones,
// and no channel with a voice or on a track stays parked.
void expect_consistent(const engine_context &ctx) {
    const player_state &p = ctx.player;
    const mixer_state &m = ctx.mixer;
    int used = 0;
    for (int v = 0; v < m.voice_count; ++v) {
        const virtual_voice &vo = m.voices[v];
        const bool assigned = (m.assigned[v / 64] >> (v % 64)) & 1;
        EXPECT_EQ(assigned, vo.channel != -1) << "voice " << v;
        if (vo.channel == -1) {
            EXPECT_EQ(vo.root, -1) << v;
            EXPECT_EQ(vo.volume, 0) << v;
            EXPECT_EQ(vo.data, nullptr) << v;
            continue;
        }
        ++used;
        ASSERT_GE(vo.channel, 0);
        ASSERT_LT(vo.channel, p.channel_count);
        EXPECT_EQ(p.channel_map[vo.channel].voice, v) << "voice " << v;
        if (vo.channel >= p.track_channels) {
            EXPECT_GE(vo.root, 0);
            EXPECT_LT(vo.root, p.track_channels);
        }
    }
    for (int k = 0; k < p.channel_count; ++k) {
        const int v = p.channel_map[k].voice;
        if (p.channel_map[k].parked) {
            EXPECT_GE(k, p.track_channels) << "channel " << k;
            EXPECT_LT(v, 0) << "channel " << k;
        }
        if (v >= 0) {
            ASSERT_LT(v, m.voice_count);
            EXPECT_EQ(m.voices[v].channel, k) << "channel " << k;
        } else {
            EXPECT_EQ(v, -1);
        }
    }
    EXPECT_EQ(p.voices_in_use, used);
}

struct VoiceLayer : testing::Test {
    mix_fixture f;
    int smp = 0, smp2 = 0;
    void SetUp() override {
        smp = f.add_sample({std::vector<int>(100, 50), false, 0, 100, SAMPLE_LOOP});
        smp2 = f.add_sample({std::vector<int>(100, -20), false, 0, 0, 0});
    }
    int start(int channel, int ins, int s, int note, int nna, int dct = DCT_OFF, int dca = 0) {
        return vchan_start_note(f.ctx, channel, ins, s, note, nna, dct, dca);
    }
};

TEST_F(VoiceLayer, TableSizes) {
    f.start(4);
    EXPECT_EQ(f.ctx.player.track_channels, 4);
    EXPECT_EQ(f.ctx.player.channel_count, 4);
    EXPECT_EQ(f.ctx.mixer.voice_count, 4);
    vchan_close(f.ctx);
    EXPECT_EQ(f.ctx.mixer.voices, nullptr);
    EXPECT_EQ(f.ctx.player.channel_count, 0);
    EXPECT_EQ(f.ctx.mixer.voice_count, 0);

    f.ctx.module.quirks = QF_VIRTUAL_CHANNELS;
    ASSERT_EQ(vchan_open(f.ctx, 10), 0);
    EXPECT_EQ(f.ctx.player.channel_count, 138);
    EXPECT_EQ(f.ctx.mixer.voice_count, 128);
    vchan_close(f.ctx);
    f.ctx.module.quirks = 0;
    ASSERT_EQ(vchan_open(f.ctx, 200), 0);
    EXPECT_EQ(f.ctx.mixer.voice_count, 128);
    for (int k = 0; k < 200; ++k) EXPECT_EQ(vchan_lookup(f.ctx, k), -1);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, ContinueWithoutVirtualChannelsReusesTheVoice) {
    f.start(4);
    EXPECT_EQ(start(1, 0, smp, 60, NNA_CONTINUE), 1);
    const int v = vchan_lookup(f.ctx, 1);
    EXPECT_EQ(start(1, 0, smp, 62, NNA_CONTINUE), 1);
    EXPECT_EQ(vchan_lookup(f.ctx, 1), v);
    EXPECT_EQ(f.ctx.player.voices_in_use, 1);
    EXPECT_EQ(f.voice_on(1).note, 62);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, ContinueMovesTheOldVoiceToTheLowestFreeVirtualChannel) {
    f.start(4, 44100, 0, QF_VIRTUAL_CHANNELS);
    start(2, 0, smp, 60, NNA_CONTINUE);
    const int old = vchan_lookup(f.ctx, 2);
    vchan_set_volume(f.ctx, 2, 500);
    EXPECT_EQ(start(2, 1, smp, 64, NNA_OFF), 4);
    EXPECT_EQ(vchan_lookup(f.ctx, 4), old);
    EXPECT_EQ(f.ctx.mixer.voices[old].root, 2);
    EXPECT_EQ(f.ctx.mixer.voices[old].volume, 500); // keeps sounding
    EXPECT_NE(vchan_lookup(f.ctx, 2), old);
    // The next note pushes the second voice to channel 5.
    EXPECT_EQ(start(2, 1, smp, 65, NNA_CUT), 5);
    EXPECT_EQ(vchan_action_of(f.ctx, 5), NNA_OFF);
    // Cut reuses the channel's voice.
    const int cur = vchan_lookup(f.ctx, 2);
    EXPECT_EQ(start(2, 1, smp, 66, NNA_CUT), 2);
    EXPECT_EQ(vchan_lookup(f.ctx, 2), cur);
    EXPECT_EQ(f.ctx.player.voices_in_use, 3);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, NoteWithoutInstrumentLeavesTheChannelSilent) {
    f.start(4, 44100, 0, QF_VIRTUAL_CHANNELS);
    start(0, 0, smp, 60, NNA_FADE);
    const int old = vchan_lookup(f.ctx, 0);
    EXPECT_EQ(start(0, -1, smp, 60, NNA_CUT), 4);
    EXPECT_EQ(vchan_lookup(f.ctx, 0), -1);
    EXPECT_EQ(vchan_lookup(f.ctx, 4), old); // the pushed voice keeps sounding
    EXPECT_EQ(f.ctx.player.voices_in_use, 1);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, NotesAndPeriods) {
    f.start(4);
    start(0, 0, smp, 60, NNA_CUT);
    EXPECT_EQ(f.voice_on(0).period, 56098816 / 32);
    EXPECT_EQ(f.voice_on(0).ramp_in, 16);
    start(0, 0, smp, 200, NNA_CUT);
    EXPECT_EQ(f.voice_on(0).note, 149);
    EXPECT_EQ(f.voice_on(0).period, static_cast<int>(56098816.0 / std::pow(2.0, 149 / 12.0)));
    vchan_set_note(f.ctx, 0, 48);
    EXPECT_EQ(f.voice_on(0).period, 56098816 / 16);
    vchan_set_bend(f.ctx, 0, 12 * 12800);
    EXPECT_EQ(f.voice_on(0).period, 56098816 / 32);
    vchan_set_bend(f.ctx, 0, -6400); // half a semitone down
    EXPECT_EQ(f.voice_on(0).period, static_cast<int>(56098816.0 / std::pow(2.0, 47.5 / 12.0)));
    // Periods out of the int range become the largest period, and a pitch
    // so high that the period is 0 frees the voice at the next tick.
    vchan_set_bend(f.ctx, 0, INT32_MIN);
    EXPECT_EQ(f.voice_on(0).period, INT32_MAX);
    vchan_set_bend(f.ctx, 0, INT32_MAX);
    EXPECT_EQ(f.voice_on(0).period, 0);
    f.tick();
    EXPECT_EQ(vchan_lookup(f.ctx, 0), -1);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, DuplicateCheckKinds) {
    f.start(2, 44100, 0, QF_VIRTUAL_CHANNELS);
    // Three background voices of channel 0: instrument 3 note 149 (from 160),
    // instrument 3 note 50 on sample 2, instrument 4.
    start(0, 3, smp, 160, NNA_CONTINUE);
    start(0, 3, smp2, 50, NNA_CONTINUE);
    start(0, 4, smp, 50, NNA_CONTINUE);
    start(0, 5, smp, 70, NNA_CONTINUE); // pushes the third away too
    ASSERT_EQ(vchan_lookup(f.ctx, 2), 0);
    ASSERT_EQ(vchan_lookup(f.ctx, 3), 1);
    ASSERT_EQ(vchan_lookup(f.ctx, 4), 2);

    // Note check compares the unclamped note: 149 stored does not match 150.
    start(0, 3, smp, 150, NNA_CONTINUE, DCT_NOTE, NNA_FADE);
    EXPECT_EQ(f.ctx.mixer.voices[0].duplicate_action, -1);
    // A hit keeps the voice's own action and adds the duplicate action.
    start(0, 3, smp, 149, NNA_CONTINUE, DCT_NOTE, NNA_OFF);
    EXPECT_EQ(f.ctx.mixer.voices[0].action, NNA_CONTINUE);
    EXPECT_EQ(f.ctx.mixer.voices[0].duplicate_action, NNA_OFF);
    EXPECT_EQ(f.ctx.mixer.voices[1].duplicate_action, -1);
    // Sample check.
    start(0, 3, smp2, 10, NNA_CONTINUE, DCT_SAMPLE, NNA_FADE);
    EXPECT_EQ(f.ctx.mixer.voices[1].duplicate_action, NNA_FADE);
    EXPECT_EQ(f.ctx.mixer.voices[0].duplicate_action, NNA_OFF);
    // Instrument check with cut frees every voice of that instrument.
    const int in_use = f.ctx.player.voices_in_use;
    start(0, 4, smp, 10, NNA_CONTINUE, DCT_INSTRUMENT, NNA_CUT);
    int with_4 = 0;
    for (int v = 0; v < f.ctx.mixer.voice_count; ++v)
        if (f.ctx.mixer.voices[v].channel != -1 && f.ctx.mixer.voices[v].instrument == 4) {
            ++with_4;
            EXPECT_EQ(f.ctx.mixer.voices[v].channel, 0);
        }
    EXPECT_EQ(with_4, 1);
    // One voice freed, one pushed to the background and a new one taken.
    EXPECT_EQ(f.ctx.player.voices_in_use, in_use);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, DuplicateCutOfTheOwnVoiceTakesAFreshOne) {
    f.start(2, 44100, 0, QF_VIRTUAL_CHANNELS);
    start(1, 7, smp, 60, NNA_CONTINUE); // voice 0 on channel 1
    ASSERT_EQ(vchan_lookup(f.ctx, 1), 0);
    start(0, 1, smp, 60, NNA_CUT); // voice 1 on channel 0
    // Channel 1 again with instrument 7 and a cutting duplicate check: its
    // own voice is freed first, so no voice is pushed to the background and
    // the lowest free voice (0 again) plays the note.
    EXPECT_EQ(start(1, 7, smp, 60, NNA_CUT, DCT_INSTRUMENT, NNA_CUT), 1);
    EXPECT_EQ(vchan_lookup(f.ctx, 1), 0);
    EXPECT_EQ(f.ctx.player.voices_in_use, 2);
    for (int k = 2; k < f.ctx.player.channel_count; ++k) EXPECT_EQ(vchan_lookup(f.ctx, k), -1);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, DuplicateActionSparesTheOwnCutVoice) {
    f.start(2, 44100, 0, QF_VIRTUAL_CHANNELS);
    start(0, 2, smp, 60, NNA_CUT);
    start(0, 2, smp, 60, NNA_CUT, DCT_INSTRUMENT, NNA_FADE);
    EXPECT_EQ(f.voice_on(0).action, NNA_CUT);
    EXPECT_EQ(f.ctx.player.voices_in_use, 1);
}

TEST_F(VoiceLayer, StealsTheQuietestBackgroundVoice) {
    f.start(1, 44100, 0, QF_VIRTUAL_CHANNELS);
    // 128 voices: one on channel 0 and 127 in the background.
    for (int i = 0; i < 128; ++i) {
        start(0, 0, smp, 60, NNA_CONTINUE);
        vchan_set_volume(f.ctx, 0, 900 - (i % 50) * 3);
    }
    ASSERT_EQ(f.ctx.player.voices_in_use, 128);
    // The two quietest background voices, equally quiet: the lower wins.
    auto &pv = f.ctx.mixer.voices;
    pv[70].volume = 5;
    pv[30].volume = 5;
    const int ch30 = pv[30].channel;
    EXPECT_EQ(start(0, 0, smp, 60, NNA_CONTINUE), ch30);
    EXPECT_EQ(vchan_lookup(f.ctx, 0), 30);
    EXPECT_EQ(f.ctx.player.voices_in_use, 128);
    expect_consistent(f.ctx);
    // reclaim alone unbinds without clearing
    pv[70].volume = 1;
    const int ch70 = pv[70].channel;
    EXPECT_EQ(vchan_reclaim_voice(f.ctx), 70);
    EXPECT_EQ(vchan_lookup(f.ctx, ch70), -1);
    EXPECT_EQ(pv[70].volume, 1);
}

TEST_F(VoiceLayer, NoVoiceToStealDoesNothing) {
    f.start(130); // more track channels than voices, no virtual channels
    for (int k = 0; k < 128; ++k) start(k, 0, smp, 60, NNA_CUT);
    ASSERT_EQ(f.ctx.player.voices_in_use, 128);
    EXPECT_EQ(start(129, 0, smp, 60, NNA_CUT), 129);
    EXPECT_EQ(vchan_lookup(f.ctx, 129), -1);
    EXPECT_EQ(vchan_take_voice(f.ctx, 129), -1);
    EXPECT_EQ(f.ctx.player.voices_in_use, 128);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, MuteSilencesTrackAndBackgroundVoices) {
    f.start(2, 44100, 0, QF_VIRTUAL_CHANNELS);
    start(1, 0, smp, 60, NNA_CONTINUE);
    vchan_set_volume(f.ctx, 1, 700);
    start(1, 0, smp, 60, NNA_CONTINUE); // old voice now on channel 2
    f.ctx.player.channel_mute[1] = 1;
    vchan_set_volume(f.ctx, 1, 800);
    EXPECT_EQ(f.voice_on(1).volume, 0);
    // On a virtual channel the silenced voice is freed.
    vchan_set_volume(f.ctx, 2, 800);
    EXPECT_EQ(vchan_lookup(f.ctx, 2), -1);
    f.ctx.player.channel_mute[1] = 0;
    vchan_set_volume(f.ctx, 1, 800);
    EXPECT_EQ(f.voice_on(1).volume, 800);
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, PastNotesActOnTheBackgroundVoicesOfOneRoot) {
    f.start(2, 44100, 0, QF_VIRTUAL_CHANNELS);
    start(0, 0, smp, 60, NNA_CONTINUE);
    start(0, 0, smp, 60, NNA_CONTINUE); // channel 2, root 0
    start(1, 0, smp, 60, NNA_CONTINUE);
    start(1, 0, smp, 60, NNA_CONTINUE); // channel 3, root 1
    vchan_past_notes(f.ctx, 0, NNA_OFF);
    EXPECT_TRUE(f.states[2].note_state & NOTE_RELEASED);
    EXPECT_FALSE(f.states[3].note_state & NOTE_RELEASED);
    vchan_past_notes(f.ctx, 1, NNA_FADE);
    EXPECT_TRUE(f.states[3].note_state & NOTE_FADING);
    vchan_past_notes(f.ctx, 0, NNA_CONTINUE);
    EXPECT_NE(vchan_lookup(f.ctx, 2), -1);
    vchan_past_notes(f.ctx, 0, NNA_CUT);
    EXPECT_EQ(vchan_lookup(f.ctx, 2), -1);
    EXPECT_NE(vchan_lookup(f.ctx, 3), -1);
    EXPECT_NE(vchan_lookup(f.ctx, 0), -1); // the track channel itself stays
    expect_consistent(f.ctx);
}

TEST_F(VoiceLayer, OutOfRangeChannelsDoNothing) {
    f.start(3);
    start(0, 0, smp, 60, NNA_CUT);
    EXPECT_EQ(start(3, 0, smp, 60, NNA_CUT), -1);
    EXPECT_EQ(start(-1, 0, smp, 60, NNA_CUT), -1);
    for (int k : {-1, 3, 1000, INT32_MIN, 1}) {
        vchan_set_volume(f.ctx, k, 100);
        vchan_set_pan(f.ctx, k, 10);
        vchan_set_note(f.ctx, k, 10);
        vchan_set_bend(f.ctx, k, 10);
        vchan_seek(f.ctx, k, 10);
        vchan_swap_sample(f.ctx, k, smp2);
        vchan_set_action(f.ctx, k, 2);
        vchan_set_filter_param(f.ctx, k, FILTER_CUTOFF, 10);
        vchan_stop(f.ctx, k);
        vchan_past_notes(f.ctx, k, 0);
        EXPECT_EQ(vchan_lookup(f.ctx, k), -1);
        EXPECT_EQ(vchan_tell(f.ctx, k), 0);
    }
    vchan_free_voice(f.ctx, -1, true);
    vchan_free_voice(f.ctx, 3, true);
    EXPECT_EQ(f.ctx.player.voices_in_use, 1);
    vchan_stop(f.ctx, 0);
    EXPECT_EQ(f.ctx.player.voices_in_use, 0);
    vchan_clear(f.ctx);
    expect_consistent(f.ctx);
    // A closed voice layer ignores everything.
    vchan_close(f.ctx);
    EXPECT_EQ(start(0, 0, smp, 60, NNA_CUT), -1);
    vchan_clear(f.ctx);
    vchan_set_volume(f.ctx, 0, 10);
}

TEST_F(VoiceLayer, SwapSampleKeepsThePosition) {
    f.start(1);
    start(0, 0, smp, 60, NNA_CUT);
    vchan_seek(f.ctx, 0, 40);
    f.voice_on(0).fraction = 0x1234;
    vchan_swap_sample(f.ctx, 0, smp2);
    EXPECT_EQ(f.voice_on(0).sample, smp2);
    EXPECT_EQ(f.voice_on(0).position, 40);
    EXPECT_EQ(f.voice_on(0).fraction, 0x1234);
    EXPECT_EQ(vchan_tell(f.ctx, 0), 40);
}

// Random operations on random channels never break the invariants.
TEST_F(VoiceLayer, RandomUseKeepsTheTablesConsistent) {
    for (uint32_t quirks : {0u, static_cast<uint32_t>(QF_VIRTUAL_CHANNELS)}) {
        mix_fixture g;
        const int s1 = g.add_sample({std::vector<int>(100, 50), false, 0, 100, SAMPLE_LOOP});
        g.start(6, 22050, 0, quirks);
        std::mt19937 rng(quirks + 1);
        auto channel = [&] {
            return static_cast<int>(rng() % (g.ctx.player.channel_count + 2)) - 1;
        };
        for (int i = 0; i < 5000; ++i) {
            const int k = channel();
            switch (rng() % 9) {
            case 0:
            case 1:
                vchan_start_note(g.ctx, static_cast<int>(rng() % 6),
                                 static_cast<int>(rng() % 4) - 1, s1, static_cast<int>(rng() % 160),
                                 static_cast<int>(rng() % 4), static_cast<int>(rng() % 5),
                                 static_cast<int>(rng() % 4));
                break;
            case 2: vchan_set_volume(g.ctx, k, static_cast<int>(rng() % 3) * 300); break;
            case 3: vchan_set_action(g.ctx, k, static_cast<int>(rng() % 4)); break;
            case 4:
                vchan_past_notes(g.ctx, static_cast<int>(rng() % 6), static_cast<int>(rng() % 4));
                break;
            case 5: vchan_stop(g.ctx, k); break;
            case 6: g.tick(); break;
            case 7: vchan_free_voice(g.ctx, static_cast<int>(rng() % 130), rng() % 2); break;
            case 8:
                if (rng() % 50 == 0) vchan_clear(g.ctx);
                // as the player does for a background channel with nothing running
                vchan_park(g.ctx, k);
                break;
            }
            expect_consistent(g.ctx);
            if (HasFatalFailure() || HasNonfatalFailure()) return;
        }
    }
}

} // namespace
