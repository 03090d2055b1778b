// SPDX-License-Identifier: MIT
// Event reading per tracker family: how note, instrument and volume start,
// retrigger or change a channel, checked on the channel state and its voice.
#include <gtest/gtest.h>

#include "core/effect_codes.h"
#include "player/pitch.h"
#include "player_fixture.h"

namespace {
constexpr int C4 = 49; // note byte of key 48 (period 856 in the Amiga system)
}

// Note and instrument numbers are one-based in the event and zero-based in the channel, because 0
// in an event means that the field is empty.
TEST(EventProtracker, NoteWithInstrumentStartsAVoice) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1)});
    // A negative index means that the channel has no voice.
    ASSERT_GE(f.voice_of(0), 0);
    EXPECT_EQ(f.ch().note, 48);
    EXPECT_EQ(f.ch().instrument, 0);
    EXPECT_DOUBLE_EQ(f.ch().period, period_of_note(48, false));
    EXPECT_EQ(f.ch().volume, 48); // the sub-instrument's default
    EXPECT_TRUE(f.ch().row_effects & ROW_NEW_NOTE);
    EXPECT_EQ(f.ch().volume_envelope_tick, 0); // restarted, then one tick on
}

// Volume bytes are also one-based, so 21 means 20, which must win over the instrument's 48.
TEST(EventProtracker, VolumeColumnBeatsTheDefault) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1, 21)});
    EXPECT_EQ(f.ch().volume, 20);
}

TEST(EventProtracker, InstrumentOnlyRowWithPortamentoTakesVolumeKeepsSample) {
    player_fixture f(READ_EVENT_PROTRACKER);
    // A volume that differs from the default of 48 shows which instrument the channel took it
    // from.
    f.sub(1).volume = 10;
    f.row({ev(C4, 1)});
    int voice = f.voice_of(0);
    // The row names the second instrument but has no note. Its default volume is taken over, while
    // the channel keeps its instrument, its voice and the sample that is sounding.
    f.row({ev(0, 2, 0, EFFECT_TONE_PORTAMENTO, 4)});
    EXPECT_EQ(f.ch().volume, 10);
    EXPECT_EQ(f.ch().instrument, 0);
    EXPECT_EQ(f.voice_of(0), voice);
    EXPECT_EQ(f.ctx.mixer.voices[voice].sample, 0);
}

// A higher note has a smaller period, hence the direction of -1. The row only stores the target,
// and the period first moves, by 8, on the following tick.
TEST(EventProtracker, PortamentoNoteSetsTargetNotPeriod) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1)});
    f.row({ev(C4 + 12, 0, 0, EFFECT_TONE_PORTAMENTO, 8)});
    EXPECT_DOUBLE_EQ(f.ch().porta_target, period_of_note(60, false));
    EXPECT_EQ(f.ch().porta_direction, -1);
    EXPECT_DOUBLE_EQ(f.ch().period, period_of_note(48, false));
    f.tick();
    EXPECT_DOUBLE_EQ(f.ch().period, period_of_note(48, false) - 8);
}

// An instrument that does not exist ends the sounding note here and drops the rest of the event,
// so no row effect is left set. ST3 rules differ, as a later test shows.
TEST(EventProtracker, InvalidInstrumentStopsTheVoice) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1)});
    f.row({ev(C4, 9)});
    EXPECT_LT(f.voice_of(0), 0);
    EXPECT_EQ(f.ch().row_effects, 0u);
}

TEST(EventProtracker, KeyOffReleases) {
    player_fixture f(READ_EVENT_PROTRACKER);
    f.row({ev(C4, 1)});
    f.row({ev(NOTE_KEY_OFF)});
    EXPECT_TRUE(f.ch().note_state & NOTE_RELEASED);
}

