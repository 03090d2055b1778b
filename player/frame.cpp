// SPDX-License-Identifier: MIT
// The frame loop: starting and ending the player, one tick per qel_play_frame
// (events on the first tick of a row, channel steps on every tick, then one
// tick of audio), row and order advance with breaks, jumps, pattern delay and
// the end-of-sequence detector, and buffered playback in caller-sized pieces.
#include <cstdlib>
#include <cstring>

#include "core/effect_codes.h"
#include "mixer/synth.h"
#include "player/checkpoint.h"
#include "player/extras.h"
#include "player/player.h"
#include "player/random.h"
#include "player/tick_length.h"
#include "player/tick_steps.h"
#include "player/voices.h"

namespace {

// Falls back to the null operations while no synthesizer is chosen, so callers can reset, init or
// deinit without testing the pointer.
const synth_ops &synth_of(const engine_context &ctx) {
    return ctx.mixer.synth ? *ctx.mixer.synth : null_synth_ops;
}

// An unknown sequence, or an entry point outside the order list, falls back to order 0, so the
// result can index the list whenever the song has any orders.
int current_entry(const engine_context &ctx) {
    const loaded_module &m = ctx.module;
    int seq = ctx.player.sequence_index;
    if (seq < 0 || seq >= m.num_sequences) return 0;
    int entry = m.sequences[seq].entry_order;
    return entry >= 0 && entry < m.mod.length ? entry : 0;
}

// Returns a reference into a fixed array, so a bad index has to land somewhere valid: it shares
// the record of sequence 0.
sequence_end &current_end(engine_context &ctx) {
    int seq = ctx.player.sequence_index;
    return ctx.player.sequence_ends[seq >= 0 && seq < MAX_SEQUENCES ? seq : 0];
}

// An order value of num_patterns or more names no pattern; such entries are markers that the order
// walk steps over.
bool playable(const module_record &mod, int order) {
    return order >= 0 && order < mod.length && mod.orders[order] < mod.num_patterns;
}

// The 0 for a missing pattern makes advance_order start at row 0, and the next advance_row then
// finds row 1 past the end and moves on, so such an order lasts one row.
int rows_at(const module_record &mod, int order) {
    if (!playable(mod, order) || !mod.patterns) return 0;
    const pattern *pat = mod.patterns[mod.orders[order]];
    return pat ? pat->rows : 0;
}

void update_tick_time(engine_context &ctx) {
    player_state &p = ctx.player;
    // A tempo of zero or less is replaced in the player state itself, first by the module's
    // initial tempo and then by 125, so tick_duration gets a positive tempo.
    if (p.tempo <= 0) p.tempo = ctx.module.mod.initial_bpm > 0 ? ctx.module.mod.initial_bpm : 125;
    p.tick_time = tick_duration(ctx.module.time_factor, ctx.module.reference_rate, p.tempo);
}

// The event stored at `row` in channel `c`, or an empty event. An empty
// pattern (0 rows) plays one row without events.
note_event event_at(const module_record &mod, int pat, int row, int c) {
    note_event none{};
    if (pat < 0 || pat >= mod.num_patterns || !mod.patterns || !mod.patterns[pat] || !mod.tracks)
        return none;
    // The pattern's length is checked apart from the track's: a track longer than its pattern is
    // cut off here, and a shorter one gives empty events for the remaining rows below.
    if (row >= mod.patterns[pat]->rows) return none;
    int t = mod.patterns[pat]->track_index[c];
    if (t < 0 || t >= mod.num_tracks || !mod.tracks[t]) return none;
    const track &tr = *mod.tracks[t];
    return row >= 0 && row < tr.rows ? tr.events[row] : none;
}

// Rows of the channel's track in the pattern (0 when there is none).
int rows_of_track(const module_record &mod, int pat, int c) {
    if (pat < 0 || pat >= mod.num_patterns || !mod.patterns[pat]) return 0;
    int t = mod.patterns[pat]->track_index[c];
    if (t < 0 || t >= mod.num_tracks || !mod.tracks[t]) return 0;
    return mod.tracks[t]->rows;
}

// channel_count must still be the value the arrays were allocated with, since it bounds the walk
// over the extras records. The pointers are cleared afterwards, so a second call frees nothing
// twice.
void free_player_arrays(player_state &p) {
    if (p.channel_states) {
        for (int c = 0; c < p.channel_count; c++) std::free(p.channel_states[c].extras);
    }
    std::free(p.channel_states);
    std::free(p.pattern_loops);
    std::free(p.injected_events);
    p.channel_states = nullptr;
    p.pattern_loops = nullptr;
    p.injected_events = nullptr;
}

int allocate_player_arrays(player_state &p) {
    // At least one element is requested, because calloc may return null for a size of zero and
    // that would be taken for a failure. The zeroed memory also leaves each extras pointer null,
    // so a partly filled set can be freed.
    size_t channels = p.channel_count > 0 ? static_cast<size_t>(p.channel_count) : 1;
    size_t tracks = p.track_channels > 0 ? static_cast<size_t>(p.track_channels) : 1;
    p.pattern_loops = static_cast<pattern_loop *>(std::calloc(channels, sizeof(pattern_loop)));
    p.channel_states = static_cast<channel_state *>(std::calloc(channels, sizeof(channel_state)));
    p.injected_events = static_cast<note_event *>(std::calloc(tracks, sizeof(note_event)));
    if (p.pattern_loops && p.channel_states && p.injected_events) return 0;
    free_player_arrays(p);
    return -1;
}

// Bytes of the tick the mixer rendered last; 0 once its buffer is gone.
int tick_bytes(const mixer_state &mix) {
    // The size counts every output channel: 882 frames in stereo with 2-byte entries make 882 * 2
    // * 2 = 3528 bytes.
    if (!mix.out_buffer) return 0;
    int bytes = mix.tick_frames;
    if (!(mix.format & FORMAT_MONO)) bytes *= 2;
    return bytes * output_entry_bytes(mix.format);
}

} // namespace

