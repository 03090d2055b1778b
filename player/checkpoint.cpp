// SPDX-License-Identifier: MIT
// Checkpoints of the playing state for the exact seek. Every record of a
// playing context is plain data, so a checkpoint is one block holding
// copies of the player record, the channel, pattern-loop and channel-map
// arrays, the voices, the channels' format-extras records and the
// synthesizer's state; restoring copies them back under the live pointers.
//
// Checkpoints are kept one per slot of `interval` frames, at most
// MAX_CHECKPOINTS of them in MAX_BYTES: when either is full the interval
// doubles and only the first checkpoint of each wider slot stays, so a long
// song keeps an even spread. They hold for one sequence and one print of
// the settings that change what plays (volumes, mutes, mixer and player
// flags, the sound-effect samples); a seek that finds the print or the
// sequence changed drops them all.
#include "player/checkpoint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mixer/fm_synth.h"
#include "player/extras_records.h"
#include "player/tick_length.h"

namespace {

constexpr int MAX_CHECKPOINTS = 96;
constexpr size_t MAX_BYTES = size_t(4) << 20;
constexpr int FIRST_INTERVAL_SECONDS = 2;

// The settings playback depends on besides the song: a checkpoint taken
// under other values is not the state a replay under these gives (a muted
// or silenced background voice ends, a filter flag is bound into a voice).
struct playback_print {
    int amplify, separation, interpolation, dsp;
    int initial_flags, active_flags, master_volume, effects_volume;
    int channel_volume[MAX_CHANNELS];
    uint8_t channel_mute[MAX_CHANNELS];
    // The sound-effect samples (loaded and released while playing): a
    // module event can name them, and a voice keeps a pointer to its data.
    uint64_t effect_samples;
    bool operator==(const playback_print &) const = default;
};

struct checkpoint {
    int64_t frames;
    int last_tick_frames;
    size_t bytes;
    unsigned char *data;
};

} // namespace

struct checkpoint_store {
    int sequence;
    playback_print print;
    int64_t interval;                 // frames per slot
    int64_t checked_from, checked_to; // frames of the slot last looked at
    size_t bytes;
    int count;
    checkpoint points[MAX_CHECKPOINTS]; // by frame
};

