// SPDX-License-Identifier: MIT
// Real Tracker (DOS): a FastTracker II relative whose file is a sequence of
// objects, each behind a common 42-byte header ("RTMM" module, "RTND"
// pattern, "RTIN" instrument, "RTSM" sample). Patterns are found through the
// sizes in their headers; each instrument is followed by its samples, which
// are delta-coded. Effects use the FastTracker II numbers unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"

namespace {

constexpr int RTM_OBJECT = 42;
constexpr int RTM_NAME = 32;
constexpr int RTM_TRACKER = 20;
constexpr int RTM_MAX_CHANNELS = 32;
constexpr int RTM_MAX_ORDERS = 255;
constexpr int RTM_MAX_PATTERNS = 255;
constexpr int RTM_KEYS = 120;
constexpr int RTM_ENV_POINTS = 12;
constexpr int RTM_MAX_SUBS = 16;
constexpr int RTM_KEY_OFF = 254;

struct rtm_object {
    char name[RTM_NAME + 1];
    int version;
    int size; // of the body
};

bool validate(byte_view v) {
    return v.tag(0, "RTMM") && v.at(4) == 0x20;
}

int rtm_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 5 + RTM_NAME);
    if (!validate(b.view())) return -1;
    if (title) {
        char raw[RTM_NAME];
        b.view().copy(5, raw, RTM_NAME);
        copy_clean_name(title, raw, RTM_NAME);
    }
    return 0;
}

bool read_object(cursor &c, const char *id, rtm_object &o) {
    uint8_t raw[RTM_OBJECT];
    c.read(raw, sizeof raw);
    const byte_view v{raw, RTM_OBJECT};
    if (!c.ok() || !v.tag(0, id) || v.at(4) != 0x20) return false;
    v.copy(5, o.name, RTM_NAME);
    o.name[RTM_NAME] = 0;
    o.version = static_cast<int>(v.le16(38));
    o.size = static_cast<int>(v.le16(40));
    return true;
}

// Note bytes count from 0 at C-0 with an offset of 13; a value outside the
// key range is no note (bytes 116..118 would otherwise read as the key-off,
// cut and fade codes).
uint8_t note_of(int n) {
    if (n == RTM_KEY_OFF) return NOTE_KEY_OFF;
    int note = (n + 13) & 0xFF;
    return note >= 1 && note <= MAX_KEYS ? static_cast<uint8_t>(note) : 0;
}

// One pattern's events from its stored data: each row is a list of flag
// bytes ended by a 0 byte. Reads past the data come back as zeros, which end
// the rows.
int read_events(module_record &mod, int pat, int rows, int channels, cursor c) {
    for (int r = 0; r < rows; r++) {
        int k = 0;
        for (int f = c.u8(); f != 0; f = c.u8()) {
            if (k >= channels) return -1;
            if (f & 0x01) {
                k = c.u8();
                if (k >= channels) return -1;
            }
            note_event scratch{};
            note_event *e = cell(mod, pat, r, k);
            if (!e) e = &scratch;
            if (f & 0x02) e->note = note_of(c.u8());
            if (f & 0x04) e->instrument = c.u8();
            if (f & 0x08) e->fx_type = c.u8();
            if (f & 0x10) e->fx_param = c.u8();
            if (f & 0x20) e->fx2_type = c.u8();
            if (f & 0x40) e->fx2_param = c.u8();
            k++;
        }
    }
    return 0;
}

// Pattern `pat` from the object at `at`; `at` moves to the next object,
// which lies past this one's header, body and data.
int read_pattern(module_record &mod, cursor &c, int pat, int64_t &at) {
    rtm_object o;
    if (!c.seek(at) || !read_object(c, "RTND", o)) return -1;
    c.skip(2); // flags
    int channels = c.u8();
    int rows = static_cast<int>(c.le16());
    uint32_t data_size = c.le32();
    if (!c.ok() || channels > mod.num_channels || rows > MAX_ROWS) return -1;
    at += RTM_OBJECT + o.size + int64_t{data_size};
    if (alloc_pattern_with_tracks(mod, pat, rows) < 0) return -1;
    return read_events(mod, pat, rows, channels, c.sub(data_size));
}