// The voice starts at 4 * 256 = 0x400 in both cases. Only the offset kept in the channel differs:
// under ProTracker rules the step is added once more after use, giving 0x800 for a later note.
TEST(EventProtracker, OffsetGrowsByItsStepUnderProtrackerRules) {
    struct {
        quirk_flags q;
        int after;
    } cases[] = {{0, 0x400}, {QF_PROTRACKER_RULES, 0x800}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_PROTRACKER, c.q);
        f.row({ev(C4, 1, 0, EFFECT_SAMPLE_OFFSET, 4)});
        EXPECT_EQ(f.ctx.mixer.voices[f.voice_of(0)].position, 0x400);
        EXPECT_EQ(f.ch().sample_offset, c.after) << c.q;
    }
}

// With no volume envelope to run out, a key-off starts the fade instead of marking the note
// released. The next tests cover the key-off effect and an instrument with an envelope.
TEST(EventFt2, KeyOffWithoutVolumeEnvelopeFades) {
    player_fixture f(READ_EVENT_FT2, QF_FT2_RULES);
    f.row({ev(C4, 1)});
    f.row({ev(NOTE_KEY_OFF, 0, 33)});
    EXPECT_TRUE(f.ch().note_state & NOTE_FADING);
    EXPECT_FALSE(f.ch().note_state & NOTE_RELEASED);
}

TEST(EventFt2, KeyOffEffectWithInstrumentFadesAtOnce) {
    player_fixture f(READ_EVENT_FT2, QF_FT2_RULES);
    f.row({ev(C4, 1)});
    f.row({ev(0, 1, 0, EFFECT_KEY_OFF, 0)});
    EXPECT_TRUE(f.ch().note_state & NOTE_FADING);
    // A countdown of 0 shows that the key-off effect was not also scheduled for a tick of the row.
    EXPECT_EQ(f.ch().key_off_countdown, 0); // the effect was removed
}

// The envelope is set up before the note starts. With it enabled, the key-off only releases the
// note and leaves the fade flag clear.
TEST(EventFt2, KeyOffWithEnvelopeReleases) {
    player_fixture f(READ_EVENT_FT2, QF_FT2_RULES);
    envelope &e = f.ins(0).volume_envelope;
    e.flags = ENV_ON;
    e.num_points = 2;
    e.points[0] = {0, 64};
    e.points[1] = {10, 0};
    f.row({ev(C4, 1)});
    f.row({ev(NOTE_KEY_OFF)});
    EXPECT_TRUE(f.ch().note_state & NOTE_RELEASED);
    EXPECT_FALSE(f.ch().note_state & NOTE_FADING);
}

// The cases sit on both edges of the playable range: 48 + 82 = 130 and 48 - 36 = 12 still sound,
// while one step further, 131 and 11, does not.
TEST(EventFt2, TransposedNoteOutsideRangeIsSilent) {
    struct {
        int transpose;
        bool plays;
    } cases[] = {{0, true}, {83, false}, {-37, false}, {82, true}, {-36, true}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_FT2, QF_FT2_RULES);
        f.sub(0).transpose = c.transpose;
        f.row({ev(C4, 1)}); // key 48: 48 + 83 = 131, 48 - 37 = 11
        EXPECT_EQ(f.voice_of(0) >= 0, c.plays) << c.transpose;
    }
}

TEST(EventFt2, EventAfterTheRowIsIgnored) {
    player_fixture f(READ_EVENT_FT2, QF_FT2_RULES);
    // At speed 6 the ticks of a row run from 0 to 5, so tick 6 lies past its end. The event is
    // read directly, because only the reader's own check is wanted here.
    f.ctx.player.tick = 6;
    read_event(f.ctx, ev(C4, 1), 0);
    EXPECT_LT(f.voice_of(0), 0);
    // The channel still has no instrument, which is stored as -1.
    EXPECT_EQ(f.ch().instrument, -1);
}

TEST(EventFt2, InstrumentOnlyRowRestoresVolumeAndPan) {
    player_fixture f(READ_EVENT_FT2, QF_FT2_RULES);
    f.sub(0).pan = 200;
    f.row({ev(C4, 1, 11)});
    EXPECT_EQ(f.ch().volume, 10);
    // An instrument number without a note is enough to replace the column's volume of 10 with the
    // default of 48 and to bring in the instrument's pan.
    f.row({ev(0, 1)});
    EXPECT_EQ(f.ch().volume, 48);
    EXPECT_EQ(f.ch().pan, 200);
}

