// SPDX-License-Identifier: MIT
// MED and OctaMED MMD0/MMD1 ("MED 2.10/OctaMED") and MMD2/MMD3 ("OctaMED")
// loaders: header, song, expansion data, blocks and instruments. Offsets
// inside the file are relative to the module's start.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/med_extras.h"
#include "loaders/med_common.h"
#include "loaders/registry.h"
#include "loading/byte_view.h"
#include "loading/bytes.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

// The header, song and expansion records are each read whole into arrays of these sizes, so the
// fixed offsets used on them below stay in bounds. The last one read from the song is byte 787.
constexpr int HEADER_SIZE = 52;
constexpr int SONG_SIZE = 788;
constexpr int EXPANSION_SIZE = 52;
constexpr int MAX_ANNOTATION = 0x10000;
// Each instrument entry takes 8 bytes from the start of the song record, so 63 of them fill bytes
// 0..503 and end just before the block count at 504. A larger count would read other song fields
// as instruments.
constexpr int MAX_MMD_INSTRUMENTS = 63;

// What one load carries between its steps. `read_header` fills `header` and `song`,
// `read_expansion` fills `exp` and decides `has_exp`, and `lay_out_flow` fills `flow`, which stays
// empty for a song that fits the order list.
struct mmd_file {
    int version; // 0..3
    long start;
    uint8_t header[HEADER_SIZE];
    uint8_t song[SONG_SIZE];
    uint8_t exp[EXPANSION_SIZE];
    bool has_exp;
    std::vector<uint8_t> flow; // the order of each song position, when a flow is needed
};

// The low byte of the tag is an ASCII digit: 0x4D4D4431 ends in '1' and gives version 1. A digit
// outside '0'..'3' gives -1, which `read_header` refuses.
int version_of_tag(uint32_t tag) {
    if ((tag & 0xFFFFFF00u) != 0x4D4D4400u) return -1; // "MMD"
    int v = static_cast<int>(tag & 0xFF) - '0';
    return v >= 0 && v <= 3 ? v : -1;
}

// A pointer with its top bit set would be negative as a signed 32-bit offset and is treated as
// bad. Zero passes this test, so callers for which zero means "absent" check for it separately.
bool negative(uint32_t pointer) {
    return pointer >= 0x80000000u;
}

// Song name through the expansion data, cut to 63 characters.
void read_song_name(data_handle *h, long start, const uint8_t *exp, char *dst) {
    uint32_t at = be32(exp + 44), length = be32(exp + 48);
    // The buffer is zeroed and at most 63 bytes are read into it, so the last byte stays 0. A
    // missing, bad or unreadable name becomes an empty one and does not fail the caller.
    char raw[64] = {};
    int n = static_cast<int>(std::min<uint32_t>(length, 63));
    if (at == 0 || negative(at) || !med_read_at(h, start + at, raw, n)) n = 0;
    copy_clean_name(dst, raw, n);
}

// Reads and validates the header and the song record: a version the tag
// names and a song record that is all there. The test and the load both use
// it, so what the test accepts is what the load can start on.
bool read_header(data_handle *h, int start, mmd_file &f) {
    f.start = start;
    view_buffer head = read_view(h, start, HEADER_SIZE);
    if (head.view().needs(HEADER_SIZE)) return false;
    std::memcpy(f.header, head.bytes.data(), HEADER_SIZE);
    f.version = version_of_tag(be32(f.header));
    uint32_t song = be32(f.header + 8);
    return f.version >= 0 && !negative(song) && med_read_at(h, start + song, f.song, SONG_SIZE);
}