// Applies the values recorded for the start of an order. A speed of 0 or a tempo of 0 or less
// means nothing was recorded and the current value stays; global volume, time and alternating
// speed are overwritten regardless. The tick length is refreshed last because it depends on the
// tempo.
void load_order_settings(engine_context &ctx, int order) {
    if (order < 0 || order >= MAX_ORDERS) return;
    player_state &p = ctx.player;
    const order_info_record &info = ctx.module.order_info[order];
    if (info.speed != 0) p.speed = info.speed;
    if (info.tempo > 0) p.tempo = info.tempo;
    p.global_volume = info.global_volume;
    p.current_time = info.start_time;
    p.alternating_speed = info.alternating_speed;
    update_tick_time(ctx);
}

// Counts arrivals at the sequence's end row. end_visits_left holds the visits that belong to the
// current pass; the visit after they run out completes a loop and starts the next count. With
// end_visits 1, the first visit takes the counter from 1 to 0, and the second raises
// loops_completed, reloads 1 and takes it to 0 again.
void count_end_visit(engine_context &ctx) {
    player_state &p = ctx.player;
    sequence_end &end = current_end(ctx);
    if (p.order != end.end_order || p.row != end.end_row || !extras_flow_at_end(ctx)) return;
    if (p.end_visits_left <= 0) {
        p.loops_completed++;
        p.end_visits_left = end.end_visits;
    }
    p.end_visits_left--;
}

