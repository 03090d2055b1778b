// SPDX-License-Identifier: MIT
// The voice layer: maps channels to voices, performs new-note actions and
// duplicate-note checks, moves released notes to virtual (background)
// channels, steals the quietest background voice when every voice is busy,
// and forwards per-channel settings to the voice that plays the channel.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "player/voices.h"
#include "mixer/synth.h"

namespace {

constexpr int VIRTUAL_CHANNELS = 128;
constexpr int MAX_NOTE = 149;

player_state &vm(engine_context &ctx) {
    return ctx.player;
}

// Channel and voice numbers are compared unsigned, so negatives are out of range.
bool below(int value, int limit) {
    return limit > 0 && static_cast<unsigned>(value) < static_cast<unsigned>(limit);
}

// The voice that plays channel k, or -1.
int voice_of(engine_context &ctx, int k) {
    const player_state &p = vm(ctx);
    if (!p.channel_map || !below(k, p.channel_count)) return -1;
    const int v = p.channel_map[k].voice;
    return below(v, ctx.mixer.voice_count) ? v : -1;
}

void clear_voice(virtual_voice &v) {
    v = virtual_voice{};
    v.duplicate_action = -1;
    v.channel = -1;
    v.root = -1;
}

void mark_assigned(mixer_state &m, int v, bool assigned) {
    const uint64_t bit = uint64_t(1) << (v % 64);
    if (assigned)
        m.assigned[v / 64] |= bit;
    else
        m.assigned[v / 64] &= ~bit;
}

// Frees voice v's record (index checked by the caller).
void clear_voice_at(engine_context &ctx, int v) {
    clear_voice(ctx.mixer.voices[v]);
    mark_assigned(ctx.mixer, v, false);
}

// period = 56098816 / 2^(pitch / 12), truncated; pitches so low that the
// period leaves the int range give the largest period instead.
int period_of_pitch(double pitch) {
    const double period = 56098816.0 / std::pow(2.0, pitch / 12.0);
    if (!(period < 2147483647.0)) return 2147483647;
    return static_cast<int>(period);
}

const synth_ops *synth_of(engine_context &ctx) {
    return ctx.mixer.synth;
}

// The channel record of channel k, when the player has its channel array.
channel_state *state_of(engine_context &ctx, int k) {
    player_state &p = vm(ctx);
    if (!p.channel_states || !below(k, p.channel_count)) return nullptr;
    return &p.channel_states[k];
}

// The mixer's sample lookup: module samples, then sound-effect samples.
const sample *player_sample(const void *owner, int s) {
    return sample_of(*static_cast<const engine_context *>(owner), s);
}

// A voice on a split channel plays its sample once, ignoring the loop.
bool one_shot_on(engine_context &ctx, int k) {
    const channel_state *cs = state_of(ctx, k);
    return cs && cs->split_group != 0;
}

// The rules voice v plays sample smp by on channel k: the sample's loop when
// its points lie inside it (the loop start halved under PF_HALF_LOOP_START),
// one-shot play on split channels, and the module's filter.
voice_rules rules_for(engine_context &ctx, int k, int smp) {
    voice_rules r{};
    r.one_shot = one_shot_on(ctx, k);
    r.filter = (ctx.module.quirks & QF_FILTER) != 0;
    const sample *s = sample_of(ctx, smp);
    if (!s) return r;
    r.loop = (s->flags & SAMPLE_LOOP) && s->loop_start >= 0 && s->loop_start < s->loop_end &&
             s->loop_end <= std::max(s->length, 0);
    if (!r.loop) return r;
    const bool half = (ctx.player.active_flags & PF_HALF_LOOP_START) != 0;
    r.loop_start = half ? s->loop_start >> 1 : s->loop_start;
    r.loop_end = s->loop_end;
    return r;
}

// Binds sample smp to voice v: a new sound, so the channel's "sample ended"
// no longer holds.
void bind(engine_context &ctx, int v, int smp) {
    const int k = ctx.mixer.voices[v].channel;
    if (channel_state *cs = state_of(ctx, k)) cs->note_state &= ~NOTE_SAMPLE_ENDED;
    mix_bind_sample(ctx.mixer, v, smp, rules_for(ctx, k, smp));
}

bool channel_muted(engine_context &ctx, int root) {
    return below(root, MAX_CHANNELS) && ctx.player.channel_mute[root] != 0;
}

// Lowest virtual channel without a voice, or -1.
int free_virtual_channel(engine_context &ctx) {
    player_state &p = vm(ctx);
    for (int d = std::max(p.track_channels, 0); d < p.channel_count; ++d)
        if (p.channel_map[d].voice < 0) return d;
    return -1;
}

bool duplicate_matches(const virtual_voice &v, int check, int sample, int note) {
    switch (check) {
    case DCT_INSTRUMENT: return true;
    case DCT_SAMPLE: return v.sample == sample;
    case DCT_NOTE: return v.note == note;
    default: return false;
    }
}

void duplicate_check(engine_context &ctx, int k, int ins, int smp, int note, int check,
                     int action) {
    mixer_state &p = ctx.mixer;
    const int own = voice_of(ctx, k);
    for (int v = 0; v < p.voice_count; ++v) {
        virtual_voice &vo = p.voices[v];
        if (vo.channel < 0 || vo.root != k || vo.instrument != ins) continue;
        if (!duplicate_matches(vo, check, smp, note)) continue;
        // The duplicate action comes on top of what the voice's own new-note
        // action does to it (a released note also fades, say); a voice the
        // new note cuts anyway is left to that.
        if (action == NNA_CUT)
            vchan_free_voice(ctx, v, true);
        else if (!(v == own && vo.action == NNA_CUT))
            vo.duplicate_action = action;
    }
}

// The voice for a new note on channel k whose voice v has a new-note action
// other than cut: v moves to a free virtual channel d and k gets a fresh
// voice. Without a virtual channel or a second voice, v is reused as for cut.
int push_to_background(engine_context &ctx, int k, int v, int &result) {
    player_state &p = vm(ctx);
    if (p.channel_count <= p.track_channels) return v;
    const int root = ctx.mixer.voices[v].root;
    const int w = vchan_take_voice(ctx, k);
    if (w < 0) return v;
    if (w == v) {
        // k is itself a virtual channel and its own voice was the one stolen.
        ctx.mixer.voices[v].root = root;
        return v;
    }
    const int d = free_virtual_channel(ctx);
    if (d < 0) {
        // Cannot happen with 128 virtual channels for at most 128 voices;
        // undo the take so that k stays mapped to exactly one voice.
        vchan_free_voice(ctx, w, false);
        p.channel_map[k].voice = v;
        return v;
    }
    // The voice keeps its one-shot rule: d takes over k's channel record.
    ctx.mixer.voices[v].channel = d;
    p.channel_map[d].voice = v;
    p.channel_map[d].parked = 0;
    result = d;
    return w;
}

} // namespace