// Both loaders share this test and differ only in the version range they accept. With a null
// `title` the expansion data is not looked at.
int mmd_test_versions(data_handle *h, char *title, int start, int low, int high) {
    mmd_file f{};
    if (!read_header(h, start, f) || f.version < low || f.version > high) return -1;
    if (!title) return 0;
    title[0] = 0;
    uint32_t exp_at = be32(f.header + 32);
    uint8_t exp[EXPANSION_SIZE];
    // Expansion data that cannot be read leaves the title empty and the module still passes the
    // test; `read_expansion` is stricter and fails the load for it.
    if (exp_at != 0 && !negative(exp_at) && med_read_at(h, start + exp_at, exp, EXPANSION_SIZE))
        read_song_name(h, start, exp, title);
    return 0;
}

int mmd01_test(data_handle *h, char *title, int start) {
    return mmd_test_versions(h, title, start, 0, 1);
}

int mmd23_test(data_handle *h, char *title, int start) {
    return mmd_test_versions(h, title, start, 2, 3);
}

// Needs `mod.num_channels`, because version 0 is named by its channel count, so it has to run
// after `count_channels`.
void set_type(loaded_module &m, const mmd_file &f) {
    module_record &mod = m.mod;
    if (f.version == 0)
        set_module_type(mod, "%s", mod.num_channels < 5 ? "MED 2.10 MMD0" : "OctaMED 2.00 MMD0");
    else if (f.version == 1)
        set_module_type(mod, "OctaMED 4.00 MMD1");
    else if (f.version == 2)
        set_module_type(mod, "OctaMED v5 MMD2");
    else
        set_module_type(mod, "OctaMED Soundstudio MMD%c", '3');
}

// Appends the blocks of play sequence `index` to the song's positions, up
// to MED_MAX_POSITIONS. Entries from 0x8000 up are commands (kept in the
// sequence's command table) and entries beyond 255 name no block the model
// can hold; both are passed over.
int append_play_sequence(std::vector<uint8_t> &song, data_handle *h, const mmd_file &f,
                         uint32_t table, int index) {
    // `table` holds one 4-byte pointer per play sequence. In the sequence itself the entry count
    // is the word at offset 40 and the 2-byte entries follow from 42.
    uint8_t at[4], len[2];
    if (!med_read_at(h, f.start + table + 4L * index, at, 4)) return -1;
    const uint32_t seq = be32(at);
    if (seq == 0) return 0;
    if (negative(seq) || !med_read_at(h, f.start + seq + 40, len, 2)) return -1;
    // The count is limited to the room left under MED_MAX_POSITIONS before anything is allocated.
    // Entries passed over below still use up that allowance, so the song can end up shorter than
    // the limit but not longer.
    const int n = std::min<int>(be16(len), MED_MAX_POSITIONS - static_cast<int>(song.size()));
    if (n <= 0) return 0;
    std::vector<uint8_t> entries(static_cast<size_t>(n) * 2);
    if (!med_read_at(h, f.start + seq + 42, entries.data(), n * 2)) return -1;
    for (int i = 0; i < n; i++) {
        const int block = be16(&entries[static_cast<size_t>(i) * 2]);
        if (block < 256) song.push_back(static_cast<uint8_t>(block));
    }
    return 0;
}

