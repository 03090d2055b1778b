// SPDX-License-Identifier: MIT
// Module and frame information: the caller's records are filled from the
// loaded module and from a snapshot of the player after the last tick.
// Without a module they are filled with zeros and null pointers, so that a
// caller never reads what its record held before.
#include <cstring>

#include "core/context.h"

void qel_get_module_info(qel_context ctx, qel_module_info_record *info) {
    if (!info) return;
    *info = qel_module_info_record{};
    if (!ctx || (ctx->state != STATE_LOADED && ctx->state != STATE_PLAYING)) return;
    loaded_module &m = ctx->module;
    std::memcpy(info->md5, m.md5, sizeof info->md5);
    info->volume_base = m.volume_base;
    info->mod = &m.mod;
    info->comment = m.comment;
    info->num_sequences = m.num_sequences;
    info->sequences = m.sequences;
    info->scan_cut = m.scan_cut ? 1 : 0;
}

namespace {

// The event stored at `row` in channel `c` of pattern `pat`, or all zero.
note_event stored_event(const module_record &mod, int pat, int row, int c) {
    note_event none{};
    if (pat >= mod.num_patterns || !mod.patterns || !mod.patterns[pat] || !mod.tracks) return none;
    const pattern &p = *mod.patterns[pat];
    if (row < 0 || row >= p.rows) return none;
    int t = p.track_index[c];
    if (t < 0 || t >= mod.num_tracks || !mod.tracks[t]) return none;
    const track &tr = *mod.tracks[t];
    return row < tr.rows ? tr.events[row] : none;
}

void fill_channels(const engine_context &ctx, int pat, frame_info_record &info) {
    const module_record &mod = ctx.module.mod;
    const player_state &p = ctx.player;
    int channels = mod.num_channels < p.track_channels ? mod.num_channels : p.track_channels;
    for (int c = 0; c < channels; c++) {
        const channel_state &ch = p.channel_states[c];
        channel_info_record &out = info.channels[c];
        out.period = static_cast<uint32_t>(ch.final_period);
        out.position = static_cast<uint32_t>(ch.final_position);
        out.pitchbend = static_cast<int16_t>(ch.final_bend);
        out.note = static_cast<uint8_t>(ch.key);
        out.instrument = static_cast<uint8_t>(ch.instrument);
        out.sample = static_cast<uint8_t>(ch.sample);
        out.volume = static_cast<uint8_t>(ch.final_volume >> 4);
        out.pan = static_cast<uint8_t>(ch.final_pan);
        out.reserved = 0;
        out.event = stored_event(mod, pat, p.row, c);
    }
}

} // namespace

void qel_get_frame_info(qel_context ctx, qel_frame_info_record *info) {
    if (!info) return;
    // Channels without a player, and those past the module's, read as zero.
    *info = qel_frame_info_record{};
    if (!ctx || ctx->state < STATE_LOADED) return;
    const module_record &mod = ctx->module.mod;
    const player_state &p = ctx->player;
    const mixer_state &mix = ctx->mixer;

    info->position = p.position >= 0 && p.position < mod.length ? p.position : 0;
    int pat = mod.orders[info->position];
    info->pattern = pat;
    const pattern *pp = pat < mod.num_patterns && mod.patterns ? mod.patterns[pat] : nullptr;
    info->num_rows = pp ? pp->rows : 0;
    info->row = p.row;
    info->frame = p.tick;
    info->speed = p.speed;
    info->bpm = p.tempo;
    info->time = static_cast<int>(p.current_time);
    int seq = p.sequence_index >= 0 && p.sequence_index < MAX_SEQUENCES ? p.sequence_index : 0;
    info->total_time = p.sequence_ends[seq].duration;
    info->frame_time = static_cast<int>(p.tick_time * 1000);

    // After the player ended the output buffer is gone: no buffer, no bytes.
    info->buffer = mix.out_buffer;
    int bytes = mix.out_buffer ? mix.tick_frames : 0;
    if (!(mix.format & FORMAT_MONO)) bytes *= 2;
    info->buffer_size = bytes * output_entry_bytes(mix.format);
    info->total_size = MIX_BUFFER_ENTRIES; // entries: the longest tick in stereo

    info->volume = p.global_volume;
    info->loop_count = p.loops_completed;
    info->virtual_channels = p.channel_count;
    info->virtual_used = p.voices_in_use;
    info->sequence = p.sequence_index;
    if (p.channel_states) fill_channels(*ctx, pat, *info);
}
