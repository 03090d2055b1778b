// SPDX-License-Identifier: MIT
// FastTracker II Extended Module (XM). A fixed header, packed patterns, then
// instruments of up to 16 samples each with their delta-coded sample data.
// Versions 0x0103 and older store the instruments before the patterns, keep
// every sample's data after the last pattern, and 0x0102 and older store a
// pattern's row count as one byte holding rows - 1. Many trackers write XM;
// the tracker-name field says which, and only some get the FT2 rules.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "loaders/registry.h"
#include "loaders/s3m_common.h"
#include "loading/byte_view.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr char XM_MAGIC[] = "Extended Module: ";
constexpr int XM_KEY_OFF = 97;
constexpr int XM_MAX_SAMPLES_PER_INSTRUMENT = 16;
constexpr uint32_t XM_MAX_SAMPLE_LENGTH = 1u << 28;
constexpr int EMPTY_PATTERN_ROWS = 64;

struct xm_header {
    char name[21];
    char tracker[21];
    int version;
    uint32_t header_size; // counted from offset 60
    int length, restart, channels, patterns, instruments, flags, speed, tempo;
    uint8_t orders[256];
};

struct xm_sample_header {
    uint32_t length, loop_start, loop_length;
    int volume, finetune, type, pan, relative_note, reserved;
    char name[23];
};

void read_text(data_handle *h, char *dst, int length) {
    std::memset(dst, 0, length + 1);
    handle_read(dst, 1, length, h);
}

// The fixed header up to the order table, and the largest order table.
constexpr long XM_FIXED_HEADER = 80;
constexpr long XM_HEADER_VIEW = XM_FIXED_HEADER + 256;

// Decodes and validates the fixed header and the order table from the first
// bytes of the module; the test and the load both use it, so what the test
// accepts is what the load can build.
bool validate(const byte_view &v, xm_header &hdr) {
    if (v.needs(XM_FIXED_HEADER) || !v.tag(0, XM_MAGIC)) return false;
    v.copy(17, hdr.name, 20);
    hdr.name[20] = 0;
    v.copy(38, hdr.tracker, 20);
    hdr.tracker[20] = 0;
    hdr.version = static_cast<int>(v.le16(58));
    hdr.header_size = v.le32(60);
    hdr.length = static_cast<int>(v.le16(64));
    hdr.restart = static_cast<int>(v.le16(66));
    hdr.channels = static_cast<int>(v.le16(68));
    hdr.patterns = static_cast<int>(v.le16(70));
    hdr.instruments = static_cast<int>(v.le16(72));
    hdr.flags = static_cast<int>(v.le16(74));
    hdr.speed = static_cast<int>(v.le16(76));
    hdr.tempo = static_cast<int>(v.le16(78));
    if (hdr.length > MAX_ORDERS || hdr.patterns > MAX_PATTERNS) return false;
    if (hdr.instruments > MAX_INSTRUMENTS || hdr.restart > 255 || hdr.channels > MAX_CHANNELS)
        return false;
    bool med2xm = std::strncmp(hdr.tracker, "MED2XM", 6) == 0;
    if (!med2xm && (hdr.speed >= 32 || hdr.tempo < 32 || hdr.tempo > 255)) return false;
    uint32_t order_bytes = hdr.header_size - 20; // a size below 20 wraps and fails
    if (order_bytes > 256 || v.needs(XM_FIXED_HEADER + order_bytes)) return false;
    std::memset(hdr.orders, 0, sizeof hdr.orders);
    v.copy(XM_FIXED_HEADER, hdr.orders, order_bytes);
    return true;
}

bool read_header(data_handle *h, int start, xm_header &hdr) {
    return validate(read_view(h, start, XM_HEADER_VIEW).view(), hdr);
}

int xm_test(data_handle *h, char *title, int start) {
    xm_header hdr;
    if (!read_header(h, start, hdr)) return -1;
    if (title) copy_clean_name(title, hdr.name, 20);
    return 0;
}

