// SPDX-License-Identifier: MIT
// The old MED formats: MED 1.12 ("MED 1.12 MED2"), MED 2.00 ("MED 2.00
// MED3") and MED 2.10 ("MED 2.10 MED4"), with the mask-selected instrument
// fields and the mask and nibble packed blocks of the two later ones.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/med_extras.h"
#include "loaders/med_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/bytes.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "player/effect_codes.h"

namespace {

// The three tags share their upper 24 bits, the letters "MED", and differ in the last byte, so the
// tests cannot accept each other's files.
constexpr uint32_t MED2_MAGIC = 0x4D454402, MED3_MAGIC = 0x4D454403, MED4_MAGIC = 0x4D454404;
constexpr int OLD_ROWS = 64;
constexpr int OLD_CHANNELS = 4;
constexpr int OLD_SLOTS = 32;

// Nibbles of a packed block, high nibble first; zeros past the end.
struct nibbles {
    // A reference, not a copy: the vector must outlive the reader and must not be refilled while
    // it is in use.
    const std::vector<uint8_t> &data;
    size_t at = 0; // in nibbles
    int next() {
        // An even position takes the high half of a byte, an odd one the low half. The position
        // advances past the end too, so a block with too little data decodes to zeros.
        size_t byte = at / 2;
        int v = byte < data.size() ? (at % 2 ? data[byte] & 0xF : data[byte] >> 4) : 0;
        at++;
        return v;
    }
    // The first nibble read ends up highest: nibbles 3 and then 0xC give 0x3C.
    int take(int n) {
        int v = 0;
        for (int i = 0; i < n; i++) v = v << 4 | next();
        return v;
    }
};

// Only the 4-byte tag is checked. The title is set to an empty string, so the caller does not see
// old contents in it.
int magic_test(data_handle *h, char *title, int start, uint32_t magic) {
    view_buffer head = read_view(h, start, 4);
    if (head.view().needs(4) || head.view().be32(0) != magic) return -1;
    if (title) title[0] = 0;
    return 0;
}

int med2_test(data_handle *h, char *title, int start) {
    return magic_test(h, title, start, MED2_MAGIC);
}
int med3_test(data_handle *h, char *title, int start) {
    return magic_test(h, title, start, MED3_MAGIC);
}
int med4_test(data_handle *h, char *title, int start) {
    return magic_test(h, title, start, MED4_MAGIC);
}

void every_tick_slides(loaded_module &m) {
    m.quirks |= QF_VOLSLIDE_EVERY_TICK | QF_PITCHSLIDE_EVERY_TICK;
}

// MED 2.00 / 2.10 tempo: up to 10 a speed, above it a BPM value.
void set_old_tempo(loaded_module &m, int t) {
    if (t > 10) {
        m.mod.initial_speed = 6;
        // A tempo of 33 gives 125 BPM and 11 gives 41. From 68 on the result would pass 255 and is
        // capped there.
        m.mod.initial_bpm = std::min(255, t * 125 / 33);
    } else {
        m.mod.initial_speed = t > 0 ? t : 6;
        m.mod.initial_bpm = 125;
    }
}

// Stores the counts before allocating, since the arrays are sized from them. Each loader calls
// this before it allocates its first pattern.
int allocate_blocks(loaded_module &m, int blocks, int channels) {
    module_record &mod = m.mod;
    mod.num_patterns = blocks;
    mod.num_channels = channels;
    mod.num_tracks = blocks * channels;
    m.read_event_style = READ_EVENT_MED;
    return alloc_pattern_and_track_arrays(mod);
}

// The block must already have its pattern and tracks allocated, and `row` and `channel` must lie
// inside them; nothing is checked here.
note_event &event_at(module_record &mod, int block, int row, int channel) {
    return mod.tracks[mod.patterns[block]->track_index[channel]]->events[row];
}

// ---- MED 1.12 -------------------------------------------------------------

void med2_command(note_event &ev, int command, int param) {
    // The raw command is stored first and then replaced for 0x0D, 0x0E and 0x0F; the rest keep
    // their number.
    ev.fx_type = static_cast<uint8_t>(command);
    ev.fx_param = static_cast<uint8_t>(param);
    if (command == 0x0D || command == 0x0E) ev.fx_type = EFFECT_VOLUME_SLIDE;
    if (command == 0x0F) {
        // Tempo in the header's units: 192 / t ticks a row.
        ev.fx_type = param ? EFFECT_SET_SPEED : 0;
        // Parameter 6 gives 192 / 6 = 32 ticks. Above 192 the division yields 0, which is raised
        // to 1, and a parameter of 0 clears the command instead of dividing by it.
        ev.fx_param = static_cast<uint8_t>(param ? std::max(1, 192 / param) : 0);
    }
}

// Reads the header strictly in file order through one cursor, so a field that is not used must
// still be read or skipped for the later ones to line up.
int med2_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = cursor::over(h, start + 4L);
    char names[OLD_SLOTS][40];
    int volumes[OLD_SLOTS], loop_starts[OLD_SLOTS], loop_lengths[OLD_SLOTS];
    for (auto &n : names) c.read(n, 40);
    for (int &v : volumes) v = c.u8();
    for (int &v : loop_starts) v = c.be16();
    for (int &v : loop_lengths) v = c.be16();
    int blocks = c.be16();
    uint8_t orders[100];
    c.read(orders, 100);
    int length = c.be16(), tempo = c.be16();
    c.skip(2);
    int flags = c.be16();
    c.skip(20);
    // One test covers the header reads above. It also keeps `length` within the 100 orders that
    // were read, and refuses a zero tempo because the next lines divide by it.
    if (c.failed || blocks > 256 || length > 100 || tempo == 0) return -1;
    mod.length = length;
    std::memcpy(mod.orders, orders, static_cast<size_t>(length));
    mod.initial_speed = std::max(1, 192 / tempo);
    if (flags & 6) every_tick_slides(m);
    set_module_type(mod, "MED 1.12 MED2");
    if (allocate_blocks(m, blocks, OLD_CHANNELS) < 0) return -1;
    // Each block is 64 rows of 4 channels at 4 bytes, 1024 bytes in all, and the one buffer is
    // reused for every block.
    std::vector<uint8_t> data(OLD_ROWS * OLD_CHANNELS * 4);
    for (int b = 0; b < blocks; b++) {
        c.skip(4);
        if (c.read(data.data(), data.size()) != data.size()) return -1;
        if (alloc_pattern_with_tracks(mod, b, OLD_ROWS) < 0) return -1;
        for (int r = 0; r < OLD_ROWS; r++) {
            for (int ch = 0; ch < OLD_CHANNELS; ch++) {
                const uint8_t *e = &data[static_cast<size_t>(r * OLD_CHANNELS + ch) * 4];
                note_event &ev = event_at(mod, b, r, ch);
                ev.note = med_note(note_of_amiga_period(be16(e)));
                // The third byte of a cell holds the instrument in its high nibble and the command
                // in its low one; the first two are the period and the fourth is the parameter.
                ev.instrument = static_cast<uint8_t>(e[2] >> 4);
                med2_command(ev, e[2] & 0xF, e[3]);
            }
        }
    }
    // Slots 1..31 are the instruments; the sample data lives outside the file.
    mod.num_instruments = OLD_SLOTS - 1;
    mod.num_samples = 0;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    m.extras = med_extras_create(mod.num_instruments);
    if (!m.extras) return -1;
    for (int i = 0; i < mod.num_instruments; i++) {
        // Slot 0 of the header tables is passed over, so instrument index `i` takes its name and
        // volume from slot `i + 1`.
        set_instrument_name(mod, i, names[i + 1], 40);
        mod.instruments[i].volume = std::min(volumes[i + 1], 64);
        (void)loop_starts;
        (void)loop_lengths;
    }
    return 0;
}