TEST(EventFt2, OffsetPastTheEndCuts) {
    player_fixture f(READ_EVENT_FT2, QF_FT2_RULES);
    f.row({ev(C4, 1, 0, EFFECT_SAMPLE_OFFSET, 0x10)}); // 4096 > 2000 frames
    EXPECT_LT(f.voice_of(0), 0);
}

// The volume column is scaled as it is read: 32 * 32 / 64 = 16.
TEST(EventSt3, VolumeScaledByGlobalVolume) {
    player_fixture f(READ_EVENT_ST3, QF_ST3_RULES);
    f.ctx.player.global_volume = 32;
    f.row({ev(C4, 1, 33)});
    EXPECT_EQ(f.ch().volume, 16);
}

TEST(EventSt3, PortamentoOnSilentChannelWithOtherInstrumentPlays) {
    player_fixture f(READ_EVENT_ST3, QF_ST3_RULES);
    f.row({ev(C4, 1)});
    // Reading the key-off directly runs no tick, and stopping the voice then leaves the channel
    // silent but with its old note and instrument.
    read_event(f.ctx, ev(NOTE_KEY_OFF), 0);
    vchan_stop(f.ctx, 0);
    // A portamento normally only sets a target. Nothing is sounding to slide from and the
    // instrument differs, so the row starts key 60 as a new note.
    f.row({ev(C4 + 12, 2, 0, EFFECT_TONE_PORTAMENTO, 4)});
    ASSERT_GE(f.voice_of(0), 0);
    EXPECT_EQ(f.ch().instrument, 1);
    EXPECT_EQ(f.ch().note, 60);
}

// In contrast to the ProTracker reader, an unknown instrument leaves the sounding voice alone.
TEST(EventSt3, InvalidInstrumentIsIgnored) {
    player_fixture f(READ_EVENT_ST3, QF_ST3_RULES);
    f.row({ev(C4, 1)});
    f.row({ev(0, 9)});
    EXPECT_GE(f.voice_of(0), 0);
}

TEST(EventIt, EmptyKeyMapEntryRemovesTheWholeEvent) {
    player_fixture f(READ_EVENT_IT);
    // A sub-instrument number of 255 marks the key as empty. The reader must then drop the volume
    // and the effect as well: the speed stays 6 and the volume keeps its starting value of 64
    // instead of 9.
    f.ins(0).key_map[48].sub = 255;
    f.row({ev(C4, 1, 10, EFFECT_SET_SPEED, 3)});
    EXPECT_LT(f.voice_of(0), 0);
    EXPECT_EQ(f.ctx.player.speed, 6);
    EXPECT_EQ(f.ch().volume, 64);
}

TEST(EventIt, NewNoteActionContinueMovesTheOldNote) {
    player_fixture f(READ_EVENT_IT, QF_VIRTUAL_CHANNELS);
    f.sub(0).new_note_action = NNA_CONTINUE;
    f.ins(0).fadeout = 1024;
    f.row({ev(C4, 1)});
    // A mark for the old note's fade: the new note must begin at the full level of 65536 and not
    // inherit 30000.
    f.ch().fade_level = 30000;
    f.row({ev(C4 + 5, 1)});
    // Channels from this index on lie behind the song's tracks and take over notes that play on.
    // The old note moves to the first of them together with its instrument, which frees the track
    // for key 53.
    int moved = f.ctx.player.track_channels;
    ASSERT_GE(f.voice_of(moved), 0);
    EXPECT_EQ(f.ch(moved).note, 48);
    EXPECT_EQ(f.ch(moved).instrument, 0);
    EXPECT_EQ(f.ch(0).note, 53);
    EXPECT_EQ(f.ch(0).fade_level, 65536);
}

