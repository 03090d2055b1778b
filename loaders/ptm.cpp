// SPDX-License-Identifier: MIT
// Poly Tracker (PTM), a DOS tracker modelled on Scream Tracker 3: packed
// patterns at paragraph offsets, up to 32 channels, and a command set that
// extends the Protracker one with note slides and retriggered note slides.
// Samples are stored as byte-wise deltas, 16-bit ones too; volumes follow the
// tracker's own curve.
#include <algorithm>
#include <cstdint>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int HEADER_SIZE = 608;
constexpr int INSTRUMENT_SIZE = 80;
constexpr int ROWS = 64;
constexpr int MAX_LENGTH = 256, MAX_PATTERNS_PTM = 128, MAX_CHANNELS_PTM = 32;
// The header has all 128 slots whatever the pattern count: 352 + 128 * 2 = 608, the header's size.
constexpr int PATTERN_SLOTS = 128;

// The header's fields copied out of the raw bytes, so nothing here points into the read buffer.
// Pans and pattern offsets are kept in the file's own units and scaled where they are used.
struct header_ptm {
    int version_minor, version_major;
    int length, instruments, patterns, channels;
    uint8_t pans[MAX_CHANNELS_PTM];
    uint8_t orders[MAX_ORDERS];
    int pattern_offsets[PATTERN_SLOTS];
};

// A module without channels cannot be built, whatever its counts say.
bool read_header(byte_view v, header_ptm &hdr) {
    // Nothing is decoded unless the tag matches and the whole header is there; on this failure
    // `hdr` stays unset and must not be used.
    if (!v.tag(44, "PTMF") || v.needs(HEADER_SIZE)) return false;
    hdr.version_minor = v.at(29);
    hdr.version_major = v.at(30);
    hdr.length = static_cast<int>(v.le16(32));
    hdr.instruments = static_cast<int>(v.le16(34));
    hdr.patterns = static_cast<int>(v.le16(36));
    hdr.channels = static_cast<int>(v.le16(38));
    v.copy(64, hdr.pans, MAX_CHANNELS_PTM);
    v.copy(96, hdr.orders, MAX_ORDERS);
    for (int p = 0; p < PATTERN_SLOTS; p++)
        hdr.pattern_offsets[p] = static_cast<int>(v.le16(352 + 2 * p));
    // These limits keep later indexing in bounds: the pattern count into the offset slots, the
    // channel count into the pans, and the instrument count into the offset array of load_ptm.
    return hdr.length <= MAX_LENGTH && hdr.instruments <= MAX_INSTRUMENTS &&
           hdr.patterns <= MAX_PATTERNS_PTM && hdr.channels >= 1 &&
           hdr.channels <= MAX_CHANNELS_PTM;
}

int test_ptm(data_handle *h, char *title, int start) {
    header_ptm hdr;
    if (!read_header(read_view(h, start, HEADER_SIZE).view(), hdr)) return -1;
    // Reading the header went through the same handle, so it is put back to the start, where the
    // 28-byte title lies.
    if (handle_seek(h, start, SEEK_SET) < 0) return -1;
    read_title(h, title, 28);
    return 0;
}

// The tracker's volume curve, volume 0..64 to the level it plays at. The
// player only reads it.
constexpr int volume_curve[65] = {
    0,  5,  8,  10, 12, 14, 15, 17, 18, 20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33,
    34, 35, 36, 37, 37, 38, 39, 40, 41, 42, 42, 43, 44, 45, 46, 46, 47, 48, 49, 49, 50, 51,
    51, 52, 53, 54, 54, 55, 56, 56, 57, 58, 58, 59, 59, 60, 61, 61, 62, 63, 63, 64, 64,
};

// Commands 0..23: the Protracker ones keep their numbers, 16 and up are the
// tracker's own. 23 and anything past the table give no effect.
constexpr uint8_t NO_EFFECT = 0xFF;
constexpr uint8_t command_map[24] = {
    EFFECT_ARPEGGIO,
    EFFECT_PITCH_SLIDE_UP,
    EFFECT_PITCH_SLIDE_DOWN,
    EFFECT_TONE_PORTAMENTO,
    EFFECT_VIBRATO,
    EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE,
    EFFECT_VIBRATO_VOLUME_SLIDE,
    EFFECT_TREMOLO,
    EFFECT_SET_PAN,
    EFFECT_SAMPLE_OFFSET,
    EFFECT_VOLUME_SLIDE,
    EFFECT_ORDER_JUMP,
    EFFECT_SET_VOLUME,
    EFFECT_PATTERN_BREAK,
    EFFECT_EXTENDED, // E8x is a pan, below
    EFFECT_SET_SPEED_OR_TEMPO,
    EFFECT_SET_GLOBAL_VOLUME,
    EFFECT_MULTI_RETRIGGER,
    EFFECT_FINE_VIBRATO,
    EFFECT_NOTE_SLIDE_DOWN_TIMED,
    EFFECT_NOTE_SLIDE_UP_TIMED,
    EFFECT_NOTE_SLIDE_DOWN_RETRIGGER,
    EFFECT_NOTE_SLIDE_UP_RETRIGGER,
    NO_EFFECT,
};

