// SPDX-License-Identifier: MIT
// Decoding of the slide effects: pitch slides and tone portamento, vibrato
// and tremolo, volume, channel-volume, global-volume and pan slides.
#include "core/effect_codes.h"
#include "player/channel_access.h"
#include "player/effects.h"
#include "player/effects_detail.h"

namespace {

// One of an up/down pair of slide codes that share a memory: the remembered
// amount goes to `target`, positive for the up code, negative for the down.
void directed_slide(channel_state &ch, const effect_args &a, int &memory, int up_code,
                    uint32_t row_flag, int &target) {
    // With a.st3 set the amount comes from the one memory that several effects share, otherwise
    // from the memory the caller chose for this pair of codes.
    int v = remember(a.st3 ? ch.shared_memory : memory, a.param);
    ch.row_effects |= row_flag;
    target = a.type == up_code ? v : -v;
}

// Works in quarter steps, with the direction in the high nibble: 0x13 gives -0.75 and 0x23 gives
// 0.75. Other high nibbles leave the stored amount as it was.
void extra_fine_pitch_slide(channel_state &ch, int param) {
    ch.row_effects |= ROW_FINE_PITCH_SLIDE;
    if (high_nibble(param) == 1) ch.fine_pitch_slide = -low_nibble(param) / 4.0;
    if (high_nibble(param) == 2) ch.fine_pitch_slide = low_nibble(param) / 4.0;
}

void pitch_slide(engine_context &ctx, channel_state &ch, const effect_args &a, int dir) {
    int v = remember(a.st3 ? ch.shared_memory : ch.pitch_slide_memory, a.param);
    // An amount of 0xE0 to 0xEF is rebuilt in the form extra_fine_pitch_slide reads: 0xE4 with dir
    // -1 becomes 0x14, a step of -1.0. The return keeps the ordinary slide flag off, or both would
    // run.
    if (a.fine && high_nibble(v) == 0xE) {
        extra_fine_pitch_slide(ch, (dir < 0 ? 0x10 : 0x20) | low_nibble(v));
        return;
    }
    // 0xF3 is a fine slide by 3 steps in the direction of dir. 0xF0 does nothing, but must still
    // return here, or it would pass for an ordinary slide by 240.
    if (a.fine && high_nibble(v) == 0xF) {
        if (low_nibble(v)) fine_pitch_slide(ch, dir * low_nibble(v));
        return;
    }
    ch.row_effects |= ROW_PITCH_SLIDE;
    if (v == 0) {
        // With no amount to recall, the last slide goes on at the same size, and only its sign is
        // turned to match dir: a stored 5 with dir -1 becomes -5.
        if (dir * ch.pitch_slide < 0) ch.pitch_slide = -ch.pitch_slide;
        return;
    }
    ch.pitch_slide = dir * v;
    // Under this quirk pitch slides and tone portamento recall each other's amounts;
    // tone_portamento does the same in the other direction.
    if (ctx.module.quirks & QF_SHARED_PORTA_MEMORY) ch.porta_memory = v;
}

void tone_portamento(engine_context &ctx, channel_state &ch, const note_event &ev, int param) {
    // Speed and memories are updated before the two early returns below, so a row that starts no
    // portamento still leaves its amount for later rows.
    int v = remember(ch.porta_memory, param);
    if (v) {
        if (ctx.module.quirks & QF_ST3_RULES) ch.shared_memory = v;
        if (ctx.module.quirks & QF_SHARED_PORTA_MEMORY) ch.pitch_slide_memory = v;
        ch.porta_speed = v;
    }
    // Under this quirk a row without a note, on a channel with no portamento direction, does not
    // set the row flag.
    if ((ctx.module.quirks & QF_IGNORE_STRAY_PORTA) && !ev.note && ch.porta_direction == 0) return;
    if (!instrument_valid(ctx, ch.instrument)) return;
    setup_portamento(ctx, ch, ev);
    ch.row_effects |= ROW_TONE_PORTAMENTO;
}

// The low nibble is depth and the high one rate, and a zero nibble keeps the value in place.
// depth_scale tells the two vibrato codes apart: 0x48 gives rate 4 with depth 32 at scale 4, or
// depth 8 at scale 1.
void vibrato(engine_context &ctx, channel_state &ch, int param, int depth_scale) {
    int v = remember(ch.vibrato_memory, param);
    if (v && (ctx.module.quirks & QF_ST3_RULES)) ch.shared_memory = v;
    ch.row_effects |= ROW_VIBRATO;
    if (low_nibble(v)) ch.vibrato.depth = low_nibble(v) * depth_scale;
    if (high_nibble(v)) ch.vibrato.rate = high_nibble(v);
}

void channel_volume_slide(engine_context &ctx, channel_state &ch, int param, bool fine) {
    int v = param ? param : ch.channel_volume_slide_memory;
    // With neither a parameter nor a remembered amount, not even the row flag is set, so no old
    // slide value comes back to life.
    if (v == 0) return;
    ch.channel_volume_slide_memory = v;
    int x = high_nibble(v), y = low_nibble(v);
    // The order of the two fine tests decides 0xFF: it goes down by 15 here, while
    // global_volume_slide and volume_slide test the other form first and go up by 15. Otherwise
    // 0xF3 means -3 and 0x3F means 3.
    if (fine && x == 0xF && y) {
        ch.row_effects |= ROW_FINE_CHANNEL_VOLUME_SLIDE;
        ch.fine_channel_volume_slide = -y;
        return;
    }
    if (fine && x && y == 0xF) {
        ch.row_effects |= ROW_FINE_CHANNEL_VOLUME_SLIDE;
        ch.fine_channel_volume_slide = x;
        return;
    }
    ch.row_effects |= ROW_CHANNEL_VOLUME_SLIDE;
    // The quirk matters only when both nibbles are set: 0x42 gives -2 with it and 4 without it.
    if (ctx.module.quirks & QF_VOLSLIDE_DOWN_FIRST)
        ch.channel_volume_slide = y ? -y : x;
    else
        ch.channel_volume_slide = x ? x : -y;
}

void global_volume_slide(channel_state &ch, int param, bool fine) {
    int v = param ? param : ch.global_volume_slide_memory;
    if (v == 0) return;
    ch.row_effects |= ROW_GLOBAL_VOLUME_SLIDE;
    ch.global_volume_slide_memory = v;
    int x = high_nibble(v), y = low_nibble(v);
    // One row flag covers both amounts, so the one not chosen below has to be zero, or a value
    // from an earlier row would be applied along with the new one.
    ch.global_volume_slide = 0;
    ch.fine_global_volume_slide = 0;
    if (fine && x && y == 0xF)
        ch.fine_global_volume_slide = x;
    else if (fine && x == 0xF && y)
        ch.fine_global_volume_slide = -y;
    else
        ch.global_volume_slide = x ? x : -y;
}

void pan_slide_fine_aware(channel_state &ch, int param) {
    ch.row_effects |= ROW_PAN_SLIDE;
    // Parameter 0 keeps both stored amounts, and since the flag is already set the last slide
    // repeats.
    if (!param) return;
    int x = high_nibble(param), y = low_nibble(param);
    ch.pan_slide = 0;
    ch.fine_pan_slide = 0;
    // The low nibble moves pan in the positive direction and the high one in the negative: 0xF3 is
    // a fine 3, 0x3F a fine -3, and 0x25 an ordinary slide of 3. 0xFF meets the first test and
    // gives a fine 15.
    if (x == 0xF)
        ch.fine_pan_slide = y;
    else if (y == 0xF)
        ch.fine_pan_slide = -x;
    else
        ch.pan_slide = y - x;
}

// These two codes have no memory: parameter 0 sets neither a flag nor an amount. With a.fine set,
// 0xF4 is a fine slide by 4 in the direction of dir; other parameters are taken whole as the
// amount.
void volume_slide_up_down(channel_state &ch, const effect_args &a, int dir) {
    if (a.fine && high_nibble(a.param) == 0xF && low_nibble(a.param)) {
        ch.row_effects |= ROW_FINE_VOLUME_SLIDE;
        ch.fine_volume_slide = dir * low_nibble(a.param);
    } else if (a.param) {
        ch.volume_slide = dir * a.param;
        ch.row_effects |= ROW_VOLUME_SLIDE;
    }
}
} // namespace

