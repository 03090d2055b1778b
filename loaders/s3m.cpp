// SPDX-License-Identifier: MIT
// Scream Tracker 3 (S3M) and the S3M files later trackers write; the tracker
// version word names the writer. Instruments and patterns are found through
// 16-byte "parapointers"; instruments are PCM samples or AdLib (OPL2) FM
// patches. Scream Tracker 3.01 saves padded some header fields with 0x87.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "loaders/registry.h"
#include "loaders/s3m_common.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/bytes.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr uint32_t S3M_MAGIC = tag4("SCRM");
constexpr uint32_t S3M_SAMPLE_TAG = tag4("SCRS");
constexpr uint32_t S3M_ADLIB_TAG = tag4("SCRI");
constexpr int S3M_FILE_TYPE = 16;
constexpr int S3M_ROWS = 64;
constexpr int S3M_SETTINGS = 32;
constexpr int S3M_MAX_COUNT = 255;
constexpr uint32_t S3M_MAX_SAMPLE_LENGTH = 1u << 28;
constexpr int OPL_REGISTERS = 11; // bytes of an FM patch (the twelfth is unused)

struct s3m_header {
    uint8_t title[28];
    int file_type;
    int orders, instruments, patterns;
    int flags, version, sample_format;
    uint32_t magic;
    int speed, tempo, master_volume, pan_marker;
    uint8_t settings[S3M_SETTINGS];
    bool filler; // Scream Tracker 3.01 padding: 0x87 bytes count as 0
};

// Copies a fixed-width text field so that it is a terminated string.
struct field_text {
    char text[29];
    field_text(const uint8_t *src, int length) {
        std::memset(text, 0, sizeof text);
        std::memcpy(text, src, length);
    }
};

// Scream Tracker 3.01 wrote 0x87 as filler into some fields: those bytes are 0.
uint32_t unfill(uint32_t v, bool filler) {
    if (!filler) return v;
    for (int shift = 0; shift < 32; shift += 8)
        if (((v >> shift) & 0xFF) == 0x87) v &= ~(0xFFu << shift);
    return v;
}

constexpr long S3M_HEADER = 96; // the orders and pointers follow

// Decodes and validates the fixed header from the first bytes of the module;
// the test and the load both use it, so what the test accepts is what the
// load can build.
bool validate(const byte_view &v, s3m_header &hdr) {
    if (v.needs(S3M_HEADER)) return false;
    v.copy(0, hdr.title, 28);
    hdr.file_type = v.at(29);
    hdr.orders = static_cast<int>(v.le16(32));
    hdr.instruments = static_cast<int>(v.le16(34));
    hdr.patterns = static_cast<int>(v.le16(36));
    hdr.flags = static_cast<int>(v.le16(38));
    hdr.version = static_cast<int>(v.le16(40));
    hdr.sample_format = static_cast<int>(v.le16(42));
    hdr.magic = v.be32(44);
    hdr.speed = v.at(49);
    hdr.tempo = v.at(50);
    hdr.master_volume = v.at(51);
    hdr.pan_marker = v.at(53);
    v.copy(64, hdr.settings, S3M_SETTINGS);
    if (hdr.magic != S3M_MAGIC || hdr.file_type != S3M_FILE_TYPE) return false;
    if (hdr.sample_format != 1 && hdr.sample_format != 2) return false;
    hdr.filler = hdr.version == 0x1301 && hdr.title[27] == 0x87;
    if (hdr.filler) {
        for (uint8_t &b : hdr.title)
            if (b == 0x87) b = 0;
        hdr.patterns = static_cast<int>(unfill(hdr.patterns, true));
        hdr.flags = static_cast<int>(unfill(hdr.flags, true));
    }
    return hdr.orders <= S3M_MAX_COUNT && hdr.instruments <= S3M_MAX_COUNT &&
           hdr.patterns <= S3M_MAX_COUNT;
}