int16_t narrow(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

int read_envelope(cursor &c, envelope &env, int offset) {
    int points = c.u8();
    if (points >= RTM_ENV_POINTS) return -1;
    env.num_points = points;
    for (int i = 0; i < RTM_ENV_POINTS; i++) {
        int32_t x = static_cast<int32_t>(c.le32());
        int32_t y = static_cast<int32_t>(c.le32());
        if (i >= points) continue;
        env.points[i].x = narrow(x);
        env.points[i].y = narrow(y / 2 + offset);
    }
    env.sustain_start = c.u8();
    env.loop_start = c.u8();
    env.loop_end = c.u8();
    env.flags = static_cast<int>(c.le16()) & (ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    return c.ok() ? 0 : -1;
}

struct vibrato {
    int wave, sweep, depth, rate;
};

struct rtm_load_state {
    loaded_module *m;
    int version;
    int samples = 0; // read so far over all instruments
};

// A module holds at most MAX_SAMPLES samples: one more fails the load
// (its sub-instrument would name an index outside the sample array).
int read_sample(rtm_load_state &st, cursor &c, sub_instrument &sub, const vibrato &vib) {
    module_record &mod = st.m->mod;
    rtm_object o;
    if (!read_object(c, "RTSM", o) || st.samples >= MAX_SAMPLES) return -1;
    const int n = st.samples++;
    int flags = static_cast<int>(c.le16());
    int base_volume = c.u8();
    int default_volume = c.u8();
    uint32_t length = c.le32();
    uint32_t loop_mode = c.le32();
    uint32_t loop_start = c.le32();
    uint32_t loop_end = c.le32();
    int rate = static_cast<int>(std::min<uint32_t>(c.le32(), 0x7FFFFFFF));
    int base_note = c.u8();
    int pan = c.s8();
    if (!c.ok()) return -1;
    sample &s = mod.samples[n];
    copy_clean_name(s.name, o.name, 31);
    note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
    sub.transpose += 48 - base_note;
    sub.volume = std::clamp(default_volume * base_volume / 64, 0, 64);
    sub.pan = std::clamp(pan * 2 + 128, 0, 255);
    sub.sample = n;
    sub.vibrato_wave = vib.wave;
    sub.vibrato_sweep = vib.sweep;
    sub.vibrato_depth = vib.depth;
    sub.vibrato_rate = vib.rate;
    const int shift = flags & 2 ? 1 : 0;
    auto frames = [shift](uint32_t v) {
        return static_cast<int>(std::min<uint32_t>(v, 0x7FFFFFFF) >> shift);
    };
    s.length = frames(length);
    s.loop_start = frames(loop_start);
    s.loop_end = frames(loop_end);
    if (shift) s.flags |= SAMPLE_16BIT;
    if (loop_mode & 3) s.flags |= SAMPLE_LOOP;
    if ((loop_mode & 0xFF) == 2) s.flags |= SAMPLE_BIDI_LOOP;
    cursor data = c.sub(length);
    return load_sample_in(*st.m, data, LOAD_DELTA, s);
}

int read_instrument(rtm_load_state &st, cursor &c, int i) {
    module_record &mod = st.m->mod;
    rtm_object o;
    if (!read_object(c, "RTIN", o)) return -1;
    instrument &ins = mod.instruments[i];
    copy_clean_name(ins.name, o.name, 31);
    if (o.size == 0) return 0; // no body, no samples
    int stored = c.u8();
    c.skip(2); // flags
    uint8_t keys[RTM_KEYS];
    c.read(keys, sizeof keys);
    if (read_envelope(c, ins.volume_envelope, 0) < 0) return -1;
    if (read_envelope(c, ins.pan_envelope, 32) < 0) return -1;
    vibrato vib{};
    vib.wave = c.u8();
    vib.sweep = c.u8();
    vib.depth = c.u8() * 4;
    vib.rate = c.u8();
    ins.fadeout = static_cast<int>(c.le16());
    if (st.version >= 0x110) c.skip(4);
    if (st.version >= 0x112) c.skip(4);
    if (!c.ok()) return -1;
    for (int k = 0; k < RTM_KEYS; k++) ins.key_map[k].sub = keys[k];
    const int subs = std::min(stored, RTM_MAX_SUBS);
    if (alloc_subs(mod, i, subs) < 0) return -1;
    for (int j = 0; j < subs; j++)
        if (read_sample(st, c, ins.subs[j], vib) < 0) return -1;
    return 0;
}

// A sample whose data is missing keeps no length or loop.
void forget_empty_samples(module_record &mod) {
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        if (!s.data) s.length = s.loop_start = s.loop_end = s.flags = 0;
    }
}

// The sample array has room for every sample the model allows; it is cut
// to the samples read at the end.
int read_instruments(rtm_load_state &st, cursor &c) {
    module_record &mod = st.m->mod;
    mod.num_samples = MAX_SAMPLES;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < mod.num_instruments; i++)
        if (read_instrument(st, c, i) < 0) return -1;
    mod.num_samples = st.samples;
    forget_empty_samples(mod);
    if (st.samples == 0) {
        std::free(mod.samples);
        mod.samples = nullptr;
    } else if (void *cut = std::realloc(mod.samples, st.samples * sizeof(sample))) {
        mod.samples = static_cast<sample *>(cut);
    }
    return 0;
}

