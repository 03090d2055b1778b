// SPDX-License-Identifier: MIT
// Oktalyzer (Amiga): up to eight channels, because each of the four hardware
// channels can be split into two mixed ones. An IFF-like file: "OKTASONG",
// then CMOD (channel layout), SAMP (36 instruments), SPEE/SLEN/PLEN/PATT
// (the song), one PBOD per pattern and one SBOD per stored sample.
#include <cstdint>
#include <cstring>

#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"
#include "core/effect_codes.h"

namespace {

constexpr int OKT_INSTRUMENTS = 36;
// One entry is 20 name bytes, a 32-bit length and four 16-bit words: 20 + 4 + 8 = 32.
constexpr int OKT_SAMP_ENTRY = 32;
constexpr int OKT_HW_CHANNELS = 4;
constexpr int OKT_MAX_COMMAND = 31;

// Lives on the stack of okt_load for a single load and reaches each chunk handler as its void
// pointer. The flags and counters carry what one chunk establishes to the chunks that depend on
// it.
struct okt_state {
    loaded_module *m;
    bool channels_set = false;
    bool instruments_set = false;
    bool patterns_set = false;
    int next_pattern = 0;
    int slots = 0;     // instruments with a sample, numbered in order
    int next_body = 0; // the next SBOD's sample slot
    // What each slot's SBOD needs: the stored entry (the sample record is
    // filled when its data arrives, so a sample never has a length
    // without data).
    struct slot_entry {
        uint32_t length;
        int loop_start, loop_length, mode;
    } slot[OKT_INSTRUMENTS] = {};
};

bool validate(byte_view v) {
    return v.tag(0, "OKTASONG");
}

// Recognises the file by its first eight bytes alone; no title is looked for, so the caller gets
// an empty string.
int okt_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, 8);
    if (!validate(b.view())) return -1;
    if (title) title[0] = 0;
    return 0;
}

okt_state &state_of(void *p) {
    return *static_cast<okt_state *>(p);
}

// A split hardware channel becomes two channels of the same pan in one
// split group, so the pair shares its volume settings.
int on_cmod(void *p, uint32_t, cursor &c, void *) {
    okt_state &st = state_of(p);
    if (st.channels_set) return -1;
    module_record &mod = st.m->mod;
    // Counts the channels made so far. Four hardware channels, each split or not, give 4 to 8.
    int n = 0;
    for (int i = 0; i < OKT_HW_CHANNELS; i++) {
        bool split = c.be16() != 0;
        // Gives 0, 1, 1, 0 for the four hardware channels, the Amiga's left, right, right, left
        // order.
        int s = ((i + 1) / 2) % 2;
        // default_pan scales the distance from the centre as a percentage: at 100 the two sides
        // are 0 and 255, at 50 they are 64 and 191.
        int pan = 128 + ((s * 255 - 128) * st.m->default_pan) / 100;
        for (int k = 0; k < (split ? 2 : 1); k++) {
            mod.channels[n].pan = pan;
            // The hardware channel's number sits from bit 4 up as the group number, so both halves
            // of a split channel 3 get CHANNEL_SPLIT with 0x30.
            mod.channels[n].flags = split ? (CHANNEL_SPLIT | i << 4) : 0;
            n++;
        }
    }
    // One check covers all four reads. num_channels is set only after it, so a truncated chunk
    // never leaves a usable layout behind.
    if (!c.ok()) return -1;
    mod.num_channels = n;
    st.channels_set = true;
    return 0;
}

int on_samp(void *p, uint32_t size, cursor &c, void *) {
    okt_state &st = state_of(p);
    module_record &mod = st.m->mod;
    // The size must be exactly 36 * 32 = 1152 bytes, and a second SAMP is refused because the
    // arrays would be allocated again.
    if (size != OKT_INSTRUMENTS * OKT_SAMP_ENTRY || st.instruments_set) return -1;
    // The entries are held here first, because the number of samples must be known before the
    // arrays can be allocated.
    struct entry {
        char name[21];
        uint32_t length;
        int loop_start, loop_length, volume, mode;
    } e[OKT_INSTRUMENTS];
    int slots = 0;
    for (int i = 0; i < OKT_INSTRUMENTS; i++) {
        uint8_t raw[20];
        c.read(raw, sizeof raw);
        // Bytes outside printable ASCII become spaces, but zeros stay, since they end the name.
        for (uint8_t &b : raw)
            if (b != 0 && (b < 32 || b >= 0x7F)) b = ' ';
        std::memcpy(e[i].name, raw, sizeof raw);
        e[i].name[20] = 0;
        e[i].length = c.be32();
        e[i].loop_start = static_cast<int>(c.be16());
        e[i].loop_length = static_cast<int>(c.be16());
        e[i].volume = static_cast<int>(c.be16());
        e[i].mode = static_cast<int>(c.be16());
        if (e[i].length > 0) slots++;
    }
    if (!c.ok()) return -1;
    mod.num_instruments = OKT_INSTRUMENTS;
    mod.num_samples = slots;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    st.instruments_set = true;
    int slot = 0;
    for (int i = 0; i < OKT_INSTRUMENTS; i++) {
        set_instrument_name(mod, i, e[i].name, 20);
        if (alloc_subs(mod, i, 1) < 0) return -1;
        sub_instrument &sub = mod.instruments[i].subs[0];
        sub.pan = 128;
        sub.volume = e[i].volume;
        // An instrument without stored data ends with no sub-instruments and takes no sample slot.
        if (e[i].length == 0) {
            mod.instruments[i].num_subs = 0;
            continue;
        }
        // Instrument and sample numbers drift apart after an empty entry: with lengths 100, 0, 50,
        // instruments 0 and 2 play samples 0 and 1.
        sub.sample = slot;
        st.slot[slot] = {e[i].length, e[i].loop_start, e[i].loop_length, e[i].mode};
        slot++;
    }
    st.slots = slots;
    return 0;
}