// A fade only sets the flag, whereas a cut ends the note, gives up the voice and clears the
// period.
TEST(EventIt, NoteCutAndFade) {
    player_fixture f(READ_EVENT_IT);
    f.row({ev(C4, 1)});
    f.row({ev(NOTE_FADE)});
    EXPECT_TRUE(f.ch().note_state & NOTE_FADING);
    f.row({ev(NOTE_CUT)});
    EXPECT_TRUE(f.ch().note_state & NOTE_ENDED);
    EXPECT_LT(f.voice_of(0), 0);
    EXPECT_EQ(f.ch().period, 0);
}

TEST(EventIt, RandomVariationsStayInRange) {
    player_fixture f(READ_EVENT_IT);
    // The field packs two amounts into its high and low byte. Both are larger than the bounds
    // checked below, so the results can stay in range only if they are limited.
    f.sub(0).random_variation = (200 << 8) | 250;
    // The variation is drawn anew for each note, so one row would prove little.
    for (int i = 0; i < 50; i++) {
        f.row({ev(C4, 1)});
        EXPECT_GE(f.ch().random_volume, 0);
        EXPECT_LE(f.ch().random_volume, 100);
        EXPECT_GE(f.ch().random_pan, -32);
        EXPECT_LE(f.ch().random_pan, 32);
    }
}

// A row with only an instrument number brings back the default volume of 48, without a new note.
TEST(EventMed, NoteCutEndsAndInstrumentOnlySetsDefaultVolume) {
    player_fixture f(READ_EVENT_MED);
    f.row({ev(C4, 1, 11)});
    EXPECT_EQ(f.ch().volume, 10);
    f.row({ev(0, 1)});
    EXPECT_EQ(f.ch().volume, 48);
    f.row({ev(NOTE_CUT)});
    EXPECT_TRUE(f.ch().note_state & NOTE_ENDED);
    EXPECT_LT(f.voice_of(0), 0);
}

TEST(EventMed, FinetuneChangesOnlyWithAnInstrument) {
    player_fixture f(READ_EVENT_MED);
    f.sub(0).finetune = 40;
    f.row({ev(C4, 1)});
    EXPECT_EQ(f.ch().finetune, 40);
    // A value that the instrument would not give, so an unwanted reload to 40 would show.
    f.ch().finetune = -7;
    f.row({ev(C4)});
    EXPECT_EQ(f.ch().finetune, -7);
}

TEST(EventSmix, SoundEffectChannelPlaysItsInstrument) {
    // The song has two channels here, so the sound effect channel gets index 2.
    player_fixture f(READ_EVENT_IT, 0, 2);
    instrument sfx{};
    sub_instrument sfx_sub{};
    sample sfx_sample{};
    std::vector<int8_t> data(100, 0);
    sfx.num_subs = 1;
    sfx.subs = &sfx_sub;
    // The transpose makes it visible that this sub-instrument was used: 48 + 2 = 50.
    sfx_sub.transpose = 2;
    sfx_sub.sample = 0;
    sfx_sample.length = 100;
    sfx_sample.data = data.data();
    f.ctx.smix = {1, 1, 1, &sfx, &sfx_sample};
    // The player is started after the sound effect data is in place, so that it sets up the extra
    // channel.
    f.start();
    // Instrument 3 follows the module's two and so selects the first sound effect instrument.
    note_event e = ev(C4, 3, 41);
    read_event(f.ctx, e, 2);
    ASSERT_GE(f.voice_of(2), 0);
    EXPECT_EQ(f.ch(2).note, 50);
    EXPECT_EQ(f.ch(2).volume, 40);
    EXPECT_EQ(f.ch(2).sample, 2); // after the module's two samples
    read_event(f.ctx, ev(C4), 2); // no instrument: ignored
    EXPECT_EQ(f.ch(2).row_effects, 0u);
}