// ---- MED 2.00 / 2.10 packed blocks -------------------------------------------

// A 32-bit mask: all zero, all ones or stored, as the block flags say.
uint32_t block_mask(cursor &c, int flags, int k) {
    // Bits 4..7 of the flags mark an all-zero mask and bits 0..3 an all-ones one, with zero
    // winning if both are set. Four bytes are consumed only when neither is, so the masks must be
    // asked for in file order, `k` from 0 to 3.
    if (flags & (0x10 << k)) return 0;
    if (flags & (1 << k)) return 0xFFFFFFFFu;
    return c.be32();
}

// Rows of one 64-row group: note and command masks, then the nibble data.
struct row_masks {
    uint32_t note[2], command[2];
    // The first row is the top bit of the first word: row 33 is bit 30 of the second. `r` counts
    // from the start of the 64-row group, not of the block.
    bool note_row(int r) const { return (note[r / 32] >> (31 - r % 32)) & 1; }
    bool command_row(int r) const { return (command[r / 32] >> (31 - r % 32)) & 1; }
};

// Decodes one group of rows, for MED 2.00 and 2.10 alike. Within a row the notes come before the
// commands, and `n` is passed by reference so that the next group continues where this one
// stopped.
void unpack_rows(module_record &mod, int block, int first, int rows, int channels,
                 const row_masks &masks, nibbles &n, int note_nibbles, int transpose) {
    int mask_nibbles = (channels + 3) / 4;
    for (int r = 0; r < rows; r++) {
        int row = first + r;
        if (masks.note_row(r)) {
            // One bit per channel, rounded up to whole nibbles, with channel 0 at the top. For 4
            // channels a value of 0xA marks channels 0 and 2; 5 channels take two nibbles and
            // leave the low three bits unused.
            int marked = n.take(mask_nibbles);
            for (int ch = 0; ch < channels; ch++) {
                if (!((marked >> (mask_nibbles * 4 - 1 - ch)) & 1)) continue;
                int note = n.take(note_nibbles), ins = n.next();
                note_event &ev = event_at(mod, block, row, ch);
                // A stored note 13 with no transpose becomes 13 + 48 = 61. Zero stays empty, as
                // adding the offset would make it a note.
                ev.note = note ? med_note(note + 48 + transpose) : 0;
                // Nonzero instrument nibbles are moved up by one, so a stored 1 becomes 2, while 0
                // still means no instrument.
                ev.instrument = static_cast<uint8_t>(ins ? ins + 1 : 0);
                // The hold goes into the second slot because the command pass below may fill the
                // first slot of the same event.
                if (ev.instrument && !ev.note) ev.fx2_type = EFFECT_MED_HOLD;
            }
        }
        if (masks.command_row(r)) {
            int marked = n.take(mask_nibbles);
            for (int ch = 0; ch < channels; ch++) {
                if (!((marked >> (mask_nibbles * 4 - 1 - ch)) & 1)) continue;
                note_event &ev = event_at(mod, block, row, ch);
                ev.fx_type = static_cast<uint8_t>(n.next());
                ev.fx_param = static_cast<uint8_t>(n.take(2));
                med_old_translate_command(ev);
            }
        }
    }
}

