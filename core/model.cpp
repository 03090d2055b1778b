// SPDX-License-Identifier: MIT
// The module model's own operations: the defaults every loader starts from,
// the clamps and fix-ups applied after a loader succeeded (with the table of
// known modules that need a player flag), the order check that also allocates
// the scan's per-row counters, and the release of everything a module owns.
#include <cstdlib>
#include <cstring>

#include "core/model.h"
#include "core/med_extras.h"

namespace {

// Modules that only play right with a player flag the caller did not ask for.
struct known_module {
    uint8_t md5[16];
    int flags;
};

constexpr known_module known_modules[] = {
    {{0x36, 0x6e, 0xc0, 0xfa, 0x96, 0x2a, 0xeb, 0xee, 0x03, 0x4a, 0xa2, 0xdb, 0xaa, 0x49, 0xaa,
      0xea},
     PF_OFFSET_RULE},
    {{0x93, 0xf1, 0x46, 0xae, 0xb7, 0x58, 0xc3, 0x9d, 0x8b, 0x5f, 0xbc, 0x98, 0xbf, 0x23, 0x7a,
      0x43},
     PF_HALF_LOOP_START},
    {{0x70, 0xaa, 0x03, 0x4d, 0xfb, 0x2f, 0x1f, 0x73, 0xd9, 0xfd, 0xba, 0xfe, 0x13, 0x1b, 0xb7,
      0x01},
     PF_VBLANK},
    {{0xe9, 0x98, 0x01, 0x2c, 0x70, 0x0e, 0xb4, 0x3a, 0xf0, 0x32, 0x17, 0x11, 0x30, 0x58, 0x29,
      0xb2},
     PF_VBLANK},
    {{0x12, 0x19, 0x1c, 0x90, 0x41, 0xe3, 0xfd, 0x70, 0xb7, 0xe6, 0xb3, 0x94, 0x8b, 0x21, 0x07,
      0x63},
     PF_VBLANK},
    {{}, 0},
};

int clamp_count(int value, int limit) {
    if (value < 0) return 0;
    return value > limit ? limit : value;
}

void free_instrument(instrument &ins) {
    std::free(ins.subs);
    std::free(ins.extra);
    ins.subs = nullptr;
    ins.extra = nullptr;
    ins.num_subs = 0;
}

void free_sample(sample &s) {
    // The buffer starts with a 4-byte guard area before frame 0.
    if (s.data) std::free(static_cast<uint8_t *>(s.data) - 4);
    s.data = nullptr;
}

// A count cut down after its array was allocated must not strand what lies
// beyond the new count: those entries are freed here, so release (which only
// walks the counted entries) still frees everything.
void clamp_owned_counts(module_record &mod) {
    if (mod.num_patterns > MAX_PATTERNS && mod.patterns) {
        for (int i = MAX_PATTERNS; i < mod.num_patterns; i++) {
            std::free(mod.patterns[i]);
            mod.patterns[i] = nullptr;
        }
    }
    mod.num_patterns = clamp_count(mod.num_patterns, MAX_PATTERNS);
    if (mod.num_instruments > MAX_INSTRUMENTS && mod.instruments) {
        for (int i = MAX_INSTRUMENTS; i < mod.num_instruments; i++)
            free_instrument(mod.instruments[i]);
    }
    mod.num_instruments = clamp_count(mod.num_instruments, MAX_INSTRUMENTS);
    if (mod.num_samples > MAX_SAMPLES && mod.samples) {
        for (int i = MAX_SAMPLES; i < mod.num_samples; i++) free_sample(mod.samples[i]);
    }
    mod.num_samples = clamp_count(mod.num_samples, MAX_SAMPLES);
    if (mod.num_tracks < 0) mod.num_tracks = 0;
}

// An envelope whose points or markers lie outside its point list is unusable:
// the player would read past the points. Negative markers count as outside.
void check_envelope(envelope &env) {
    int n = env.num_points;
    auto outside = [n](int index) { return index < 0 || index >= n; };
    if (n <= 0 || n > MAX_ENVELOPE_POINTS) env.flags &= ~ENV_ON;
    if (outside(env.loop_start) || outside(env.loop_end)) env.flags &= ~ENV_LOOP;
    if (outside(env.sustain_start)) env.flags &= ~ENV_ON;
    if ((env.flags & ENV_SUSTAIN_LOOP) && outside(env.sustain_end)) env.flags &= ~ENV_SUSTAIN_LOOP;
    // The count callers walk stays within the point array.
    if (n < 0) env.num_points = 0;
    if (n > MAX_ENVELOPE_POINTS) env.num_points = MAX_ENVELOPE_POINTS;
}

int pattern_rows_of(const module_record &mod, int order) {
    int p = mod.orders[order];
    if (p >= mod.num_patterns || !mod.patterns[p]) return 1;
    int rows = mod.patterns[p]->rows;
    return rows > 0 ? rows : 1;
}

} // namespace