// The sustain loop covers only point 1, at tick 2. A key-off read exactly there is postponed by
// one tick: it first sets the pending flag, and the next tick turns that into the release.
TEST(EventIt, KeyOffAtTheSustainPointReleasesNextTick) {
    player_fixture f(READ_EVENT_IT);
    envelope &e = f.ins(0).volume_envelope;
    e.flags = ENV_ON | ENV_SUSTAIN | ENV_SUSTAIN_LOOP;
    e.num_points = 3;
    e.points[0] = {0, 64};
    e.points[1] = {2, 32};
    e.points[2] = {9, 0};
    e.sustain_start = e.sustain_end = 1;
    f.row({ev(C4, 1)});
    f.ticks(2);
    // The row leaves the envelope at 0 and two ticks bring it to the sustain point. The rest of
    // the test has no meaning at another position.
    ASSERT_EQ(f.ch().volume_envelope_tick, 2);
    // This is read directly, so that no tick runs before the pending state is checked.
    read_event(f.ctx, ev(NOTE_KEY_OFF), 0);
    EXPECT_TRUE(f.ch().note_state & NOTE_RELEASE_NEXT_TICK);
    EXPECT_FALSE(f.ch().note_state & NOTE_RELEASED);
    EXPECT_TRUE(f.ch().row_effects & ROW_KEY_OFF_TICK);
    f.tick();
    EXPECT_TRUE(f.ch().note_state & NOTE_RELEASED);
}

TEST(EventIt, OldEffectsTurnKeyOffIntoTheNoteAgain) {
    // A key-off with an instrument number plays the current note again.
    player_fixture f(READ_EVENT_IT, QF_IT_OLD_EFFECTS);
    f.row({ev(C4, 1, 11)});
    f.row({ev(NOTE_KEY_OFF, 1)});
    EXPECT_FALSE(f.ch().note_state & NOTE_RELEASED);
    EXPECT_TRUE(f.ch().row_effects & ROW_NEW_NOTE);
    EXPECT_EQ(f.ch().volume, 48); // the instrument's default again
    // A bare key-off releases the note as without old effects.
    player_fixture g(READ_EVENT_IT, QF_IT_OLD_EFFECTS);
    g.row({ev(C4, 1, 11)});
    g.row({ev(NOTE_KEY_OFF)});
    EXPECT_TRUE(g.ch().note_state & NOTE_RELEASED);
    EXPECT_EQ(g.ch().volume, 10);
}

// The first note leaves the envelope at 3. A plain envelope restarts and shows 0 after the new
// note's first tick, while a carried one just goes on to 4.
TEST(EventIt, CarriedEnvelopeKeepsItsPosition) {
    struct {
        int flags;
        int tick_after;
    } cases[] = {{ENV_ON, 0}, {ENV_ON | ENV_CARRY, 4}};
    for (auto &c : cases) {
        player_fixture f(READ_EVENT_IT);
        envelope &e = f.ins(0).volume_envelope;
        e.flags = c.flags;
        e.num_points = 2;
        e.points[0] = {0, 64};
        // The end lies far beyond the ticks played, so the envelope cannot run out during the
        // test.
        e.points[1] = {100, 64};
        f.row({ev(C4, 1)});
        f.ticks(3);
        f.row({ev(C4 + 1, 1)});
        EXPECT_EQ(f.ch().volume_envelope_tick, c.tick_after) << c.flags;
    }
}

TEST(EventIt, PortamentoWithOffsetFirstRestartsTheNote) {
    player_fixture f(READ_EVENT_IT);
    f.row({ev(C4, 1)});
    // The offset stands in the first effect slot and the portamento in the second. The row then
    // starts the note instead of sliding to it: the period is that of key 51 at once, and the
    // voice begins at 2 * 256 = 0x200.
    f.row({ev(C4 + 3, 0, 0, EFFECT_SAMPLE_OFFSET, 2, EFFECT_TONE_PORTAMENTO, 4)});
    EXPECT_EQ(f.ch().note, 51);
    EXPECT_DOUBLE_EQ(f.ch().period, period_of_note(51, false));
    EXPECT_EQ(f.ctx.mixer.voices[f.voice_of(0)].position, 0x200);
}