int s3m_test(data_handle *h, char *title, int start) {
    view_buffer head = read_view(h, start, S3M_HEADER);
    s3m_header hdr;
    if (!validate(head.view(), hdr)) return -1;
    if (title) {
        char raw[28];
        head.view().copy(0, raw, sizeof raw); // as stored, filler bytes included
        copy_clean_name(title, raw, sizeof raw);
    }
    return 0;
}

// The top nibble of the version word names the tracker; the rest is its
// version as major nibble and minor byte.
void identify_tracker(loaded_module &m, int v) {
    char name[40];
    int major = (v >> 8) & 0x0F, minor = v & 0xFF;
    switch (v >> 12) {
    case 1:
        std::snprintf(name, sizeof name, "Scream Tracker %d.%02x", major, minor);
        m.quirks |= QF_ST3_RULES;
        break;
    case 2: std::snprintf(name, sizeof name, "Imago Orpheus %d.%02x", major, minor); break;
    case 3:
        if (v == 0x3216 || v == 0x3217)
            std::snprintf(name, sizeof name, "Impulse Tracker 2.14v%d", v == 0x3216 ? 3 : 5);
        else
            std::snprintf(name, sizeof name, "Impulse Tracker %d.%02x", major, minor);
        break;
    case 4:
        std::snprintf(name, sizeof name, "%s %d.%02x",
                      v == 0x4100 ? "BeRoTracker" : "Schism Tracker", major, minor);
        break;
    case 5:
        std::snprintf(name, sizeof name, "OpenMPT %d.%02x", major, minor);
        m.quirks |= QF_ST3_RULES;
        break;
    case 6: std::snprintf(name, sizeof name, "BeRoTracker %d.%02x", major, minor); break;
    default: std::snprintf(name, sizeof name, "unknown (%04x)", v); break;
    }
    set_module_type(m.mod, "%s S3M", name);
}

// Channel pans: left/right halves when stereo; then the pan table, if any.
void set_channel_pans(loaded_module &m, const s3m_header &hdr, const uint8_t *pan_table) {
    bool stereo = hdr.master_volume & 0x80;
    for (int c = 0; c < S3M_SETTINGS; c++) {
        if (hdr.settings[c] == 255) continue;
        m.mod.num_channels = c + 1;
        m.mod.channels[c].pan = stereo ? (hdr.settings[c] & 8 ? 192 : 48) : 128;
    }
    if (!pan_table) return;
    for (int c = 0; c < S3M_SETTINGS; c++) {
        int &pan = m.mod.channels[c].pan;
        if (pan_table[c] & 0x20)
            pan = (pan_table[c] & 0x0F) * 16;
        else
            pan = (hdr.master_volume & 0x7F) ? (c & 1 ? 208 : 48) : 128;
    }
}

// Note byte: octave in the high nibble, semitone in the low one.
uint8_t translate_note(int u) {
    if (u == 254) return NOTE_KEY_OFF;
    if (u == 255 || (u & 0x0F) >= 12) return 0;
    int note = 12 * (u >> 4) + (u & 0x0F) + 13;
    return note <= MAX_KEYS ? static_cast<uint8_t>(note) : 0;
}

// Decodes one packed entry at data[pos]; false when it runs past the data.
bool decode_entry(const std::vector<uint8_t> &data, size_t &pos, note_event &e, bool &bad) {
    int b = data[pos++];
    size_t need = (b & 0x20 ? 2 : 0) + (b & 0x40 ? 1 : 0) + (b & 0x80 ? 2 : 0);
    if (pos + need > data.size()) return false;
    if (b & 0x20) {
        e.note = translate_note(data[pos++]);
        e.instrument = data[pos++];
    }
    if (b & 0x40) {
        int v = data[pos++];
        e.volume = static_cast<uint8_t>((v < 64 ? v : 64) + 1);
    }
    if (b & 0x80) {
        int k = data[pos++], param = data[pos++];
        if (!s3m_translate_command(e, k, param)) bad = true;
    }
    return true;
}

