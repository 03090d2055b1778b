// SPDX-License-Identifier: MIT
// General Digital Music (GDM): the container the 2GDM converter translated
// modules of other trackers into. The header locates the order list, the
// patterns and the samples by offset. A packed cell may carry four effect
// columns, of which the first two are played; the channel count is what the
// patterns really use, found in a first pass, not the 32 of the pan table.
#include <cstdint>
#include <vector>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int HEADER_SIZE = 137;
constexpr int SAMPLE_HEADER_SIZE = 62;
constexpr int GDM_CHANNELS = 32; // pan table entries
constexpr int GDM_ROWS = 64;
constexpr int PAN_MUTED = 255, PAN_SURROUND = 16;

struct gdm_header {
    char title[33];
    int format_major, format_minor;
    int converter, converter_major, converter_minor;
    uint8_t pans[GDM_CHANNELS];
    int global_volume, speed, tempo;
    uint32_t order_offset;
    int orders;
    uint32_t pattern_offset;
    int patterns;
    uint32_t sample_header_offset, sample_data_offset;
    int samples;
};

// Shared by test and load. 256 samples (count byte 255) do not fit the model.
bool read_header(byte_view v, gdm_header &hdr) {
    if (v.needs(HEADER_SIZE) || !v.tag(0, "GDM\xFE") || !v.tag(71, "GMFS")) return false;
    hdr.title[32] = 0;
    v.copy(4, hdr.title, 32);
    hdr.format_major = v.at(75);
    hdr.format_minor = v.at(76);
    hdr.converter = static_cast<int>(v.le16(77));
    hdr.converter_major = v.at(79);
    hdr.converter_minor = v.at(80);
    v.copy(81, hdr.pans, GDM_CHANNELS);
    hdr.global_volume = v.at(113);
    hdr.speed = v.at(114);
    hdr.tempo = v.at(115);
    hdr.order_offset = v.le32(118);
    hdr.orders = v.at(122) + 1;
    hdr.pattern_offset = v.le32(123);
    hdr.patterns = v.at(127) + 1;
    hdr.sample_header_offset = v.le32(128);
    hdr.sample_data_offset = v.le32(132);
    hdr.samples = v.at(136) + 1;
    return hdr.samples <= MAX_INSTRUMENTS;
}

int gdm_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    gdm_header hdr;
    if (!read_header(b.view(), hdr)) return -1;
    if (title) copy_clean_name(title, hdr.title, 32);
    return 0;
}

// GDM command numbers to effect codes. 1..15 but 8 are the Protracker
// numbers, which are the effect codes themselves; NONE drops the effect.
constexpr uint8_t NONE = 0xFF;
constexpr uint8_t effect_map[32] = {
    NONE,                                // 0
    EFFECT_PITCH_SLIDE_UP,               // 1
    EFFECT_PITCH_SLIDE_DOWN,             // 2
    EFFECT_TONE_PORTAMENTO,              // 3
    EFFECT_VIBRATO,                      // 4
    EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, // 5
    EFFECT_VIBRATO_VOLUME_SLIDE,         // 6
    EFFECT_TREMOLO,                      // 7
    EFFECT_TREMOR,                       // 8
    EFFECT_SAMPLE_OFFSET,                // 9
    EFFECT_VOLUME_SLIDE,                 // 10
    EFFECT_ORDER_JUMP,                   // 11
    EFFECT_SET_VOLUME,                   // 12
    EFFECT_PATTERN_BREAK,                // 13
    EFFECT_EXTENDED,                     // 14
    EFFECT_SET_SPEED_OR_TEMPO,           // 15
    EFFECT_ARPEGGIO_WITH_MEMORY,         // 16
    NONE,                                // 17
    EFFECT_MULTI_RETRIGGER,              // 18
    EFFECT_SET_GLOBAL_VOLUME,            // 19
    EFFECT_FINE_VIBRATO,                 // 20
    NONE,                                // 21
    NONE,                                // 22
    NONE,                                // 23
    NONE,                                // 24
    NONE,                                // 25
    NONE,                                // 26
    NONE,                                // 27
    NONE,                                // 28
    NONE,                                // 29
    NONE,                                // 30
    EFFECT_SET_TEMPO,                    // 31
};