// A song of more positions than the order list holds: the order list gets
// the first positions as written, as many as leave room for every block
// used later once more, then those blocks in the order they are first
// used; `f.flow` names the order of each position. Positions naming no
// block are dropped (they would play nothing).
void lay_out_flow(module_record &mod, mmd_file &f, const std::vector<uint8_t> &all) {
    // Positions are filtered first, so the counts below and `flow` both index this shortened list
    // and not `all`. If nothing remains, `flow` stays empty and `mmd_load` attaches no flow.
    std::vector<uint8_t> song;
    for (uint8_t b : all)
        if (b < mod.num_patterns) song.push_back(b);
    bool used[256] = {}, seen[256] = {};
    int missing = 0; // blocks of the song not yet in the order list
    for (uint8_t b : song)
        if (!used[b]) used[b] = true, missing++;
    int kept = 0;
    for (; kept < static_cast<int>(song.size()); kept++) {
        const uint8_t b = song[static_cast<size_t>(kept)];
        // `after` is the order list's size if this position is kept: the positions so far, plus
        // one slot for each block still missing. With 256 orders and one block first used at
        // position 280, position 255 would need 256 + 1 = 257, so 255 positions are kept and the
        // last order goes to that block.
        const int after = kept + 1 + missing - (seen[b] ? 0 : 1);
        if (after > MAX_ORDERS) break;
        if (!seen[b]) seen[b] = true, missing--;
    }
    int order_of[256];
    for (int &o : order_of) o = -1;
    mod.length = 0;
    for (int p = 0; p < kept; p++) {
        const uint8_t b = song[static_cast<size_t>(p)];
        if (order_of[b] < 0) order_of[b] = p;
        mod.orders[mod.length++] = b;
    }
    // The loop above reserved a slot for each block reached here for the first time, so
    // `mod.length` cannot pass MAX_ORDERS and each order index fits the bytes of `flow`.
    for (size_t p = static_cast<size_t>(kept); p < song.size(); p++) {
        const uint8_t b = song[p];
        if (order_of[b] >= 0) continue;
        order_of[b] = mod.length;
        mod.orders[mod.length++] = b;
    }
    f.flow.resize(song.size());
    // A kept position maps to itself. A later one maps to the first order that holds its block,
    // which may lie among the kept positions or the appended blocks.
    for (size_t p = 0; p < song.size(); p++)
        f.flow[p] = static_cast<uint8_t>(static_cast<int>(p) < kept ? p : order_of[song[p]]);
}

// MMD2/MMD3: the song is its section table, `sections` entries each naming a
// play sequence, and plays those sequences one after another; the order list
// is their blocks in that order. A song longer than the 256 orders the model
// holds plays through a section flow (lay_out_flow). Without a section table
// the first play sequence is the song.
int read_sections(loaded_module &m, data_handle *h, mmd_file &f, int sections) {
    module_record &mod = m.mod;
    const uint8_t *s = f.song;
    // For versions 2 and 3 the bytes from 508 on hold pointers and counts, where versions 0 and 1
    // store the order list itself.
    const uint32_t table = be32(s + 508), section_table = be32(s + 512);
    const int play_sequences = be16(s + 522);
    mod.length = 0;
    if (table == 0 || play_sequences == 0) return 0;
    if (negative(table)) return -1;
    std::vector<uint8_t> song;
    if (section_table == 0 || negative(section_table)) {
        if (append_play_sequence(song, h, f, table, 0) < 0) return -1;
    } else {
        std::vector<uint8_t> list(static_cast<size_t>(sections) * 2);
        if (!med_read_at(h, f.start + section_table, list.data(), sections * 2)) return -1;
        for (int i = 0; i < sections && static_cast<int>(song.size()) < MED_MAX_POSITIONS; i++) {
            // A section that names a play sequence beyond the table is skipped, while one whose
            // sequence cannot be read fails the load.
            const int index = be16(&list[static_cast<size_t>(i) * 2]);
            if (index < play_sequences && append_play_sequence(song, h, f, table, index) < 0)
                return -1;
        }
    }
    if (song.size() > static_cast<size_t>(MAX_ORDERS)) {
        lay_out_flow(mod, f, song);
        return 0;
    }
    mod.length = static_cast<int>(song.size());
    if (!song.empty()) std::memcpy(mod.orders, song.data(), song.size());
    return 0;
}

