// SPDX-License-Identifier: MIT
// Sound-effect channels: extra channels after the module's, playing module
// instruments or a table of sound-effect slots (one instrument and one sample
// each) loaded from mono RIFF WAVE files. A trigger is an injected event that
// the player reads at its next frame.
#include <cstdlib>
#include <memory>

#include "core/context.h"
#include "loading/data_handle.h"
#include "loading/loader_helpers.h"
#include "player/voices.h"

namespace {

// Sound-effect channels a caller may reserve; far more than one mixes.
constexpr unsigned MAX_SMIX_CHANNELS = 1024;
// Event bytes hold instrument + 1 and volume + 1 in eight bits.
constexpr unsigned MAX_EVENT_INSTRUMENT = 255;
constexpr unsigned MAX_SMIX_VOLUME = 254;
constexpr unsigned MAX_SMIX_NOTE = 120;
constexpr int DEFAULT_NOTE = 60;
// Chunks walked before the file counts as not a sound file.
constexpr int MAX_CHUNKS = 4096;
constexpr int64_t MAX_FRAMES = 0x10000000;

bool below(int value, int limit) {
    return limit > 0 && static_cast<unsigned>(value) < static_cast<unsigned>(limit);
}

bool playing(const engine_context &ctx) {
    return ctx.state == STATE_PLAYING;
}

// The sample store starts with the loader's 4-byte lead area before frame 0.
void free_sample_data(sample &s) {
    if (s.data) std::free(static_cast<uint8_t *>(s.data) - 4);
    s.data = nullptr;
}

// Voices still reading slot n's sample stop before its data goes.
void stop_voices_of_slot(engine_context &ctx, int n) {
    const mixer_state &p = ctx.mixer;
    if (!playing(ctx) || !p.voices) return;
    const int mixer_sample = ctx.module.mod.num_samples + n;
    for (int v = 0; v < p.voice_count; ++v)
        if (p.voices[v].channel >= 0 && p.voices[v].sample == mixer_sample)
            vchan_free_voice(ctx, v, true);
}

void release_slot(engine_context &ctx, int n) {
    stop_voices_of_slot(ctx, n);
    free_sample_data(ctx.smix.smix_samples[n]);
    instrument &ins = ctx.smix.smix_instruments[n];
    std::free(ins.subs);
    ins.subs = nullptr;
    ins.num_subs = 0;
}

int inject(engine_context &ctx, int instrument_byte, int note, int volume, int k) {
    player_state &p = ctx.player;
    const int channel = ctx.module.mod.num_channels + k;
    // The channels were counted when the player started.
    if (!p.injected_events || !below(channel, p.track_channels)) return -ERR_INVALID;
    if (static_cast<unsigned>(note) > MAX_SMIX_NOTE) return -ERR_INVALID;
    if (static_cast<unsigned>(volume) > MAX_SMIX_VOLUME) return -ERR_INVALID;
    note_event ev{};
    ev.note = static_cast<uint8_t>((note == 0 ? DEFAULT_NOTE : note) + 1);
    ev.instrument = static_cast<uint8_t>(instrument_byte);
    ev.volume = static_cast<uint8_t>(volume + 1);
    ev.pending = 1;
    p.injected_events[channel] = ev;
    return 0;
}

// What the fmt and data chunks of a RIFF WAVE file say.
struct wave_info {
    int bits = 0;
    uint32_t rate = 0;
    int64_t data_offset = -1;
    int64_t data_size = 0;
    bool have_format = false;
};

// 0, or -ERR_FORMAT when the format is not mono 8- or 16-bit PCM.
int read_format_chunk(data_handle *h, int64_t size, wave_info &w) {
    if (size < 16) return -ERR_FORMAT;
    const uint32_t tag = handle_read16l(h);
    const uint32_t channels = handle_read16l(h);
    w.rate = handle_read32l(h);
    handle_read32l(h); // bytes per second
    handle_read16l(h); // block alignment
    w.bits = static_cast<int>(handle_read16l(h));
    if (tag == 0xFFFE && size >= 40) { // extensible: the sub-format's tag decides
        if (handle_seek(h, 8, SEEK_CUR) < 0 || handle_read16l(h) != 1) return -ERR_FORMAT;
    } else if (tag != 1) {
        return -ERR_FORMAT;
    }
    if (handle_error(h)) return -ERR_FORMAT;
    if (channels != 1 || w.rate == 0 || (w.bits != 8 && w.bits != 16)) return -ERR_FORMAT;
    w.have_format = true;
    return 0;
}

// Walks the chunks after "RIFF" size "WAVE" to the fmt and data chunks.
int read_wave_header(data_handle *h, wave_info &w) {
    const int64_t file_size = handle_size(h);
    if (handle_read32b(h) != 0x52494646 || handle_error(h)) return -ERR_FORMAT; // "RIFF"
    handle_read32l(h);
    if (handle_read32b(h) != 0x57415645 || handle_error(h)) return -ERR_FORMAT; // "WAVE"
    int64_t at = 12;
    for (int n = 0; n < MAX_CHUNKS && at + 8 <= file_size; ++n) {
        if (handle_seek(h, static_cast<long>(at), SEEK_SET) < 0) return -ERR_SYSTEM;
        const uint32_t id = handle_read32b(h);
        const int64_t size = handle_read32l(h);
        if (handle_error(h)) return -ERR_SYSTEM;
        if (id == 0x666D7420) { // "fmt "
            if (int r = read_format_chunk(h, size, w); r < 0) return r;
        } else if (id == 0x64617461) { // "data"
            w.data_offset = at + 8;
            w.data_size = size;
            if (w.have_format) break;
        }
        at += 8 + size + (size & 1); // chunks are padded to even sizes
    }
    if (!w.have_format || w.data_offset < 0) return -ERR_FORMAT;
    return 0;
}

// Fills slot n from the open file; the slot's sub-instrument exists.
int load_wave(engine_context &ctx, data_handle *h, int n) {
    wave_info w;
    if (int r = read_wave_header(h, w); r < 0) return r;
    const int frame_bytes = w.bits / 8;
    const int64_t frames = w.data_size / frame_bytes; // an odd 16-bit size drops its last byte
    if (frames == 0) return -ERR_FORMAT;
    // The data must really be there: a size past the end is a short read.
    if (w.data_offset + frames * frame_bytes > handle_size(h)) return -ERR_SYSTEM;
    if (frames > MAX_FRAMES) return -ERR_SYSTEM;
    sub_instrument &sub = ctx.smix.smix_instruments[n].subs[0];
    const int rate = w.rate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(w.rate);
    note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
    sample &s = ctx.smix.smix_samples[n];
    s.length = static_cast<int>(frames);
    s.loop_start = s.loop_end = 0;
    s.flags = w.bits == 16 ? SAMPLE_16BIT : 0;
    if (handle_seek(h, static_cast<long>(w.data_offset), SEEK_SET) < 0) return -ERR_SYSTEM;
    // 8-bit WAVE data is unsigned; 16-bit is signed little-endian.
    if (load_sample(nullptr, h, w.bits == 8 ? LOAD_UNSIGNED : 0, s, nullptr) < 0 || !s.data)
        return -ERR_SYSTEM;
    return 0;
}

} // namespace