void advance_order(engine_context &ctx) {
    player_state &p = ctx.player;
    loaded_module &m = ctx.module;
    const module_record &mod = m.mod;
    bool markers = (m.quirks & QF_ORDER_MARKERS) != 0;
    int entry = current_entry(ctx);
    // The walk below increments before it looks, so -1 is the lowest useful start: it leads to
    // order 0.
    if (p.order < -1) p.order = -1;

    // A section flow names the order itself. Otherwise each pass moves one
    // order or wraps; two passes over the list always meet the playable
    // order the player started on, so the walk is bounded.
    bool resync = true;
    const int flow_order = extras_flow_next(ctx, resync);
    if (flow_order >= 0) p.order = flow_order;
    for (int steps = 0; flow_order < 0; steps++) {
        p.order++;
        // The length test comes first, so the marker test does not read past the end of the list.
        // Without the marker quirk, 255 is treated like any other order value.
        if (p.order >= mod.length || (markers && mod.orders[p.order] == 255)) {
            int r = mod.restart;
            // The restart order is used only if it has a pattern and belongs to the sequence being
            // played; otherwise the wrap would leave the current sequence. The entry order takes
            // its place.
            bool to_restart = playable(mod, r) && p.order_sequence[r] == p.sequence_index;
            p.order = to_restart ? r : entry;
            p.global_volume = m.order_info[p.order].global_volume;
        }
        if (mod.orders[p.order] < mod.num_patterns) break;
        // Last resort once the walk has used up its passes: take the first playable order of the
        // whole list, or order 0 if there is none.
        if (steps > 2 * MAX_ORDERS + 2) {
            for (p.order = 0; p.order < mod.length && !playable(mod, p.order);) p.order++;
            if (p.order >= mod.length) p.order = 0;
            break;
        }
    }

    // The clock jumps to the order's recorded start time unless the section flow cleared the flag,
    // in which case the time simply runs on.
    if (resync) p.current_time = m.order_info[p.order].start_time;
    p.pattern_rows = rows_at(mod, p.order);
    // A break to a row the new pattern does not have starts at its top: row 40 in a 32-row pattern
    // becomes row 0.
    if (p.break_row < 0 || p.break_row >= p.pattern_rows) p.break_row = 0;
    p.row = p.break_row;
    p.break_row = 0;
    // Equal position and order mean that no seek is pending. Leaving them different would make the
    // next qel_play_frame treat this advance as a position change.
    p.position = p.order;
    p.tick = 0;

    if ((m.quirks & QF_RESET_FX_AT_PATTERN) && p.channel_states) {
        int channels = mod.num_channels < p.channel_count ? mod.num_channels : p.channel_count;
        for (int c = 0; c < channels; c++) p.channel_states[c].persistent_effects = 0;
    }
}

// Ends the current row. Without a break it moves inside the pattern and returns if a row is left;
// a finished pattern or a pending break goes on to advance_order, which consumes break_row.
void advance_row(engine_context &ctx) {
    player_state &p = ctx.player;
    p.tick = 0;
    p.pattern_delay = 0;
    if (!p.break_pending) {
        // loop_channel is one-based, with 0 for no loop. The row is set one before the loop start
        // because the increment below moves onto it.
        if (p.loop_channel > 0 && p.loop_channel <= p.channel_count && p.pattern_loops) {
            p.row = p.pattern_loops[p.loop_channel - 1].start_row - 1;
        }
        p.loop_channel = 0;
        // A row delay holds the row where it is and uses up one repeat; only when none are left
        // does the song move on.
        if (p.row_delay != 0) {
            p.row_delay--;
        } else {
            p.row++;
            p.row_delay_started = 0;
        }
        if (p.row < p.pattern_rows) return;
    } else {
        p.break_pending = 0;
        if (p.jump_order != -1) {
            extras_flow_request(ctx, p.jump_order, true);
            // advance_order steps forward before it looks, so a jump to order 5 stores 4. A break
            // without a jump leaves the order alone and so reaches the next one.
            p.order = p.jump_order - 1;
            p.jump_order = -1;
        }
    }
    advance_order(ctx);
}