int on_spee(void *p, uint32_t, cursor &c, void *) {
    module_record &mod = state_of(p).m->mod;
    mod.initial_speed = static_cast<int>(c.be16());
    mod.initial_bpm = 125;
    return c.ok() ? 0 : -1;
}

// The pattern count sizes the track array, so the channel layout must be
// known by then, and it is set once.
int on_slen(void *p, uint32_t, cursor &c, void *) {
    okt_state &st = state_of(p);
    module_record &mod = st.m->mod;
    int patterns = static_cast<int>(c.be16());
    if (!c.ok() || !st.channels_set || st.patterns_set || patterns > MAX_PATTERNS) return -1;
    mod.num_patterns = patterns;
    // Each pattern has its own track per channel: 10 patterns of 6 channels need 60 tracks.
    mod.num_tracks = patterns * mod.num_channels;
    st.patterns_set = true;
    return alloc_pattern_and_track_arrays(mod);
}

int on_plen(void *p, uint32_t, cursor &c, void *) {
    module_record &mod = state_of(p).m->mod;
    int length = static_cast<int>(c.be16());
    // on_patt reads this many bytes into the order list, so the bound has to hold before the
    // length is stored.
    if (!c.ok() || length > MAX_ORDERS) return -1;
    mod.length = length;
    return 0;
}

int on_patt(void *p, uint32_t, cursor &c, void *) {
    module_record &mod = state_of(p).m->mod;
    // The byte count comes from PLEN, which therefore has to be handled before PATT.
    c.read(mod.orders, static_cast<size_t>(mod.length));
    return c.ok() ? 0 : -1;
}

// Oktalyzer commands 0..31; NONE where the command has no translation.
constexpr uint8_t NONE = 0xFF;
// Indexed directly by the command byte, so on_pbod rejects bytes above 31 before looking here.
constexpr uint8_t command_map[OKT_MAX_COMMAND + 1] = {NONE,
                                                      EFFECT_PITCH_SLIDE_UP,
                                                      EFFECT_PITCH_SLIDE_DOWN,
                                                      NONE,
                                                      NONE,
                                                      NONE,
                                                      NONE,
                                                      NONE,
                                                      NONE,
                                                      NONE,
                                                      EFFECT_ARPEGGIO_DOWN_UP,
                                                      EFFECT_ARPEGGIO_UP_DOWN,
                                                      EFFECT_ARPEGGIO_REPEAT,
                                                      EFFECT_NOTE_SLIDE_DOWN,
                                                      NONE,
                                                      NONE,
                                                      NONE,
                                                      EFFECT_NOTE_SLIDE_UP,
                                                      NONE,
                                                      NONE,
                                                      NONE,
                                                      EFFECT_NOTE_SLIDE_DOWN_TIMED,
                                                      NONE,
                                                      NONE,
                                                      NONE,
                                                      EFFECT_ORDER_JUMP,
                                                      NONE,
                                                      NONE,
                                                      EFFECT_SET_SPEED_OR_TEMPO,
                                                      NONE,
                                                      EFFECT_NOTE_SLIDE_UP_TIMED,
                                                      EFFECT_SET_VOLUME};

// Command 31 packs the volume commands into parameter ranges.
void translate_volume(note_event &e, int p) {
    // Set-volume is the default; only parameters 65..128 go on to be replaced by a slide below.
    e.fx_type = EFFECT_SET_VOLUME;
    e.fx_param = static_cast<uint8_t>(p);
    if (p <= 64 || p > 128) return;
    if (p <= 80) {
        e.fx_type = EFFECT_VOLUME_SLIDE;
        // The amount lands in the low nibble: 70 gives 6.
        e.fx_param = static_cast<uint8_t>(p - 64);
    } else if (p <= 96) {
        e.fx_type = EFFECT_VOLUME_SLIDE;
        // The cast drops all but the low nibble of p, moved into the high one: 85 is 0x55, times
        // 16 is 0x550, stored as 0x50.
        e.fx_param = static_cast<uint8_t>(p * 16);
    } else if (p <= 112) {
        e.fx_type = EFFECT_FINE_VOLUME_SLIDE_DOWN;
        e.fx_param = static_cast<uint8_t>(p - 96);
    } else {
        e.fx_type = EFFECT_FINE_VOLUME_SLIDE_UP;
        e.fx_param = static_cast<uint8_t>(p - 112);
    }
}