int read_header(loaded_module &m, cursor &c, int &version, int64_t &patterns_at) {
    module_record &mod = m.mod;
    const int64_t at = c.pos;
    rtm_object o;
    if (!read_object(c, "RTMM", o)) return -1;
    version = o.version;
    char tracker[RTM_TRACKER + 1];
    c.text(tracker, RTM_TRACKER);
    c.skip(32); // composer
    int flags = static_cast<int>(c.le16());
    int channels = c.u8();
    int instruments = c.u8();
    int orders = static_cast<int>(c.le16());
    int patterns = static_cast<int>(c.le16());
    int speed = c.u8();
    int bpm = c.u8();
    uint8_t pans[RTM_MAX_CHANNELS];
    c.read(pans, sizeof pans);
    uint32_t extra = c.le32();
    if (version >= 0x112) c.skip(32);
    if (!c.ok() || channels < 1 || channels > RTM_MAX_CHANNELS || orders > RTM_MAX_ORDERS ||
        patterns > RTM_MAX_PATTERNS)
        return -1;
    for (int i = 0; i < orders; i++) {
        int p = static_cast<int>(c.le16());
        if (p >= patterns) return -1;
        mod.orders[i] = static_cast<uint8_t>(p);
    }
    if (!c.ok()) return -1;
    copy_clean_name(mod.name, o.name, RTM_TRACKER);
    set_module_type(mod, "%s RTM %x.%02x", tracker, version >> 8, version & 0xFF);
    mod.length = orders;
    mod.num_channels = channels;
    mod.num_patterns = patterns;
    mod.num_tracks = patterns * channels;
    mod.num_instruments = instruments;
    mod.initial_speed = speed;
    mod.initial_bpm = bpm;
    if (flags & 1) m.quirks |= QF_LINEAR_PERIODS;
    for (int ch = 0; ch < channels; ch++) mod.channels[ch].pan = pans[ch];
    patterns_at = at + RTM_OBJECT + o.size + int64_t{extra};
    return 0;
}

int rtm_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    rtm_load_state st;
    st.m = &m;
    int64_t at = 0;
    if (!c.ok() || read_header(m, c, st.version, at) < 0) return -1;
    // A sample stores the rate it plays at on its base note, which the loader
    // puts on middle C (note 60): that rate is relative to 8363 Hz.
    m.c4_rate = 8363;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        if (read_pattern(mod, c, p, at) < 0) return -1;
    if (!c.seek(at) || read_instruments(st, c) < 0) return -1;
    m.quirks |= QF_FINE_SLIDE_PARAMS | QF_DELAY_RETRIGGERS;
    m.read_event_style = READ_EVENT_FT2;
    return 0;
}

} // namespace

extern const loader_entry rtm_loader = {"Real Tracker", rtm_test, rtm_load};
