// SPDX-License-Identifier: MIT
// Digital Symphony (Acorn Archimedes): every order position has its own
// pattern built from shared tracks through a track table; the table, the
// track data and the samples may be LZW-packed (the ARC family's coding);
// samples are logarithmic bytes or packed deltas; 12-bit effect parameters
// often fill both effect slots, and a mask in the header switches effects
// off.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/cells.h"
#include "depackers/lzw.h"
#include "loaders/acorn_common.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

constexpr uint8_t DSYM_MAGIC[8] = {0x02, 0x01, 0x13, 0x13, 0x14, 0x12, 0x01, 0x0B};
constexpr int DSYM_INSTRUMENTS = 63;
constexpr int DSYM_MAX_CHANNELS = 8;
constexpr uint32_t DSYM_MAX_ORDERS = 256;
constexpr uint32_t DSYM_MAX_SAMPLE = 0x80000;
constexpr int DSYM_ROWS = 64;
constexpr int DSYM_TITLE = 32;
constexpr uint32_t DSYM_EMPTY_TRACK = 0x1000;
constexpr int DSYM_LZW_WIDTH = 13;
constexpr unsigned DSYM_LZW_OPTIONS = 0x1F;

bool validate(byte_view v) {
    for (int i = 0; i < 8; i++)
        if (v.at(i) != DSYM_MAGIC[i]) return false;
    return !v.needs(9) && v.at(8) < 2;
}

// The header up to the title: the instrument entries have no fixed size.
struct dsym_header {
    int channels = 0, orders = 0, tracks = 0;
    uint8_t name_bytes[DSYM_INSTRUMENTS] = {}; // bit 7: no sample
    uint32_t lengths[DSYM_INSTRUMENTS] = {};   // bytes
    char title[DSYM_TITLE + 1] = {};
    uint8_t mask[8] = {};
};

int read_header(cursor &c, dsym_header &d) {
    uint8_t head[17];
    c.read(head, sizeof head);
    const byte_view v{head, sizeof head};
    if (!c.ok() || !validate(v)) return -1;
    d.channels = head[9];
    const uint32_t orders = v.le16(10);
    if (d.channels > DSYM_MAX_CHANNELS || orders > DSYM_MAX_ORDERS) return -1;
    d.orders = static_cast<int>(orders);
    d.tracks = static_cast<int>(v.le16(12));
    for (int i = 0; i < DSYM_INSTRUMENTS; i++) {
        d.name_bytes[i] = c.u8();
        if (d.name_bytes[i] & 0x80) continue;
        d.lengths[i] = c.le24() * 2;
        if (d.lengths[i] > DSYM_MAX_SAMPLE) return -1;
    }
    const int n = c.u8();
    c.text(d.title, n < DSYM_TITLE ? n : DSYM_TITLE);
    if (n > DSYM_TITLE) c.skip(n - DSYM_TITLE);
    c.read(d.mask, sizeof d.mask);
    return c.ok() ? 0 : -1;
}

// Only files: the format's blocks are read from a stream of known end.
int dsym_test(data_handle *h, char *title, int start) {
    if (h->kind != HANDLE_FILE) return -1;
    const long here = handle_tell(h);
    cursor c = chunked_source(h, start);
    dsym_header d;
    const int r = c.ok() ? read_header(c, d) : -1;
    handle_seek(h, here, SEEK_SET);
    if (r < 0) return -1;
    if (title) snprintf(title, 64, "%s", d.title);
    return 0;
}

// An LZW block: the input position moves on by the consumed bytes rounded
// up to a multiple of 4, counted from the block's first LZW byte.
int64_t after_lzw_block(int64_t first_byte, size_t consumed) {
    return first_byte + static_cast<int64_t>((consumed + 3) & ~size_t(3));
}

// The most bytes `left` input bytes of LZW codes can decode to: codes are
// 9 bits or wider, and the k-th code since the start or a clear stands for
// at most k + 1 bytes. A block claiming more is short before any decoding,
// so a few bytes cannot make the decoder reserve megabytes.
uint64_t lzw_most(size_t left) {
    const uint64_t codes = static_cast<uint64_t>(left) * 8 / 9;
    return (codes + 1) * (codes + 2) / 2;
}

// `need` bytes from a packed block (packing byte 0: stored, 1: LZW). A
// block that holds fewer bytes than it must fails.
int read_block(cursor &c, const std::vector<uint8_t> &file, size_t need, bool lzw,
               std::vector<uint8_t> &out) {
    if (!lzw) {
        if (static_cast<uint64_t>(c.left()) < need) return -1;
        out.resize(need);
        c.read(out.data(), need);
        return c.ok() ? 0 : -1;
    }
    const int64_t at = c.pos;
    if (at < 0 || at > static_cast<int64_t>(file.size())) return -1;
    const size_t left = file.size() - static_cast<size_t>(at);
    if (need > lzw_most(left)) return -1;
    lzw_result r;
    if (lzw_decode(file.data() + at, left, DSYM_LZW_WIDTH, false, need, DSYM_LZW_OPTIONS, r) < 0 ||
        r.decoded < need)
        return -1;
    out = std::move(r.bytes);
    const int64_t next = after_lzw_block(at, r.consumed);
    return c.seek(next < c.end ? next : c.end) ? 0 : -1;
}