// Tempo, speed, quirks and orders from the song structure.
int read_song(loaded_module &m, data_handle *h, mmd_file &f) {
    module_record &mod = m.mod;
    const uint8_t *s = f.song;
    int blocks = be16(s + 504), length = be16(s + 506);
    int flags = s[767], flags2 = s[768];
    // With at most 255 blocks, the distinct blocks `lay_out_flow` has to place always fit in the
    // order list, even before it keeps any repeats.
    if (blocks > 255 || s[787] > MAX_MMD_INSTRUMENTS) return -1;
    if (!(flags & 0x20)) m.quirks |= QF_VOLSLIDE_EVERY_TICK | QF_PITCHSLIDE_EVERY_TICK;
    // The Amiga plays C-2 (note 13, period 428) at 3546895 / 428 Hz.
    m.c4_rate = 8287;
    m.quirks |= QF_PROTRACKER_PERIODS;
    m.time_factor = 2.64;
    int tempo = be16(s + 764);
    // In eight-channel mode the tempo goes through its own conversion and the beat bits of
    // `flags2` are not consulted, so the time factor stays 2.64.
    if (flags & 0x40)
        mod.initial_bpm = med_eight_channel_tempo(tempo);
    else {
        mod.initial_bpm = tempo;
        // The low five bits hold one less than the divisor: `flags2` 0x23 gives 40.0 / (3 + 1) =
        // 10.0.
        if (flags2 & 0x20) m.time_factor = 40.0 / ((flags2 & 0x1F) + 1);
    }
    mod.initial_speed = s[769];
    mod.num_patterns = blocks;
    mod.restart = 0;
    mod.num_instruments = s[787];
    if (f.version < 2) {
        // The order list occupies bytes 508..763 and the tempo word follows at 764, so more than
        // 256 entries would run into it.
        if (length > 256) return -1;
        mod.length = length;
        std::memcpy(mod.orders, s + 508, static_cast<size_t>(length));
        return 0;
    }
    return read_sections(m, h, f, length);
}

// Instruments with a pointer decide the sample count before anything loads.
int count_samples(loaded_module &m, data_handle *h, const mmd_file &f,
                  std::vector<uint32_t> &pointers) {
    module_record &mod = m.mod;
    // The pointers are kept for `read_instruments`, which relies on the range check made here.
    // Zero marks an instrument without data, and a missing pointer array leaves them all zero.
    pointers.assign(static_cast<size_t>(mod.num_instruments), 0);
    uint32_t array = be32(f.header + 24);
    int total = 0;
    for (int i = 0; i < mod.num_instruments; i++) {
        uint8_t b[4];
        if (array == 0) break;
        if (negative(array) || !med_read_at(h, f.start + array + 4 * i, b, 4)) return -1;
        pointers[static_cast<size_t>(i)] = be32(b);
        uint32_t p = pointers[static_cast<size_t>(i)];
        if (p == 0) continue;
        uint8_t t[2];
        if (negative(p) || !med_read_at(h, f.start + p + 4, t, 2)) return -1;
        // The type word is signed: 0xFFFF is type -1, not 65535. `read_instruments` converts it
        // the same way, so the samples counted here match those it loads.
        int n = med_samples_of_type(h, f.start + p, static_cast<int16_t>(be16(t)));
        if (n < 0) return -1;
        total += n;
        if (total > MAX_SAMPLES) return -1; // refused, never clamped
    }
    mod.num_samples = total;
    return 0;
}