// The packed length counts every byte of the pattern (its own two as well):
// decoding ends there, even when fewer than 64 rows were stored.
int read_pattern(loaded_module &m, data_handle *h, int start, int pat, int pointer) {
    if (alloc_pattern_with_tracks(m.mod, pat, S3M_ROWS) < 0) return -1;
    if (pointer == 0) return 0;
    const pattern *p = m.mod.patterns[pat];
    if (handle_seek(h, start + 16L * pointer, SEEK_SET) < 0) return -1;
    int packed_length = static_cast<int>(handle_read16l(h));
    if (handle_error(h)) return -1;
    std::vector<uint8_t> data(packed_length > 2 ? packed_length - 2 : 0);
    data.resize(handle_read(data.data(), 1, data.size(), h));
    size_t pos = 0;
    for (int r = 0; r < S3M_ROWS && pos < data.size();) {
        if (data[pos] == 0) {
            pos++;
            r++;
            continue;
        }
        int c = data[pos] & 0x1F;
        note_event e{};
        bool bad = false;
        if (!decode_entry(data, pos, e, bad)) break;
        if (bad) return -1;
        if (c < m.mod.num_channels) m.mod.tracks[p->track_index[c]]->events[r] = e;
    }
    return 0;
}

// Sample data sits at a 24-bit paragraph number. Files that left junk in the
// high byte are read from the 16-bit number when the full one is past the end.
long sample_data_offset(data_handle *h, int start, int high, int low) {
    long full = start + 16L * ((high << 16) | low);
    int size = handle_size(h);
    if (high != 0 && size >= 0 && full >= size) return start + 16L * low;
    return full;
}

int read_pcm_instrument(loaded_module &m, data_handle *h, int start, const s3m_header &hdr, int ins,
                        int type) {
    uint8_t b[79]; // the record after its type byte
    if (handle_read(b, 1, sizeof b, h) != sizeof b) return -1;
    uint32_t tag = be32(b + 75);
    bool filler = hdr.filler;
    uint32_t length = unfill(le32(b + 15), filler);
    if (length > S3M_MAX_SAMPLE_LENGTH || (type == 1 && tag != S3M_SAMPLE_TAG)) return -1;
    sample &s = m.mod.samples[ins];
    s.length = static_cast<int>(length);
    s.loop_start = static_cast<int>(unfill(le32(b + 19), filler) & 0x7FFFFFFF);
    s.loop_end = static_cast<int>(unfill(le32(b + 23), filler) & 0x7FFFFFFF);
    int flags = static_cast<int>(unfill(b[30], filler));
    s.flags = (flags & 1 ? SAMPLE_LOOP : 0) | (flags & 4 ? SAMPLE_16BIT : 0);
    instrument &in = m.mod.instruments[ins];
    in.num_subs = length ? 1 : 0;
    in.subs[0].volume = b[27];
    set_instrument_name(m.mod, ins, field_text(b + 47, 28).text, 28);
    note_and_finetune_of_rate(le32(b + 31) & 0xFFFF, &in.subs[0].transpose, &in.subs[0].finetune,
                              &in.subs[0].rate_bend);
    seek_sample_data(h, sample_data_offset(h, start, b[12], static_cast<int>(le16(b + 13))));
    return load_sample(&m, h, hdr.sample_format == 2 ? LOAD_UNSIGNED : 0, s, nullptr);
}