// An empty block is valid and reads nothing. Otherwise the whole packed length must be present.
int read_packed(cursor &c, int length, std::vector<uint8_t> &out) {
    out.assign(static_cast<size_t>(length), 0);
    return length == 0 || c.read(out.data(), out.size()) == out.size() ? 0 : -1;
}

// ---- MED 2.00 -------------------------------------------------------------

// A field stored for the instruments whose bit is set (bit 31 = first).
void masked_field(cursor &c, int *values, int bytes) {
    // Slots whose bit is clear keep the value the caller put there and take no bytes from the
    // file.
    uint32_t mask = c.be32();
    for (int i = 0; i < OLD_SLOTS; i++)
        if ((mask >> (31 - i)) & 1) values[i] = bytes == 1 ? c.u8() : c.be16();
}

int med3_block(loaded_module &m, cursor &c, int b, int transpose) {
    c.skip(1);
    int flags = c.u8(), packed = c.be16();
    row_masks masks{};
    masks.note[0] = block_mask(c, flags, 0);
    masks.note[1] = block_mask(c, flags, 1);
    masks.command[0] = block_mask(c, flags, 2);
    masks.command[1] = block_mask(c, flags, 3);
    std::vector<uint8_t> data;
    if (c.failed || read_packed(c, packed, data) < 0) return -1;
    if (alloc_pattern_with_tracks(m.mod, b, OLD_ROWS) < 0) return -1;
    // The flags, masks and packed bytes are all read by now, so unpacking works from memory and
    // the cursor already stands at the next block.
    nibbles n{data};
    unpack_rows(m.mod, b, 0, OLD_ROWS, OLD_CHANNELS, masks, n, 2, transpose);
    return 0;
}