// Has external linkage, unlike the helpers above, and takes a signed step: negative for up,
// positive for down.
void fine_pitch_slide(channel_state &ch, double delta) {
    ch.row_effects |= ROW_FINE_PITCH_SLIDE;
    ch.fine_pitch_slide = delta;
}

void volume_slide(engine_context &ctx, channel_state &ch, int param, bool fine) {
    // Parameter 0 recalls the low byte of the shared memory, which other effects may have written.
    // The recalled byte goes through the same fine tests as a new one.
    int v = param ? param : ch.shared_memory & 0xFF;
    int x = high_nibble(v), y = low_nibble(v);
    if (fine && x && y == 0xF) {
        ch.row_effects |= ROW_FINE_VOLUME_SLIDE;
        ch.fine_volume_slide = x;
        ch.shared_memory = v;
        return;
    }
    if (fine && x == 0xF && y) {
        ch.row_effects |= ROW_FINE_VOLUME_SLIDE;
        ch.fine_volume_slide = -y;
        ch.shared_memory = v;
        return;
    }
    ch.row_effects |= ROW_VOLUME_SLIDE;
    // When the memory is empty too, the row flag is set but volume_slide keeps its earlier value,
    // so the last slide repeats.
    if (v) {
        ch.shared_memory = v;
        if (ctx.module.quirks & QF_VOLSLIDE_DOWN_FIRST)
            ch.volume_slide = y ? -y : x;
        else
            ch.volume_slide = x ? x : -y;
    }
    // The returns above leave just 0xF0 and 0x0F for this test. They slide on both the ordinary
    // and the fine flag with the same amount: 0xF0 gives 15 and 0x0F gives -15.
    if (fine && (x == 0xF || y == 0xF)) {
        ch.row_effects |= ROW_FINE_VOLUME_SLIDE;
        ch.fine_volume_slide = ch.volume_slide;
    }
}

