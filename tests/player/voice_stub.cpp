// Stand-in voice layer for the player tests until the real one is merged: it
// keeps the channel map and the last value each operation was given, which
// is all the player reads back (lookup, action, position).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mixer/mixer.h"
#include "player/player.h"

// Hands out voices to channels and remembers what was last set on them, without producing sound.
// Two tables point at each other: a voice holds its channel, the channel map holds the voice, and
// -1 on either side means none. Taking, moving and freeing a voice must change both sides
// together, and voices_in_use counts the taken ones. vchan_open comes before all else and
// allocates both tables, and vchan_close frees them. The setters go through voice_of and do
// nothing for a channel without a voice.
int vchan_open(engine_context &ctx, int track_channels) {
    player_state &p = ctx.player;
    p.track_channels = track_channels;
    bool virt = ctx.module.quirks & QF_VIRTUAL_CHANNELS;
    p.channel_count = track_channels + (virt ? MAX_VOICES : 0);
    p.voice_count = virt ? MAX_VOICES : (track_channels < MAX_VOICES ? track_channels : MAX_VOICES);
    p.voices = static_cast<virtual_voice *>(calloc(p.voice_count, sizeof(virtual_voice)));
    p.channel_map =
        static_cast<channel_map_entry *>(calloc(p.channel_count, sizeof(channel_map_entry)));
    for (int i = 0; i < p.voice_count; i++) p.voices[i].channel = p.voices[i].root = -1;
    for (int i = 0; i < p.channel_count; i++) p.channel_map[i].voice = -1;
    p.voices_in_use = 0;
    return 0;
}
// With the counts at 0, a lookup after closing finds no channel and returns -1 without touching
// the freed map.
void vchan_close(engine_context &ctx) {
    free(ctx.player.voices);
    free(ctx.player.channel_map);
    ctx.player.voices = nullptr;
    ctx.player.channel_map = nullptr;
    ctx.player.track_channels = ctx.player.channel_count = ctx.player.voice_count = 0;
}
void vchan_clear(engine_context &) {}
// The range check here covers the calls that pass through it, so a bad channel number looks like a
// channel without a voice.
int vchan_lookup(engine_context &ctx, int channel) {
    if (channel < 0 || channel >= ctx.player.channel_count) return -1;
    return ctx.player.channel_map[channel].voice;
}
void vchan_free_voice(engine_context &ctx, int voice, bool) {
    player_state &p = ctx.player;
    if (voice < 0 || voice >= p.voice_count) return;
    // Freeing a voice that is already free must not lower the count again. The map entry is
    // cleared before the memset, which wipes the channel number needed to find it.
    if (p.voices[voice].channel >= 0) {
        p.channel_map[p.voices[voice].channel].voice = -1;
        p.voices_in_use--;
    }
    memset(&p.voices[voice], 0, sizeof(virtual_voice));
    // Zero would mean owned by channel 0.
    p.voices[voice].channel = p.voices[voice].root = -1;
}
// Gives the lowest free voice, or -1 when all are taken. The channel must be in range and have no
// voice, or its old voice would stay marked as taken with no map entry leading to it.
int vchan_take_voice(engine_context &ctx, int channel) {
    player_state &p = ctx.player;
    for (int v = 0; v < p.voice_count; v++)
        if (p.voices[v].channel < 0) {
            p.voices[v].channel = p.voices[v].root = channel;
            p.channel_map[channel].voice = v;
            p.voices_in_use++;
            return v;
        }
    return -1;
}
int vchan_reclaim_voice(engine_context &) {
    return -1;
}
// Returns the channel the old note was moved to, or the note's own channel if nothing moved. With
// 4 track channels and a continuing note on channel 0, that note goes to channel 4 with its voice,
// the new one takes another voice, and the result is 4.
int vchan_start_note(engine_context &ctx, int channel, int instrument, int sample, int note,
                     int nna, int, int) {
    player_state &p = ctx.player;
    if (channel < 0 || channel >= p.channel_count) return -1;
    int result = channel;
    int v = p.channel_map[channel].voice;
    // The action stored with the old note decides, not the nna passed in, which applies to the
    // next note.
    if (v >= 0 && p.voices[v].action != NNA_CUT) {
        int d = -1;
        for (int k = p.track_channels; k < p.channel_count; k++)
            if (p.channel_map[k].voice < 0) {
                d = k;
                break;
            }
        // With no spare channel, as when virtual channels are off, the old voice is reused for the
        // new note.
        if (d >= 0) {
            p.channel_map[channel].voice = -1;
            p.voices[v].channel = d;
            p.channel_map[d].voice = v;
            result = d;
            v = -1;
        }
    }
    if (v < 0) v = vchan_take_voice(ctx, channel);
    if (v < 0) return result;
    // A negative sample starts nothing, but a note moved above goes on playing.
    if (sample < 0) {
        vchan_free_voice(ctx, v, true);
        return result;
    }
    virtual_voice &vv = p.voices[v];
    vv.sample = sample;
    vv.instrument = instrument;
    vv.note = note > 149 ? 149 : note;
    vv.position = 0;
    vv.action = nna;
    vv.volume = 0;
    return result;
}
static virtual_voice *voice_of(engine_context &ctx, int channel) {
    int v = vchan_lookup(ctx, channel);
    return v >= 0 ? &ctx.player.voices[v] : nullptr;
}
void vchan_set_note(engine_context &ctx, int channel, int note) {
    if (auto *v = voice_of(ctx, channel)) v->note = note > 149 ? 149 : note;
}
// The period is worked out from the voice's note, so the note has to be set first; a later
// vchan_set_note leaves the period as it was. 12800 units make a semitone, and 12 semitones up
// halve the period.
void vchan_set_bend(engine_context &ctx, int channel, int bend) {
    if (auto *v = voice_of(ctx, channel))
        v->period = static_cast<int>(56090624.0 / std::exp2((bend / 12800.0 + v->note) / 12.0));
}
void vchan_set_volume(engine_context &ctx, int channel, int volume) {
    if (auto *v = voice_of(ctx, channel)) v->volume = volume;
}
void vchan_set_pan(engine_context &ctx, int channel, int pan) {
    if (auto *v = voice_of(ctx, channel)) v->pan = pan;
}
void vchan_seek(engine_context &ctx, int channel, int position) {
    if (auto *v = voice_of(ctx, channel)) v->position = position;
}
void vchan_swap_sample(engine_context &ctx, int channel, int sample) {
    if (auto *v = voice_of(ctx, channel)) v->sample = sample;
}
void vchan_set_action(engine_context &ctx, int channel, int action) {
    if (auto *v = voice_of(ctx, channel)) v->action = action;
}
void vchan_past_notes(engine_context &, int, int) {}
void vchan_stop(engine_context &ctx, int channel) {
    int v = vchan_lookup(ctx, channel);
    if (v >= 0) vchan_free_voice(ctx, v, true);
}
void vchan_set_filter_param(engine_context &ctx, int channel, int kind, int value) {
    if (auto *v = voice_of(ctx, channel)) {
        if (kind == 2) v->filter_cutoff = value;
        if (kind == 3) v->filter_resonance = value;
    }
}
// Nothing here advances the position, so this is 0 from the note's start or the last vchan_seek.
int vchan_tell(engine_context &ctx, int channel) {
    auto *v = voice_of(ctx, channel);
    return v ? v->position : -1;
}
int vchan_action_of(engine_context &ctx, int channel) {
    auto *v = voice_of(ctx, channel);
    return v ? v->action : 0;
}
