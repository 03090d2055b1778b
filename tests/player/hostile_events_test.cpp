// SPDX-License-Identifier: MIT
// Hostile input: every rule set reads long runs of random events (any note,
// instrument, volume and effect byte) on instruments with damaged envelopes,
// under varied quirks. Nothing may read outside a table or overflow (the
// sanitizer build checks), and the channel state stays in its ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "core/effect_codes.h"
#include "fixtures/quirk_sets.h"
#include "player_fixture.h"

namespace {
void damage_envelopes(instrument &ins, std::mt19937 &rng) {
    envelope *envs[] = {&ins.volume_envelope, &ins.pan_envelope, &ins.pitch_envelope};
    for (envelope *e : envs) {
        e->flags = static_cast<int>(rng() & 0x3F);
        // Gives -4 to 35 points, so negative and oversized counts both occur. The cast comes
        // before the subtraction because the generator's result is unsigned and 2 - 4 would wrap
        // to a huge number.
        e->num_points = static_cast<int>(rng() % 40) - 4;
        e->sustain_start = static_cast<int>(rng() % 50) - 10;
        e->sustain_end = static_cast<int>(rng() % 50) - 10;
        e->loop_start = static_cast<int>(rng() % 50) - 10;
        e->loop_end = static_cast<int>(rng() % 50) - 10;
        // Fills the whole array whatever the point count, with any 16-bit values, so positions may
        // be negative, repeated or out of order.
        for (envelope_point &p : e->points) {
            p.x = static_cast<int16_t>(rng());
            p.y = static_cast<int16_t>(rng());
        }
    }
}

note_event random_event(std::mt19937 &rng) {
    note_event e{};
    // Two draws in three give a note from 0 to 121, and the rest give any byte. Mostly plausible
    // values let notes start and keep playing, so that later events meet a busy channel.
    e.note = static_cast<uint8_t>(rng() % 3 ? rng() % 122 : rng());
    // Gives 0 to 4, where 0 is no instrument and 4 is one more than the three set up below.
    e.instrument = static_cast<uint8_t>(rng() % 5);
    e.volume = static_cast<uint8_t>(rng() % 4 ? 0 : rng());
    // Half of the draws stay below 0xC4 and the rest cover the full byte, so unknown effect
    // numbers are tried too.
    e.fx_type = static_cast<uint8_t>(rng() % 2 ? rng() % 0xC4 : rng());
    e.fx_param = static_cast<uint8_t>(rng());
    e.fx2_type = static_cast<uint8_t>(rng() % 3 ? 0 : rng() % 0xC4);
    e.fx2_param = static_cast<uint8_t>(rng());
    return e;
}
} // namespace

TEST(HostileEvents, EveryRuleSetSurvivesRandomRows) {
    const quirk_flags quirk_sets[] = {
        QF_PROTRACKER_RULES | QF_AMIGA_PERIOD_LIMITS,
        QF_FT2_RULES | QF_LINEAR_PERIODS | QF_FINE_SLIDE_PARAMS,
        QUIRKS_ST3 | QF_ST3_RULES | QF_VIBRATO_EVERY_TICK,
        QF_VIRTUAL_CHANNELS | QF_INSTRUMENT_VOLUME | QF_FILTER | QF_PORTA_RESETS_ENVELOPE |
            QF_IT_OLD_EFFECTS | QF_LINEAR_PERIODS,
        QF_KEYOFF_RULES_ALT | QF_VOLSLIDE_EVERY_TICK | QF_PITCHSLIDE_EVERY_TICK |
            QF_FADE_AT_ENVELOPE_END | QF_SHARED_PORTA_MEMORY | QF_IGNORE_STRAY_PORTA,
    };
    // Every reading style meets every quirk set, including pairs that do not belong together.
    for (int style = 0; style <= READ_EVENT_MED; style++) {
        for (quirk_flags q : quirk_sets) {
            // The seed depends only on the style and the quirk set, so a failure repeats exactly.
            // Adding or moving a draw changes all the data that follows it.
            std::mt19937 rng(static_cast<unsigned>(style * 97 + q));
            player_fixture f(style, q, 4, 3);
            for (int i = 0; i < 3; i++) {
                damage_envelopes(f.ins(i), rng);
                f.sub(i).vibrato_depth = static_cast<int>(rng() % 256);
                f.sub(i).vibrato_rate = static_cast<int>(rng() % 256);
                f.sub(i).vibrato_wave = static_cast<int>(rng() % 8);
                f.sub(i).random_variation = static_cast<int>(rng() & 0xFFFF);
                f.sub(i).new_note_action = static_cast<int>(rng() % 4);
                f.sub(i).transpose = static_cast<int>(rng() % 40) - 20;
                f.sub(i).finetune = static_cast<int>(rng() % 256) - 128;
                f.ins(i).key_map[rng() % MAX_KEYS].sub = static_cast<uint8_t>(rng());
            }
            f.ctx.module.mod.samples[1].flags = SAMPLE_LOOP;
            f.ctx.module.mod.samples[1].loop_start = 1990;
            f.ctx.module.mod.samples[1].loop_end = 2400; // past the data
            for (int r = 0; r < 400; r++) {
                // A braced list is evaluated from left to right, so the four channels get their
                // events in a fixed order.
                f.row({random_event(rng), random_event(rng), random_event(rng), random_event(rng)});
                // Random effects can set the speed to anything; values outside 1 to 31 go back to
                // 6 before the ticks are played.
                if (f.ctx.player.speed <= 0 || f.ctx.player.speed > 31) f.ctx.player.speed = 6;
                f.ticks(static_cast<int>(rng() % 6));
                // Goes up to the player's own channel count rather than the four channels that
                // were given events, so any further channels it holds are checked too.
                for (int c = 0; c < f.ctx.player.channel_count; c++) {
                    const channel_state &ch = f.ch(c);
                    ASSERT_GE(ch.pan, 0);
                    ASSERT_LE(ch.pan, 255);
                    ASSERT_GE(ch.final_volume, 0);
                    ASSERT_LE(ch.arpeggio_length, 16);
                }
                ASSERT_GE(f.ctx.player.global_volume, 0);
                ASSERT_LE(f.ctx.player.global_volume, 64);
            }
        }
    }
}
