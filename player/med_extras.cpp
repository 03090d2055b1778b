// SPDX-License-Identifier: MIT
// The MED synthesizer: per tick, instrument hold, the volume sequence (with
// waveform envelopes) and the waveform sequence (waveform changes, pitch
// slides, vibrato, arpeggio). Sequences are fixed-size tables; a position
// outside one stays where it is, like the table's end command. Also the
// section flow's hooks at the player's order advance.
#include <cstring>

#include "core/effect_codes.h"
#include "player/extras.h"
#include "player/extras_records.h"
#include "player/voices.h"

namespace {

// Once per tick med_play finds the channel's tables, steps the volume sequence and then the
// waveform sequence, and leaves the results in the channel's record. med_volume, med_vibrato and
// med_bend turn that record into a volume, a period offset and a bend; the last two also move
// their own position on with each call. The extras_flow functions share flow_position and
// flow_request in the player: a request is stored first and used up by the next extras_flow_next.
constexpr int sine[32] = {0,    49,   97,   141,  180,  212,  235,  250,  255,  250,  235,
                          212,  180,  141,  97,   49,   0,    -49,  -97,  -141, -180, -212,
                          -235, -250, -255, -250, -235, -212, -180, -141, -97,  -49};

// Borrowed pointers, filled by synth_of for one call. Either table may be null even when synth_of
// succeeds.
struct synth_view {
    const instrument *ins;
    const med_instrument_extra *extra;
    const uint8_t *volumes;   // MED_TABLE_SIZE bytes or null
    const uint8_t *waveforms; // likewise
};

// Both tags are checked before the extras are cast, so a failed match returns false with `v`
// untouched. An instrument index at or beyond the extras' count still succeeds, but with null
// tables.
bool synth_of(engine_context &ctx, int channel, synth_view &v) {
    const module_record &mod = ctx.module.mod;
    int i = ctx.player.channel_states[channel].instrument;
    if (i < 0 || i >= mod.num_instruments || !mod.instruments) return false;
    auto *mx = static_cast<const med_module_extras *>(ctx.module.extras);
    const instrument &ins = mod.instruments[i];
    if (extras_tag(mx) != MED_EXTRAS_TAG || extras_tag(ins.extra) != MED_EXTRAS_TAG) return false;
    v.ins = &ins;
    v.extra = static_cast<const med_instrument_extra *>(ins.extra);
    v.volumes = i < mx->count ? mx->volume_tables[i] : nullptr;
    v.waveforms = i < mx->count ? mx->waveform_tables[i] : nullptr;
    return true;
}

// Byte at `pos`, or -1 outside the table.
int byte_at(const uint8_t *t, int pos) {
    return pos >= 0 && pos < MED_TABLE_SIZE ? t[pos] : -1;
}

// The sample of sub-instrument `w` when it exists, else -1.
int sample_of_sub(const engine_context &ctx, const instrument &ins, int w) {
    if (w < 0 || w >= ins.num_subs || !ins.subs) return -1;
    int s = ins.subs[w].sample;
    return s >= 0 && s < ctx.module.mod.num_samples ? s : -1;
}

// A missing waveform, or the one already playing, leaves the voice alone; otherwise the channel
// and its voice change sample together.
void change_waveform(engine_context &ctx, int channel, const instrument &ins, int w) {
    channel_state &ch = ctx.player.channel_states[channel];
    int s = sample_of_sub(ctx, ins, w);
    if (s < 0 || s == ch.sample) return;
    ch.sample = s;
    vchan_swap_sample(ctx, channel, s);
}

// Fades the note once the tick reaches `hold`, unless a hold effect protects the row; 0 means no
// fade from here. With speed 6 and hold 3, a plain row fades from tick 3, while a row with the
// effect does not fade.
void hold_step(engine_context &ctx, channel_state &ch, med_channel_extras &x, int hold) {
    int tick = ctx.player.tick;
    if (x.hold_count == 0) {
        if (hold != 0 && hold <= tick && x.hold == 0) ch.note_state |= NOTE_FADING;
    } else if (hold != 0 && x.hold == 0 && hold <= tick) {
        ch.note_state |= NOTE_FADING;
        x.hold_count = 0;
    }
    // Cleared after the test above: doing it first would let the last tick of a protected row
    // start the fade.
    if (tick == ctx.player.speed - 1 && x.hold != 2) x.hold = 0;
}

// Each new note stores its period for command 0xF6, but only a new instrument rewinds the
// sequences, so a note without one plays on from the current positions. The synth volume and the
// vibrato settings are not reset here.
void start_sequences(channel_state &ch, med_channel_extras &x, const med_instrument_extra &e) {
    x.note_period = static_cast<int>(ch.period);
    if (!(ch.row_effects & ROW_NEW_INSTRUMENT)) return;
    x.envelope_flags &= ~1;
    x.arpeggio_position = x.arpeggio_start = 0;
    x.volume_wait = x.speed_counter = x.volume_position = 0;
    x.waveform_wait = x.waveform_position = x.envelope_position = 0;
    x.synth_volume_slide = x.synth_pitch_slide = 0;
    x.envelope_waveform = -1;
    x.sequence_speed = e.volume_speed;
    x.waveform_speed = e.waveform_speed;
}

// A waveform of exactly 128 frames used as a volume envelope.
void envelope_step(engine_context &ctx, const instrument &ins, med_channel_extras &x) {
    int s = sample_of_sub(ctx, ins, x.envelope_waveform);
    if (s < 0) return;
    const sample &smp = ctx.module.mod.samples[s];
    if (smp.length != 128 || !smp.data) return;
    int p = x.envelope_position & 127;
    int v = (smp.flags & SAMPLE_16BIT) ? static_cast<const int16_t *>(smp.data)[p] >> 8
                                       : static_cast<const int8_t *>(smp.data)[p];
    // Maps the signed frame -128..127 to a volume of 0..63.
    x.synth_volume = (v + 128) / 4;
    if (++x.envelope_position > 127) {
        x.envelope_position = 0;
        // A one-shot envelope detaches after its 128 steps; with bit 0 set it starts over.
        if (!(x.envelope_flags & 1)) x.envelope_waveform = -1;
    }
}

// One volume-sequence step; returns the pending 0xFA target or -1.
int volume_step(engine_context &ctx, const synth_view &v, med_channel_extras &x) {
    int jump = -1;
    // A wait holds back only the commands; the envelope and the slide below still run on each
    // step.
    if (x.volume_wait > 0) {
        x.volume_wait--;
    } else {
        // Two passes allow one 0xFE jump plus the command at its target, so jumps that point at
        // each other cannot loop forever.
        for (int jumps = 0; jumps < 2; jumps++) {
            int pos = x.volume_position, b = byte_at(v.volumes, pos);
            if (b < 0) break; // outside the table: stay
            x.volume_position = pos + 1;
            if (b <= 64) {
                x.synth_volume = b;
                break;
            }
            // Stepping back onto the command makes the next step read it again, which halts the
            // sequence here.
            if (b == 0xFB || b == 0xFF) {
                x.volume_position = pos;
                break;
            }
            bool takes_argument = (b >= 0xF0 && b <= 0xF5) || b == 0xFA || b == 0xFE;
            if (!takes_argument) break;
            int arg = byte_at(v.volumes, pos + 1);
            if (arg < 0) { // the argument lies past the table
                x.volume_position = pos;
                break;
            }
            x.volume_position = pos + 2;
            switch (b) {
            case 0xF0: x.sequence_speed = arg; break;
            case 0xF1: x.volume_wait = arg; break;
            case 0xF2: x.synth_volume_slide = -arg; break;
            case 0xF3: x.synth_volume_slide = arg; break;
            case 0xF4: x.envelope_waveform = arg, x.envelope_flags &= ~1; break;
            case 0xF5: x.envelope_waveform = arg, x.envelope_flags |= 1; break;
            // An argument of 0 means no jump, so this command cannot send the waveform sequence to
            // position 0.
            case 0xFA: jump = arg ? arg : -1; break;
            case 0xFE:
                if (jumps == 1) {
                    x.volume_position = pos; // a second jump in one step: stop here
                    break;
                }
                x.volume_position = arg;
                continue;
            }
            break;
        }
    }
    if (x.envelope_waveform >= 0) envelope_step(ctx, *v.ins, x);
    // The slide comes after the envelope, which overwrites the volume, so under an envelope it
    // shifts each value instead of adding up.
    x.synth_volume += x.synth_volume_slide;
    x.synth_volume = x.synth_volume < 0 ? 0 : x.synth_volume > 64 ? 64 : x.synth_volume;
    return jump;
}

// 0xFC: the arpeggio starts after it; the sequence goes on past the next
// 0xFD, or stays at the table's end when there is none.
void begin_arpeggio(const uint8_t *t, med_channel_extras &x, int pos) {
    // With 0xFC at 4 and 0xFD at 8, the arpeggio plays bytes 5 to 7 and the sequence resumes at 9.
    // The start is at least 1, which lets med_bend read 0 as no arpeggio.
    x.arpeggio_start = x.arpeggio_position = pos + 1;
    int i = pos + 1;
    while (i < MED_TABLE_SIZE && t[i] != 0xFD) i++;
    x.waveform_position = i < MED_TABLE_SIZE ? i + 1 : MED_TABLE_SIZE;
}

// One waveform-sequence step; false when a 0xFA ends the tick's work.
bool waveform_step(engine_context &ctx, int channel, const synth_view &v, med_channel_extras &x) {
    channel_state &ch = ctx.player.channel_states[channel];
    if (x.waveform_wait > 0) {
        x.waveform_wait--;
        return true;
    }
    for (int jumps = 0; jumps < 2; jumps++) {
        int pos = x.waveform_position, b = byte_at(v.waveforms, pos);
        if (b < 0) return true; // outside the table: stay
        x.waveform_position = pos + 1;
        // Waveform numbers are tested before the commands, so a byte below num_subs is a waveform
        // whatever its value.
        if (b < v.ins->num_subs) {
            change_waveform(ctx, channel, *v.ins, b);
            return true;
        }
        if (b == 0xFB || b == 0xFF) {
            x.waveform_position = pos;
            return true;
        }
        if (b == 0xF6) {
            // Drops the slides gathered since the note began; med_play still adds the current
            // slide in this same step.
            ch.period = x.note_period;
            return true;
        }
        if (b == 0xFC) {
            begin_arpeggio(v.waveforms, x, pos);
            return true;
        }
        bool takes_argument = (b >= 0xF0 && b <= 0xF5) || b == 0xF7 || b == 0xFA || b == 0xFE;
        if (!takes_argument) return true;
        int arg = byte_at(v.waveforms, pos + 1);
        if (arg < 0) {
            x.waveform_position = pos;
            return true;
        }
        x.waveform_position = pos + 2;
        switch (b) {
        case 0xF0: x.waveform_speed = arg; break;
        case 0xF1: x.waveform_wait = arg; break;
        // A positive value raises the period and so lowers the pitch.
        case 0xF2: x.synth_pitch_slide = arg; break;
        case 0xF3: x.synth_pitch_slide = -arg; break;
        case 0xF4: x.synth_vibrato_depth = arg; break;
        case 0xF5: x.synth_vibrato_speed = arg; break;
        case 0xF7: x.synth_vibrato_waveform = arg; break;
        case 0xFA:
            // The volume sequence has already run in this step, so it reads from the new position
            // on its next one.
            if (arg) x.volume_position = arg;
            return false;
        case 0xFE:
            // Parks on the command: 255 halts for good, while a second jump is followed on the
            // next step.
            if (arg == 255 || jumps == 1) {
                x.waveform_position = pos;
                return true;
            }
            x.waveform_position = arg;
            continue;
        }
        return true;
    }
    return true;
}

med_channel_extras &med(void *record) {
    return *static_cast<med_channel_extras *>(record);
}

void med_reset(void *record) {
    clear_after_tag(record, sizeof(med_channel_extras));
}

// hold_step clears the mark on the row's last tick, so a longer hold needs the effect on every
// row.
void med_effect(engine_context &, int, void *record, int type, int) {
    if (type != EFFECT_MED_HOLD) return;
    med_channel_extras &x = med(record);
    x.hold_count += 1;
    x.hold = 1;
}

void med_play(engine_context &ctx, int channel, void *record) {
    med_channel_extras &x = med(record);
    synth_view v{};
    if (!synth_of(ctx, channel, v)) return;
    channel_state &ch = ctx.player.channel_states[channel];
    hold_step(ctx, ch, x, v.extra->hold);
    if (!v.volumes || !v.waveforms) {
        // 64 is full scale, so med_volume passes the channel volume through unchanged.
        x.synth_volume = 64;
        return;
    }
    if (ctx.player.tick == 0 && (ch.row_effects & ROW_NEW_NOTE)) start_sequences(ch, x, *v.extra);
    if (x.sequence_speed <= 0) return;
    // With speed 3 the counter runs 0, 2, 1, 0, so the sequences step on every third tick. The
    // reload comes before volume_step, so a speed set by 0xF0 counts from the next reload.
    if (x.speed_counter-- != 0) return;
    x.speed_counter = x.sequence_speed - 1;
    int jump = volume_step(ctx, v, x);
    bool go_on = waveform_step(ctx, channel, v, x);
    ch.period += x.synth_pitch_slide;
    // Applied after waveform_step, so the target is read on the next step. A 0xFA in the waveform
    // sequence cancels this jump.
    if (go_on && jump >= 0) x.waveform_position = jump;
}

// The synth volume scales the channel volume of an instrument with MED extras.
int med_volume(engine_context &ctx, int channel, void *record, int volume) {
    if (extras_tag(instrument_extra_of(ctx, channel)) != MED_EXTRAS_TAG) return volume;
    return med(record).synth_volume * volume / 64;
}

// The phase covers 1024 units, 32 to a sine entry. At phase 256 and depth 64 the offset is 255 *
// 64 >> 10 = 15.
double med_vibrato(void *record) {
    med_channel_extras &x = med(record);
    int phase = x.synth_vibrato_phase & 1023;
    int offset = (sine[phase / 32] * x.synth_vibrato_depth) >> 10;
    x.synth_vibrato_phase = (phase + x.synth_vibrato_speed) % 1024;
    return offset;
}

// Each call plays one arpeggio note and moves on, so an extra call in a tick would skip a note. A
// byte counts semitones: 12 gives 153600, an octave.
int med_bend(engine_context &ctx, int channel, void *record) {
    med_channel_extras &x = med(record);
    synth_view v{};
    if (!synth_of(ctx, channel, v) || !v.waveforms || x.arpeggio_start == 0) return 0;
    const uint8_t *t = v.waveforms;
    // An empty arpeggio must leave here, or the wrap below would play its 0xFD as a note.
    if (byte_at(t, x.arpeggio_start) < 0 || t[x.arpeggio_start] == 0xFD) return 0;
    int pos = x.arpeggio_position;
    int b = byte_at(t, pos);
    if (b < 0 || b == 0xFD) { // the end of the arpeggio, or of the table
        pos = x.arpeggio_start;
        b = t[pos];
    }
    x.arpeggio_position = pos + 1;
    return b * 12800;
}

} // namespace