// The tracker that saved the file decides the type text and whether the FT2
// compatibility rules apply; a few converters need their tempo repaired.
void identify_tracker(loaded_module &m, const xm_header &hdr) {
    // The name was kept in a 20-byte buffer with its terminator, so at most
    // 19 characters of it survive.
    char name[20] = {};
    std::memcpy(name, hdr.tracker, sizeof name - 1);
    for (int i = static_cast<int>(std::strlen(name)) - 1; i >= 0 && name[i] == ' '; i--)
        name[i] = 0;
    if (!std::strncmp(name, "FastTracker v2.00", 17) || !std::strncmp(name, "OpenMPT ", 8))
        m.quirks |= QF_FT2_RULES;
    if (hdr.header_size == 275) {
        std::snprintf(name, sizeof name, "unknown tracker");
        m.quirks &= ~QF_FT2_RULES;
    } else if (name[0] == 0) {
        std::snprintf(name, sizeof name, "Digitrakker");
        m.quirks &= ~QF_FT2_RULES;
    }
    if (!std::strncmp(name, "MED2XM by T.Kallevo", 19)) {
        if (m.mod.initial_bpm <= 10) m.mod.initial_bpm = (6625 - 250 * m.mod.initial_bpm) / 33;
        m.quirks &= ~QF_FT2_RULES;
    }
    if (!std::strncmp(name, "FastTracker v 2.00", 18)) {
        std::snprintf(name, sizeof name, "old ModPlug Tracker");
        m.quirks &= ~QF_FT2_RULES;
    }
    set_module_type(m.mod, "%s XM %d.%02d", name, hdr.version >> 8, hdr.version & 0xFF);
}

// Effect types the player has no meaning for in XM files become arpeggio
// (with their parameter, as FT2 shows them).
bool xm_effect_known(int type) {
    if (type >= 18 && type <= 32)
        return type == EFFECT_KEY_OFF || type == EFFECT_SET_ENVELOPE_POSITION ||
               type == EFFECT_PAN_SLIDE || type == EFFECT_MULTI_RETRIGGER || type == EFFECT_TREMOR;
    return type <= 34;
}

// Volume column 0x60..0xFF by high nibble: the second-slot effect and its
// parameter made of the low nibble.
constexpr effect_range volume_column[] = {
    {0x60, 0x6F, {EFFECT_SECOND_VOLUME_SLIDE, 0, 1}},  // 6x: slide down
    {0x70, 0x7F, {EFFECT_SECOND_VOLUME_SLIDE, 0, 16}}, // 7x: slide up
    {0x80, 0x8F, {EFFECT_EXTENDED, 0xB0, 1}},          // 8x: fine slide down
    {0x90, 0x9F, {EFFECT_EXTENDED, 0xA0, 1}},          // 9x: fine slide up
    {0xA0, 0xAF, {EFFECT_VIBRATO, 0, 16}},             // Ax: vibrato speed
    {0xB0, 0xBF, {EFFECT_VIBRATO, 0, 1}},              // Bx: vibrato depth
    {0xC0, 0xCF, {EFFECT_SET_PAN, 0, 16}},             // Cx: pan
    {0xD0, 0xDF, {EFFECT_PAN_SLIDE_NO_MEMORY, 0, 16}}, // Dx: pan slide left
    {0xE0, 0xEF, {EFFECT_PAN_SLIDE_NO_MEMORY, 0, 1}},  // Ex: pan slide right
    {0xF0, 0xFF, {EFFECT_TONE_PORTAMENTO, 0, 16}},     // Fx: tone portamento
};

void translate_volume_column(note_event &e, int v) {
    if (v >= 0x10 && v <= 0x50) e.volume = static_cast<uint8_t>(v - 15);
    // 0x01..0x0F and 0x51..0x5F mean nothing
    const effect_range *range = find_range(volume_column, v);
    if (!range) return;
    int x = v & 0x0F;
    e.fx2_type = range->rule.effect;
    e.fx2_param = static_cast<uint8_t>(range_param(*range, v));
    if ((v >> 4) != 0xF) return;
    // A tone portamento in both columns is one portamento, at the column's
    // (coarser) speed; a sample offset cannot apply to a sliding note.
    bool merged = false;
    if (e.fx_type == EFFECT_TONE_PORTAMENTO) {
        e.fx_type = e.fx_param = 0;
        merged = true;
    } else if (e.fx_type == EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE) {
        e.fx_type = EFFECT_VOLUME_SLIDE; // the slide keeps its own parameter
        merged = true;
    }
    if (merged) e.fx2_param = static_cast<uint8_t>(x < 8 ? x * 32 : 255);
    if (e.fx_type == EFFECT_SAMPLE_OFFSET) e.fx_type = e.fx_param = 0;
}