int qel_start_smix(qel_context ctx, int channels, int slots) {
    if (!ctx) return -ERR_INVALID;
    if (playing(*ctx)) return -ERR_STATE;
    if (static_cast<unsigned>(channels) > MAX_SMIX_CHANNELS ||
        static_cast<unsigned>(slots) > MAX_EVENT_INSTRUMENT)
        return -ERR_INVALID;
    qel_end_smix(ctx);
    const size_t count = slots > 0 ? static_cast<size_t>(slots) : 1;
    auto *ins = static_cast<instrument *>(std::calloc(count, sizeof(instrument)));
    auto *smp = static_cast<sample *>(std::calloc(count, sizeof(sample)));
    if (!ins || !smp) {
        std::free(ins);
        std::free(smp);
        return -ERR_INTERNAL;
    }
    smix_data &x = ctx->smix;
    x.smix_instruments = ins;
    x.smix_samples = smp;
    x.smix_instrument_count = x.smix_sample_count = slots;
    x.smix_channels = channels;
    return 0;
}

void qel_end_smix(qel_context ctx) {
    if (!ctx) return;
    smix_data &x = ctx->smix;
    if (x.smix_instruments && x.smix_samples) {
        const int n = x.smix_instrument_count < x.smix_sample_count ? x.smix_instrument_count
                                                                    : x.smix_sample_count;
        for (int i = 0; i < n; ++i) release_slot(*ctx, i);
    }
    std::free(x.smix_instruments);
    std::free(x.smix_samples);
    // Later calls and player starts see no sound-effect table.
    x = smix_data{};
}