// Each bit in the mask stands for an entry made of a length, a type and the data. `count` includes
// entries of every type, while `next` advances only for those loaded, so it stays within the
// samples allocated.
int med3_samples(loaded_module &m, cursor &c, const int *volumes, const int *loop_starts,
                 const int *loop_lengths, int transpose) {
    module_record &mod = m.mod;
    uint32_t mask = c.be32();
    int count = __builtin_popcount(mask);
    mod.num_instruments = OLD_SLOTS;
    mod.num_samples = count;
    if (c.failed || alloc_instruments_and_samples(mod) < 0) return -1;
    m.extras = med_extras_create(mod.num_instruments);
    if (!m.extras) return -1;
    int next = 0;
    for (int i = 0; i < OLD_SLOTS; i++) {
        mod.instruments[i].volume = std::min(volumes[i], 64);
        if (!((mask >> (31 - i)) & 1)) continue;
        uint32_t length = c.be32();
        int type = c.be16();
        if (c.failed || length > 0x7FFFFFF0u) return -1;
        long data_at = c.pos;
        // The cursor moves past the data before the type is looked at, so an entry of a nonzero
        // type is stepped over and the next one still starts in the right place.
        c.skip(static_cast<long>(length));
        if (type != 0) continue;
        sub_instrument *sub = add_sample_instrument(mod, i, next);
        if (!sub) return -1;
        sub->volume = mod.instruments[i].volume;
        sub->transpose = transpose;
        sample &s = mod.samples[next++];
        s.length = static_cast<int>(length);
        s.loop_start = loop_starts[i];
        s.loop_end = loop_starts[i] + loop_lengths[i];
        // A loop length of 0 or 1 counts as no loop.
        if (loop_lengths[i] > 1) s.flags |= SAMPLE_LOOP;
        if (handle_seek(c.h, data_at, SEEK_SET) < 0 || load_sample(&m, c.h, 0, s, nullptr) < 0)
            return -1;
    }
    return 0;
}

// The header is a run of variable-length parts without offsets, so the order of the reads is the
// format. Volumes and loops start zeroed because `masked_field` leaves unmarked slots alone.
int med3_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = cursor::over(h, start + 4L);
    char names[OLD_SLOTS][41] = {};
    for (auto &name : names) {
        // A name ends at a zero byte or after 40 characters, and in the second case no terminator
        // is consumed. The 41st byte of each array stays 0, so a full-length name is still
        // terminated.
        for (int k = 0; k < 40; k++) {
            int ch = c.u8();
            if (ch == 0) break;
            name[k] = static_cast<char>(ch);
        }
    }
    int volumes[OLD_SLOTS] = {}, loop_starts[OLD_SLOTS] = {}, loop_lengths[OLD_SLOTS] = {};
    masked_field(c, volumes, 1);
    masked_field(c, loop_starts, 2);
    masked_field(c, loop_lengths, 2);
    int blocks = c.be16(), length = c.be16();
    if (c.failed || blocks > 256 || length > 256) return -1;
    c.read(mod.orders, length);
    mod.length = length;
    set_old_tempo(m, c.be16());
    int transpose = static_cast<int8_t>(c.u8());
    if (c.be16() & 6) every_tick_slides(m);
    // These values are not used, but their length depends on their masks, so they have to be read
    // to bring the cursor to the first block.
    int skip[OLD_SLOTS];
    masked_field(c, skip, 1); // MIDI channels
    masked_field(c, skip, 1); // MIDI presets
    if (c.failed) return -1;
    set_module_type(mod, "MED 2.00 MED3");
    if (allocate_blocks(m, blocks, OLD_CHANNELS) < 0) return -1;
    // The blocks are unpacked with a transpose of 0 because `med3_samples` puts the song's
    // transpose on the sub-instruments; passing it here as well would apply it twice.
    for (int b = 0; b < blocks; b++)
        if (med3_block(m, c, b, 0) < 0) return -1;
    if (med3_samples(m, c, volumes, loop_starts, loop_lengths, transpose) < 0) return -1;
    for (int i = 0; i < OLD_SLOTS; i++) set_instrument_name(mod, i, names[i], 40);
    return 0;
}

// ---- MED 2.10 -------------------------------------------------------------