// Returns true when the event was put aside in the channel, which tells the caller not to read it
// now. Speed effects are applied here in both cases, so a speed change in a delayed cell still
// takes effect at the start of the row.
bool check_note_delay(engine_context &ctx, const note_event &event, int channel) {
    player_state &p = ctx.player;
    const uint8_t types[2] = {event.fx_type, event.fx2_type};
    const uint8_t params[2] = {event.fx_param, event.fx2_param};
    for (int s = 0; s < 2; s++) {
        // The combined effect sets the speed only for parameters below 0x20; larger ones are left
        // to the normal event reading. A parameter of 0 is ignored, as a speed of 0 would give the
        // row no ticks.
        bool sets_speed = (types[s] == EFFECT_SET_SPEED_OR_TEMPO && params[s] < 0x20) ||
                          types[s] == EFFECT_SET_SPEED;
        if (sets_speed && params[s] != 0) p.speed = params[s];
    }

    int digit = 0;
    // The slots are scanned backwards so that the first one wins: with D3 in the first and D5 in
    // the second the digit is 3. D0 counts as no delay.
    for (int s = 1; s >= 0; s--) {
        if (types[s] == EFFECT_EXTENDED && (params[s] >> 4) == 0xD && (params[s] & 0xF))
            digit = params[s] & 0xF;
    }
    if (digit == 0) return false;

    channel_state &ch = p.channel_states[channel];
    // Stored one higher than the digit, so D3 gives 4 and a waiting event never looks like the 0
    // that reset_channels leaves.
    ch.note_delay = digit + 1;
    ch.delayed_event = event;
    if (event.instrument) ch.delayed_instrument = event.instrument;
    // With this quirk the blank fields of the stored copy are filled from the channel, so a
    // delayed cell without a note plays the current key again. Event notes and volumes are one
    // above the channel's values; a key of -1 therefore becomes 0, which is still no note.
    if (ctx.module.quirks & QF_DELAY_RETRIGGERS) {
        note_event &copy = ch.delayed_event;
        if (!event.volume && !event.fx2_type && !event.instrument && !event.note)
            copy.volume = static_cast<uint8_t>(ch.volume + 1);
        if (!event.note) copy.note = static_cast<uint8_t>(ch.key + 1);
        if (!event.instrument) copy.instrument = static_cast<uint8_t>(ch.last_instrument);
    }
    return true;
}

// Handles one row across the module's channels. Each cell is a local copy, so the changes made to
// it below do not reach the pattern data.
void read_row(engine_context &ctx, int pat, int row) {
    player_state &p = ctx.player;
    const loaded_module &m = ctx.module;
    const module_record &mod = m.mod;
    int channels = mod.num_channels < p.channel_count ? mod.num_channels : p.channel_count;
    for (int c = 0; c < channels; c++) {
        note_event ev = event_at(mod, pat, row, c);
        channel_state &ch = p.channel_states[c];
        const bool empty = !(ev.note | ev.instrument | ev.volume | ev.fx_type | ev.fx_param |
                             ev.fx2_type | ev.fx2_param);
        ch.empty_event = empty;
        // An empty cell has no key-off and no note delay to look at.
        if (!empty) {
            // A key-off with a note delay: a delayed key-off keeps only the
            // instrument; an immediate one drops the delay when the instrument's
            // volume envelope will do the release.
            if (ev.note == NOTE_KEY_OFF && ev.instrument && ev.fx_type == EFFECT_EXTENDED &&
                (ev.fx_param >> 4) == 0xD) {
                // Instruments are one-based in events. The enclosing test has ruled out 0, so the
                // index cannot be negative.
                int ins = ev.instrument - 1;
                bool has_envelope = ins < mod.num_instruments && mod.instruments &&
                                    mod.instruments[ins].num_subs > 0 &&
                                    (mod.instruments[ins].volume_envelope.flags & ENV_ON);
                // Clearing the effect removes the delay as well: check_note_delay finds no digit
                // in the first slot, and the instrument is read at once unless the second slot
                // holds a delay of its own.
                if (ev.fx_param & 0xF) {
                    ev.fx_type = ev.fx_param = 0;
                    ev.note = 0;
                } else if (has_envelope) {
                    ev.fx_type = ev.fx_param = 0;
                }
            }

            if (check_note_delay(ctx, ev, c)) {
                // The event is not read now, so the previous row's effects would otherwise stay
                // active during the wait.
                if (m.read_event_style == READ_EVENT_IT) ch.row_effects = 0;
                continue;
            }
        }
        // On this pass of a delayed row the cells are not read again. The test stands after
        // check_note_delay, so note delays and speed changes still act on it.
        if (p.row_delay_started && p.row_delay <= 0) continue;
        if (empty)
            read_empty_event(ctx, c);
        else
            read_event(ctx, ev, c);
        // Only the format extras look ahead.
        if (ch.extras && row + 1 < rows_of_track(mod, pat, c))
            extras_hold_lookahead(ctx, c, event_at(mod, pat, row + 1, c));
    }
}