int vchan_open(engine_context &ctx, int track_channels) {
    vchan_close(ctx);
    player_state &p = vm(ctx);
    const int n = std::clamp(track_channels, 0, 0x10000);
    const bool virt = (ctx.module.quirks & QF_VIRTUAL_CHANNELS) != 0;
    const int channels = virt ? n + VIRTUAL_CHANNELS : n;
    int voices = virt ? VIRTUAL_CHANNELS : std::min(n, VIRTUAL_CHANNELS);
    if (voices < 0 || voices > MAX_VOICES) voices = MAX_VOICES;

    auto *vt =
        static_cast<virtual_voice *>(std::calloc(std::max(voices, 1), sizeof(virtual_voice)));
    auto *map = static_cast<channel_map_entry *>(
        std::calloc(std::max(channels, 1), sizeof(channel_map_entry)));
    if (!vt || !map) {
        std::free(vt);
        std::free(map);
        return -1;
    }
    for (int v = 0; v < voices; ++v) clear_voice(vt[v]);
    for (uint64_t &word : ctx.mixer.assigned) word = 0;
    for (int k = 0; k < channels; ++k) map[k] = {-1, 0};
    p.track_channels = n;
    p.channel_count = channels;
    ctx.mixer.voice_count = voices;
    p.voices_in_use = 0;
    ctx.mixer.voices = vt;
    ctx.mixer.find_sample = player_sample;
    ctx.mixer.sample_owner = &ctx;
    p.channel_map = map;
    return 0;
}

void vchan_close(engine_context &ctx) {
    player_state &p = vm(ctx);
    std::free(ctx.mixer.voices);
    std::free(p.channel_map);
    ctx.mixer.voices = nullptr;
    p.channel_map = nullptr;
    p.track_channels = p.channel_count = p.voices_in_use = ctx.mixer.voice_count = 0;
}

void vchan_clear(engine_context &ctx) {
    player_state &p = vm(ctx);
    if (p.channel_count < 1 || !ctx.mixer.voices || !p.channel_map) return;
    for (int v = 0; v < ctx.mixer.voice_count; ++v) clear_voice(ctx.mixer.voices[v]);
    for (uint64_t &word : ctx.mixer.assigned) word = 0;
    for (int k = 0; k < p.channel_count; ++k) p.channel_map[k] = {-1, 0};
    p.voices_in_use = 0;
}