void med4_version(loaded_module &m, data_handle *h, int start, int &major, int &minor) {
    // 2.10 is the answer unless a version record turns up in the last 1024 bytes, so a short file
    // or a failed read is not an error.
    major = 2;
    minor = 10;
    int size = handle_size(h) - start;
    if (size <= 2000) return;
    std::vector<uint8_t> tail(1024);
    if (!med_read_at(h, start + size - 1024L, tail.data(), 1024)) return;
    // The record may start at any byte. Stopping 12 bytes before the end keeps the reads at `i +
    // 10` and `i + 11` inside the buffer.
    for (size_t i = 0; i + 12 <= tail.size(); i++) {
        if (std::memcmp(&tail[i], "MEDV", 4) == 0 && be32(&tail[i + 4]) == 0x04000000u) {
            major = tail[i + 10];
            minor = tail[i + 11];
            return;
        }
    }
    (void)m;
}

// The instruments a count byte and up to 8 mask bytes select (64 at most).
uint64_t med4_instrument_mask(cursor &c) {
    // Despite its name this is a bit mask: each set bit says that one of the 8 mask bytes follows.
    // 0xC0 reads two bytes, covering instruments 0..15, and the first instrument ends up in bit
    // 63.
    int count = c.u8();
    uint64_t mask = 0;
    for (int k = 0; k < 8; k++)
        if ((count >> (7 - k)) & 1) mask |= uint64_t(c.u8()) << (56 - 8 * k);
    return mask;
}

struct med4_header_instrument {
    char name[40];
    med_instrument_setup setup;
};

// The flags work in reverse: a set bit means the field is left out of the file and keeps its
// default. A field that is not used is still skipped, or the later ones would be misread.
void med4_instrument_fields(cursor &c, med4_header_instrument &in) {
    int flags = c.u8();
    int n = c.u8();
    // The length byte can be up to 255, so the whole name fits here and the cursor passes all of
    // it, though at most 39 characters are kept.
    char raw[256] = {};
    c.read(raw, n);
    copy_clean_name(in.name, raw, std::min(n, 39));
    in.setup.volume = 64;
    if (!(flags & 0x01)) in.setup.loop_start = c.be16();
    if (!(flags & 0x02)) in.setup.loop_length = c.be16();
    if (!(flags & 0x04)) c.skip(1);
    if (!(flags & 0x08)) c.skip(1);
    // The volume byte is present only when both bits of 0x30 are clear.
    if (!(flags & 0x30)) in.setup.volume = std::min<int>(c.u8(), 64);
    if (!(flags & 0x40)) in.setup.transpose = static_cast<int8_t>(c.u8());
}

int med4_block(loaded_module &m, cursor &c, int b) {
    c.skip(1); // header length
    int tracks = c.u8(), lines = c.u8() + 1, packed = c.be16();
    if (c.failed || tracks != m.mod.num_channels) return -1;
    // One mask set for each started group of 64 rows: 64 lines need one, 65 need two.
    std::vector<row_masks> groups(static_cast<size_t>((lines + 63) / 64));
    std::vector<int> flags(groups.size());
    // The flag bytes of all groups come first and the masks of all groups after them, so the two
    // loops cannot be merged.
    for (int &f : flags) f = c.u8();
    for (size_t g = 0; g < groups.size(); g++) {
        groups[g].note[0] = block_mask(c, flags[g], 0);
        groups[g].note[1] = block_mask(c, flags[g], 1);
        groups[g].command[0] = block_mask(c, flags[g], 2);
        groups[g].command[1] = block_mask(c, flags[g], 3);
    }
    std::vector<uint8_t> data;
    if (c.failed || read_packed(c, packed, data) < 0) return -1;
    if (alloc_pattern_with_tracks(m.mod, b, lines) < 0) return -1;
    nibbles n{data};
    // All groups draw from the same nibble stream, so they must be unpacked in order. A block of
    // 100 lines gives groups of 64 and 36 rows.
    for (size_t g = 0; g < groups.size(); g++) {
        int first = static_cast<int>(g) * 64;
        unpack_rows(m.mod, b, first, std::min(64, lines - first), tracks, groups[g], n, 2, 0);
    }
    return 0;
}