// Plays events queued from outside the pattern, each once. It runs on every tick after the row has
// been read, so on a row's first tick an injected event comes on top of the pattern's own.
void read_injected_events(engine_context &ctx) {
    player_state &p = ctx.player;
    if (!p.injected_events) return;
    for (int c = 0; c < p.track_channels; c++) {
        note_event &slot = p.injected_events[c];
        if (!slot.pending) continue;
        // The slot is copied and released before the event is read, so it cannot be played a
        // second time on the next tick.
        note_event ev = slot;
        slot.pending = 0;
        p.channel_states[c].idle_streak = 0; // the event may change what the tick does
        p.channel_states[c].idle_skipped = false;
        p.channel_states[c].volume_only_ready = false;
        read_event(ctx, ev, c);
    }
}

// Works in two passes: the first gives every channel, background ones included, a blank state, and
// the second applies the module's volume, pan and flags to the track channels only.
void reset_channels(engine_context &ctx) {
    player_state &p = ctx.player;
    loaded_module &m = ctx.module;
    synth_of(ctx).reset(ctx.mixer);
    if (!p.channel_states) return;

    for (int c = 0; c < p.channel_count; c++) {
        channel_state &ch = p.channel_states[c];
        // The extras record is allocated once per start and belongs to the channel. Its pointer
        // must survive the memset, or the record would leak and the format's state would be gone.
        void *extras = ch.extras;
        std::memset(static_cast<void *>(&ch), 0, sizeof ch);
        ch.extras = extras;
        reset_channel_extras(extras);
        ch.instrument = -1;
        ch.last_instrument = 1;
        ch.key = -1;
        ch.volume = m.volume_base;
    }

    int tracks = p.track_channels < p.channel_count ? p.track_channels : p.channel_count;
    for (int c = 0; c < tracks; c++) {
        channel_state &ch = p.channel_states[c];
        ch.filter_cutoff = 255;
        // Track channels beyond the module's own have no setup record and get volume 64 and pan
        // 128 instead.
        if (c >= m.mod.num_channels || c >= MAX_CHANNELS) {
            ch.channel_volume = 64;
            ch.pan = 128;
            continue;
        }
        const channel_setup &setup = m.mod.channels[c];
        ch.channel_volume = setup.volume;
        ch.pan = setup.pan;
        if (setup.flags & CHANNEL_SPLIT) {
            // The group number sits in bits 4 and 5 of the flags and is stored one higher, so 0
            // can mean no group: bits holding 2 give group 3.
            ch.split_group = static_cast<uint8_t>(((setup.flags >> 4) & 3) + 1);
            // Only earlier channels are searched, as later ones have no group yet. The link is set
            // on both sides; if several earlier channels share the group, this channel keeps the
            // last of them.
            for (int j = 0; j < c; j++) {
                channel_state &other = p.channel_states[j];
                if (other.split_group != ch.split_group) continue;
                ch.split_partner = static_cast<uint8_t>(j);
                other.split_partner = static_cast<uint8_t>(c);
            }
        }
        if (setup.flags & CHANNEL_SURROUND) ch.surround = 1;
    }
}