// Having no expansion data is fine, but a pointer to data that is bad or unreadable fails the
// load. The four offsets checked are the instrument extension, annotation, instrument name and
// song name pointers, so `setup_of` can use its two without testing them again.
int read_expansion(loaded_module &m, data_handle *h, mmd_file &f) {
    uint32_t at = be32(f.header + 32);
    f.has_exp = false;
    if (at == 0) return 0;
    if (negative(at) || !med_read_at(h, f.start + at, f.exp, EXPANSION_SIZE)) return -1;
    f.has_exp = true;
    const uint8_t *e = f.exp;
    for (int off : {4, 12, 20, 44})
        if (negative(be32(e + off))) return -1;
    uint32_t text = be32(e + 12), length = be32(e + 16);
    // The length comes from the file, so it is limited before it sizes the buffers.
    if (length > MAX_ANNOTATION) return -1;
    read_song_name(h, f.start, e, m.mod.name);
    if (text == 0 || length == 0) return 0;
    std::vector<char> raw(length);
    // An unreadable annotation costs only the comment; the module still loads.
    if (!med_read_at(h, f.start + text, raw.data(), static_cast<int>(length))) return 0;
    m.comment = static_cast<char *>(std::malloc(length + 1));
    if (!m.comment) return -1;
    uint32_t n = 0;
    // Copying stops at the first zero byte. `n` advances with `i`, so the terminator written
    // afterwards fits in the `length + 1` bytes allocated.
    for (uint32_t i = 0; i < length && raw[i]; i++) {
        auto c = static_cast<unsigned char>(raw[i]);
        m.comment[n++] =
            (c == '\n' || c == '\t' || (c >= 32 && c < 127)) ? static_cast<char>(c) : '.';
    }
    m.comment[n] = 0;
    return 0;
}

int block_pointer(data_handle *h, const mmd_file &f, int b, uint32_t &out) {
    uint8_t p[4];
    uint32_t array = be32(f.header + 16);
    if (array == 0 || negative(array) || !med_read_at(h, f.start + array + 4 * b, p, 4)) return -1;
    out = be32(p);
    return negative(out) ? -1 : 0;
}

// The widest block sets the channel count of the whole module. A module without blocks ends with
// zero channels and is refused.
int count_channels(loaded_module &m, data_handle *h, const mmd_file &f) {
    module_record &mod = m.mod;
    int channels = 0;
    for (int b = 0; b < mod.num_patterns; b++) {
        uint32_t at;
        uint8_t t[2];
        if (block_pointer(h, f, b, at) < 0 || !med_read_at(h, f.start + at, t, 2)) return -1;
        // Version 0 stores the track count in one byte and later versions in a word; `read_blocks`
        // has to decode it the same way.
        int tracks = f.version == 0 ? t[0] : be16(t);
        channels = std::max(channels, tracks);
    }
    if (channels > MAX_CHANNELS || channels == 0) return -1;
    mod.num_channels = channels;
    mod.num_tracks = channels * mod.num_patterns;
    return 0;
}

// Turns one packed cell into an event: 3 bytes in version 0, 4 in the others. The raw command goes
// into the first effect slot and `med_translate_command` then rewrites it in place.
note_event event_of(const uint8_t *e, int version, int transpose, bool eight_channel) {
    note_event ev{};
    if (version == 0) {
        int n = e[0] & 0x3F;
        ev.note = n ? med_note(n + 12 > 120 ? 0 : n + 12) : 0;
        // The instrument's upper two bits sit above the note, with bit 6 worth 32 and bit 7 worth
        // 16. Bytes 0x4D 0x23 give note 13, instrument 32 + 2 = 34 and command 3.
        ev.instrument =
            static_cast<uint8_t>(((e[0] >> 6) & 1) * 32 + ((e[0] >> 7) & 1) * 16 + (e[1] >> 4));
        ev.fx_type = e[1] & 0x0F;
        ev.fx_param = e[2];
    } else {
        int n = e[0] & 0x7F;
        // The transpose is added only to a real note. Adding it to 0 would turn an empty cell into
        // a note.
        if (n) n += transpose + 12;
        ev.note = n > 120 ? 0 : med_note(n);
        ev.instrument = e[1] & 0x3F;
        ev.fx_type = e[2];
        ev.fx_param = e[3];
    }
    // An instrument without a note goes into the second slot as a hold, leaving the first slot for
    // the cell's own command. This also applies when the note was dropped for being out of range.
    if (ev.instrument && !ev.note) ev.fx2_type = EFFECT_MED_HOLD;
    med_translate_command(ev, eight_channel);
    return ev;
}

