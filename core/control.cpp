// SPDX-License-Identifier: MIT
// Control calls of a playing context: position moves (all through one move
// rule), stop and restart, time seeking, channel mute and volume, and event
// injection. Moves only record a request; the next tick performs it.
#include "core/context.h"

namespace {

int entry_of(const engine_context &ctx, int seq) {
    const loaded_module &m = ctx.module;
    if (seq < 0 || seq >= m.num_sequences) return 0;
    int entry = m.sequences[seq].entry_order;
    return entry >= 0 && entry < m.mod.length ? entry : 0;
}

int reported_position(const engine_context &ctx) {
    return ctx.player.position < 0 ? 0 : ctx.player.position;
}

// Skip markers (254) are stepped over. Backwards the search stops at the
// sequence's entry order; when that is a marker too, or forwards, it looks
// ahead instead. The result may be `length` (markers up to the end): the
// caller then changes nothing.
int skip_markers(const module_record &mod, int order, int direction, int entry) {
    if (direction < 0) {
        int o = order;
        while (o > entry && mod.orders[o] == 254) o--;
        if (mod.orders[o] != 254) return o;
    }
    while (order < mod.length && mod.orders[order] == 254) order++;
    return order;
}

// The move rule: `direction` 0 may change the sequence (to the one owning
// `order`), +1 and -1 stay in the current one. A target outside the order
// list changes nothing.
void move_to(engine_context &ctx, int order, int direction) {
    player_state &p = ctx.player;
    const loaded_module &m = ctx.module;
    const module_record &mod = m.mod;
    if (order < 0 || order >= mod.length) return;

    int seq = direction == 0 ? p.order_sequence[order] : p.sequence_index;
    if (seq < 0 || seq >= MAX_SEQUENCES) return; // 255: the order belongs to no sequence
    bool markers = (m.quirks & QF_ORDER_MARKERS) != 0;
    if (markers) order = skip_markers(mod, order, direction, entry_of(ctx, seq));
    if (order >= mod.length) return;

    p.sequence_index = seq;
    int value = mod.orders[order];
    if (value < mod.num_patterns) {
        if (markers && value == 255) return;
        const sequence_end &end = p.sequence_ends[seq];
        if (order > end.end_order) {
            p.end_visits_left = 0;
        } else {
            const pattern *pat = mod.patterns ? mod.patterns[value] : nullptr;
            p.pattern_rows = pat ? pat->rows : 0;
            p.end_visits_left = end.end_visits;
            p.break_row = 0;
        }
    }
    // Order 0 is requested as a restart, which the frame routine performs at
    // the sequence's entry order.
    p.position = order == 0 ? -1 : order;
}

bool playing(const engine_context *ctx) {
    return ctx && ctx->state >= STATE_PLAYING;
}

} // namespace

int qel_next_position(qel_context ctx) {
    if (!playing(ctx)) return -ERR_STATE;
    if (ctx->player.position < ctx->module.mod.length) move_to(*ctx, ctx->player.position + 1, 1);
    return reported_position(*ctx);
}

int qel_prev_position(qel_context ctx) {
    if (!playing(ctx)) return -ERR_STATE;
    player_state &p = ctx->player;
    int entry = entry_of(*ctx, p.sequence_index);
    if (p.position == entry) {
        p.position = -1;
    } else if (p.position > entry) {
        move_to(*ctx, p.position - 1, -1);
    }
    return reported_position(*ctx);
}

int qel_set_position(qel_context ctx, int order) {
    if (!playing(ctx)) return -ERR_STATE;
    if (order < 0 || order >= ctx->module.mod.length) return -ERR_INVALID;
    move_to(*ctx, order, 0);
    return reported_position(*ctx);
}

void qel_stop_module(qel_context ctx) {
    if (playing(ctx)) ctx->player.position = -2;
}

void qel_restart_module(qel_context ctx) {
    if (!playing(ctx)) return;
    ctx->player.loops_completed = 0;
    ctx->player.position = -1;
}

int qel_seek_time(qel_context ctx, int time_ms) {
    if (!playing(ctx)) return -ERR_STATE;
    const loaded_module &m = ctx->module;
    const player_state &p = ctx->player;
    for (int o = m.mod.length - 1; o >= 0; o--) {
        if (m.mod.orders[o] < m.mod.num_patterns && p.order_sequence[o] == p.sequence_index &&
            m.order_info[o].start_time <= time_ms) {
            move_to(*ctx, o, 1);
            return reported_position(*ctx);
        }
    }
    if (m.mod.length > 0) move_to(*ctx, 0, 0);
    return reported_position(*ctx);
}

int qel_channel_mute(qel_context ctx, int channel, int status) {
    if (!playing(ctx)) return -ERR_STATE;
    if (static_cast<unsigned>(channel) >= MAX_CHANNELS) return -ERR_INVALID;
    uint8_t &mute = ctx->player.channel_mute[channel];
    int previous = mute;
    if (status == 0 || status == 1) {
        mute = static_cast<uint8_t>(status);
    } else if (status >= 2) {
        mute = !mute;
    }
    return previous;
}

int qel_channel_vol(qel_context ctx, int channel, int volume) {
    if (!playing(ctx)) return -ERR_STATE;
    if (static_cast<unsigned>(channel) >= MAX_CHANNELS) return -ERR_INVALID;
    int &vol = ctx->player.channel_volume[channel];
    int previous = vol;
    if (static_cast<unsigned>(volume) <= 100) vol = volume;
    return previous;
}

void qel_inject_event(qel_context ctx, int channel, const qel_note_event *event) {
    if (!playing(ctx) || !event || !ctx->player.injected_events) return;
    // The public call reaches the module channels and the first sound-effect
    // channels only: never past the 64-entry range nor the allocated table.
    unsigned limit = static_cast<unsigned>(ctx->player.track_channels);
    if (limit > MAX_CHANNELS) limit = MAX_CHANNELS;
    if (static_cast<unsigned>(channel) >= limit) return;
    note_event &slot = ctx->player.injected_events[channel];
    slot = *event;
    slot.pending = 1;
}