namespace {

uint64_t effect_samples_of(const engine_context &ctx) {
    uint64_t h = 14695981039346656037u; // FNV-1a over the samples' data and lengths
    for (int i = 0; ctx.smix.smix_samples && i < ctx.smix.smix_sample_count; i++) {
        const sample &smp = ctx.smix.smix_samples[i];
        for (uint64_t v : {uint64_t(reinterpret_cast<uintptr_t>(smp.data)), uint64_t(smp.length)})
            h = (h ^ v) * 1099511628211u;
    }
    return h;
}

playback_print print_of(const engine_context &ctx) {
    playback_print pr;
    std::memset(&pr, 0, sizeof pr);
    const mixer_state &m = ctx.mixer;
    const player_state &p = ctx.player;
    pr.amplify = m.amplify;
    pr.separation = m.separation;
    pr.interpolation = m.interpolation;
    pr.dsp = m.dsp;
    pr.initial_flags = p.initial_flags;
    pr.active_flags = p.active_flags;
    pr.master_volume = p.master_volume;
    pr.effects_volume = p.effects_volume;
    std::memcpy(pr.channel_volume, p.channel_volume, sizeof pr.channel_volume);
    std::memcpy(pr.channel_mute, p.channel_mute, sizeof pr.channel_mute);
    pr.effect_samples = effect_samples_of(ctx);
    return pr;
}

// Whether the settings in force are those of the print.
bool same_print(const playback_print &pr, const engine_context &ctx) {
    return pr == print_of(ctx);
}

// The pieces of a checkpoint, in the order they are stored.
struct state_layout {
    size_t channels, loops, map, voices, extras_each, extras, synth, total;
};

state_layout layout_of(const engine_context &ctx) {
    const player_state &p = ctx.player;
    const size_t n = p.channel_states ? size_t(std::max(p.channel_count, 0)) : 0;
    state_layout l{};
    l.channels = n * sizeof(channel_state);
    l.loops = p.pattern_loops ? n * sizeof(pattern_loop) : 0;
    l.map = p.channel_map ? n * sizeof(channel_map_entry) : 0;
    l.voices =
        ctx.mixer.voices ? size_t(std::max(ctx.mixer.voice_count, 0)) * sizeof(virtual_voice) : 0;
    const extras_ops *ops = extras_ops_of(extras_tag(ctx.module.extras));
    l.extras_each = ops ? ops->channel_size : 0;
    l.extras = n * l.extras_each;
    l.synth =
        ctx.mixer.synth == &fm_synth_ops && ctx.mixer.synth_state ? sizeof(fm_synth_state) : 0;
    l.total = sizeof(player_state) + l.channels + l.loops + l.map + l.voices +
              (l.voices ? sizeof ctx.mixer.assigned : 0) + l.extras + l.synth;
    return l;
}

// Copies `bytes` between the block and a live record, in either direction.
void move(unsigned char *&at, void *live, size_t bytes, bool save) {
    if (bytes == 0 || !live) return;
    if (save)
        std::memcpy(at, live, bytes);
    else
        std::memcpy(live, at, bytes);
    at += bytes;
}

void copy_state(engine_context &ctx, const state_layout &l, unsigned char *block, bool save) {
    player_state &p = ctx.player;
    unsigned char *at = block;
    if (save) {
        std::memcpy(at, &p, sizeof p);
    } else {
        // The live arrays, the buffered audio and the timeline stay.
        player_state back;
        std::memcpy(&back, at, sizeof back);
        back.pattern_loops = p.pattern_loops;
        back.channel_states = p.channel_states;
        back.channel_map = p.channel_map;
        back.injected_events = p.injected_events;
        back.buffer_used = p.buffer_used;
        back.buffer_filled = p.buffer_filled;
        back.buffer_data = p.buffer_data;
        back.timeline = p.timeline;
        std::memcpy(&p, &back, sizeof p);
    }
    at += sizeof p;
    const int n = int(l.channels / sizeof(channel_state));
    if (save) {
        move(at, p.channel_states, l.channels, true);
    } else {
        for (int c = 0; c < n; c++) {
            channel_state &ch = p.channel_states[c];
            void *extras = ch.extras;
            std::memcpy(&ch, at + c * sizeof ch, sizeof ch);
            ch.extras = extras;
        }
        at += l.channels;
    }
    move(at, p.pattern_loops, l.loops, save);
    move(at, p.channel_map, l.map, save);
    move(at, ctx.mixer.voices, l.voices, save);
    // The voice layer's list of voices with a channel goes with the voices.
    move(at, ctx.mixer.assigned, l.voices ? sizeof ctx.mixer.assigned : 0, save);
    for (int c = 0; l.extras_each && c < n; c++) {
        if (p.channel_states[c].extras)
            move(at, p.channel_states[c].extras, l.extras_each, save);
        else
            at += l.extras_each;
    }
    move(at, ctx.mixer.synth_state, l.synth, save);
}

void drop_all(checkpoint_store &s) {
    for (int i = 0; i < s.count; i++) std::free(s.points[i].data);
    s.count = 0;
    s.bytes = 0;
    s.checked_from = s.checked_to = 0;
}

// Keeps the first checkpoint of each slot of twice the interval.
void thin_out(checkpoint_store &s) {
    s.interval *= 2;
    int kept = 0;
    int64_t last_slot = -1;
    for (int i = 0; i < s.count; i++) {
        checkpoint &c = s.points[i];
        const int64_t slot = c.frames / s.interval;
        if (slot == last_slot) {
            s.bytes -= c.bytes;
            std::free(c.data);
            continue;
        }
        last_slot = slot;
        s.points[kept++] = c;
    }
    s.count = kept;
    s.checked_from = s.checked_to = 0;
}

// The index of the first checkpoint after `frames`.
int after(const checkpoint_store &s, int64_t frames) {
    int lo = 0, hi = s.count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (s.points[mid].frames <= frames)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

bool slot_taken(const checkpoint_store &s, int64_t slot) {
    const int i = after(s, slot * s.interval - 1);
    return i < s.count && s.points[i].frames / s.interval == slot;
}

checkpoint_store *store_of(engine_context &ctx) {
    seek_timeline &t = ctx.player.timeline;
    if (t.store) return t.store;
    auto *s = new (std::nothrow) checkpoint_store{};
    if (!s) return nullptr;
    s->sequence = t.sequence;
    s->print = print_of(ctx);
    s->interval = int64_t(std::max(ctx.mixer.rate, 1)) * FIRST_INTERVAL_SECONDS;
    s->checked_from = s->checked_to = 0;
    t.store = s;
    return s;
}

void take_checkpoint(engine_context &ctx, checkpoint_store &s) {
    const state_layout l = layout_of(ctx);
    if (l.total > MAX_BYTES / 4) return;
    auto full = [&] { return s.count >= MAX_CHECKPOINTS || s.bytes + l.total > MAX_BYTES; };
    // Sparse checkpoints (seek targets far apart) may need more than one
    // doubling before two of them share a slot; 32 doublings of two seconds
    // outlast any song, and keep the interval far from overflowing.
    for (int rounds = 0; s.count > 0 && full() && rounds < 32; rounds++) thin_out(s);
    if (full()) return;
    const int64_t frames = ctx.player.timeline.frames;
    const int64_t slot = frames / s.interval;
    s.checked_from = slot * s.interval;
    s.checked_to = s.checked_from + s.interval;
    if (slot_taken(s, slot)) return; // the slot widened onto one already kept
    auto *data = static_cast<unsigned char *>(std::malloc(l.total));
    if (!data) return;
    copy_state(ctx, l, data, true);
    const int i = after(s, frames);
    std::memmove(&s.points[i + 1], &s.points[i], sizeof(checkpoint) * size_t(s.count - i));
    const int last = ctx.mixer.tick_frames;
    s.points[i] = checkpoint{frames, last > 0 ? last : 1, l.total, data};
    s.count++;
    s.bytes += l.total;
}

// Whether frame `target` lies far enough past a state at `frames`, whose
// last tick had `last` frames, for `ticks` ticks to be heard before it.
bool leaves_room(int64_t frames, int last, int64_t target, int ticks) {
    return frames + int64_t(ticks) * last + 1 <= target;
}

} // namespace

void timeline_restart(engine_context &ctx) {
    seek_timeline &t = ctx.player.timeline;
    t.frames = 0;
    t.sequence = ctx.player.sequence_index;
    t.exact = true;
    t.loops_seen = ctx.player.loops_completed;
    // A first order that is not the one the player stands on (a later
    // sequence, or orders to step over) is entered by a move.
    t.entry_move = ctx.player.position != ctx.player.order;
    t.moved = false;
    checkpoint_store *s = t.store;
    if (s && (s->sequence != t.sequence || !same_print(s->print, ctx))) {
        // Kept for another sequence or other settings: of no use any more.
        drop_all(*s);
        s->sequence = t.sequence;
        s->print = print_of(ctx);
        s->interval = int64_t(std::max(ctx.mixer.rate, 1)) * FIRST_INTERVAL_SECONDS;
    }
}

void timeline_free(engine_context &ctx) {
    seek_timeline &t = ctx.player.timeline;
    if (t.store) drop_all(*t.store);
    delete t.store;
    t.store = nullptr;
    t.exact = false;
}

void timeline_before_tick(engine_context &ctx) {
    player_state &p = ctx.player;
    seek_timeline &t = p.timeline;
    t.moved = p.position != p.order;
    if (t.moved && t.entry_move) {
        t.entry_move = false;
        return;
    }
    if (!t.exact) return;
    if (t.moved) t.exact = false;
    for (int c = 0; p.injected_events && c < p.track_channels && t.exact; c++)
        if (p.injected_events[c].pending) t.exact = false;
}

void timeline_after_tick(engine_context &ctx) {
    player_state &p = ctx.player;
    seek_timeline &t = p.timeline;
    const int frames = ctx.mixer.tick_frames;
    if ((t.moved && !t.exact) || p.loops_completed != t.loops_seen) {
        // A move or a loop back: the count goes on from the song time of
        // the tick, the start time of the order it went to.
        const double start_ms = p.current_time - p.tick_time;
        t.frames = start_ms > 0 ? int64_t(start_ms * ctx.mixer.rate / 1000.0) : 0;
        t.loops_seen = p.loops_completed;
    }
    t.frames += frames;
    t.moved = false;
    if (!t.exact) return;
    if (p.loops_completed > 0) {
        t.exact = false; // a second pass is not what a replay of the first gives
        return;
    }
    checkpoint_store *s = store_of(ctx);
    if (!s) return;
    // The ticks a seek plays without audio run inside one call, where no
    // caller can change a setting (the seek compared the print as it began).
    if (s->sequence != t.sequence || (!ctx.mixer.skip_audio && !same_print(s->print, ctx))) {
        // The settings changed while playing: the play from here on is no
        // longer the one a replay under either settings gives.
        t.exact = false;
        return;
    }
    if (t.frames >= s->checked_from && t.frames < s->checked_to) return;
    const int64_t slot = t.frames / s->interval;
    s->checked_from = slot * s->interval;
    s->checked_to = s->checked_from + s->interval;
    if (!slot_taken(*s, slot)) take_checkpoint(ctx, *s);
}

bool timeline_resume(engine_context &ctx, int64_t target, int ticks_heard, seek_start &from) {
    player_state &p = ctx.player;
    seek_timeline &t = p.timeline;
    checkpoint_store *s = t.store;
    const bool store_usable = s && s->sequence == p.sequence_index && same_print(s->print, ctx);
    const checkpoint *best = nullptr;
    if (store_usable) {
        for (int i = after(*s, target) - 1; i >= 0 && !best; i--)
            if (leaves_room(s->points[i].frames, s->points[i].last_tick_frames, target,
                            ticks_heard))
                best = &s->points[i];
    }
    // Before the first tick there is no tick before: the one the tempo in
    // force gives stands for it (a length of 1 would let the seek skip the
    // very tick that holds the target).
    const int last =
        ctx.mixer.tick_frames > 0 ? ctx.mixer.tick_frames : std::max(tick_to_render(ctx).frames, 1);
    // The current state was reached under the settings in force: the store
    // holds them once a tick was played, and before that nothing was.
    const bool settings_held =
        s ? s->sequence == t.sequence && same_print(s->print, ctx) : t.frames == 0;
    const bool current = t.exact && settings_held && t.sequence == p.sequence_index &&
                         !t.entry_move && p.position == p.order &&
                         leaves_room(t.frames, last, target, ticks_heard);
    if (current && (!best || best->frames <= t.frames)) {
        from = seek_start{t.frames, last};
        return true;
    }
    if (!best) return false;
    const state_layout l = layout_of(ctx);
    if (l.total != best->bytes) return false;
    copy_state(ctx, l, best->data, false);
    ctx.mixer.tick_frames = best->last_tick_frames;
    ctx.mixer.pending_left = ctx.mixer.pending_right = 0;
    t.frames = best->frames;
    t.sequence = p.sequence_index;
    t.exact = true;
    t.entry_move = false;
    t.moved = false;
    t.loops_seen = p.loops_completed;
    from = seek_start{best->frames, best->last_tick_frames};
    return true;
}
