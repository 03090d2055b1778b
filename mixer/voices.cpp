// Placeholder body of the voice layer: keeps the channel counts and the
// channel map; every note "gets" a voice numbered like its channel, no more.
#include <cstdlib>

#include "mixer/mixer.h"

// Sizes, allocates and frees the channel map held in the player state, while the remaining
// operations leave that state untouched and return fixed answers. vchan_open sets the counts and
// builds the map, and vchan_close releases it. Lookups report no voice even after a note starts,
// because nothing writes to the map once it is open.
int vchan_open(engine_context &ctx, int track_channels) {
    player_state &p = ctx.player;
    if (track_channels < 0) return -1;
    p.track_channels = track_channels;
    p.channel_count = track_channels;
    if (ctx.module.quirks & QF_VIRTUAL_CHANNELS) p.channel_count += MAX_VOICES;
    p.voices_in_use = 0;
    p.voice_count = 0;
    p.voices = nullptr;
    // Zero channels still ask for one entry, because calloc of zero bytes may return null, which
    // the check below would take for a failure.
    size_t entries = p.channel_count > 0 ? static_cast<size_t>(p.channel_count) : 1;
    p.channel_map = static_cast<channel_map_entry *>(std::calloc(entries, sizeof *p.channel_map));
    if (!p.channel_map) return -1;
    // calloc leaves each voice at 0, which is a usable index, so -1 has to be written to mark the
    // channel as unmapped.
    for (int c = 0; c < p.channel_count; c++) p.channel_map[c].voice = -1;
    return 0;
}

void vchan_close(engine_context &ctx) {
    std::free(ctx.player.channel_map);
    std::free(ctx.player.voices);
    // With the pointers nulled, a second close frees nothing, since free accepts null.
    ctx.player.channel_map = nullptr;
    ctx.player.voices = nullptr;
    ctx.player.voice_count = 0;
    ctx.player.voices_in_use = 0;
}

void vchan_clear(engine_context &) {}
int vchan_lookup(engine_context &, int) {
    return -1;
}
int vchan_start_note(engine_context &, int channel, int, int, int, int, int, int) {
    return channel;
}
void vchan_set_note(engine_context &, int, int) {}
void vchan_set_bend(engine_context &, int, int) {}
void vchan_set_volume(engine_context &, int, int) {}
void vchan_set_pan(engine_context &, int, int) {}
void vchan_seek(engine_context &, int, int) {}
void vchan_swap_sample(engine_context &, int, int) {}
void vchan_set_action(engine_context &, int, int) {}
void vchan_past_notes(engine_context &, int, int) {}
void vchan_stop(engine_context &, int) {}
void vchan_set_filter_param(engine_context &, int, int, int) {}
int vchan_tell(engine_context &, int) {
    return 0;
}
int vchan_action_of(engine_context &, int) {
    return 0;
}
void vchan_free_voice(engine_context &, int, bool) {}
int vchan_take_voice(engine_context &, int) {
    return -1;
}
int vchan_reclaim_voice(engine_context &) {
    return -1;
}