int qel_smix_play_instrument(qel_context ctx, int ins, int note, int volume, int k) {
    if (!ctx) return -ERR_INVALID;
    if (!playing(*ctx)) return -ERR_STATE;
    if (!below(k, ctx->smix.smix_channels) || !below(ins, ctx->module.mod.num_instruments))
        return -ERR_INVALID;
    return inject(*ctx, ins + 1, note, volume, k);
}

int qel_smix_play_sample(qel_context ctx, int n, int note, int volume, int k) {
    if (!ctx) return -ERR_INVALID;
    if (!playing(*ctx)) return -ERR_STATE;
    if (!below(k, ctx->smix.smix_channels) || !below(n, ctx->smix.smix_instrument_count))
        return -ERR_INVALID;
    // The event names the slot after the module's instruments, in one byte.
    const unsigned byte = static_cast<unsigned>(ctx->module.mod.num_instruments) + 1u + unsigned(n);
    if (byte > MAX_EVENT_INSTRUMENT) return -ERR_INVALID;
    return inject(*ctx, static_cast<int>(byte), note, volume, k);
}

int qel_smix_channel_pan(qel_context ctx, int k, int pan) {
    if (!ctx) return -ERR_INVALID;
    if (!below(k, ctx->smix.smix_channels) || static_cast<unsigned>(pan) > 255) return -ERR_INVALID;
    player_state &p = ctx->player;
    const int channel = ctx->module.mod.num_channels + k;
    // Only a playing context has channel records.
    if (playing(*ctx) && p.channel_states && below(channel, p.track_channels))
        p.channel_states[channel].pan = pan;
    return 0;
}

int qel_smix_load_sample(qel_context ctx, int n, const char *path) {
    if (!ctx || !below(n, ctx->smix.smix_instrument_count) ||
        !below(n, ctx->smix.smix_sample_count) || !ctx->smix.smix_instruments ||
        !ctx->smix.smix_samples)
        return -ERR_INVALID;
    if (!path) return -ERR_SYSTEM;
    std::unique_ptr<data_handle, handle_closer> h(handle_open_path(path));
    if (!h) return -ERR_SYSTEM;
    release_slot(*ctx, n); // a slot loaded again drops its old sound
    instrument &ins = ctx->smix.smix_instruments[n];
    ins.subs = static_cast<sub_instrument *>(std::calloc(1, sizeof(sub_instrument)));
    if (!ins.subs) return -ERR_SYSTEM;
    ins.volume = ctx->module.volume_base;
    ins.num_subs = 1;
    ins.subs[0].sample = n;
    ins.subs[0].volume = ins.volume;
    ins.subs[0].pan = 128;
    const int r = load_wave(*ctx, h.get(), n);
    if (r < 0) {
        std::free(ins.subs);
        ins.subs = nullptr;
        ins.num_subs = 0;
        free_sample_data(ctx->smix.smix_samples[n]);
        ctx->smix.smix_samples[n].length = 0;
    }
    return r;
}

int qel_smix_release_sample(qel_context ctx, int n) {
    if (!ctx || !below(n, ctx->smix.smix_instrument_count) ||
        !below(n, ctx->smix.smix_sample_count) || !ctx->smix.smix_instruments ||
        !ctx->smix.smix_samples)
        return -ERR_INVALID;
    release_slot(*ctx, n);
    return 0;
}