namespace {

// Undoes a start that fails part-way: what was set up is released in the
// reverse order, unless the start completed.
struct start_cleanup {
    // qel_start_player sets each flag right after its step succeeds, so a return at any point
    // releases exactly the steps that were completed.
    engine_context &ctx;
    bool mixer = false, voices = false, arrays = false, synth = false, done = false;
    ~start_cleanup() {
        if (done) return;
        if (arrays) free_player_arrays(ctx.player); // with the extras records made so far
        if (synth) synth_of(ctx).deinit(ctx.mixer);
        if (voices) vchan_close(ctx);
        if (mixer) mix_close(ctx.mixer);
    }
};

// The song position, timing and volumes playback starts from.
void start_position(engine_context &ctx) {
    player_state &p = ctx.player;
    module_record &mod = ctx.module.mod;
    p.master_volume = 100;
    p.effects_volume = 100;
    p.order = 0;
    p.position = 0;
    // One before the first tick: the first qel_play_frame raises it to 0 and so reads the first
    // row.
    p.tick = -1;
    p.row = 0;
    p.current_time = 0;
    p.loops_completed = 0;
    p.sequence_index = 0;
    for (int c = 0; c < MAX_CHANNELS; c++) {
        p.channel_mute[c] = 0;
        p.channel_volume[c] = 100;
    }
    p.speed = mod.initial_speed > 0 ? mod.initial_speed : 6;
    p.tempo = mod.initial_bpm;
    p.global_volume = mod.global_volume;
    player_random_seed(ctx);
    p.buffer_used = p.buffer_filled = 0;
    p.buffer_data = nullptr;

    while (p.order < mod.length && mod.orders[p.order] >= mod.num_patterns) p.order++;
    // No order has a pattern. The length is zeroed in the module itself, which makes
    // qel_play_frame report the end at once.
    if (p.order >= mod.length) mod.length = 0;
    if (mod.length == 0 || mod.num_channels == 0) {
        p.order = p.row = p.pattern_rows = p.end_visits_left = 0;
        p.sequence_ends[0].end_order = p.sequence_ends[0].end_row = 0;
    } else {
        p.pattern_rows = rows_at(mod, p.order);
        p.end_visits_left = p.sequence_ends[0].end_visits;
    }
    extras_flow_restart(ctx);
    // Comes last because it needs the first playable order, and the values recorded for that order
    // replace the module-wide defaults set above.
    load_order_settings(ctx, p.order);
}

void clear_flow(player_state &p) {
    p.pattern_delay = 0;
    p.break_row = 0;
    // -1 stands for no jump, since 0 is a valid order to jump to.
    p.jump_order = -1;
    p.break_pending = 0;
    p.loop_channel = 0;
    p.row_delay = 0;
    p.row_delay_started = 0;
}

} // namespace

// Returns to the start without closing anything: the arrays, voices and extras records are reused,
// so nothing here allocates or can fail. start_position puts the volumes at 100 and unmutes the
// channels, which is why those are saved around it.
void rewind_song(engine_context &ctx) {
    player_state &p = ctx.player;
    // The listener's settings survive; everything the song sets starts over.
    const int master = p.master_volume, effects = p.effects_volume;
    uint8_t mute[MAX_CHANNELS];
    int volume[MAX_CHANNELS];
    std::memcpy(mute, p.channel_mute, sizeof mute);
    std::memcpy(volume, p.channel_volume, sizeof volume);
    start_position(ctx);
    clear_flow(p);
    vchan_clear(ctx);
    reset_channels(ctx);
    p.master_volume = master;
    p.effects_volume = effects;
    std::memcpy(p.channel_mute, mute, sizeof mute);
    std::memcpy(p.channel_volume, volume, sizeof volume);
}

int qel_start_player(qel_context ctx, int rate, int format) {
    // Arguments are checked before the context, so a bad rate or format is reported as invalid and
    // leaves a running player untouched.
    if (rate < 4000 || rate > 49170) return -ERR_INVALID;
    constexpr int known_formats =
        QEL_FORMAT_8BIT | QEL_FORMAT_UNSIGNED | QEL_FORMAT_MONO | QEL_FORMAT_FLOAT;
    if (format & ~known_formats) return -ERR_INVALID;
    // Float output has no 8-bit or unsigned form.
    if ((format & FORMAT_FLOAT) && (format & (FORMAT_8BIT | FORMAT_UNSIGNED))) return -ERR_INVALID;
    if (!ctx || ctx->state < STATE_LOADED) return -ERR_STATE;
    if (ctx->state == STATE_PLAYING) qel_end_player(ctx);

    player_state &p = ctx->player;
    const loaded_module &m = ctx->module;
    start_cleanup undo{*ctx};
    if (mix_open(ctx->mixer, rate, format, m.c4_rate) < 0) return -ERR_INTERNAL;
    undo.mixer = true;
    // Must be set before the synthesizer is used below, because synth_of reads this pointer both
    // for init and when a failed start is undone.
    ctx->mixer.synth = m.synth_kind == SYNTH_OPL2 ? &fm_synth_ops : &null_synth_ops;
    start_position(*ctx);
    // The voice layer opens before the arrays are allocated, since their sizes come from the
    // channel counts it maintains.
    if (vchan_open(*ctx, m.mod.num_channels + ctx->smix.smix_channels) < 0) return -ERR_INTERNAL;
    undo.voices = true;
    clear_flow(p);
    if (allocate_player_arrays(p) < 0) return -ERR_SYSTEM;
    undo.arrays = true;
    if (synth_of(*ctx).init(ctx->mixer, rate) < 0) return -ERR_INTERNAL;
    undo.synth = true;
    // If one record fails, the cleanup frees those already made; the remaining pointers are still
    // null from calloc.
    for (int c = 0; c < p.channel_count; c++)
        if (create_channel_extras(*ctx, &p.channel_states[c].extras) < 0) return -ERR_SYSTEM;
    reset_channels(*ctx); // resets the synthesizer first
    timeline_restart(*ctx);
    undo.done = true;
    // The state changes only after every step has succeeded, so a failed start leaves the context
    // loaded but not playing.
    ctx->state = STATE_PLAYING;
    return 0;
}

