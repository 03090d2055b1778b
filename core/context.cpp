// SPDX-License-Identifier: MIT
// Context life cycle, the instrument path and the player parameters. A
// context is one zeroed record; the parameters that shape the next load can
// change only without a module, the others only while playing.
#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "player/player.h"

// The zeroed record already has null pointers and zero counts, so only the state and the load
// settings need values of their own. Returns null when the allocation fails; the caller releases
// the context with qel_free_context.
qel_context qel_create_context(void) {
    auto *ctx = static_cast<engine_context *>(std::calloc(1, sizeof(engine_context)));
    if (!ctx) return nullptr;
    ctx->state = STATE_UNLOADED;
    ctx->settings = DEFAULT_LOAD_SETTINGS;
    return ctx;
}

void qel_free_context(qel_context ctx) {
    if (!ctx) return;
    // The module and the sound-effect data are released through the context, so both calls must
    // come before the record itself is freed. The path is a heap copy owned by the settings and
    // needs its own free.
    if (ctx->state > STATE_UNLOADED) qel_release_module(ctx);
    qel_end_smix(ctx);
    std::free(ctx->settings.instrument_path);
    std::free(ctx);
}

// Keeps a private copy of the path, so the caller's string need not outlive the call. A null path
// clears the setting. The old copy is dropped first, so after a failed allocation no path is set.
int qel_set_instrument_path(qel_context ctx, const char *path) {
    if (!ctx) return -ERR_INVALID;
    std::free(ctx->settings.instrument_path);
    ctx->settings.instrument_path = nullptr;
    if (!path) return 0;
    size_t bytes = std::strlen(path) + 1;
    char *copy = static_cast<char *>(std::malloc(bytes));
    if (!copy) return -ERR_SYSTEM;
    std::memcpy(copy, path, bytes);
    ctx->settings.instrument_path = copy;
    return 0;
}

namespace {

bool in_range(int value, int low, int high) {
    return value >= low && value <= high;
}

// Sets a player-flag word and rescans when the vertical-blank timing changed,
// because the scan's row timing depends on it.
void set_active_flags(engine_context &ctx, int flags) {
    int before = ctx.player.active_flags;
    ctx.player.active_flags = flags;
    // XOR leaves just the bits that differ, so setting PF_VBLANK when it is already on costs no
    // rescan. The new flags are stored before the scan so that it can read them.
    if ((before ^ flags) & PF_VBLANK) scan_sequences(ctx);
}

} // namespace

int qel_set_player(qel_context ctx, int parameter, int value) {
    if (!ctx) return -ERR_INVALID;
    // Handled ahead of the state check, which makes this setting changeable in any state.
    if (parameter == PARAM_NO_EXTERNAL) {
        if (!in_range(value, 0, 1)) return -ERR_INVALID;
        ctx->settings.no_programs = value;
        return 0;
    }
    bool load_setting = parameter == PARAM_SAMPLE_CONTROL || parameter == PARAM_DEFAULT_PAN;
    // An unknown parameter counts as a playing one: it gives -ERR_STATE before playback and
    // -ERR_INVALID from the switch during it.
    if (load_setting ? ctx->state != STATE_UNLOADED : ctx->state < STATE_PLAYING) return -ERR_STATE;

    mixer_state &mix = ctx->mixer;
    player_state &p = ctx->player;
    switch (parameter) {
    case PARAM_AMPLIFY:
        if (!in_range(value, 0, 3)) return -ERR_INVALID;
        mix.amplify = value;
        return 0;
    case PARAM_SEPARATION:
        if (!in_range(value, -100, 100)) return -ERR_INVALID;
        mix.separation = value;
        return 0;
    case PARAM_INTERPOLATION:
        if (!in_range(value, INTERP_NEAREST, INTERP_SPLINE)) return -ERR_INVALID;
        mix.interpolation = value;
        return 0;
    case PARAM_DSP: mix.dsp = value; return 0;
    case PARAM_PLAYER_FLAGS:
        // Bits are only added to the flags in force.
        p.initial_flags = value;
        // With 1 active, a value of 4 leaves 5 active but 4 in initial_flags.
        set_active_flags(*ctx, p.active_flags | value);
        return 0;
    // Replaces the whole word, so this is the way to clear a bit.
    case PARAM_MODULE_FLAGS: set_active_flags(*ctx, value); return 0;
    case PARAM_SAMPLE_CONTROL: ctx->settings.sample_control = value; return 0;
    case PARAM_VOLUME:
        if (!in_range(value, 0, 200)) return -ERR_INVALID;
        p.master_volume = value;
        return 0;
    case PARAM_SMIX_VOLUME:
        if (!in_range(value, 0, 200)) return -ERR_INVALID;
        p.effects_volume = value;
        return 0;
    case PARAM_DEFAULT_PAN:
        if (!in_range(value, 0, 100)) return -ERR_INVALID;
        ctx->settings.default_pan = value;
        return 0;
    default: return -ERR_INVALID; // includes the read-only PARAM_STATE
    }
}

int qel_get_player(qel_context ctx, int parameter) {
    if (!ctx) return -ERR_INVALID;
    // These values lie outside the player and the mixer, so they can be read in any state.
    switch (parameter) {
    case PARAM_SAMPLE_CONTROL: return ctx->settings.sample_control;
    case PARAM_STATE: return ctx->state;
    case PARAM_DEFAULT_PAN: return ctx->settings.default_pan;
    case PARAM_NO_EXTERNAL: return ctx->settings.no_programs;
    default: break;
    }
    if (ctx->state < STATE_PLAYING) return -ERR_STATE;
    const mixer_state &mix = ctx->mixer;
    const player_state &p = ctx->player;
    switch (parameter) {
    case PARAM_AMPLIFY: return mix.amplify;
    case PARAM_SEPARATION: return mix.separation;
    case PARAM_INTERPOLATION: return mix.interpolation;
    case PARAM_DSP: return mix.dsp;
    // Gives the stored request, which can lack bits that PARAM_MODULE_FLAGS reports as active.
    case PARAM_PLAYER_FLAGS: return p.initial_flags;
    case PARAM_MODULE_FLAGS: return p.active_flags;
    case PARAM_VOLUME: return p.master_volume;
    case PARAM_SMIX_VOLUME: return p.effects_volume;
    default: return -ERR_INVALID;
    }
}