int read_blocks(loaded_module &m, data_handle *h, const mmd_file &f) {
    module_record &mod = m.mod;
    int transpose = static_cast<int8_t>(f.song[766]);
    bool eight = (f.song[767] & 0x40) != 0;
    int size = f.version == 0 ? 3 : 4;
    for (int b = 0; b < mod.num_patterns; b++) {
        uint32_t at;
        uint8_t hdr[4];
        if (block_pointer(h, f, b, at) < 0 || !med_read_at(h, f.start + at, hdr, 4)) return -1;
        int tracks = f.version == 0 ? hdr[0] : be16(hdr);
        // The file stores the number of lines less one, so a stored 63 means 64 rows.
        int lines = (f.version == 0 ? hdr[1] : be16(hdr + 2)) + 1;
        if (lines > MAX_ROWS) return -1;
        if (alloc_pattern_with_tracks(mod, b, lines) < 0) return -1;
        std::vector<uint8_t> data(static_cast<size_t>(lines) * tracks * size);
        // Cells start right after the block header, which is 2 bytes in version 0 and 8 in the
        // others.
        long first = f.start + at + (f.version == 0 ? 2 : 8);
        if (!data.empty() && !med_read_at(h, first, data.data(), static_cast<int>(data.size())))
            return -1;
        for (int r = 0; r < lines; r++) {
            for (int c = 0; c < tracks; c++) {
                // Cells are stored row by row: with 4 tracks of 3 bytes, row 2 of track 1 starts
                // at (2 * 4 + 1) * 3 = 27. `count_channels` took the maximum over the blocks, so
                // `tracks` does not exceed the tracks allocated; a narrower block leaves the rest
                // unwritten.
                const uint8_t *e = &data[(static_cast<size_t>(r) * tracks + c) * size];
                track &t = *mod.tracks[mod.patterns[b]->track_index[c]];
                t.events[r] = event_of(e, f.version, transpose, eight);
            }
        }
    }
    return 0;
}

// The song entry and the expansion's extension and name for instrument i.
med_instrument_setup setup_of(loaded_module &m, data_handle *h, const mmd_file &f, int i) {
    const uint8_t *s = f.song + 8 * i;
    med_instrument_setup st{};
    st.loop_start = be16(s);
    st.loop_length = be16(s + 2);
    st.volume = std::min<int>(s[6], 64);
    st.transpose = static_cast<int8_t>(s[7]);
    if (!f.has_exp) return st;
    const uint8_t *e = f.exp;
    uint32_t ext = be32(e + 4), info = be32(e + 20);
    int ext_n = be16(e + 8), ext_size = be16(e + 10);
    int info_n = be16(e + 24), info_size = be16(e + 26);
    uint8_t b[6] = {};
    // The file gives the size of each extension entry, and that is the step between instruments.
    // At most 6 bytes are taken from one, and `b` starts zeroed, so what a short entry lacks reads
    // as 0.
    if (ext && i < ext_n && ext_size >= 4 &&
        med_read_at(h, f.start + ext + static_cast<long>(i) * ext_size, b, std::min(ext_size, 6))) {
        st.hold = b[0];
        st.decay = b[1];
        st.finetune = static_cast<int8_t>(b[3]);
        if (f.version >= 2 && ext_size > 4) st.default_pitch = b[4];
    }
    char name[40];
    if (info && i < info_n && info_size >= 40 &&
        med_read_at(h, f.start + info + static_cast<long>(i) * info_size, name, 40))
        set_instrument_name(m.mod, i, name, 40);
    return st;
}