// Renders one tick. The order is fixed: settle the position, read the row on tick 0, read injected
// events, step the channels, then mix with the values they have set.
int qel_play_frame(qel_context ctx) {
    if (!ctx || ctx->state < STATE_PLAYING) return -ERR_STATE;
    player_state &p = ctx->player;
    loaded_module &m = ctx->module;
    const module_record &mod = m.mod;
    if (mod.length <= 0) return -ERR_END;
    if ((m.quirks & QF_ORDER_MARKERS) && mod.orders[p.order] == 255) return -ERR_END;

    timeline_before_tick(*ctx);
    if (p.position == p.order) {
        p.tick++;
        // A row lasts speed ticks for itself and the same again for each unit of pattern delay:
        // speed 6 with delay 2 plays ticks 0 to 17 and moves on at 18.
        if (p.tick >= (p.pattern_delay + 1) * p.speed) {
            // Protracker: a break inside a delayed row skips one more row.
            if ((m.quirks & QF_PROTRACKER_RULES) && p.pattern_delay && p.break_pending) {
                advance_row(*ctx);
                // The row reached by the first advance is skipped without playing a tick, so its
                // end visit has to be counted here or a loop could be missed.
                count_end_visit(*ctx);
            }
            advance_row(*ctx);
        }
    } else {
        // The position was changed from outside, so this is a seek. A value of -2 asks for the
        // end; other values outside the list go to the entry of the sequence.
        int entry = current_entry(*ctx);
        if (p.position == -2) return -ERR_END;
        if (p.position < 0 || p.position >= mod.length) p.position = entry;
        const sequence_end &end = current_end(*ctx);
        // A seek to the entry begins a full pass. A seek beyond the end order leaves no visits, so
        // the next arrival at the end row completes a loop.
        if (p.position == entry) p.end_visits_left = end.end_visits;
        if (end.end_order < p.position) p.end_visits_left = 0;
        p.break_row = 0;
        p.jump_order = -1;
        // One before the target, because advance_order steps forward first, and never before the
        // sequence's entry: with entry 4, position 2 gives order 3 and playback starts at 4.
        p.order = p.position - 1 < entry - 1 ? entry - 1 : p.position - 1;
        extras_flow_request(*ctx, p.order + 1, false);
        advance_order(*ctx);
        // Uses the order the walk settled on, which may lie after the requested one if markers
        // were skipped. The voices and channels are cleared next so that nothing from the old
        // position sounds on.
        load_order_settings(*ctx, p.order);
        vchan_clear(*ctx);
        reset_channels(*ctx);
    }

    int channels = mod.num_channels < p.channel_count ? mod.num_channels : p.channel_count;
    // This flag describes a single tick, so it is dropped before the row or an injected event can
    // set it again.
    for (int c = 0; c < channels; c++) p.channel_states[c].row_effects &= ~ROW_KEY_OFF_TICK;

    if (p.tick == 0) {
        count_end_visit(*ctx);
        read_row(*ctx, mod.orders[p.order], p.row);
        // Two speeds share one value, and bit 16 selects which is due. 0x0306 gives speed 6 on
        // this row and flips the bit, the next row gets 3 from the upper byte, and the one after
        // that 6 again.
        if (p.alternating_speed) {
            int half = (p.alternating_speed & 0x10000) ? (p.alternating_speed >> 8) & 0xFF
                                                       : p.alternating_speed & 0xFF;
            // A half of 0 (only one digit given) keeps the previous speed.
            if (half) p.speed = half;
            p.alternating_speed ^= 0x10000;
        }
    }
    read_injected_events(*ctx);
    // Most background channels are parked: their whole tick is the global
    // volume's clamp, done here without the call; a run of them clamps once
    // (clamping again changes nothing).
    for (int c = 0; c < p.channel_count;) {
        // The result is the end of the run of parked channels starting at c; if it equals c, the
        // channel is active and gets a full tick.
        const int next = p.channel_states ? vchan_parked_run_end(*ctx, c) : c;
        if (next > c) {
            clamp_global_volume(*ctx);
            c = next;
            continue;
        }
        play_channel_tick(*ctx, c++);
    }

    // Recomputed after the channels have run, so a tempo change made during this tick already sets
    // its length and the time added for it.
    update_tick_time(*ctx);
    p.current_time += p.tick_time;
    vchan_render_tick(*ctx, tick_to_render(*ctx));
    timeline_after_tick(*ctx);
    return 0;
}