// Note bytes count from 1 up; one above 73 would leave the key range.
uint8_t translate_note(int n) {
    // Note byte 1 becomes key 49, and 0 stays 0, meaning no note.
    return n != 0 && n + 48 <= MAX_KEYS ? static_cast<uint8_t>(n + 48) : 0;
}

int on_pbod(void *p, uint32_t, cursor &c, void *) {
    okt_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.patterns_set || st.next_pattern >= mod.num_patterns) return 0; // nothing to fill
    // Bodies carry no number of their own here; the n-th PBOD handled fills pattern n, counting
    // from 0.
    int pat = st.next_pattern++;
    int rows = static_cast<int>(c.be16());
    if (!c.ok() || rows > MAX_ROWS) return -1;
    if (alloc_pattern_with_tracks(mod, pat, rows) < 0) return -1;
    for (int r = 0; r < rows; r++) {
        for (int ch = 0; ch < mod.num_channels; ch++) {
            uint8_t b[4];
            // A cell is four bytes: note, instrument, command, parameter.
            c.read(b, sizeof b);
            if (!c.ok()) return -1;
            if (b[2] > OKT_MAX_COMMAND) return -1;
            note_event &e = *cell(mod, pat, r, ch);
            // The instrument byte counts only beside a note. It is stored from 0 while events
            // count from 1, hence the added 1.
            if (b[0]) {
                e.note = translate_note(b[0]);
                e.instrument = static_cast<uint8_t>(b[1] + 1);
            }
            // Command 31 needs its parameter split into ranges, so it bypasses the table. Commands
            // mapped to NONE leave the effect fields untouched.
            if (b[2] == 31) {
                translate_volume(e, b[3]);
            } else if (command_map[b[2]] != NONE) {
                e.fx_type = command_map[b[2]];
                e.fx_param = b[3];
            }
        }
    }
    return 0;
}

int on_sbod(void *p, uint32_t, cursor &c, void *) {
    okt_state &st = state_of(p);
    // slots stays 0 until SAMP has been handled, so an SBOD ahead of it is passed over as well.
    if (st.next_body >= st.slots) return 0; // more bodies than samples
    int k = st.next_body++;
    const okt_state::slot_entry &e = st.slot[k];
    sample &s = st.m->mod.samples[k];
    // Clamped to fit an int, then rounded down to an even count: 101 becomes 100, and 0xFFFFFFFF
    // becomes 0x7FFFFFFE.
    s.length = static_cast<int>((e.length > 0x7FFFFFFF ? 0x7FFFFFFF : e.length) & ~1u);
    // Loop values are stored in 16-bit words and doubled into bytes: start 10 and length 20 give a
    // loop from 20 to 60.
    s.loop_start = 2 * e.loop_start;
    s.loop_end = s.loop_start + 2 * e.loop_length;
    // A loop length of 0 or 1 word means the sample doesn't loop.
    if (e.loop_length >= 2) s.flags |= SAMPLE_LOOP;
    int flags = e.mode == 0 || e.mode == 2 ? LOAD_7BIT : 0;
    return load_sample_in(*st.m, c, flags, s);
}

int okt_load(loaded_module &m, data_handle *h, int start) {
    cursor c = chunked_source(h, start);
    // Skipping the eight-byte signature puts the cursor on the first chunk header.
    if (!c.ok() || !validate(read_view(h, start, 8).view()) || !c.skip(8)) return -1;
    set_module_type(m.mod, "Oktalyzer");
    m.c4_rate = 8287; // Amiga PAL middle C
    okt_state st;
    st.m = &m;
    chunk_reader r;
    // The handlers depend on each other's results: CMOD must come before SLEN, SLEN before PBOD,
    // PLEN before PATT and SAMP before SBOD. The order of registration here doesn't enforce that;
    // the state flags and counters do part of it.
    r.on("CMOD", on_cmod);
    r.on("SAMP", on_samp);
    r.on("SPEE", on_spee);
    r.on("SLEN", on_slen);
    r.on("PLEN", on_plen);
    r.on("PATT", on_patt);
    r.on("PBOD", on_pbod);
    r.on("SBOD", on_sbod);
    return r.read(c, &st);
}

} // namespace

// A namespace-scope const is local to its source file by default; extern makes the entry visible
// to the registry.
extern const loader_entry okt_loader = {"Oktalyzer", okt_test, okt_load};
