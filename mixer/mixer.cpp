// Placeholder body of the mixer: owns the buffers and renders one tick of
// silence of the right length in the output format.
#include <cstdlib>
#include <cstring>

#include "mixer/mixer.h"

int mix_open(engine_context &ctx, int rate, int format, int c4_rate) {
    mixer_state &mix = ctx.mixer;
    mix.out_buffer = static_cast<int16_t *>(std::calloc(MIX_BUFFER_SAMPLES, sizeof(int16_t)));
    if (!mix.out_buffer) return -1;
    mix.mix_buffer = static_cast<int32_t *>(std::calloc(MIX_BUFFER_SAMPLES, sizeof(int32_t)));
    if (!mix.mix_buffer) {
        std::free(mix.out_buffer);
        mix.out_buffer = nullptr;
        return -1;
    }
    mix.rate = rate;
    mix.format = format;
    mix.amplify = 1;
    mix.separation = 70;
    mix.interpolation = INTERP_LINEAR;
    mix.dsp = DSP_LOWPASS;
    mix.max_voices = MAX_VOICES;
    mix.tick_frames = 0;
    mix.pending_left = mix.pending_right = 0;
    mix.pitch_base = rate > 0 ? c4_rate * 6864 / rate : 0;
    return 0;
}

void mix_close(engine_context &ctx) {
    mixer_state &mix = ctx.mixer;
    std::free(mix.out_buffer);
    std::free(mix.mix_buffer);
    mix.out_buffer = nullptr;
    mix.mix_buffer = nullptr;
    mix.tick_frames = 0;
}

int mix_tick_frames(const engine_context &ctx) {
    int tempo = ctx.player.tempo > 0 ? ctx.player.tempo : 125;
    const loaded_module &m = ctx.module;
    return static_cast<int>(ctx.mixer.rate * m.time_factor * m.reference_rate / tempo / 1000.0);
}

void mix_render_tick(engine_context &ctx) {
    mixer_state &mix = ctx.mixer;
    if (!mix.out_buffer) return;
    int per_frame = (mix.format & FORMAT_MONO) ? 1 : 2;
    int frames = mix_tick_frames(ctx);
    if (frames > MIX_BUFFER_SAMPLES / per_frame) frames = MIX_BUFFER_SAMPLES / per_frame;
    if (frames < 0) frames = 0;
    mix.tick_frames = frames;
    int entries = frames * per_frame;
    if (mix.format & FORMAT_8BIT) {
        uint8_t silence = (mix.format & FORMAT_UNSIGNED) ? 0x80 : 0;
        std::memset(mix.out_buffer, silence, static_cast<size_t>(entries));
    } else {
        int16_t silence = (mix.format & FORMAT_UNSIGNED) ? INT16_MIN : 0;
        for (int i = 0; i < entries; i++) mix.out_buffer[i] = silence;
    }
}

void mix_bind_sample(engine_context &, int, int) {}
void mix_set_volume(engine_context &, int, int) {}
void mix_seek(engine_context &, int, int, int) {}
int mix_tell(engine_context &, int) {
    return 0;
}
void mix_set_filter_param(engine_context &, int, int, int) {}
void mix_declick(engine_context &, int, int, int, int, int) {}
void mix_ramp_residual(engine_context &, int, int, int) {}