// Fills the caller's buffer from successive ticks. What is left of a tick stays in the mixer's
// buffer for the next call: with ticks of 3528 bytes and a size of 4096, the first call takes one
// tick and 568 bytes of the second, leaving 2960.
int qel_play_buffer(qel_context ctx, void *buffer, int size, int loop) {
    if (!ctx) return -ERR_STATE;
    player_state &p = ctx->player;
    // A null buffer is a reset request: it forgets the loop count and the unread rest of the tick,
    // and works in any state.
    if (!buffer) {
        p.loops_completed = 0;
        p.buffer_used = p.buffer_filled = 0;
        return 0;
    }
    if (ctx->state < STATE_PLAYING) return -ERR_STATE;
    if (size <= 0) return 0;

    auto *out = static_cast<uint8_t *>(buffer);
    int written = 0;
    int result = 0;
    int empty_ticks = 0; // a tick without audio must not stall the loop for ever
    while (written < size) {
        if (p.buffer_used >= p.buffer_filled) {
            result = qel_play_frame(ctx);
            // A loop value of 0 or less sets no limit. The tick that completes the last allowed
            // loop is not copied out.
            if (result < 0 || (loop > 0 && p.loops_completed >= loop)) {
                // The end is reported only when this call has delivered nothing. Otherwise the
                // rest is zero-filled and the call succeeds, so the caller still gets the final
                // audio and learns of the end next time.
                if (written == 0) {
                    p.buffer_used = p.buffer_filled = 0;
                    return -ERR_END;
                }
                std::memset(out + written, 0, static_cast<size_t>(size - written));
                return 0;
            }
            p.buffer_data = ctx->mixer.out_buffer;
            p.buffer_used = 0;
            p.buffer_filled = tick_bytes(ctx->mixer);
            if (p.buffer_filled <= 0) {
                if (++empty_ticks > MAX_ORDERS * MAX_ROWS) {
                    std::memset(out + written, 0, static_cast<size_t>(size - written));
                    return result;
                }
                continue;
            }
        }
        int n = p.buffer_filled - p.buffer_used;
        if (n > size - written) n = size - written;
        std::memcpy(out + written, static_cast<uint8_t *>(p.buffer_data) + p.buffer_used,
                    static_cast<size_t>(n));
        written += n;
        p.buffer_used += n;
    }
    return result;
}

void qel_end_player(qel_context ctx) {
    // Acts only on a playing context, so a second call does nothing.
    if (!ctx || ctx->state != STATE_PLAYING) return;
    player_state &p = ctx->player;
    ctx->state = STATE_LOADED;
    // The extras records go first: closing the voice layer zeroes the
    // channel count that says how many records there are.
    free_player_arrays(p);
    timeline_free(*ctx);
    vchan_close(*ctx);
    synth_of(*ctx).deinit(ctx->mixer);
    mix_close(ctx->mixer);
    // buffer_data pointed into the mixer's buffer, which has just been closed, so the leftover
    // must not be read by a later qel_play_buffer.
    p.buffer_used = p.buffer_filled = 0;
    p.buffer_data = nullptr;
}