void vchan_park(engine_context &ctx, int channel) {
    player_state &p = vm(ctx);
    if (p.channel_map && below(channel, p.channel_count) && channel >= p.track_channels &&
        p.channel_map[channel].voice < 0)
        p.channel_map[channel].parked = 1;
}

void vchan_free_voice(engine_context &ctx, int voice, bool mute) {
    player_state &p = vm(ctx);
    if (!ctx.mixer.voices || !below(voice, ctx.mixer.voice_count)) return;
    virtual_voice &v = ctx.mixer.voices[voice];
    if (v.channel < 0) {
        clear_voice_at(ctx, voice);
        return;
    }
    if (mute) mix_set_volume(ctx.mixer, voice, 0);
    --p.voices_in_use;
    if (below(v.channel, p.channel_count) && p.channel_map[v.channel].voice == voice)
        p.channel_map[v.channel].voice = -1;
    clear_voice_at(ctx, voice);
}

int vchan_reclaim_voice(engine_context &ctx) {
    player_state &p = vm(ctx);
    int best = -1;
    for (int v = 0; v < ctx.mixer.voice_count; ++v) {
        const virtual_voice &vo = ctx.mixer.voices[v];
        if (vo.channel < p.track_channels || vo.channel < 0) continue;
        if (best < 0 || vo.volume < ctx.mixer.voices[best].volume) best = v;
    }
    if (best < 0) return -1;
    const int k = ctx.mixer.voices[best].channel;
    if (below(k, p.channel_count)) p.channel_map[k].voice = -1;
    --p.voices_in_use;
    return best;
}

int vchan_take_voice(engine_context &ctx, int channel) {
    player_state &p = vm(ctx);
    if (!ctx.mixer.voices || !below(channel, p.channel_count)) return -1;
    int v = 0;
    while (v < ctx.mixer.voice_count && ctx.mixer.voices[v].channel != -1) ++v;
    if (v == ctx.mixer.voice_count) v = vchan_reclaim_voice(ctx);
    // Every voice busy on a track channel: nothing to steal.
    if (v < 0) return -1;
    ++p.voices_in_use;
    ctx.mixer.voices[v].channel = channel;
    ctx.mixer.voices[v].root = channel;
    mark_assigned(ctx.mixer, v, true);
    p.channel_map[channel].voice = v;
    p.channel_map[channel].parked = 0;
    return v;
}

int vchan_start_note(engine_context &ctx, int k, int ins, int smp, int note, int nna, int dct,
                     int dca) {
    player_state &p = vm(ctx);
    if (!p.channel_map || !below(k, p.channel_count)) return -1;
    if (ins < 0) smp = -1;
    if (dct != 0) duplicate_check(ctx, k, ins, smp, note, dct, dca);

    int result = k;
    int v = voice_of(ctx, k);
    if (v < 0)
        v = vchan_take_voice(ctx, k);
    else if (ctx.mixer.voices[v].action != NNA_CUT)
        v = push_to_background(ctx, k, v, result);
    if (v < 0) return result;

    if (smp < 0) {
        vchan_free_voice(ctx, v, true);
        return result;
    }
    bind(ctx, v, smp);
    virtual_voice &vo = ctx.mixer.voices[v];
    vo.note = std::min(note, MAX_NOTE);
    vo.period = period_of_pitch(vo.note);
    vo.ramp_in = 16;
    vo.instrument = ins;
    vo.action = nna;
    vo.duplicate_action = -1;
    return result;
}

void vchan_set_note(engine_context &ctx, int channel, int note) {
    const int v = voice_of(ctx, channel);
    if (v < 0) return;
    virtual_voice &vo = ctx.mixer.voices[v];
    vo.note = std::min(note, MAX_NOTE);
    vo.period = period_of_pitch(vo.note);
    vo.ramp_in = 16;
}

void vchan_set_bend(engine_context &ctx, int channel, int bend) {
    const int v = voice_of(ctx, channel);
    if (v < 0) return;
    virtual_voice &vo = ctx.mixer.voices[v];
    if (!vo.bend_memo_set || vo.bend_memo_bend != bend || vo.bend_memo_note != vo.note) {
        vo.bend_memo_period = period_of_pitch(bend / 12800.0 + vo.note);
        vo.bend_memo_bend = bend;
        vo.bend_memo_note = vo.note;
        vo.bend_memo_set = 1;
    }
    vo.period = vo.bend_memo_period;
    const synth_ops *s = synth_of(ctx);
    if ((vo.mix_flags & VOICE_SYNTH) && s && s->set_note)
        s->set_note(ctx.mixer, v, vo.note, bend >> 7);
}