void module_init(loaded_module &m, const load_settings &settings) {
    const int default_pan =
        settings.default_pan >= 0 && settings.default_pan <= 100 ? settings.default_pan : 100;
    std::memset(static_cast<void *>(&m), 0, sizeof m);
    m.default_pan = default_pan;
    m.sample_control = settings.sample_control;
    m.instrument_path = settings.instrument_path;

    m.c4_rate = 8287;
    m.volume_base = 64;
    m.global_volume_base = 64;
    m.global_volume_scale = 64;
    m.mod.num_channels = 4;
    m.mod.initial_speed = 6;
    m.mod.initial_bpm = 125;
    m.synth_kind = SYNTH_NONE;
    m.reference_rate = 250.0;
    m.time_factor = 10.0;
    for (int c = 0; c < MAX_CHANNELS; c++) {
        // Amiga order: left, right, right, left, ...
        int s = ((c + 1) / 2) % 2;
        m.mod.channels[c].pan = 128 + ((s * 255 - 128) * default_pan) / 100;
        m.mod.channels[c].volume = 64;
        m.mod.channels[c].flags = 0;
    }
}

int module_normalise(loaded_module &m, int initial_flags) {
    module_record &mod = m.mod;
    mod.global_volume = m.global_volume_scale;

    mod.length = clamp_count(mod.length, MAX_ORDERS);
    clamp_owned_counts(mod);
    mod.num_channels = clamp_count(mod.num_channels, MAX_CHANNELS);
    if (mod.restart >= mod.length || mod.restart < 0) mod.restart = 0;
    if (mod.initial_speed < 1 || mod.initial_speed > 255) mod.initial_speed = 6;
    if (mod.initial_bpm < 20) mod.initial_bpm = 20;
    if (mod.initial_bpm > 255) mod.initial_bpm = 255;

    if (mod.instruments) {
        for (int i = 0; i < mod.num_instruments; i++) {
            instrument &ins = mod.instruments[i];
            if (!(m.quirks & QF_INSTRUMENT_VOLUME)) {
                ins.volume = m.volume_base;
                for (int s = 0; s < ins.num_subs && ins.subs; s++)
                    ins.subs[s].global_volume = m.volume_base;
            }
            check_envelope(ins.volume_envelope);
            check_envelope(ins.pan_envelope);
            check_envelope(ins.pitch_envelope);
        }
    }

    int flags = initial_flags;
    for (const known_module *k = known_modules; k->flags != 0; k++) {
        if (std::memcmp(k->md5, m.md5, sizeof m.md5) == 0) flags |= k->flags;
    }
    return flags;
}

int module_check_orders(loaded_module &m) {
    module_record &mod = m.mod;
    if (!mod.patterns || !mod.tracks) return -ERR_LOAD;

    bool playable = false;
    for (int o = 0; o < mod.length; o++) {
        if (mod.orders[o] < mod.num_patterns) playable = true;
    }
    if (!playable) {
        mod.length = 0;
        return 0;
    }

    // One slot per possible order, so release never depends on `length`
    // (the player may shorten it later).
    m.scan_counts = static_cast<uint8_t **>(std::calloc(MAX_ORDERS, sizeof(uint8_t *)));
    if (!m.scan_counts) return -ERR_SYSTEM;
    for (int o = 0; o < mod.length; o++) {
        int p = mod.orders[o];
        if (p < mod.num_patterns && !mod.patterns[p]) {
            size_t bytes = sizeof(pattern) + sizeof(int) * static_cast<size_t>(mod.num_channels);
            mod.patterns[p] = static_cast<pattern *>(std::calloc(1, bytes));
            if (!mod.patterns[p]) return -ERR_SYSTEM;
        }
        m.scan_counts[o] = static_cast<uint8_t *>(std::calloc(pattern_rows_of(mod, o), 1));
        if (!m.scan_counts[o]) return -ERR_SYSTEM;
    }
    return 0;
}

void module_free(loaded_module &m) {
    module_record &mod = m.mod;

    // The MED record owns its sequence tables; other records are one block.
    module_extras_free(m.extras);
    m.extras = nullptr;

    if (mod.tracks) {
        for (int i = 0; i < mod.num_tracks; i++) std::free(mod.tracks[i]);
        std::free(mod.tracks);
    }
    mod.tracks = nullptr;
    mod.num_tracks = 0;

    if (mod.patterns) {
        for (int i = 0; i < mod.num_patterns; i++) std::free(mod.patterns[i]);
        std::free(mod.patterns);
    }
    mod.patterns = nullptr;
    mod.num_patterns = 0;

    if (mod.instruments) {
        for (int i = 0; i < mod.num_instruments; i++) free_instrument(mod.instruments[i]);
        std::free(mod.instruments);
    }
    mod.instruments = nullptr;
    mod.num_instruments = 0;

    if (mod.samples) {
        for (int i = 0; i < mod.num_samples; i++) free_sample(mod.samples[i]);
        std::free(mod.samples);
    }
    mod.samples = nullptr;
    mod.num_samples = 0;

    if (m.scan_counts) {
        for (int o = 0; o < MAX_ORDERS; o++) std::free(m.scan_counts[o]);
        std::free(m.scan_counts);
    }
    m.scan_counts = nullptr;

    std::free(m.comment);
    std::free(m.dir_name);
    std::free(m.base_name);
    m.comment = nullptr;
    m.dir_name = nullptr;
    m.base_name = nullptr;
    m.file_name = nullptr;

    mod.length = 0;
    mod.num_channels = 0;
    m.num_sequences = 0;
}
