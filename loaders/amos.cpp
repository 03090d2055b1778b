// SPDX-License-Identifier: MIT
// AMOS Music Bank (the Amiga AMOS language's "AmBk" music banks): a bank of
// instruments, one song whose channels each play a sequence of patterns,
// and patterns made of four command-coded tracks (notes, effect settings,
// waits) that the loader plays into 64-row tracks.
#include <cstdint>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

// Loads a bank by following three header offsets, to the instruments, the song and the patterns,
// each through a cursor of its own. The song fills the order list first, then the pattern count is
// read, then the instrument records, and after them the tracks are played word by word into a grid
// of 64-row patterns. Sample data comes last, because its lengths and starting place are known
// only from the instrument records.
constexpr int AMOS_HEADER = 32;
constexpr int AMOS_BASE = 20;
constexpr uint32_t AMOS_MAX_OFFSET = 0x100000;
constexpr int AMOS_ROWS = 64;
constexpr int AMOS_CHANNELS = 4;
constexpr int AMOS_RECORD = 32;
constexpr uint32_t AMOS_MAX_INSTRUMENTS = 255;
constexpr uint32_t AMOS_MAX_PATTERNS = 256;
constexpr int AMOS_MAX_SEQUENCE = 256;
// A track ends after this many words as if its data had run out: tracks
// can share one long run of note words, which would make a load quadratic.
constexpr int AMOS_MAX_TRACK_WORDS = 4096;

bool validate(byte_view v) {
    return v.tag(0, "AmBk") && v.be16(4) == 3 && v.tag(12, "Music   ");
}

int amos_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, AMOS_HEADER);
    if (!validate(b.view())) return -1;
    // The title lies in the song block, outside the 32 bytes read here, so the test reports an
    // empty one.
    if (title) title[0] = 0;
    return 0;
}

// Lives for one track. The row must stay below 64 whenever a word is decoded, since command and
// play_note index the grid with it unchecked. The pending pair is an effect held until a wait
// writes it onto rows.
struct track_state {
    int row = 0, instrument = 0;
    int pending_type = 0, pending_param = 0;
};

enum step_result { STEP_ON, STEP_END, STEP_FAIL };

void put(note_event &e, int type, int param) {
    e.fx_type = static_cast<uint8_t>(type);
    e.fx_param = static_cast<uint8_t>(param);
}

// One command word (bit 15 set) on the current row or the state.
step_result command(module_record &mod, int p, int ch, track_state &t, int c, int x) {
    // The listed commands leave the held effect alone or replace it themselves; the others cancel
    // it, even when they write nothing, as 4 does.
    if (c != 3 && c != 9 && c != 11 && c != 12 && c != 13 && c != 16 && c != 17)
        t.pending_type = t.pending_param = 0;
    note_event &e = *cell(mod, p, t.row, ch);
    switch (c) {
    case 1:
    case 14: put(e, EFFECT_PITCH_SLIDE_UP, x); break;
    case 2:
    case 15: put(e, EFFECT_PITCH_SLIDE_DOWN, x); break;
    case 3: put(e, EFFECT_SET_VOLUME, x); break;
    case 4: break;
    case 5: put(e, EFFECT_EXTENDED, x ? 0x60 + (x & 15) : 0x50); break;
    case 6: put(e, EFFECT_EXTENDED, 0x00); break;
    case 7: put(e, EFFECT_EXTENDED, 0x01); break;
    case 8:
        if (x) put(e, EFFECT_SET_SPEED_OR_TEMPO, 100 / x);
        break;
    // Stored numbers count from 0 and event instruments from 1. Nothing is written to the row
    // here; the next note picks the number up.
    case 9: t.instrument = x + 1; break;
    case 10: t.pending_type = EFFECT_ARPEGGIO, t.pending_param = x; break;
    case 11: t.pending_type = EFFECT_TONE_PORTAMENTO, t.pending_param = x; break;
    case 12: t.pending_type = EFFECT_VIBRATO, t.pending_param = x; break;
    case 13:
        t.pending_type = x ? EFFECT_VOLUME_SLIDE : 0;
        t.pending_param = x;
        break;
    case 16:
        // A wait of x rows repeats the held effect on each row it passes. For example 0x8C47 holds
        // vibrato 0x47, and 0x9004 then writes it on the current row and the three after it. With
        // nothing held, the cells keep what they have.
        for (int k = 0; k < x; k++) {
            if (t.pending_type || t.pending_param)
                put(*cell(mod, p, t.row, ch), t.pending_type, t.pending_param);
            if (++t.row >= AMOS_ROWS) return STEP_END;
        }
        break;
    case 17: put(e, EFFECT_ORDER_JUMP, x); return STEP_END;
    default: return STEP_FAIL; // 0 and above 17
    }
    return STEP_ON;
}

