// SPDX-License-Identifier: MIT
// FM voices: mixer voices bound to synth samples (11 OPL2 register bytes)
// play on the nine channels of the emulated chip. A channel is claimed by the
// first voice that uses it and kept until the next reset.
#include "mixer/fm_synth.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "mixer/mixer_state.h"

const int fm_fnum_table[13] = {343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686};
const int fm_modulator_offset[OPL2_CHANNELS] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
const int fm_carrier_offset[OPL2_CHANNELS] = {3, 4, 5, 11, 12, 13, 19, 20, 21};

namespace {

constexpr int KEY_ON = 0x20;
constexpr int MAX_FM_NOTE = 119; // B of block 7
constexpr double MAX_CATCH_UP_MS = 2000;

// Mix-buffer sums wrap like the rest of the mixer instead of overflowing.
void add_to(int32_t &entry, int gain, int16_t value) {
    entry = static_cast<int32_t>(static_cast<uint32_t>(entry) +
                                 static_cast<uint32_t>(int64_t(gain) * value));
}

fm_synth_state *state_of(mixer_state &m) {
    return static_cast<fm_synth_state *>(m.synth_state);
}

// The OPL channel of a voice: the entry holding it, or the first free entry
// before that one; -1 once nine other voices hold every channel.
int channel_of_voice(fm_synth_state &s, int voice) {
    int free_entry = -1;
    for (int i = 0; i < OPL2_CHANNELS; ++i) {
        if (s.opl_channel_map[i] == voice + 1) return i;
        if (s.opl_channel_map[i] == -1 && free_entry < 0) free_entry = i;
    }
    if (free_entry >= 0) s.opl_channel_map[free_entry] = voice + 1;
    return free_entry;
}

// The registers the chip is reset with: 0x01..0x04 and 0x20..0xFF cleared,
// then the waveform select enabled, since patches choose their waveforms.
void reset_chip(fm_synth_state &s) {
    opl2_reset(s.chip);
    for (int r = 0x01; r <= 0x04; ++r) opl2_write(s.chip, r, 0);
    for (int r = 0x20; r <= 0xFF; ++r) opl2_write(s.chip, r, 0);
    opl2_write(s.chip, 0x01, 0x20);
    std::fill(std::begin(s.opl_channel_map), std::end(s.opl_channel_map), -1);
    s.rendered_until = -1;
}

// The mixer renders the chip only in ticks with an FM voice. Across a gap
// the chip runs on unheard, so notes keyed off before it finish their
// release there instead of sounding again when the next FM note starts.
void catch_up(const mix_tick &tick, fm_synth_state &s) {
    const double end = tick.end_time;
    const double start = tick.start_time;
    const double gap_ms = start - s.rendered_until;
    if (s.rendered_until >= 0 && gap_ms > 0) {
        const double chip_rate = double(OPL2_CLOCK) / OPL2_CLOCK_DIVIDER;
        const int64_t samples =
            static_cast<int64_t>(std::min(gap_ms, MAX_CATCH_UP_MS) / 1000 * chip_rate);
        opl2_skip(s.chip, samples);
        if (gap_ms > MAX_CATCH_UP_MS) opl2_end_releases(s.chip);
    }
    s.rendered_until = end;
}

// A channel whose voice was stopped, freed or rebound to a sampled sound is
// keyed off, so that additive patches (whose modulator sounds on its own)
// fall silent too.
void key_off_stopped_voices(mixer_state &m, fm_synth_state &s) {
    const mixer_state &p = m;
    for (int i = 0; i < OPL2_CHANNELS; ++i) {
        const int voice = s.opl_channel_map[i] - 1;
        if (voice < 0 || !(s.chip.regs[0xB0 + i] & KEY_ON)) continue;
        const bool alive = p.voices && voice < p.voice_count && p.voices[voice].channel >= 0 &&
                           (p.voices[voice].mix_flags & VOICE_SYNTH);
        if (!alive) opl2_write(s.chip, 0xB0 + i, s.chip.regs[0xB0 + i] & ~KEY_ON);
    }
}

int fm_init(mixer_state &m, int rate) {
    delete state_of(m);
    m.synth_state = nullptr;
    auto *s = new (std::nothrow) fm_synth_state{};
    if (!s) return -1;
    if (opl2_init(s->chip, rate) < 0) {
        delete s;
        return -1;
    }
    std::fill(std::begin(s->opl_channel_map), std::end(s->opl_channel_map), -1);
    s->rendered_until = -1;
    m.synth_state = s;
    return 1;
}

int fm_reset(mixer_state &m) {
    if (fm_synth_state *s = state_of(m)) reset_chip(*s);
    return 0;
}

void fm_deinit(mixer_state &m) {
    fm_synth_state *s = state_of(m);
    if (!s) return;
    reset_chip(*s);
    delete s;
    m.synth_state = nullptr;
}

// Patch byte order: 0x20, 0x40, 0x60, 0x80, 0xE0 of modulator then carrier,
// then 0xC0 (feedback and connection).
void fm_set_patch(mixer_state &m, int voice, const uint8_t *regs) {
    fm_synth_state *s = state_of(m);
    if (!s || !regs) return;
    const int i = channel_of_voice(*s, voice);
    if (i < 0) return;
    constexpr int groups[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    for (int g = 0; g < 5; ++g) {
        opl2_write(s->chip, groups[g] + fm_modulator_offset[i], regs[2 * g]);
        opl2_write(s->chip, groups[g] + fm_carrier_offset[i], regs[2 * g + 1]);
    }
    opl2_write(s->chip, 0xC0 + i, regs[10]);
    s->modulator_level[i] = regs[2];
    opl2_write(s->chip, 0xB0 + i, 0);
}

// Whole semitones of the bend move into the note first, so the F-number is
// always interpolated within one semitone; the block stays within 0..7.
void fm_set_note(mixer_state &m, int voice, int note, int cents) {
    fm_synth_state *s = state_of(m);
    if (!s) return;
    const int i = channel_of_voice(*s, voice);
    if (i < 0) return;
    int64_t n = int64_t(note) + cents / 100;
    int c = cents % 100;
    if (c < 0) {
        c += 100;
        --n;
    }
    if (n < 0 || n > MAX_FM_NOTE) {
        n = n < 0 ? 0 : MAX_FM_NOTE;
        c = 0;
    }
    const int f0 = fm_fnum_table[n % 12], f1 = fm_fnum_table[n % 12 + 1];
    const int f = f0 + (f1 - f0) * c / 100;
    const int block = std::clamp(static_cast<int>(n / 12) - 2, 0, 7);
    opl2_write(s->chip, 0xA0 + i, f & 0xFF);
    opl2_write(s->chip, 0xB0 + i, KEY_ON | block << 2 | ((f >> 8) & 3));
}

void fm_set_volume(mixer_state &m, int voice, int volume) {
    fm_synth_state *s = state_of(m);
    if (!s) return;
    const int i = channel_of_voice(*s, voice);
    if (i < 0) return;
    opl2_write(s->chip, 0x40 + fm_carrier_offset[i], 63 - std::clamp(volume, 0, 63));
    // An additive patch sounds its modulator too: at volume 0 it is turned
    // down as well, and gets the patch's level back with any other volume.
    if (s->chip.regs[0xC0 + i] & 1)
        opl2_write(s->chip, 0x40 + fm_modulator_offset[i],
                   volume > 0 ? s->modulator_level[i] : s->modulator_level[i] | 63);
}

void fm_render(mixer_state &m, int32_t *mix, const mix_tick &tick, int right, int left,
               bool stereo) {
    fm_synth_state *s = state_of(m);
    int frames = tick.frames;
    if (!s || !mix || frames <= 0) return;
    key_off_stopped_voices(m, *s);
    catch_up(tick, *s);
    if (m.skip_audio) {
        opl2_advance(s->chip, frames); // a seek: the chip moves on unheard
        return;
    }
    int16_t chunk[256];
    while (frames > 0) {
        const int n = std::min(frames, 256);
        opl2_render(s->chip, chunk, n);
        for (int k = 0; k < n; ++k) {
            if (stereo) {
                add_to(mix[0], left, chunk[k]);
                add_to(mix[1], right, chunk[k]);
                mix += 2;
            } else {
                add_to(*mix++, right, chunk[k]);
            }
        }
        frames -= n;
    }
}

} // namespace

const synth_ops fm_synth_ops = {fm_init,     fm_deinit,     fm_reset, fm_set_patch,
                                fm_set_note, fm_set_volume, fm_render};
