// SPDX-License-Identifier: MIT
// The sequence scan: walks the order list without sound, following only the
// effects that change timing or flow, to find the sequences (subsongs), their
// durations, where each loops back, and the speed, tempo, global volume and
// start time with which every order is first entered.
//
// The walk always ends: a row seen before ends it (unless a pattern loop
// jumped back inside the order being walked), as do more than 512 rows
// without a speed or pattern change, and, whatever the loops do, more than
// MAX_SCAN_ROWS rows in one sequence. All walks of one scan share a budget
// of rows times channels visited, and the number of walks is limited
// whatever their durations, so a hostile module scans in bounded time; a
// walk cut by the budget keeps the duration reached where it stopped.
// Durations are summed in floating point and saturate at INT_MAX ms.
//
// An OctaMED song with a section flow is walked along its positions instead
// of its order list: rows are told apart by position, and an order keeps the
// settings and start time of the position where the walk first enters it.
#include <climits>
#include <cstring>
#include <initializer_list>

#include "core/effect_codes.h"
#include "core/med_extras.h"
#include "player/flow_rules.h"
#include "player/player.h"
#include "player/tick_length.h"

namespace {

// Four passes over the largest possible song: far beyond any real module,
// small enough that a hostile one scans in a fraction of a second.
constexpr long MAX_SCAN_ROWS = 4L * MAX_ORDERS * MAX_ROWS;
constexpr int MAX_ROWS_PER_FLUSH = 512;
// Rows times channels per scan: a whole pass over the largest song a module
// can hold (256 orders of 256 rows in 64 channels), some 30 ms of scanning
// when every channel has an effect the walk follows.
constexpr long SCAN_BUDGET = 1L << 22;
// Walks per scan, counted whether or not a walk yields a sequence.
constexpr int MAX_WALKS = 2 * MAX_SEQUENCES;

// Milliseconds as the records keep them: never negative, at most INT_MAX.
int saturated_ms(double ms) {
    if (!(ms > 0)) return 0;
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

struct scan_state {
    engine_context &ctx;
    loaded_module &m;
    const module_record &mod;
    int seq, entry;
    int rate; // reference rate truncated, as the row timing has always used it
    bool vblank;
    long &budget; // rows times channels left for the whole scan

    int order = -1;
    int speed = 6, tempo = 125, global_volume = 0, global_volume_memory = 0, alternating = 0;
    long ticks = 0;    // ticks since the last tempo change
    int rows_here = 0; // rows since the last flush
    double elapsed = 0;
    int start_row = 0, jump = -1, row_delay_here = 0;
    bool broke = false;
    // Pattern loops per channel. Counts and starts carry over to later
    // patterns as in the player; `looped_here` says a loop jumped back in the
    // order being walked, so revisited rows there are loop passes, not the
    // song coming back. (A loop cut short by a break would otherwise keep
    // the walk from ever noticing the song's end.)
    int loop_count[MAX_CHANNELS] = {}, loop_start[MAX_CHANNELS] = {};
    int jump_back = -1;
    bool looped_here = false;
    long rows_total = 0;
    // The lowest tempo a row plays at: 20, or the set-tempo floor where the
    // time factor makes it lower (MED), as the player keeps it.
    int lowest_tempo = 20;
    med_section_flow *flow = nullptr; // the song's positions, when it has them
    int position = 0, entry_position = 0;

    // Visits of each row of the order being walked.
    uint8_t *counts() const {
        return flow ? flow->row_counts + static_cast<size_t>(position) * MAX_ROWS
                    : m.scan_counts[order];
    }

    double tick_ms(int at_tempo) const { return tick_duration(m.time_factor, rate, at_tempo); }
    void flush_rows() {
        ticks += static_cast<long>(rows_here) * speed;
        rows_here = 0;
    }
    void flush_time() {
        elapsed += ticks * m.time_factor * rate / tempo;
        ticks = 0;
    }
};

bool playable(const module_record &mod, int order) {
    return order >= 0 && order < mod.length && mod.orders[order] < mod.num_patterns;
}

// Rows the walk gives an order: the pattern's rows, and one (empty) row for
// an empty pattern or an order without one, as the player plays them.
int walk_rows(const module_record &mod, int order) {
    if (!playable(mod, order) || !mod.patterns || !mod.patterns[mod.orders[order]]) return 1;
    int rows = mod.patterns[mod.orders[order]]->rows;
    return rows > 0 ? rows : 1;
}

// With a section flow: the next position (a jump names one; past the last
// the song starts over at the walk's entry) and its order.
bool step_position(scan_state &st, bool first) {
    uint8_t *owner = st.ctx.player.order_sequence;
    int pos = first ? st.entry_position : st.jump >= 0 ? st.jump : st.position + 1;
    st.jump = -1;
    if (pos < 0 || pos >= st.flow->count) pos = st.entry_position;
    const int o = st.flow->orders[pos];
    if (o >= st.mod.length) {
        if (st.order < 0) st.order = st.entry;
        return false;
    }
    st.order = o;
    st.position = pos;
    if (st.seq > 0 && owner[o] != 255 && owner[o] != st.seq) return false;
    owner[o] = static_cast<uint8_t>(st.seq);
    return true;
}

// The next order to walk, or false when the walk ends at `st.order`.
bool step_order(scan_state &st, bool first) {
    if (st.flow) return step_position(st, first);
    const module_record &mod = st.mod;
    uint8_t *owner = st.ctx.player.order_sequence;
    bool markers = (st.m.quirks & QF_ORDER_MARKERS) != 0;
    int o = first ? st.entry : st.jump >= 0 ? st.jump : st.order + 1;
    st.jump = -1;
    for (int guard = 0; guard <= 2 * mod.length + 2; guard++) {
        if (o < 0 || o >= mod.length) {
            int r = mod.restart;
            o = playable(mod, r) && owner[r] == st.seq ? r : st.entry;
            if (markers && mod.orders[o] == 255) break;
        }
        if (st.seq > 0 && owner[o] != 255 && owner[o] != st.seq) break;
        owner[o] = static_cast<uint8_t>(st.seq);
        if (markers && mod.orders[o] == 255) {
            o = mod.length; // an end marker: on to the wrap
            continue;
        }
        if (mod.orders[o] < mod.num_patterns) {
            st.order = o;
            return true;
        }
        o++;
    }
    st.order = o >= 0 && o < mod.length ? o : st.entry;
    return false;
}

// Parameter of `type` in the event: the first slot's when both hold it, -1
// when neither does; `first_only` looks at the first slot alone.
int param_of(const note_event &ev, uint8_t type, bool first_only = false) {
    if (ev.fx_type == type) return ev.fx_param;
    if (!first_only && ev.fx2_type == type) return ev.fx2_param;
    return -1;
}

void tempo_slide(scan_state &st, int x, int y) {
    st.flush_rows();
    st.flush_time();
    st.elapsed += st.tick_ms(st.tempo);
    for (int t = 1; t < st.speed; t++) {
        st.tempo = slid_tempo(st.tempo, x == 0 ? -y : y);
        st.elapsed += st.tick_ms(st.tempo);
    }
    // The row is counted once more with the rows, at the final tempo.
    st.elapsed -= st.speed * st.tick_ms(st.tempo);
}

// Pattern delay: the player keeps the last delay of a row (the first one in
// the Scream Tracker 3 style); its ticks are added when the row ends, at the
// speed the row ends with.
void pattern_delay(scan_state &st, int delay) {
    if (st.m.read_event_style == READ_EVENT_ST3 && st.row_delay_here) return;
    st.row_delay_here = delay;
}

void extended(scan_state &st, int c, int row, int p) {
    int x = p >> 4, y = p & 0xF;
    if (x == 0xE) {
        pattern_delay(st, y);
    } else if (p == 0x60) {
        st.loop_start[c] = row - 1;
        if (st.m.quirks & QF_FT2_RULES) st.start_row = row;
    } else if (x == 6) {
        if (st.loop_count[c] == 0) {
            st.loop_count[c] = y;
            st.jump_back = c;
        } else if (--st.loop_count[c] == 0) {
            if (st.m.quirks & QF_S3M_PATTERN_LOOP) st.loop_start[c] = row;
        } else {
            st.jump_back = c;
        }
    }
}

// Effect types the walk follows; an event with neither type among them
// changes nothing, so most events are passed over after one look-up.
struct followed_effects {
    bool table[256] = {};
    constexpr followed_effects() {
        for (uint8_t t :
             {EFFECT_SET_GLOBAL_VOLUME, EFFECT_GLOBAL_VOLUME_SLIDE, EFFECT_SET_SPEED_OR_TEMPO,
              EFFECT_ALTERNATING_SPEED, EFFECT_SET_SPEED, EFFECT_SET_SPEED_CANCEL_PERSISTENT,
              EFFECT_SET_TEMPO, EFFECT_SET_TEMPO_OR_SLIDE, EFFECT_ROW_DELAY,
              EFFECT_PATTERN_BREAK_HEX, EFFECT_ORDER_JUMP, EFFECT_PATTERN_BREAK, EFFECT_EXTENDED,
              EFFECT_PATTERN_DELAY})
            table[t] = true;
    }
};
constexpr followed_effects followed;

// One channel's event; returns true when it ends the pattern. An effect
// read here must also be listed in `followed`, or the walk passes over it.
bool scan_event(scan_state &st, const note_event &ev, int c, int row, uint8_t &counter) {
    bool last = false;
    int p;
    if ((p = param_of(ev, EFFECT_SET_GLOBAL_VOLUME)) >= 0)
        st.global_volume = p < st.m.global_volume_base ? p : st.m.global_volume_base;
    if ((p = param_of(ev, EFFECT_GLOBAL_VOLUME_SLIDE)) >= 0) {
        if (p == 0) p = st.global_volume_memory;
        st.global_volume_memory = p;
        int x = p >> 4, y = p & 0xF;
        if ((st.m.quirks & QF_FINE_SLIDE_PARAMS) && y == 0xF && x) {
            st.global_volume += x;
        } else if ((st.m.quirks & QF_FINE_SLIDE_PARAMS) && x == 0xF && y) {
            st.global_volume -= y;
        } else {
            int ticks = (st.m.quirks & QF_VOLSLIDE_EVERY_TICK) ? st.speed : st.speed - 1;
            st.global_volume += (x - y) * ticks;
        }
    }
    if ((p = param_of(ev, EFFECT_SET_SPEED_OR_TEMPO)) > 0) {
        st.flush_rows();
        if (p >= 0x20 && !st.vblank) {
            st.flush_time();
            st.tempo = p;
        } else {
            st.speed = p;
            st.alternating = 0;
        }
    }
    if ((p = param_of(ev, EFFECT_ALTERNATING_SPEED, true)) > 0)
        st.alternating = (p & 0xF) ? (p >> 4) * 256 + (p & 0xF) : p >> 4;
    int speed = param_of(ev, EFFECT_SET_SPEED);
    if (speed <= 0) speed = param_of(ev, EFFECT_SET_SPEED_CANCEL_PERSISTENT);
    if (speed > 0) {
        st.alternating = 0;
        st.flush_rows();
        st.speed = speed;
    }
    if ((p = param_of(ev, EFFECT_SET_TEMPO)) >= 0) {
        st.flush_rows();
        st.flush_time();
        st.tempo = clamped_tempo(st.m.time_factor, p);
    }
    if ((p = param_of(ev, EFFECT_SET_TEMPO_OR_SLIDE)) > 0) {
        if ((p >> 4) <= 1) {
            tempo_slide(st, p >> 4, p & 0xF);
        } else {
            st.flush_rows();
            st.flush_time();
            st.tempo = p;
        }
    }
    if ((p = param_of(ev, EFFECT_ROW_DELAY, true)) >= 0) {
        // The player repeats the row by the whole parameter.
        counter = static_cast<uint8_t>(counter + p > 255 ? 255 : counter + p);
        st.ticks += static_cast<long>(p) * st.speed;
    }
    if ((p = param_of(ev, EFFECT_PATTERN_BREAK_HEX, true)) >= 0) {
        last = true;
        st.start_row = p;
    }
    if ((p = param_of(ev, EFFECT_ORDER_JUMP)) >= 0) {
        st.start_row = 0;
        st.jump = p;
        last = true;
    }
    if ((p = param_of(ev, EFFECT_PATTERN_BREAK)) >= 0) {
        last = true;
        st.start_row = decimal_break_row(p);
    }
    if ((p = param_of(ev, EFFECT_EXTENDED)) >= 0) extended(st, c, row, p);
    if ((p = param_of(ev, EFFECT_PATTERN_DELAY)) >= 0) pattern_delay(st, p);
    return last;
}

// Walks one row of the current order; returns true when the pattern ends
// after it.
bool scan_row(scan_state &st, int row, uint8_t &counter) {
    const module_record &mod = st.mod;
    int pat = mod.orders[st.order];
    const pattern *pp = mod.patterns ? mod.patterns[pat] : nullptr;
    bool last = false;
    st.row_delay_here = 0;
    st.jump_back = -1;
    if (!pp || row >= pp->rows || !mod.tracks) return false;
    int channels = mod.num_channels < MAX_CHANNELS ? mod.num_channels : MAX_CHANNELS;
    for (int c = 0; c < channels; c++) {
        int t = pp->track_index[c];
        if (t < 0 || t >= mod.num_tracks || !mod.tracks[t] || row >= mod.tracks[t]->rows) continue;
        const note_event &ev = mod.tracks[t]->events[row];
        if (!followed.table[ev.fx_type] && !followed.table[ev.fx2_type]) continue;
        last |= scan_event(st, ev, c, row, counter);
    }
    st.ticks += static_cast<long>(st.row_delay_here) * st.speed;
    return last;
}

void write_order_info(scan_state &st, int row) {
    if (st.flow) {
        int &first = st.flow->first_position[st.order];
        if (first >= 0) return;
        first = st.position;
    }
    order_info_record &info = st.m.order_info[st.order];
    info.speed = st.speed;
    info.tempo = st.tempo;
    info.global_volume = st.global_volume;
    info.alternating_speed = st.alternating;
    info.start_row = row;
    info.start_time = saturated_ms(
        static_cast<double>(st.ticks) * st.m.time_factor * st.rate / st.tempo + st.elapsed);
}

// Walks the current order from `row`; false when the walk ends inside it
// (then `row` is where).
bool scan_pattern(scan_state &st, int &row) {
    uint8_t *counts = st.counts();
    int rows = walk_rows(st.mod, st.order);
    int channels = st.mod.num_channels > 1 ? st.mod.num_channels : 1;
    for (; row < rows; row++) {
        if (st.tempo < st.lowest_tempo) st.tempo = st.lowest_tempo;
        if (st.rows_here > MAX_ROWS_PER_FLUSH || ++st.rows_total > MAX_SCAN_ROWS) return false;
        if ((st.budget -= channels) < 0) {
            st.m.scan_cut = true;
            return false;
        }
        if (counts[row] && !st.looped_here) return false;
        if (counts[row] < 255) counts[row]++;
        st.broke = scan_row(st, row, counts[row]);
        if (st.jump_back >= 0 && !st.broke) {
            row = st.loop_start[st.jump_back]; // the loop's row++ lands on the start
            st.looped_here = true;
        }
        if (st.alternating) {
            st.flush_rows();
            int half =
                (st.alternating & 0x10000) ? (st.alternating >> 8) & 0xFF : st.alternating & 0xFF;
            if (half) st.speed = half;
            st.alternating ^= 0x10000;
        }
        st.rows_here++;
        if (st.broke) break;
    }
    return true;
}

int scan_sequence(engine_context &ctx, int entry, int seq, long &budget) {
    loaded_module &m = ctx.module;
    const module_record &mod = m.mod;
    sequence_end &end = ctx.player.sequence_ends[seq];
    end = {0, entry, 0, 1};
    if (mod.length <= 0 || !m.scan_counts) return 0;
    for (int o = 0; o < mod.length; o++) {
        if (m.scan_counts[o]) std::memset(m.scan_counts[o], 0, walk_rows(mod, o));
    }

    scan_state st{ctx,
                  m,
                  mod,
                  seq,
                  entry,
                  static_cast<int>(m.reference_rate),
                  (ctx.player.active_flags & PF_VBLANK) != 0,
                  budget};
    st.speed = mod.initial_speed > 0 ? mod.initial_speed : 6;
    st.tempo = mod.initial_bpm >= 20 ? mod.initial_bpm : 20;
    st.global_volume = mod.global_volume;
    for (int c = 0; c < MAX_CHANNELS; c++) {
        st.loop_count[c] = 0;
        st.loop_start[c] = -1;
    }
    const int set_floor = clamped_tempo(m.time_factor, 0);
    if (set_floor < st.lowest_tempo) st.lowest_tempo = set_floor;
    st.flow = med_flow_of(m);
    if (st.flow) {
        std::memset(st.flow->row_counts, 0, static_cast<size_t>(st.flow->count) * MAX_ROWS);
        if (seq == 0)
            for (int &p : st.flow->first_position) p = -1;
        st.entry_position = med_flow_position_of(*st.flow, entry);
        st.position = st.entry_position;
    }

    int end_row = 0;
    for (bool first = true;; first = false) {
        if (!step_order(st, first) || !m.scan_counts[st.order]) break;
        int rows = walk_rows(mod, st.order);
        int row = st.start_row >= 0 && st.start_row < rows ? st.start_row : 0;
        st.start_row = 0;
        st.looped_here = false;
        if (st.counts()[row]) {
            end_row = row;
            break;
        }
        write_order_info(st, row);
        if (!scan_pattern(st, row)) {
            end_row = row < rows ? row : 0;
            break;
        }
        // Protracker: a break in a delayed row starts the next pattern one
        // row further, as the player does.
        if (st.broke && st.row_delay_here && (m.quirks & QF_PROTRACKER_RULES)) st.start_row++;
        st.flush_rows();
    }

    const uint8_t *counts = m.scan_counts[st.order] ? st.counts() : nullptr;
    if (st.flow) st.flow->end_position[seq] = st.position;
    end.end_order = st.order;
    end.end_row = end_row;
    end.end_visits = counts ? counts[end_row] : 0;
    double ticks = static_cast<double>(st.ticks) + static_cast<double>(st.rows_here) * st.speed;
    end.duration = saturated_ms(ticks * m.time_factor * st.rate / st.tempo + st.elapsed);
    return end.duration;
}

} // namespace

void scan_sequences(engine_context &ctx) {
    loaded_module &m = ctx.module;
    player_state &p = ctx.player;
    std::memset(p.order_sequence, 255, sizeof p.order_sequence);

    long budget = SCAN_BUDGET;
    m.scan_cut = false;
    int count = 0;
    m.sequences[0] = {0, scan_sequence(ctx, 0, 0, budget)};
    count = 1;
    for (int walks = 1; count < MAX_SEQUENCES && walks < MAX_WALKS && budget > 0; walks++) {
        int o = 0;
        while (o < m.mod.length && p.order_sequence[o] != 255) o++;
        if (o >= m.mod.length) break;
        int duration = scan_sequence(ctx, o, count, budget);
        // Every walk marks its entry, so the search moves on even when the
        // walk is dropped.
        if (p.order_sequence[o] == 255) p.order_sequence[o] = static_cast<uint8_t>(count);
        if (duration > 0) m.sequences[count++] = {o, duration};
    }
    m.num_sequences = count;
}