// One stored cell (note, instrument, volume column, effect, parameter) into
// an event.
note_event translate_cell(const uint8_t raw[5]) {
    note_event e{};
    int note = raw[0], type = raw[3], param = raw[4];
    e.instrument = raw[1];
    if (!xm_effect_known(type)) type = 0;
    if (type == EFFECT_EXTENDED && (param == 0x43 || param == 0x73)) param--;
    e.fx_type = static_cast<uint8_t>(type);
    e.fx_param = static_cast<uint8_t>(param);
    if (note == XM_KEY_OFF) {
        bool delayed = type == EFFECT_EXTENDED && (param >> 4) == 0xD;
        e.note = (!delayed && e.instrument) ? NOTE_FADE : NOTE_KEY_OFF;
    } else if (note > 0 && note < XM_KEY_OFF) {
        e.note = static_cast<uint8_t>(note + 12);
    } // notes above key off are no note
    translate_volume_column(e, raw[2]);
    return e;
}

// Decodes rows x channels packed cells; fails when a cell runs past the data.
bool decode_pattern(loaded_module &m, int pat, int rows, const std::vector<uint8_t> &data) {
    const pattern *p = m.mod.patterns[pat];
    size_t pos = 0;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < m.mod.num_channels; c++) {
            uint8_t raw[5] = {};
            if (pos >= data.size()) return false;
            int first = data[pos];
            int mask = first & 0x80 ? first : 0x1F;
            if (first & 0x80) pos++;
            for (int k = 0; k < 5; k++) {
                if (!(mask & (1 << k))) continue;
                if (pos >= data.size()) return false;
                raw[k] = data[pos++];
            }
            m.mod.tracks[p->track_index[c]]->events[r] = translate_cell(raw);
        }
    }
    return true;
}

int read_pattern(loaded_module &m, data_handle *h, int pat, int version) {
    long header_length = handle_read32l(h);
    handle_read8(h); // packing type
    int rows, header_bytes;
    if (version <= 0x0102) {
        rows = handle_read8(h) + 1;
        header_bytes = 8;
    } else {
        rows = handle_read16l(h);
        if (rows == 0) rows = MAX_ROWS;
        header_bytes = 9;
    }
    int packed_size = handle_read16l(h);
    if (handle_error(h) || rows > MAX_ROWS) return -1;
    if (handle_seek(h, header_length - header_bytes, SEEK_CUR) < 0) return -1;
    if (alloc_pattern_with_tracks(m.mod, pat, rows) < 0) return -1;
    if (packed_size == 0) return 0;
    std::vector<uint8_t> data(packed_size);
    data.resize(handle_read(data.data(), 1, packed_size, h));
    return decode_pattern(m, pat, rows, data) ? 0 : -1;
}

// Stored patterns, then one empty 64-row pattern for orders that name the
// first missing pattern (skipped when it could never be named).
int read_patterns(loaded_module &m, data_handle *h, const xm_header &hdr) {
    for (int p = 0; p < hdr.patterns; p++)
        if (read_pattern(m, h, p, hdr.version) < 0) return -1;
    if (hdr.patterns == m.mod.num_patterns) return 0;
    int empty = m.mod.num_tracks - 1;
    if (alloc_pattern(m.mod, hdr.patterns) < 0) return -1;
    if (alloc_track(m.mod, empty, EMPTY_PATTERN_ROWS) < 0) return -1;
    pattern *p = m.mod.patterns[hdr.patterns];
    p->rows = EMPTY_PATTERN_ROWS;
    for (int c = 0; c < m.mod.num_channels; c++) p->track_index[c] = empty;
    return 0;
}

void read_envelope_points(data_handle *h, envelope_point points[12]) {
    for (int i = 0; i < 12; i++) {
        points[i].x = static_cast<int16_t>(handle_read16l(h));
        points[i].y = static_cast<int16_t>(handle_read16l(h));
    }
}