int read_packed(cursor &c, const std::vector<uint8_t> &file, size_t need,
                std::vector<uint8_t> &out) {
    const int packing = c.u8();
    if (!c.ok() || packing > 1) return -1;
    return read_block(c, file, need, packing == 1, out);
}

bool enabled(const uint8_t *mask, int e) {
    return mask[(e >> 3) & 7] >> (e & 7) & 1;
}

void set(note_event &e, int type, int param) {
    e.fx_type = static_cast<uint8_t>(type);
    e.fx_param = static_cast<uint8_t>(param);
}

void set2(note_event &e, int type, int param) {
    e.fx2_type = static_cast<uint8_t>(type);
    e.fx2_param = static_cast<uint8_t>(param);
}

// Effect e with its 12-bit parameter into both effect slots.
void translate_effect(note_event &ev, int e, int p, const uint8_t *mask) {
    if (e >= 64 || !enabled(mask, e)) return;
    const int pl = p & 0xFF, ph = p >> 8;
    switch (e) {
    case 0:
    case 1:
    case 2:
        set(ev, e, pl);
        if (ph) set2(ev, EFFECT_VOLUME_SLIDE_UP, ph);
        break;
    case 3:
    case 4:
    case 7:
    case 11:
    case 12:
    case 13:
    case 15: set(ev, e, pl); break;
    case 5:
    case 6: set(ev, p ? e : e - 2, pl); break;
    case 9: set(ev, e, (p >> 1) & 0xFF); break;
    case 10:
        set(ev, pl ? e : 0, pl);
        set2(ev, EFFECT_EXTENDED, 0x10 + (ph & 15));
        break;
    case 17:
    case 26:
    case 18:
    case 27: {
        const int base = e == 17 || e == 26 ? 0x10 : 0x20;
        if (pl >= 1 && pl <= 15) set(ev, EFFECT_EXTENDED, base + pl);
        if (ph) set2(ev, EFFECT_EXTENDED, (e < 20 ? 0xA0 : 0xB0) + ph);
        break;
    }
    case 19:
    case 20:
    case 21:
    case 22:
    case 23: set(ev, EFFECT_EXTENDED, 0x30 + 0x10 * (e - 19) + (pl & 15)); break;
    case 25:
        if (p < 16) set(ev, EFFECT_EXTENDED, 0x90 + p);
        break;
    case 28:
    case 29:
    case 30: set(ev, EFFECT_EXTENDED, 0xC0 + 0x10 * (e - 28) + (pl & 15)); break;
    case 32:
    case 33:
    case 34:
        set(ev,
            e == 32   ? EFFECT_ARPEGGIO
            : e == 33 ? EFFECT_PITCH_SLIDE_UP
                      : EFFECT_PITCH_SLIDE_DOWN,
            pl);
        if (ph) set2(ev, EFFECT_VOLUME_SLIDE_DOWN, ph);
        break;
    case 47:
        if (p >= 0x100 && p <= 0x800) {
            // (p + 4) >> 3 reaches 256 from 0x7FC on: capped, not wrapped to 0.
            const int t = (p + 4) >> 3;
            set(ev, EFFECT_SET_SPEED_OR_TEMPO, t > 255 ? 255 : t);
        } else {
            set(ev, 47, pl); // a code no effect uses
        }
        break;
    default: break;
    }
}

note_event cell_of(uint32_t h, const uint8_t *mask) {
    note_event e{};
    const int n = h & 63;
    if (n) e.note = n + 48 <= MAX_KEYS ? static_cast<uint8_t>(n + 48) : 0;
    e.instrument = static_cast<uint8_t>((h >> 6) & 127);
    translate_effect(e, (h >> 14) & 63, static_cast<int>(h >> 20), mask);
    return e;
}