// The samples of the 64-bit mask: each a length, a type and its data.
int med4_samples(loaded_module &m, cursor &c, const std::vector<med4_header_instrument> &ins) {
    module_record &mod = m.mod;
    // Goes over the entries twice: the first pass adds up the samples so that everything can be
    // allocated at once, and the second goes back to `first` and loads them.
    uint64_t mask = uint64_t{c.be32()} << 32;
    mask |= c.be32();
    long first = c.pos;
    int total = 0;
    for (int i = 0; i < 64 && !c.failed; i++) {
        if (!((mask >> (63 - i)) & 1)) continue;
        long at = c.pos;
        uint32_t length = c.be32();
        int type = static_cast<int16_t>(c.be16());
        int n = med_samples_of_type(c.h, at, type);
        if (c.failed || n < 0 || length > 0x7FFFFFF0u) return -1;
        total += n;
        if (total > MAX_SAMPLES) return -1; // refused, never clamped
        // The next entry lies 6 bytes (a 4-byte length and a 2-byte type) plus the data further
        // on. The position is computed from `at`, so it does not depend on where the calls in
        // between left off.
        c.pos = at + 6 + static_cast<long>(length);
    }
    if (c.failed) return -1;
    mod.num_samples = total;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    m.extras = med_extras_create(mod.num_instruments);
    if (!m.extras) return -1;
    c.pos = first;
    int next = 0;
    for (int i = 0; i < 64; i++) {
        if (i < mod.num_instruments)
            set_instrument_name(mod, i, ins[static_cast<size_t>(i)].name, 40);
        if (!((mask >> (63 - i)) & 1)) continue;
        long at = c.pos;
        uint32_t length = c.be32();
        int type = static_cast<int16_t>(c.be16());
        // `ins` and the module hold instruments only up to `num_instruments`; a marked entry
        // beyond that is stepped over without loading.
        if (i < mod.num_instruments &&
            med_read_instrument(m, c.h, at, i, type, ins[static_cast<size_t>(i)].setup, MED_OLD,
                                next) < 0)
            return -1;
        c.pos = at + 6 + static_cast<long>(length);
    }
    return 0;
}

// Reads the instrument fields, song data and blocks in file order and leaves the cursor at the
// sample mask for `med4_samples`. The setups collected in `ins` are handed over there, as the
// instruments are allocated only then.
int med4_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = cursor::over(h, start + 4L);
    uint64_t mask = med4_instrument_mask(c);
    std::vector<med4_header_instrument> ins(64);
    for (auto &in : ins) in.setup.volume = 64;
    for (int i = 0; i < 64; i++)
        if ((mask >> (63 - i)) & 1) med4_instrument_fields(c, ins[static_cast<size_t>(i)]);
    int blocks = c.be16(), length = c.be16();
    if (c.failed || blocks > 256 || length > 256) return -1;
    c.read(mod.orders, length);
    mod.length = length;
    int tempo = c.be16();
    int transpose = static_cast<int8_t>(c.u8());
    int flags = c.u8();
    int channels = c.u8();
    if (c.failed || channels < 1 || channels > 16) return -1;
    int major, minor;
    med4_version(m, h, start, major, minor);
    set_module_type(mod, "MED %d.%02d MED4", major, minor);
    set_old_tempo(m, tempo);
    // This overrides the speed that `set_old_tempo` has just chosen, so it must come after that
    // call. Tempos up to 10 are speeds themselves and are left alone.
    if (tempo > 10 && major == 2) mod.initial_speed = (flags & 0x20) ? 5 : 6;
    if (!(flags & 0x20)) every_tick_slides(m);
    // The song transpose is folded into each instrument's own, which is why `med4_block` unpacks
    // its notes with a transpose of 0.
    for (auto &in : ins) in.setup.transpose += transpose;
    if (allocate_blocks(m, blocks, channels) < 0) return -1;
    for (int b = 0; b < blocks; b++)
        if (med4_block(m, c, b) < 0) return -1;
    // The count is the highest marked instrument plus one, so gaps keep their place: marks on
    // instruments 0 and 4 give 5 instruments. `med4_samples` allocates from this value.
    mod.num_instruments = 0;
    for (int i = 0; i < 64; i++)
        if ((mask >> (63 - i)) & 1) mod.num_instruments = i + 1;
    return med4_samples(m, c, ins);
}

} // namespace

extern const loader_entry med2_loader = {"MED 1.12 MED2", med2_test, med2_load};
extern const loader_entry med3_loader = {"MED 2.00 MED3", med3_test, med3_load};
extern const loader_entry med4_loader = {"MED 2.10 MED4", med4_test, med4_load};
