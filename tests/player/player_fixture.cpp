// SPDX-License-Identifier: MIT
#include "player_fixture.h"

#include <cstdlib>
#include <cstring>

// Builds a small silent module in memory and drives the player on it directly, without loading a
// file. The constructor fills the module and calls start(), which sets up the channels. After
// that, row() feeds one event per channel and runs tick 0, and each tick() call runs one more tick
// on the same channel state.
player_fixture::player_fixture(int style, quirk_flags quirks, int channels, int instruments)
    : owner(std::make_unique<engine_context>()), ctx(*owner) {
    loaded_module &m = ctx.module;
    m.read_event_style = style;
    m.quirks = quirks;
    m.volume_base = 64;
    m.global_volume_base = 64;
    m.time_factor = 10.0;
    m.reference_rate = 250.0;
    m.c4_rate = 8287;
    module_record &mod = m.mod;
    mod.num_channels = channels;
    mod.num_instruments = instruments;
    mod.num_samples = instruments;
    mod.instruments = new instrument[instruments]{};
    mod.samples = new sample[instruments]{};
    sample_data.resize(instruments);
    for (int i = 0; i < instruments; i++) {
        instrument &in = mod.instruments[i];
        in.volume = 64;
        in.num_subs = 1;
        in.subs = new sub_instrument[1]{};
        in.subs[0].volume = 48;
        in.subs[0].global_volume = 64;
        in.subs[0].pan = -1;
        in.subs[0].sample = i;
        in.subs[0].filter_cutoff = 0;
        for (int k = 0; k < MAX_KEYS; k++) in.key_map[k] = {0, 0};
        sample_data[i].assign(2000, 0);
        mod.samples[i].length = 2000;
        // The sample only borrows these bytes. They belong to sample_data, which must outlive
        // playback and keep its buffers in place.
        mod.samples[i].data = sample_data[i].data();
    }
    for (int c = 0; c < MAX_CHANNELS; c++) mod.channels[c] = {128, 64, 0};
    start();
}

void player_fixture::start() {
    player_state &p = ctx.player;
    // On a repeated start() the earlier arrays and voices are released first, or they would leak.
    if (p.channel_states) {
        free(p.channel_states);
        free(p.pattern_loops);
        vchan_close(ctx);
    }
    // Nothing here sets channel_count, so this call must precede the allocations sized by it.
    vchan_open(ctx, ctx.module.mod.num_channels + ctx.smix.smix_channels);
    p.channel_states = static_cast<channel_state *>(calloc(p.channel_count, sizeof(channel_state)));
    p.pattern_loops = static_cast<pattern_loop *>(calloc(p.channel_count, sizeof(pattern_loop)));
    p.speed = 6;
    p.tempo = 125;
    p.tick = 0;
    p.global_volume = 64;
    p.master_volume = p.effects_volume = 100;
    p.jump_order = -1;
    for (int c = 0; c < MAX_CHANNELS; c++) p.channel_volume[c] = 100;
    ctx.mixer.separation = 100;
    for (int c = 0; c < p.channel_count; c++) {
        channel_state &s = p.channel_states[c];
        // calloc leaves 0, which is a valid instrument index, so "none yet" needs -1.
        s.instrument = -1;
        s.last_instrument = 1;
        s.key = -1;
        s.volume = ctx.module.volume_base;
        s.filter_cutoff = 255;
        s.channel_volume = c < MAX_CHANNELS ? ctx.module.mod.channels[c].volume : 64;
        s.pan = c < MAX_CHANNELS ? ctx.module.mod.channels[c].pan : 128;
    }
}

// Calloc'd arrays go to free and new[] arrays to delete[]. Each subs array must go before the
// instruments holding its pointer.
player_fixture::~player_fixture() {
    free(ctx.player.channel_states);
    free(ctx.player.pattern_loops);
    vchan_close(ctx);
    module_record &mod = ctx.module.mod;
    for (int i = 0; i < mod.num_instruments; i++) delete[] mod.instruments[i].subs;
    delete[] mod.instruments;
    delete[] mod.samples;
}

void player_fixture::row(std::initializer_list<note_event> events) {
    ctx.player.tick = 0;
    int c = 0;
    // All events are read before any channel ticks. Channels without an event still tick below.
    for (const note_event &e : events) read_event(ctx, e, c++);
    for (int k = 0; k < ctx.player.channel_count; k++) play_channel_tick(ctx, k);
}

void player_fixture::tick() {
    // The count doesn't wrap at the speed: after row(), five calls reach tick 5, the last at speed
    // 6, and only row() returns it to 0.
    ctx.player.tick++;
    for (int k = 0; k < ctx.player.channel_count; k++) play_channel_tick(ctx, k);
}