// One decoded entry of a packed pattern.
struct gdm_entry {
    int row, channel;
    bool has_note;
    uint8_t note_byte, instrument;
    bool has_fx[2];
    uint8_t fx[2], param[2]; // effect columns 0 and 1 as stored
};

// Walks the entries of one pattern (the bytes after its length field) and
// hands each to `put`. Decoding ends with the stored bytes: an entry or a
// chain of effect entries cut short by them is dropped. Returns the number of
// rows the pattern holds, or -1 for a pattern of more than 64 rows or an entry
// past row 63.
template <typename Put> int walk_pattern(const std::vector<uint8_t> &body, Put &&put) {
    size_t pos = 0, size = body.size();
    int row = 0;
    while (pos < size) {
        int f = body[pos++];
        if (f == 0) {
            if (++row > GDM_ROWS) return -1;
            continue;
        }
        if (row >= GDM_ROWS) return -1;
        gdm_entry e{};
        e.row = row;
        e.channel = f & 0x1F;
        if (f & 0x20) {
            if (pos + 2 > size) break;
            e.has_note = true;
            e.note_byte = body[pos++];
            e.instrument = body[pos++];
        }
        bool complete = true;
        for (bool more = f & 0x40; more;) {
            if (pos >= size) {
                complete = false;
                break;
            }
            int fx = body[pos++];
            int column = fx >> 6;
            more = fx & 0x20;
            if (column == 3) continue; // no parameter
            if (pos >= size) {
                complete = false;
                break;
            }
            uint8_t param = body[pos++];
            if (column == 2) continue;
            e.has_fx[column] = true;
            e.fx[column] = static_cast<uint8_t>(fx & 0x1F);
            e.param[column] = param;
        }
        if (!complete) break;
        put(e);
    }
    return row;
}

void translate_effect(uint8_t command, uint8_t param, uint8_t &type_out, uint8_t &param_out) {
    uint8_t effect = effect_map[command & 0x1F];
    type_out = effect == NONE ? 0 : effect;
    param_out = effect == NONE ? 0 : param;
}

void set_channels(module_record &mod, const gdm_header &hdr) {
    for (int c = 0; c < GDM_CHANNELS; c++) {
        int v = hdr.pans[c];
        channel_setup &ch = mod.channels[c];
        if (v == PAN_MUTED) {
            ch.flags |= CHANNEL_MUTED;
            ch.volume = 0;
            ch.pan = 128;
        } else {
            ch.pan = v == PAN_SURROUND ? 128 : v * 16 > 255 ? 255 : v * 16;
        }
    }
}

int read_samples(loaded_module &m, data_handle *h, int start, const gdm_header &hdr) {
    module_record &mod = m.mod;
    cursor c = cursor::over(h, start);
    if (!c.seek(int64_t{start} + hdr.sample_header_offset)) return -1;
    for (int i = 0; i < mod.num_samples; i++) {
        char name[33];
        c.text(name, 32);
        c.skip(13); // file name, a byte not used
        sample &s = mod.samples[i];
        s.length = static_cast<int>(c.le32() & 0x7FFFFFFF);
        s.loop_start = static_cast<int>(c.le32() & 0x7FFFFFFF);
        s.loop_end = static_cast<int>(c.le32() & 0x7FFFFFFF);
        int flags = c.u8();
        int rate = static_cast<int>(c.le16());
        int volume = c.u8(), pan = c.u8();
        if (!c.ok()) return -1;
        if (flags & 1) s.flags |= SAMPLE_LOOP;
        if (flags & 2) {
            s.flags |= SAMPLE_16BIT;
            s.length /= 2;
            s.loop_start /= 2;
            s.loop_end /= 2;
        }
        set_instrument_name(mod, i, name, 31);
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
        sub->volume = volume < 64 ? volume : 64;
        sub->pan = pan < 16 ? pan * 16 : 128;
        note_and_finetune_of_rate(rate, &sub->transpose, &sub->finetune, &sub->rate_bend);
    }
    return 0;
}