void set_envelope(envelope &env, const envelope_point points[12], int count, int sustain,
                  int loop_start, int loop_end, int type) {
    env.flags = type & (ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    env.sustain_start = sustain;
    env.loop_start = loop_start;
    env.loop_end = loop_end;
    if (count >= 1 && count <= 12) {
        env.num_points = count;
        std::memcpy(env.points, points, count * sizeof(envelope_point));
    } else {
        env.num_points = 0; // only twelve points are stored
        env.flags &= ~ENV_ON;
    }
}

// Key map, envelopes, fade-out and auto-vibrato of an instrument with
// samples; the vibrato goes into each sub-instrument later.
void read_extended_header(data_handle *h, instrument &ins, int num_samples, int vibrato[4]) {
    uint8_t key_samples[96];
    handle_read(key_samples, 1, 96, h);
    for (int k = 0; k < 96; k++)
        ins.key_map[12 + k].sub = key_samples[k] < num_samples ? key_samples[k] : 255;
    envelope_point volume_points[12], pan_points[12];
    read_envelope_points(h, volume_points);
    read_envelope_points(h, pan_points);
    uint8_t b[14];
    handle_read(b, 1, 14, h);
    set_envelope(ins.volume_envelope, volume_points, b[0], b[2], b[3], b[4], b[8]);
    set_envelope(ins.pan_envelope, pan_points, b[1], b[5], b[6], b[7], b[9]);
    for (int i = 0; i < 4; i++) vibrato[i] = b[10 + i];
    ins.fadeout = static_cast<int>(handle_read16l(h)) * 2;
}

void read_sample_header(data_handle *h, xm_sample_header &sh) {
    sh.length = handle_read32l(h);
    sh.loop_start = handle_read32l(h);
    sh.loop_length = handle_read32l(h);
    sh.volume = handle_read8(h);
    sh.finetune = handle_read8s(h);
    sh.type = handle_read8(h);
    sh.pan = handle_read8(h);
    sh.relative_note = handle_read8s(h);
    sh.reserved = handle_read8(h);
    read_text(h, sh.name, 22);
}

// Loop points come from unsigned 32-bit fields: they are added in 64 bits and
// capped above any valid length, so the sample loader's checks see the truth.
void set_sample(sample &s, const xm_sample_header &sh) {
    constexpr int64_t cap = int64_t{1} << 30;
    int64_t loop_start = sh.loop_start < cap ? sh.loop_start : cap;
    int64_t loop_end = int64_t{sh.loop_start} + sh.loop_length;
    copy_clean_name(s.name, sh.name, 22);
    s.length = static_cast<int>(sh.length);
    s.loop_start = static_cast<int>(loop_start);
    s.loop_end = static_cast<int>(loop_end < cap ? loop_end : cap);
    s.flags = 0;
    if (sh.type & 0x10) {
        s.length >>= 1;
        s.loop_start >>= 1;
        s.loop_end >>= 1;
        s.flags |= SAMPLE_16BIT;
    }
    if (sh.type & 0x01) s.flags |= SAMPLE_LOOP;
    if (sh.type & 0x02) s.flags |= SAMPLE_LOOP | SAMPLE_BIDI_LOOP;
}

struct sample_reader {
    int count = 0;              // samples read so far, across instruments
    std::vector<uint8_t> adpcm; // per sample: 4-bit ADPCM data
};

int load_sample_data(loaded_module &m, data_handle *h, const sample_reader &sr, int first,
                     int count) {
    for (int i = first; i < first + count; i++) {
        int flags = sr.adpcm[i] ? LOAD_ADPCM4 : LOAD_DELTA;
        if (load_sample(&m, h, flags, m.mod.samples[i], nullptr) < 0) return -1;
    }
    return 0;
}

// Returns 1 when the file ended before this instrument (not an error). The
// header size counts from the header's first byte; empty instruments often
// have 29-byte headers that end before the sample header size.
int read_instrument(loaded_module &m, data_handle *h, int ins, sample_reader &sr, bool with_data) {
    long header_start = handle_tell(h);
    long header_size = handle_read32l(h);
    if (handle_eof(h)) return 1;
    char name[23];
    read_text(h, name, 22);
    handle_read8(h); // type
    int n = handle_read16l(h);
    if (n > XM_MAX_SAMPLES_PER_INSTRUMENT) return -1;
    set_instrument_name(m.mod, ins, name, 22);
    instrument &in = m.mod.instruments[ins];
    if (n == 0) {
        // A header reaching past the end leaves nothing after it to read.
        if (handle_seek(h, header_start + header_size, SEEK_SET) < 0) handle_seek(h, 0, SEEK_END);
        return 0;
    }
    uint32_t sample_header_size = handle_read32l(h);
    if (handle_error(h) || sample_header_size > 256) return -1;
    if (header_size < 33 || alloc_subs(m.mod, ins, n) < 0) return -1;
    in.num_subs = n;
    int vibrato[4] = {}; // type, sweep, depth, rate
    if (header_size >= 241) {
        read_extended_header(h, in, n, vibrato);
    }
    if (handle_seek(h, header_start + header_size, SEEK_SET) < 0) return -1;
    if (sr.count + n > MAX_SAMPLES) return -1; // more than the model holds
    int first = sr.count;
    for (int i = 0; i < n; i++) {
        xm_sample_header sh;
        read_sample_header(h, sh);
        if (sh.length > XM_MAX_SAMPLE_LENGTH) return -1;
        sub_instrument &sub = in.subs[i];
        sub.volume = sh.volume;
        sub.pan = sh.pan;
        sub.transpose = sh.relative_note;
        sub.finetune = sh.finetune;
        sub.vibrato_wave = vibrato[0];
        sub.vibrato_sweep = vibrato[1];
        sub.vibrato_depth = vibrato[2] * 4;
        sub.vibrato_rate = vibrato[3];
        sub.sample = sr.count;
        set_sample(m.mod.samples[sr.count], sh);
        sr.adpcm.push_back(sh.reserved == 0xAD);
        sr.count++;
    }
    return with_data ? load_sample_data(m, h, sr, first, n) : 0;
}

int read_instruments(loaded_module &m, data_handle *h, sample_reader &sr, bool with_data) {
    for (int i = 0; i < m.mod.num_instruments; i++) {
        int r = read_instrument(m, h, i, sr, with_data);
        if (r < 0) return -1;
        if (r > 0) break;
    }
    return 0;
}

int xm_load(loaded_module &m, data_handle *h, int start) {
    xm_header hdr;
    if (!read_header(h, start, hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, hdr.name, 20);
    mod.length = hdr.length;
    mod.restart = hdr.restart;
    mod.num_channels = hdr.channels;
    mod.num_instruments = hdr.instruments;
    // The extra empty pattern is left out when all 256 pattern numbers are
    // stored ones: no order could name it, and the model holds 256.
    mod.num_patterns = hdr.patterns < MAX_PATTERNS ? hdr.patterns + 1 : hdr.patterns;
    mod.num_tracks = hdr.channels * hdr.patterns + (mod.num_patterns - hdr.patterns);
    mod.initial_speed = hdr.speed;
    mod.initial_bpm = hdr.tempo;
    std::memcpy(mod.orders, hdr.orders, hdr.length);
    m.quirks |= (hdr.flags & 1) ? QF_LINEAR_PERIODS : QF_FT2_PERIODS;
    m.c4_rate = 8363; // FastTracker II plays C-4 at 8363 Hz in both frequency modes
    identify_tracker(m, hdr);

    // Room for every sample the model allows; the count is cut at the end.
    mod.num_samples = MAX_SAMPLES;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    if (handle_seek(h, start + 60 + static_cast<long>(hdr.header_size), SEEK_SET) < 0) return -1;
    sample_reader sr;
    if (hdr.version > 0x0103) {
        if (read_patterns(m, h, hdr) < 0) return -1;
        if (read_instruments(m, h, sr, true) < 0) return -1;
    } else {
        if (read_instruments(m, h, sr, false) < 0) return -1;
        if (read_patterns(m, h, hdr) < 0) return -1;
        for (int i = 0; i < sr.count; i++)
            if (load_sample(&m, h, LOAD_DELTA, mod.samples[i], nullptr) < 0) return -1;
    }
    mod.num_samples = sr.count;

    for (channel_setup &ch : mod.channels) ch.pan = 128;
    m.quirks |= QF_DELAY_RETRIGGERS | QF_FINE_SLIDE_PARAMS;
    m.read_event_style = READ_EVENT_FT2;
    return 0;
}

} // namespace

extern const loader_entry xm_loader = {"Fast Tracker II", xm_test, xm_load};
