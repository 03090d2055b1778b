// SPDX-License-Identifier: MIT
// Envelope values by linear interpolation between points, and the position
// step with sustain points and loops (Impulse Tracker sustain loops apart).
// Sustain and loop indices come from files: a bad one disables only that
// sustain or loop.
#include <cstdint>

#include "player/channel_access.h"
#include "player/tick_steps.h"

int envelope_value_on(const envelope &e, int tick, int fallback) {
    int n = envelope_points(e);
    if (n == 0) return fallback;
    const envelope_point &last = e.points[n - 1];
    if (tick >= last.x || n == 1) return last.y;
    int i = n - 2;
    while (i > 0 && e.points[i].x > tick) i--;
    const envelope_point &a = e.points[i], &b = e.points[i + 1];
    if (tick < a.x) return a.y;
    if (b.x == a.x) return b.y;
    // Points from files may lie far apart: the product needs 64 bits.
    return static_cast<int>(a.y + static_cast<int64_t>(b.y - a.y) * (tick - a.x) / (b.x - a.x));
}

void envelope_advance(const envelope &e, int &tick, bool released) {
    int sus = envelope_sustain_point(e);
    int ls = envelope_loop_start_point(e), le = envelope_loop_end_point(e);
    bool sustain_is_loop_end = sus >= 0 && le >= 0 && sus == le;
    if (!(sustain_is_loop_end && !released) && sus >= 0 && !released && tick > e.points[sus].x)
        tick = e.points[sus].x;
    if (le >= 0 && tick >= e.points[le].x && !(released && sustain_is_loop_end))
        tick = e.points[ls].x;
}

void envelope_advance_it(const envelope &e, int &tick, bool released, bool key_off_now) {
    int ss = envelope_sustain_point(e), se = envelope_sustain_end_point(e);
    if (ss >= 0 && se >= 0) {
        bool past_end = tick == e.points[se].x + 1;
        if (key_off_now && past_end) tick = e.points[ss].x;
        if (!released) {
            if (past_end) tick = e.points[ss].x;
            return;
        }
    }
    int ls = envelope_loop_start_point(e), le = envelope_loop_end_point(e);
    if (le >= 0 && tick > e.points[le].x) tick = e.points[ls].x;
}

void envelope_apply_points(const engine_context &ctx, const channel_state &ch, const envelope &e,
                           int &tick, int act) {
    bool released = (ch.note_state & NOTE_RELEASED) || act == NNA_OFF;
    if (ctx.module.read_event_style == READ_EVENT_IT)
        envelope_advance_it(e, tick, released, ch.row_effects & ROW_KEY_OFF_TICK);
    else
        envelope_advance(e, tick, released);
}