// `next` runs across all instruments, so their samples are laid out back to back in the total that
// `count_samples` allocated for.
int read_instruments(loaded_module &m, data_handle *h, const mmd_file &f,
                     const std::vector<uint32_t> &pointers) {
    module_record &mod = m.mod;
    m.extras = med_extras_create(mod.num_instruments);
    if (!m.extras) return -1;
    int next = 0;
    for (int i = 0; i < mod.num_instruments; i++) {
        // This comes before the pointer test because `setup_of` also stores the instrument's name,
        // which an instrument without data should keep.
        med_instrument_setup st = setup_of(m, h, f, i);
        uint32_t p = pointers[static_cast<size_t>(i)];
        if (p == 0) continue;
        uint8_t t[2];
        if (!med_read_at(h, f.start + p + 4, t, 2)) return -1;
        int type = static_cast<int16_t>(be16(t));
        med_family family = f.version >= 2 ? MED_MMD23 : MED_MMD01;
        if (med_read_instrument(m, h, f.start + p, i, type, st, family, next) < 0) return -1;
    }
    return 0;
}

// Versions 0 and 1 keep 16 volumes in the song record itself. Later versions point to separate
// volume and pan tables, and a table that is absent or unreadable gives volume 64 and pan 128.
int read_channels(loaded_module &m, data_handle *h, const mmd_file &f) {
    module_record &mod = m.mod;
    if (f.version < 2) {
        for (int c = 0; c < mod.num_channels && c < 16; c++)
            mod.channels[c].volume = std::min<int>(f.song[770 + c], 64);
        return 0;
    }
    int tracks = std::min<int>(be16(f.song + 520), MAX_CHANNELS);
    uint32_t volumes = be32(f.song + 516), pans = be32(f.song + 524);
    uint8_t v[MAX_CHANNELS] = {}, p[MAX_CHANNELS] = {};
    bool have_v = volumes && !negative(volumes) && med_read_at(h, f.start + volumes, v, tracks);
    bool have_p = pans && !negative(pans) && med_read_at(h, f.start + pans, p, tracks);
    for (int c = 0; c < mod.num_channels; c++) {
        mod.channels[c].volume = have_v && c < tracks ? std::min<int>(v[c], 64) : 64;
        int pan = 128;
        if (have_p && c < tracks) {
            int sp = static_cast<int8_t>(p[c]);
            // The signed pan is scaled by 8 around 128: -16 gives 0, 0 gives 128 and 15 gives 248.
            // 16 would give 256, hence the fixed 255; the clamp below catches values under -16.
            pan = sp < 16 ? sp * 8 + 128 : 255;
        }
        mod.channels[c].pan = std::clamp(pan, 0, 255);
    }
    return 0;
}

// The order of steps matters. `read_song` sets the block and instrument counts that the two
// counting passes loop over, those passes set the sizes for the allocations, and the expansion
// data must be in `f` before `read_instruments` asks `setup_of` for it.
int mmd_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    mmd_file f{};
    if (!read_header(h, start, f)) return -1;
    if (read_song(m, h, f) < 0) return -1;
    std::vector<uint32_t> pointers;
    if (count_samples(m, h, f, pointers) < 0) return -1;
    if (read_expansion(m, h, f) < 0) return -1;
    if (count_channels(m, h, f) < 0) return -1;
    set_type(m, f);
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    if (read_blocks(m, h, f) < 0) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (read_instruments(m, h, f, pointers) < 0) return -1;
    if (read_channels(m, h, f) < 0) return -1;
    if (!f.flow.empty()) {
        // The flow hangs off the extras record that `read_instruments` creates, so it cannot be
        // attached earlier.
        auto *x = static_cast<med_module_extras *>(m.extras);
        if (!med_flow_attach(x, static_cast<int>(f.flow.size()))) return -1;
        std::memcpy(x->flow->orders, f.flow.data(), f.flow.size());
    }
    m.read_event_style = READ_EVENT_MED;
    return 0;
}

} // namespace

// `extern` is needed because a namespace-scope `const` is otherwise local to its file. Both
// entries share `mmd_load`, which takes the version from the header again.
extern const loader_entry mmd01_loader = {"MED 2.10/OctaMED", mmd01_test, mmd_load};
extern const loader_entry mmd23_loader = {"OctaMED", mmd23_test, mmd_load};