const extras_ops med_extras_ops = {
    MED_EXTRAS_TAG, sizeof(med_channel_extras),
    med_reset,      med_effect,
    med_play,       med_volume,
    med_vibrato,    med_bend,
};

namespace {

int sequence_entry(const engine_context &ctx) {
    const loaded_module &m = ctx.module;
    const int seq = ctx.player.sequence_index;
    return seq >= 0 && seq < m.num_sequences ? m.sequences[seq].entry_order : 0;
}

} // namespace

// Returns the next order, or -1 when there is no flow or the order lies past the module's length.
// A pending request wins over the next position and is used up even when the result is -1.
int extras_flow_next(engine_context &ctx, bool &resync) {
    med_section_flow *f = med_flow_of(ctx.module);
    if (!f || ctx.module.mod.length <= 0) return -1;
    player_state &p = ctx.player;
    int pos = ctx.player.flow_request >= 0 ? ctx.player.flow_request : ctx.player.flow_position + 1;
    resync = ctx.player.flow_request >= 0;
    ctx.player.flow_request = -1;
    const bool wrap = pos < 0 || pos >= f->count;
    // The song's end: back to the sequence's entry, as at the order list's end.
    if (wrap) pos = med_flow_position_of(*f, sequence_entry(ctx));
    const int order = f->orders[pos];
    if (order >= ctx.module.mod.length) return -1;
    ctx.player.flow_position = pos;
    // Besides a request, a wrap or the first position that plays this order also asks for a
    // resync.
    if (wrap || f->first_position[order] == pos) resync = true;
    if (wrap) p.global_volume = ctx.module.order_info[order].global_volume;
    return order;
}

// A jump target is a flow position, and one out of range becomes `count`, which extras_flow_next
// treats as the song's end. Otherwise the target is an order, translated to a position.
void extras_flow_request(engine_context &ctx, int target, bool jump) {
    med_section_flow *f = med_flow_of(ctx.module);
    if (!f) return;
    ctx.player.flow_request = jump ? (target >= 0 && target < f->count ? target : f->count)
                                   : med_flow_position_of(*f, target);
}

// Derives the position from the player's current order, so that must be set first; a pending
// request is dropped.
void extras_flow_restart(engine_context &ctx) {
    med_section_flow *f = med_flow_of(ctx.module);
    if (!f) return;
    ctx.player.flow_position = med_flow_position_of(*f, ctx.player.order);
    ctx.player.flow_request = -1;
}

// Compares flow positions, not orders, because one order can play at several positions. Without a
// flow, or with a sequence index out of range, the answer is true.
bool extras_flow_at_end(const engine_context &ctx) {
    const med_section_flow *f = med_flow_of(ctx.module);
    if (!f) return true;
    const int seq = ctx.player.sequence_index;
    return seq < 0 || seq >= MAX_SEQUENCES || ctx.player.flow_position == f->end_position[seq];
}