// An AdLib instrument keeps the first eleven of its twelve OPL register bytes
// as an FM patch: the twelfth is an unused pad byte.
int read_adlib_instrument(loaded_module &m, data_handle *h, int ins) {
    uint8_t b[79];
    if (handle_read(b, 1, sizeof b, h) != sizeof b) return -1;
    if (be32(b + 75) != S3M_ADLIB_TAG) return -1;
    instrument &in = m.mod.instruments[ins];
    in.num_subs = 1;
    in.subs[0].volume = b[27];
    set_instrument_name(m.mod, ins, field_text(b + 47, 28).text, 28);
    note_and_finetune_of_rate(le16(b + 31), &in.subs[0].transpose, &in.subs[0].finetune,
                              &in.subs[0].rate_bend);
    in.subs[0].transpose += 12;
    m.synth_kind = SYNTH_OPL2;
    const uint8_t *registers = b + 15;
    static_assert(OPL_REGISTERS == 11);
    return load_sample(&m, h, LOAD_SYNTH, m.mod.samples[ins], registers);
}

int read_instrument(loaded_module &m, data_handle *h, int start, const s3m_header &hdr, int ins,
                    int pointer) {
    sub_instrument *sub = add_sample_instrument(m.mod, ins, ins);
    if (!sub) return -1;
    sub->volume = 0;
    if (pointer == 0) return 0; // no record: an empty, silent slot
    if (handle_seek(h, start + 16L * pointer, SEEK_SET) < 0) return -1;
    int type = handle_read8(h);
    if (handle_error(h)) return -1;
    if (type <= 1) return read_pcm_instrument(m, h, start, hdr, ins, type);
    return read_adlib_instrument(m, h, ins);
}

std::vector<int> read_pointers(data_handle *h, int count) {
    std::vector<int> p(count);
    for (int &v : p) v = static_cast<int>(handle_read16l(h));
    return p;
}

int s3m_load(loaded_module &m, data_handle *h, int start) {
    s3m_header hdr;
    if (!validate(read_view(h, start, S3M_HEADER).view(), hdr)) return -1;
    if (handle_seek(h, start + S3M_HEADER, SEEK_SET) < 0) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, field_text(hdr.title, 28).text, 28);
    if (hdr.flags & 0x10) m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    if (hdr.flags & 0x40) m.quirks |= QF_VOLSLIDE_EVERY_TICK;
    mod.initial_speed = hdr.speed;
    mod.initial_bpm = hdr.tempo;
    mod.length = hdr.orders;
    if (handle_read(mod.orders, 1, hdr.orders, h) != static_cast<size_t>(hdr.orders)) return -1;

    int used = 0;
    for (int i = 0; i < hdr.orders; i++)
        if (mod.orders[i] < 254 && mod.orders[i] + 1 > used) used = mod.orders[i] + 1;
    mod.num_patterns = used < hdr.patterns ? used : hdr.patterns;
    if (mod.num_patterns == 0) return -1;
    mod.num_instruments = mod.num_samples = hdr.instruments;

    std::vector<int> instrument_pointers = read_pointers(h, hdr.instruments);
    std::vector<int> pattern_pointers = read_pointers(h, hdr.patterns);
    uint8_t pan_table[S3M_SETTINGS];
    bool has_pans = hdr.pan_marker == 0xFC;
    if (has_pans) handle_read(pan_table, 1, S3M_SETTINGS, h);
    if (handle_error(h)) return -1;
    set_channel_pans(m, hdr, has_pans ? pan_table : nullptr);
    mod.num_tracks = mod.num_patterns * mod.num_channels;

    m.c4_rate = 8363;
    if (hdr.version == 0x1300) m.quirks |= QF_VOLSLIDE_EVERY_TICK;
    identify_tracker(m, hdr.version);

    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        if (read_pattern(m, h, start, p, pattern_pointers[p]) < 0) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < mod.num_instruments; i++)
        if (read_instrument(m, h, start, hdr, i, instrument_pointers[i]) < 0) return -1;

    m.quirks |= QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS | QF_VOLSLIDE_DOWN_FIRST |
                QF_S3M_RETRIG | QF_ORDER_MARKERS;
    m.read_event_style = READ_EVENT_ST3;
    return 0;
}

} // namespace

extern const loader_entry s3m_loader = {"Scream Tracker 3", s3m_test, s3m_load};