// Returns false, with nothing changed, for a type outside this group. Up codes pass a negative
// pitch direction and down codes a positive one, while for volume the signs are the other way
// round.
bool decode_slides(engine_context &ctx, channel_state &ch, const note_event &ev,
                   const effect_args &a) {
    const int p = a.param;
    switch (a.type) {
    case EFFECT_PITCH_SLIDE_UP: pitch_slide(ctx, ch, a, -1); break;
    case EFFECT_PITCH_SLIDE_DOWN: pitch_slide(ctx, ch, a, 1); break;
    case EFFECT_TONE_PORTAMENTO: tone_portamento(ctx, ch, ev, p); break;
    case EFFECT_VIBRATO: vibrato(ctx, ch, p, 4); break;
    case EFFECT_FINE_VIBRATO: vibrato(ctx, ch, p, 1); break;
    case EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE:
        // The parameter belongs to the volume slide, so the portamento runs on at the speed
        // already stored. An invalid instrument skips the portamento part alone.
        if (instrument_valid(ctx, ch.instrument)) {
            setup_portamento(ctx, ch, ev);
            ch.row_effects |= ROW_TONE_PORTAMENTO;
        }
        volume_slide(ctx, ch, p, a.fine);
        break;
    case EFFECT_VIBRATO_VOLUME_SLIDE:
        // Vibrato goes on with the depth and rate in place, as the parameter is used up by the
        // volume slide.
        ch.row_effects |= ROW_VIBRATO;
        volume_slide(ctx, ch, p, a.fine);
        break;
    case EFFECT_TREMOLO: {
        int v = remember(a.st3 ? ch.shared_memory : ch.tremolo_memory, p);
        ch.row_effects |= ROW_TREMOLO;
        // As with vibrato, a zero nibble keeps its half of the setting, but the depth is stored
        // without scaling.
        if (low_nibble(v)) ch.tremolo.depth = low_nibble(v);
        if (high_nibble(v)) ch.tremolo.rate = high_nibble(v);
        break;
    }
    case EFFECT_VOLUME_SLIDE: volume_slide(ctx, ch, p, a.fine); break;
    case EFFECT_GLOBAL_VOLUME_SLIDE: global_volume_slide(ch, p, a.fine); break;
    case EFFECT_PAN_SLIDE: {
        int v = remember(a.st3 ? ch.shared_memory : ch.pan_slide_memory, p);
        ch.row_effects |= ROW_PAN_SLIDE;
        // Low minus high nibble: 0x03 gives 3, 0x30 gives -3, and equal nibbles cancel out.
        ch.pan_slide = low_nibble(v) - high_nibble(v);
        break;
    }
    case EFFECT_PAN_SLIDE_NO_MEMORY:
        ch.row_effects |= ROW_PAN_SLIDE;
        ch.pan_slide = low_nibble(p) - high_nibble(p);
        break;
    case EFFECT_PAN_SLIDE_FINE_AWARE: pan_slide_fine_aware(ch, p); break;
    case EFFECT_EXTRA_FINE_PITCH_SLIDE: extra_fine_pitch_slide(ch, p); break;
    case EFFECT_FINE_PITCH_SLIDE_UP:
        // Parameter 0 is ignored here: no flag is set and no earlier amount is recalled.
        if (p) fine_pitch_slide(ch, -p);
        break;
    case EFFECT_FINE_PITCH_SLIDE_DOWN:
        if (p) fine_pitch_slide(ch, p);
        break;
    case EFFECT_CHANNEL_VOLUME_SLIDE: channel_volume_slide(ctx, ch, p, a.fine); break;
    case EFFECT_FINE_CHANNEL_VOLUME_SLIDE:
        ch.row_effects |= ROW_FINE_CHANNEL_VOLUME_SLIDE;
        // The flag is already set, so parameter 0 repeats the last amount. Both nibbles count:
        // 0x52 gives 3.
        if (p) ch.fine_channel_volume_slide = high_nibble(p) - low_nibble(p);
        break;
    case EFFECT_VOLUME_SLIDE_UP: volume_slide_up_down(ch, a, 1); break;
    case EFFECT_VOLUME_SLIDE_DOWN: volume_slide_up_down(ch, a, -1); break;
    case EFFECT_SECOND_VOLUME_SLIDE:
        ch.row_effects |= ROW_SECOND_VOLUME_SLIDE;
        // A nonzero high nibble wins and the low one is ignored: 0x42 gives 4 and 0x02 gives -2.
        // Parameter 0 repeats the last amount.
        if (p) ch.second_volume_slide = high_nibble(p) ? high_nibble(p) : -low_nibble(p);
        break;
    case EFFECT_FINE_VOLUME_SLIDE:
        ch.row_effects |= ROW_FINE_VOLUME_SLIDE;
        if (p) ch.fine_volume_slide = high_nibble(p) ? high_nibble(p) : -low_nibble(p);
        break;
    case EFFECT_FINE_VOLUME_SLIDE_UP:
    case EFFECT_FINE_VOLUME_SLIDE_DOWN:
        directed_slide(ch, a, ch.fine_volume_memory, EFFECT_FINE_VOLUME_SLIDE_UP,
                       ROW_FINE_VOLUME_SLIDE, ch.fine_volume_slide);
        break;
    case EFFECT_SECOND_VOLUME_SLIDE_UP:
    case EFFECT_SECOND_VOLUME_SLIDE_DOWN:
        // The ordinary and the fine form of the second volume slide share this memory, so each can
        // recall the other's amount.
        directed_slide(ch, a, ch.second_volume_slide_memory, EFFECT_SECOND_VOLUME_SLIDE_UP,
                       ROW_SECOND_VOLUME_SLIDE, ch.second_volume_slide);
        break;
    case EFFECT_SECOND_FINE_VOLUME_SLIDE_UP:
    case EFFECT_SECOND_FINE_VOLUME_SLIDE_DOWN:
        directed_slide(ch, a, ch.second_volume_slide_memory, EFFECT_SECOND_FINE_VOLUME_SLIDE_UP,
                       ROW_SECOND_FINE_VOLUME_SLIDE, ch.second_fine_volume_slide);
        break;
    default: return false;
    }
    return true;
}