// An unmapped command returns before anything is written, so its parameter is dropped with it.
void translate_command(note_event &e, int command, int param) {
    if (command >= 24 || command_map[command] == NO_EFFECT) return;
    e.fx_type = command_map[command];
    e.fx_param = static_cast<uint8_t>(param);
    if (e.fx_type == EFFECT_EXTENDED && (param >> 4) == 8) {
        e.fx_type = EFFECT_SET_PAN;
        // The multiplication moves the low nibble up and the cast drops the 8: 0x8C * 16 is 0x8C0,
        // stored as 0xC0, a pan of 192.
        e.fx_param = static_cast<uint8_t>(param * 16);
    }
}

// Shifts notes up by 12, so a stored 48 becomes 60. 255 and notes that would pass MAX_KEYS give 0,
// no note.
uint8_t translate_note(int n) {
    if (n == 254) return NOTE_KEY_OFF;
    if (n == 255 || n + 12 > MAX_KEYS) return 0;
    return static_cast<uint8_t>(n + 12);
}

// Entries until 64 rows are complete. Running out of data first fails: a
// stream of all-ones bytes would otherwise never end a row.
int read_pattern(module_record &mod, cursor &c, int p) {
    // The row advances only on a zero byte. Any other byte starts an entry: the low five bits are
    // the channel, the top three say which fields follow. 0x63 is channel 3 with note, instrument,
    // command and parameter, four more bytes.
    for (int r = 0; r < ROWS;) {
        int w = c.u8();
        // Checking only here is enough: an entry cut short cannot complete a row, so the loop
        // comes back and fails on the next read.
        if (!c.ok()) return -1;
        if (w == 0) {
            r++;
            continue;
        }
        note_event scratch{};
        const int ch = w & 0x1F;
        // An entry for a channel the module does not have is decoded into `scratch`, because its
        // bytes must still be consumed to keep the stream in step.
        note_event &e = ch < mod.num_channels ? *cell(mod, p, r, ch) : scratch;
        if (w & 0x20) {
            e.note = translate_note(c.u8());
            e.instrument = c.u8();
        }
        if (w & 0x40) {
            // The declarators are evaluated left to right, so the command byte is read first; as
            // two arguments of one call the order would not be fixed.
            int command = c.u8(), param = c.u8();
            translate_command(e, command, param);
        }
        if (w & 0x80) {
            int v = c.u8();
            // Stored one higher, so that a volume of 0 differs from a field left at 0: 0 becomes
            // 1, 64 becomes 65, and larger values are held at 65 too.
            e.volume = static_cast<uint8_t>((v < 64 ? v : 64) + 1);
        }
    }
    return 0;
}