// The patterns from the track table; only tracks that a pattern uses are
// created (plus the empty one), so a claim of 65 535 tracks costs nothing.
int read_patterns(module_record &mod, const std::vector<uint8_t> &table, std::vector<int> &used) {
    const int t = mod.num_tracks - 1;
    for (int k = 0; k < mod.num_patterns; k++) {
        if (alloc_pattern(mod, k) < 0) return -1;
        mod.patterns[k]->rows = DSYM_ROWS;
        mod.orders[k] = static_cast<uint8_t>(k);
        for (int c = 0; c < mod.num_channels; c++) {
            const size_t at = 2 * (static_cast<size_t>(k) * mod.num_channels + c);
            uint32_t n = table[at] | uint32_t(table[at + 1]) << 8;
            if (n == DSYM_EMPTY_TRACK)
                n = static_cast<uint32_t>(t);
            else if (n >= static_cast<uint32_t>(t))
                return -1;
            mod.patterns[k]->track_index[c] = static_cast<int>(n);
            if (!used[n]) {
                if (alloc_track(mod, static_cast<int>(n), DSYM_ROWS) < 0) return -1;
                used[n] = 1;
            }
        }
    }
    return 0;
}

void fill_tracks(module_record &mod, const std::vector<uint8_t> &data, const std::vector<int> &used,
                 const uint8_t *mask) {
    for (int n = 0; n + 1 < mod.num_tracks; n++) {
        if (!used[n]) continue;
        const uint8_t *b = data.data() + static_cast<size_t>(n) * DSYM_ROWS * 4;
        for (int r = 0; r < DSYM_ROWS; r++, b += 4)
            mod.tracks[n]->events[r] = cell_of(le32(b), mask);
    }
}

int read_sample(loaded_module &m, cursor &c, const std::vector<uint8_t> &file, int i) {
    module_record &mod = m.mod;
    sample &s = mod.samples[i];
    const int packing = c.u8();
    if (!c.ok()) return -1;
    if (packing == 1) {
        std::vector<uint8_t> bytes;
        if (read_block(c, file, static_cast<size_t>(s.length), true, bytes) < 0) return -1;
        return load_sample(&m, nullptr, LOAD_FROM_BUFFER | LOAD_DELTA, s, bytes.data());
    }
    if (packing != 0) std::fprintf(stderr, "libqel: unsupported sample type\n");
    return load_sample_in(m, c, LOAD_VIDC, s);
}

int read_instruments(loaded_module &m, cursor &c, const std::vector<uint8_t> &file,
                     const dsym_header &d) {
    module_record &mod = m.mod;
    for (int i = 0; i < DSYM_INSTRUMENTS; i++) {
        char name[128];
        const int n = d.name_bytes[i] & 127;
        c.read(name, static_cast<size_t>(n));
        set_instrument_name(mod, i, name, n);
        if (d.name_bytes[i] & 0x80) continue;
        sample &s = mod.samples[i];
        s.loop_start = static_cast<int>(c.le24() * 2);
        const int r = static_cast<int>(c.le24() * 2);
        s.loop_end = s.loop_start + r;
        if (r > 0 && r != 2) s.flags |= SAMPLE_LOOP;
        const int volume = c.u8(), finetune = c.u8();
        if (!c.ok()) return -1;
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sub->volume = volume;
        sub->finetune = static_cast<int8_t>((finetune & 15) << 4);
        s.length = static_cast<int>(d.lengths[i]);
        if (s.length && read_sample(m, c, file, i) < 0) return -1;
    }
    return 0;
}

int dsym_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor src = chunked_source(h, start);
    if (!src.ok()) return -1;
    // The packed blocks are decoded from memory: read the file once.
    std::vector<uint8_t> file(static_cast<size_t>(src.left()));
    src.read(file.data(), file.size());
    if (!src.ok()) return -1;
    cursor c = cursor::over(byte_view{file.data(), static_cast<long>(file.size())});
    dsym_header d;
    if (read_header(c, d) < 0) return -1;
    copy_clean_name(mod.name, d.title, DSYM_TITLE);
    set_module_type(mod, "Digital Symphony");
    m.c4_rate = 8287;
    mod.num_channels = d.channels;
    mod.length = mod.num_patterns = d.orders;
    mod.num_tracks = d.tracks + 1;
    mod.num_instruments = mod.num_samples = DSYM_INSTRUMENTS;

    std::vector<uint8_t> table, tracks;
    const size_t table_bytes = static_cast<size_t>(d.channels) * d.orders * 2;
    if (read_packed(c, file, table_bytes, table) < 0) return -1;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    std::vector<int> used(static_cast<size_t>(mod.num_tracks), 0);
    if (read_patterns(mod, table, used) < 0) return -1;
    if (!used[d.tracks] && alloc_track(mod, d.tracks, DSYM_ROWS) < 0) return -1;
    if (d.tracks > 0) {
        if (read_packed(c, file, static_cast<size_t>(d.tracks) * DSYM_ROWS * 4, tracks) < 0)
            return -1;
        fill_tracks(mod, tracks, used, d.mask);
    }
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (read_instruments(m, c, file, d) < 0) return -1;
    set_acorn_pans(m);
    return 0;
}

} // namespace

extern const loader_entry digital_symphony_loader = {"Digital Symphony", dsym_test, dsym_load};