// The stored bytes of every pattern: a length that counts its own two bytes,
// then the entries. A length below 2 is an empty pattern.
bool read_patterns(data_handle *h, int start, const gdm_header &hdr,
                   std::vector<std::vector<uint8_t>> &bodies) {
    cursor c = cursor::over(h, start);
    if (!c.seek(int64_t{start} + hdr.pattern_offset)) return false;
    bodies.resize(hdr.patterns);
    for (std::vector<uint8_t> &body : bodies) {
        uint32_t length = c.le16();
        if (!c.ok()) return false;
        if (length < 2) continue;
        if (length - 2 > static_cast<uint64_t>(c.left())) return false;
        body.resize(length - 2);
        c.read(body.data(), body.size());
    }
    return c.ok();
}

int fill_pattern(module_record &mod, int pat, const std::vector<uint8_t> &body) {
    bool bad = false;
    int rows = walk_pattern(body, [&](const gdm_entry &e) {
        note_event *ev = cell(mod, pat, e.row, e.channel);
        if (!ev) {
            bad = true;
            return;
        }
        if (e.has_note) {
            int n = e.note_byte;
            ev->note = static_cast<uint8_t>(((n >> 4) & 7) * 12 + (n & 0x0F) + 12);
            ev->instrument = e.instrument;
        }
        if (e.has_fx[0]) translate_effect(e.fx[0], e.param[0], ev->fx_type, ev->fx_param);
        if (e.has_fx[1]) translate_effect(e.fx[1], e.param[1], ev->fx2_type, ev->fx2_param);
    });
    return rows < 0 || bad ? -1 : 0;
}

int gdm_load(loaded_module &m, data_handle *h, int start) {
    view_buffer b = read_view(h, start, HEADER_SIZE);
    gdm_header hdr;
    if (!read_header(b.view(), hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, hdr.title, 32);
    if (hdr.converter == 0)
        set_module_type(mod, "GDM %d.%02d (2GDM %d.%02d)", hdr.format_major, hdr.format_minor,
                        hdr.converter_major, hdr.converter_minor);
    else
        set_module_type(mod, "GDM %d.%02d (unknown tracker %d.%02d)", hdr.format_major,
                        hdr.format_minor, hdr.converter_major, hdr.converter_minor);
    set_channels(mod, hdr);
    mod.global_volume = hdr.global_volume;
    mod.initial_speed = hdr.speed;
    mod.initial_bpm = hdr.tempo;

    cursor c = cursor::over(h, start);
    uint8_t orders[256];
    if (!c.seek(int64_t{start} + hdr.order_offset)) return -1;
    c.read(orders, hdr.orders);
    if (!c.ok()) return -1;
    set_orders(mod, orders, hdr.orders, NO_MARKER, NO_MARKER);
    mod.num_patterns = hdr.patterns;
    mod.num_instruments = mod.num_samples = hdr.samples;

    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (read_samples(m, h, start, hdr) < 0) return -1;

    std::vector<std::vector<uint8_t>> bodies;
    if (!read_patterns(h, start, hdr, bodies)) return -1;
    int highest = 0;
    for (const std::vector<uint8_t> &body : bodies) {
        int rows = walk_pattern(body, [&](const gdm_entry &e) {
            if (e.channel > highest) highest = e.channel;
        });
        if (rows < 0) return -1;
    }
    mod.num_channels = highest + 1;
    if (alloc_pattern_grid(mod, GDM_ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        if (fill_pattern(mod, p, bodies[p]) < 0) return -1;

    if (!c.seek(int64_t{start} + hdr.sample_data_offset)) return -1;
    data_handle *data = c.handle_here();
    if (!data) return -1;
    for (int i = 0; i < mod.num_samples; i++)
        if (load_sample(&m, data, LOAD_UNSIGNED, mod.samples[i], nullptr) < 0) return -1;
    return 0;
}

} // namespace

extern const loader_entry gdm_loader = {"Generic Digital Music", gdm_test, gdm_load};