int read_patterns(module_record &mod, const cursor &file, const header_ptm &hdr) {
    if (alloc_pattern_grid(mod, ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        if (hdr.pattern_offsets[p] == 0) continue; // an empty pattern
        // Each pattern gets its own copy of the cursor, so `file` stays at the module's start as
        // the base for every offset.
        cursor c = file;
        // Offsets count 16-byte paragraphs from the module's start: 38 means byte 608, just behind
        // the header.
        if (!c.seek(file.pos + 16 * int64_t{hdr.pattern_offsets[p]})) return -1;
        if (read_pattern(mod, c, p) < 0) return -1;
    }
    return 0;
}

// One entry; the sample's data offset is returned through `offset`.
int read_instrument(module_record &mod, cursor &c, int i, uint32_t &offset) {
    uint8_t b[INSTRUMENT_SIZE];
    // The full 80 bytes are read even for an empty slot, which leaves the cursor at the next
    // entry.
    c.read(b, sizeof b);
    if (!c.ok()) return -1;
    const byte_view v{b, INSTRUMENT_SIZE};
    const int type = v.at(0);
    // Set before the early return, so the caller's array has a defined value for empty slots as
    // well.
    offset = 0;
    if ((type & 3) != 1) return 0; // not a sample: an empty slot
    sample &s = mod.samples[i];
    // Clearing the top bit keeps the 32-bit values from turning negative as int.
    s.length = static_cast<int>(v.le32(22) & 0x7FFFFFFF);
    s.loop_start = static_cast<int>(v.le32(26) & 0x7FFFFFFF);
    s.loop_end = static_cast<int>(v.le32(30) & 0x7FFFFFFF);
    s.flags = 0;
    if (type & 4) s.flags |= SAMPLE_LOOP;
    // Bit 8 sets the plain loop flag too, so a sample marked only as bidirectional still loops.
    if (type & 8) s.flags |= SAMPLE_LOOP | SAMPLE_BIDI_LOOP;
    // The file counts bytes, the model sample frames: 1000 bytes of 16-bit data become a length of
    // 500.
    if (type & 16) {
        s.flags |= SAMPLE_16BIT;
        s.length /= 2;
        s.loop_start /= 2;
        s.loop_end /= 2;
    }
    sub_instrument *sub = add_sample_instrument(mod, i, i);
    if (!sub) return -1;
    sub->volume = v.at(13);
    note_and_finetune_of_rate(static_cast<int>(v.le16(14)), &sub->transpose, &sub->finetune,
                              &sub->rate_bend);
    set_instrument_name(mod, i, reinterpret_cast<const char *>(b + 48), 28);
    offset = v.le32(18);
    return 0;
}

// Counts are set before the allocations that depend on them. Instruments are read before the
// sample data, since they supply each sample's length, format and offset.
int load_ptm(loaded_module &m, data_handle *h, int start) {
    header_ptm hdr;
    view_buffer b = read_view(h, start, HEADER_SIZE);
    if (!read_header(b.view(), hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(b.view().data), 28);
    set_module_type(mod, "Poly Tracker PTM %d.%02x", hdr.version_major, hdr.version_minor);
    mod.num_channels = hdr.channels;
    mod.num_patterns = hdr.patterns;
    mod.num_instruments = mod.num_samples = hdr.instruments;
    m.c4_rate = 8363;
    std::copy_n(hdr.orders, MAX_ORDERS, mod.orders);
    mod.length = hdr.length;
    for (int ch = 0; ch < hdr.channels; ch++) {
        // Pan 8 becomes 128 and 15 becomes 240; 16 would give 256 and is held at 255.
        int pan = hdr.pans[ch] * 16;
        mod.channels[ch].pan = pan < 255 ? pan : 255;
    }

    cursor file = cursor::over(h, start);
    cursor c = file;
    c.skip(HEADER_SIZE);
    // The whole instrument table must fit in the remaining data before anything is allocated; 31
    // instruments need 2480 bytes.
    if (c.left() < int64_t{INSTRUMENT_SIZE} * hdr.instruments) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    uint32_t offsets[MAX_INSTRUMENTS];
    for (int i = 0; i < hdr.instruments; i++)
        if (read_instrument(mod, c, i, offsets[i]) < 0) return -1;
    if (read_patterns(mod, file, hdr) < 0) return -1;

    for (int i = 0; i < hdr.instruments; i++) {
        sample &s = mod.samples[i];
        // Empty slots and zero-length samples are passed over before the seek, so a meaningless
        // offset in them cannot fail the load.
        if (mod.instruments[i].num_subs == 0 || s.length == 0) continue;
        cursor data = file;
        if (!data.seek(file.pos + int64_t{offsets[i]})) return -1;
        data_handle *dh = data.handle_here();
        if (!dh || load_sample(&m, dh, LOAD_DELTA_8BIT, s, nullptr) < 0) return -1;
    }

    // The cast only fits the field's type. The table is static and constant: it outlives the
    // module but must not be written or freed through this pointer.
    m.volume_table = const_cast<int *>(volume_curve);
    m.quirks |= QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS | QF_VOLSLIDE_DOWN_FIRST |
                QF_S3M_RETRIG | QF_ORDER_MARKERS;
    m.read_event_style = READ_EVENT_ST3;
    return 0;
}

} // namespace

// A namespace-scope const is local to its source file by default; `extern` makes this entry
// visible to others.
extern const loader_entry ptm_loader = {"Poly Tracker", test_ptm, load_ptm};