void play_note(module_record &mod, int p, int ch, const track_state &t, int period) {
    note_event &e = *cell(mod, p, t.row, ch);
    e.note = static_cast<uint8_t>(note_of_amiga_period(period));
    e.instrument = static_cast<uint8_t>(t.instrument);
}

// Plays the track data at the cursor into track `ch` of pattern `p`.
int decode_track(module_record &mod, cursor c, int p, int ch) {
    track_state t;
    // Notes without a wait and most commands do not advance the row, so the row limit alone would
    // not bound this loop.
    for (int words = 0; words < AMOS_MAX_TRACK_WORDS; words++) {
        const uint32_t w = c.be16();
        // Both end words must be caught before decoding: 0x8000 would reach command as number 0
        // and fail the whole load, and 0x9100 as number 17 would write a jump to order 0.
        if (!c.ok() || w == 0x8000 || w == 0x9100) break;
        if (w & 0x8000) {
            const step_result r = command(mod, p, ch, t, (w >> 8) & 127, w & 127);
            if (r == STEP_FAIL) return -1;
            if (r == STEP_END) break;
        } else if (w & 0x4000) {
            // Two-word form: the low byte of the first word is the rows to advance, the low 12
            // bits of the second the period. A zero second word is a rest, or the end of the track
            // if the wait is zero too. These waits do not write the held effect.
            const uint32_t g = c.be16();
            if (!c.ok()) break;
            if (g)
                play_note(mod, p, ch, t, g & 0xFFF);
            else if ((w & 0xFF) == 0)
                break;
            t.row += w & 0xFF;
            if (t.row >= AMOS_ROWS) break;
        } else {
            play_note(mod, p, ch, t, w & 0xFFF);
        }
    }
    // A track that stops early cuts the pattern short: stopping at row 32 puts the break on row
    // 31, the last one played. Row 0 has no row before it, and a full track needs no break. The
    // second effect slot is used so that an effect already on that row survives.
    if (t.row >= 1 && t.row < AMOS_ROWS) {
        note_event &e = *cell(mod, p, t.row - 1, ch);
        e.fx2_type = EFFECT_PATTERN_BREAK;
        e.fx2_param = 0;
    }
    return 0;
}

int read_instruments(module_record &mod, cursor c, uint32_t &data_offset) {
    const uint32_t count = c.be16();
    if (!c.ok() || count > AMOS_MAX_INSTRUMENTS) return -1;
    mod.num_instruments = mod.num_samples = static_cast<int>(count);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < mod.num_instruments; i++) {
        uint8_t r[AMOS_RECORD];
        c.read(r, sizeof r);
        if (!c.ok()) return -1;
        const byte_view v{r, AMOS_RECORD};
        const uint32_t start = v.be32(0), repeat = v.be32(4);
        // Only the first record's start locates the sample data; later starts serve just to work
        // out loop positions.
        if (i == 0) data_offset = start;
        uint32_t words = v.be16(8);
        if (v.be16(14) > 4) words = v.be16(14);
        const int repeat_end = static_cast<int>(v.be16(10));
        sample &s = mod.samples[i];
        s.length = static_cast<int>(words) * 2;
        // The test keeps the unsigned subtraction from wrapping when the repeat lies before the
        // start, and the cap below keeps the doubled value well inside an int.
        const uint32_t gap = repeat > start ? repeat - start : 0;
        s.loop_start = static_cast<int>(gap < 0x10000 ? gap : 0x10000) * 2;
        s.loop_end = repeat_end;
        if (repeat_end > 2) {
            s.loop_end = repeat_end * 2;
            s.flags |= SAMPLE_LOOP;
        }
        set_instrument_name(mod, i, reinterpret_cast<const char *>(r + 16), 16);
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        const int volume = static_cast<int>(v.be16(12));
        sub->volume = volume < 64 ? volume : 64;
    }
    return 0;
}