void vchan_set_volume(engine_context &ctx, int channel, int volume) {
    const int v = voice_of(ctx, channel);
    if (v < 0) return;
    // Muting a track channel also silences the background voices it started.
    if (channel_muted(ctx, ctx.mixer.voices[v].root)) volume = 0;
    mix_set_volume(ctx.mixer, v, volume);
    // A background voice ends as soon as it falls silent.
    if (volume == 0 && channel >= ctx.player.track_channels) vchan_free_voice(ctx, v, true);
}

void vchan_set_pan(engine_context &ctx, int channel, int pan) {
    const int v = voice_of(ctx, channel);
    if (v >= 0) ctx.mixer.voices[v].pan = pan;
}

void vchan_seek(engine_context &ctx, int channel, int position) {
    const int v = voice_of(ctx, channel);
    if (v >= 0) mix_seek(ctx.mixer, v, position, 0);
}

void vchan_swap_sample(engine_context &ctx, int channel, int sample) {
    const int v = voice_of(ctx, channel);
    if (v < 0) return;
    const virtual_voice &vo = ctx.mixer.voices[v];
    if (vo.sample == sample) return;
    const int position = vo.position, fraction = vo.fraction;
    bind(ctx, v, sample);
    mix_seek(ctx.mixer, v, position, fraction);
}

void vchan_set_action(engine_context &ctx, int channel, int action) {
    const int v = voice_of(ctx, channel);
    if (v >= 0) ctx.mixer.voices[v].action = action;
}

void vchan_past_notes(engine_context &ctx, int channel, int action) {
    player_state &p = vm(ctx);
    for (int k = std::max(p.track_channels, 0); k < p.channel_count; ++k) {
        const int v = voice_of(ctx, k);
        if (v < 0 || ctx.mixer.voices[v].root != channel) continue;
        channel_state *cs = state_of(ctx, k);
        switch (action) {
        case NNA_CUT: vchan_free_voice(ctx, v, true); break;
        case NNA_OFF:
            if (cs) cs->note_state |= NOTE_RELEASED;
            break;
        case NNA_FADE:
            if (cs) cs->note_state |= NOTE_FADING;
            break;
        default: break;
        }
    }
}

void vchan_stop(engine_context &ctx, int channel) {
    const int v = voice_of(ctx, channel);
    if (v < 0) return;
    // Declick towards silence (except with nearest interpolation), volume 0,
    // a synthesizer voice falls silent too.
    mix_set_volume(ctx.mixer, v, 0);
    vchan_free_voice(ctx, v, false);
}

void vchan_set_filter_param(engine_context &ctx, int channel, int kind, int value) {
    const int v = voice_of(ctx, channel);
    if (v >= 0) mix_set_filter_param(ctx.mixer, v, kind, value);
}

int vchan_tell(engine_context &ctx, int channel) {
    const int v = voice_of(ctx, channel);
    return v < 0 ? 0 : mix_tell(ctx.mixer, v);
}

int vchan_action_of(engine_context &ctx, int channel) {
    const int v = voice_of(ctx, channel);
    return v < 0 ? NNA_CUT : ctx.mixer.voices[v].action;
}

int vchan_duplicate_action_of(engine_context &ctx, int channel) {
    const int v = voice_of(ctx, channel);
    return v < 0 ? -1 : ctx.mixer.voices[v].duplicate_action;
}

void vchan_render_tick(engine_context &ctx, const mix_tick &tick) {
    mixer_state &m = ctx.mixer;
    // The assigned voices in ascending order, as a walk over all of them
    // would meet them (the synthesizer renders with the first one's gains).
    int list[MAX_VOICES]; // the first `count` entries are written
    int count = 0;
    for (int w = 0; w < MAX_VOICES / 64; ++w)
        for (uint64_t bits = m.assigned[w]; bits; bits &= bits - 1)
            list[count++] = w * 64 + std::countr_zero(bits);
    mix_render_voices(m, tick, list, count);
    if (m.ended_voices == 0) return; // no voice ended or was dropped
    for (int k = 0; m.voices && k < count; ++k) {
        const int v = list[k];
        if (v >= m.voice_count) continue;
        virtual_voice &vo = m.voices[v];
        const int ended = vo.ended;
        vo.ended = VOICE_PLAYING;
        if (ended == VOICE_DROPPED) {
            vchan_free_voice(ctx, v, false);
        } else if (ended == VOICE_SAMPLE_ENDED) {
            if (channel_state *cs = state_of(ctx, vo.channel)) cs->note_state |= NOTE_SAMPLE_ENDED;
            if (ctx.module.quirks & QF_RESET_AT_SAMPLE_END) vchan_free_voice(ctx, v, false);
        }
    }
}