// The song: its title and the first channel's pattern sequence.
int read_song(module_record &mod, cursor c) {
    // Offsets nest: the song's is counted from this block, the sequence's from the song.
    const int64_t songs = c.pos;
    if (c.be16() != 1) return -1;
    const uint32_t o = c.be32();
    if (!c.ok() || !c.seek(songs + o)) return -1;
    const int64_t song = c.pos;
    const uint32_t first = c.be16();
    c.skip(6 + 2 + 2); // the other channels, the tempo, two bytes
    char title[16];
    c.read(title, sizeof title);
    if (!c.ok()) return -1;
    copy_clean_name(mod.name, title, 16);
    if (!c.seek(song + first)) return -1;
    int n = 0;
    for (;;) {
        const uint32_t e = c.be16();
        if (!c.ok()) return -1;
        if (e == 0xFFFF || e == 0xFFFE) break;
        // Checked after the end marks, so exactly 256 entries followed by a mark still load.
        if (n == AMOS_MAX_SEQUENCE) return -1;
        mod.orders[n++] = static_cast<uint8_t>(e);
    }
    mod.length = n;
    return 0;
}

// The track offsets after the pattern count, each from the block's start.
int read_patterns(module_record &mod, cursor c, int64_t patterns) {
    if (alloc_pattern_grid(mod, AMOS_ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        for (int ch = 0; ch < AMOS_CHANNELS; ch++) {
            const uint32_t offset = c.be16();
            if (!c.ok()) return -1;
            // Decoding works on a copy, so the table cursor stays on the next track offset.
            cursor t = c;
            if (!t.seek(patterns + offset)) continue; // no data: an empty track
            if (decode_track(mod, t, p, ch) < 0) return -1;
        }
    return 0;
}

int amos_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    const int64_t origin = c.pos;
    uint8_t raw[AMOS_HEADER];
    c.read(raw, sizeof raw);
    const byte_view head{raw, AMOS_HEADER};
    if (!c.ok() || !validate(head)) return -1;
    const uint32_t ins = head.be32(20), songs = head.be32(24), pats = head.be32(28);
    if (ins > AMOS_MAX_OFFSET || songs > AMOS_MAX_OFFSET || pats > AMOS_MAX_OFFSET) return -1;
    set_module_type(mod, "AMOS Music Bank");
    m.c4_rate = 8287;
    mod.num_channels = AMOS_CHANNELS;
    // Block offsets count from byte 20 of the bank, where the offsets themselves begin, so an
    // offset of 12 means the byte right after the header.
    const int64_t base = origin + AMOS_BASE;
    cursor at = c;
    if (!at.seek(base + songs) || read_song(mod, at) < 0) return -1;
    if (!at.seek(base + pats)) return -1;
    // Leaves the cursor on the first track offset, where read_patterns takes it up below.
    const uint32_t patterns = at.be16();
    if (!at.ok() || patterns > AMOS_MAX_PATTERNS) return -1;
    mod.num_patterns = static_cast<int>(patterns);
    uint32_t data_offset = 0;
    cursor ic = c;
    if (!ic.seek(base + ins) || read_instruments(mod, ic, data_offset) < 0) return -1;
    if (read_patterns(mod, at, base + pats) < 0) return -1;
    cursor data = c;
    // A bank whose sample data cannot be reached still loads, with its song and patterns.
    if (mod.num_samples == 0 || !data.seek(base + ins + data_offset)) return 0;
    // Samples are read one after another from a single cursor, so their order must match the
    // instrument records.
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        if (s.length <= 2) { // no data stored for it
            s.length = s.loop_start = s.loop_end = 0;
            s.flags = 0;
            continue;
        }
        if (load_sample_in(m, data, 0, s) < 0) return -1;
    }
    return 0;
}

} // namespace

extern const loader_entry amos_loader = {"AMOS Music Bank", amos_test, amos_load};
