// SPDX-License-Identifier: MIT
// Funktracker (DOS): "Funk", info bytes, the file size and a tracker id
// naming the variant (Funktracker, FunktrackerGOLD, or the DOS32 player) and
// the channel count. Patterns break at a stored row each; cells are 3 bytes
// (note and instrument packed, command nibble, parameter), and the commands
// become the persistent slides: they go on until cancelled.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

// Recognizes and loads a module whose fixed 2449-byte header is followed by the patterns and then
// the sample data, with no offsets to either. The test and the loader share one signature check,
// and the loader then takes the variant, orders, break rows and instruments from a single view of
// the header. Instruments must be set up before patterns, since each note copies its instrument's
// volume. Patterns must be read before samples, because the place where the pattern cursor stops
// is where the sample data begins.
constexpr int HEADER_SIZE = 2449;
constexpr int ORDER_OFFSET = 17;
constexpr int MAX_FUNK_ORDERS = 256;
constexpr int BREAK_OFFSET = 273;
constexpr int BREAK_ROWS = 128; // one per pattern that can be stored
// The tables lie end to end: orders at 17..272, break rows at 273..400 and 64 instruments of 32
// bytes at 401..2448, which ends exactly at HEADER_SIZE.
constexpr int INSTRUMENT_OFFSET = 401;
constexpr int INSTRUMENTS = 64;
constexpr int INSTRUMENT_SIZE = 32;
constexpr int ROWS = 64;
constexpr int CELL = 3;
constexpr int MAX_FUNK_CHANNELS = 64;
constexpr uint32_t NO_LOOP = 0xFFFFFFFF;
// Larger stored lengths are cut to this so that they stay positive as an int.
constexpr uint32_t MAX_SAMPLE_BYTES = 0x7FFFFFFF;

bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Needs only the first 16 bytes, so the test can call it on a short view. A negative file_size
// means the size is unknown and skips the comparison; otherwise the stored size must match
// exactly. The comparison is made in long long so that a stored size of 2 GB or more does not turn
// negative where long has 32 bits.
bool validate(byte_view v, long file_size) {
    if (v.needs(16) || !v.tag(0, "Funk")) return false;
    uint8_t a = v.at(5), b = v.at(6);
    if ((a & 0xFE) < 20 || b >= 0x80 || (b & 0x0F) > 9) return false;
    uint32_t size = v.le32(8);
    return size >= 1024 && (file_size < 0 || static_cast<long long>(size) == file_size);
}

long size_from(data_handle *h, int start) {
    int size = handle_size(h);
    return size < 0 ? -1 : size - long{start};
}

int funk_test(data_handle *h, char *title, int start) {
    if (!validate(read_view(h, start, 16).view(), size_from(h, start))) return -1;
    if (title) title[0] = 0; // no title is stored
    return 0;
}

struct variant {
    const char *name;
    int channels;
    int tempo;
};

// Reads the four id bytes at 12 without a bounds check, so validate must have passed first. An id
// that is not recognized keeps the DOS32 defaults. In the GOLD variant byte 7 holds a tempo offset
// in bits 1..6 and its sign in bit 7: 0x94 gives 10 with the sign set, so 125 - 10 = 115.
variant variant_of(byte_view v) {
    const uint8_t *id = v.data + 12;
    variant out = {"Funktracker DOS32", 8, 125};
    if (id[0] != 'F') return out;
    if (id[1] == '2') {
        int g = (v.at(7) >> 1) & 0x3F;
        out = {"FunktrackerGOLD", 8, v.at(7) & 0x80 ? 125 - g : 125 + g};
    } else if (id[1] == 'k' || id[1] == 'v') {
        out = {"Funktracker", 8, 125};
    } else {
        return out;
    }
    // Two digits give the channel count, so "Fk16" means 16; without them it stays 8. The result
    // can be 0 to 99, and funk_load checks the range.
    if (is_digit(id[2]) && is_digit(id[3])) out.channels = (id[2] - '0') * 10 + (id[3] - '0');
    return out;
}

void decode_command(uint8_t command, uint8_t p, note_event &e) {
    e.fx_param = p;
    switch (command) {
    case 0: e.fx_type = EFFECT_PERSISTENT_SLIDE_UP; break;
    case 1: e.fx_type = EFFECT_PERSISTENT_SLIDE_DOWN; break;
    case 2: e.fx_type = EFFECT_PERSISTENT_TONE_PORTAMENTO; break;
    case 3: e.fx_type = EFFECT_PERSISTENT_VIBRATO; break;
    case 6:
        e.fx_type = EFFECT_PERSISTENT_VOLUME_SLIDE_UP;
        // The doubled value is kept to 8 bits, so a parameter above 127 wraps.
        e.fx_param = static_cast<uint8_t>(2 * p);
        break;
    case 7:
        e.fx_type = EFFECT_PERSISTENT_VOLUME_SLIDE_DOWN;
        e.fx_param = static_cast<uint8_t>(2 * p);
        break;
    case 11: e.fx_type = EFFECT_ARPEGGIO; break;
    case 13: e.fx_type = EFFECT_SET_VOLUME; break;
    // Command 14 is a family chosen by its parameter: 10..12 cancel the running slides, and from
    // 16 up the high nibble picks the effect and the low one is its value. Both fields are cleared
    // first, so a parameter outside these cases leaves no effect behind. For pan, 0xE5 gives (0xE5
    // * 16 + 8) & 0xFF = 88, the middle of step 5.
    case 14:
        e.fx_type = e.fx_param = 0;
        if (p >= 10 && p <= 12) {
            e.fx_type = EFFECT_CANCEL_PERSISTENT;
        } else if (p >= 16) {
            int low = p & 0x0F;
            switch (p >> 4) {
            case 0x1: e.fx_type = EFFECT_EXTENDED, e.fx_param = 0xC0 + low; break;
            case 0x2: e.fx_type = EFFECT_EXTENDED, e.fx_param = 0xD0 + low; break;
            case 0xD: e.fx_type = EFFECT_EXTENDED, e.fx_param = 0x90 + low; break;
            case 0xE: e.fx_type = EFFECT_SET_PAN, e.fx_param = (p * 16 + 8) & 0xFF; break;
            case 0xF: e.fx_type = EFFECT_SET_SPEED_OR_TEMPO, e.fx_param = low; break;
            default: break;
            }
        }
        break;
    default: e.fx_type = e.fx_param = 0; break;
    }
}

int setup_instruments(module_record &mod, byte_view v) {
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < INSTRUMENTS; i++) {
        long at = INSTRUMENT_OFFSET + long{i} * INSTRUMENT_SIZE;
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        uint32_t loop = v.le32(at + 19);
        sample &s = mod.samples[i];
        s.length = static_cast<int>(std::min(v.le32(at + 23), MAX_SAMPLE_BYTES));
        // Only a loop start is stored; the loop runs to the end of the sample.
        s.loop_start = loop == NO_LOOP ? 0 : static_cast<int>(std::min(loop, MAX_SAMPLE_BYTES));
        s.loop_end = s.length;
        s.flags = loop == NO_LOOP ? 0 : SAMPLE_LOOP;
        sub->volume = v.at(at + 27);
        sub->pan = v.at(at + 28);
        // The name fills the 19 bytes up to the loop field and may have no terminator, so its size
        // is passed along.
        char name[19];
        v.copy(at, name, sizeof name);
        set_instrument_name(mod, i, name, sizeof name);
        // An empty sample leaves the instrument with no playable sub-instrument, but the entry
        // itself stays allocated, and read_patterns still reads its volume.
        mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
    }
    return 0;
}

// Expects the channel and pattern counts and the instruments to be set, and leaves the cursor at
// the first sample byte. A pattern cut short fails the load.
int read_patterns(module_record &mod, cursor &c, byte_view v) {
    if (alloc_pattern_grid(mod, ROWS) < 0) return -1;
    const int channels = mod.num_channels;
    // The break goes to the second channel, or the only one's second slot.
    const int break_channel = std::min(1, channels - 1);
    std::vector<uint8_t> raw(static_cast<size_t>(ROWS) * channels * CELL);
    for (int p = 0; p < mod.num_patterns; p++) {
        if (c.read(raw.data(), raw.size()) != raw.size()) return -1;
        for (int row = 0; row < ROWS; row++) {
            for (int ch = 0; ch < channels; ch++) {
                note_event *e = cell(mod, p, row, ch);
                if (!e) return -1;
                const uint8_t *b = raw.data() + (row * channels + ch) * CELL;
                // The first byte packs the note above the two high bits of the instrument. Bytes
                // 0x31 0x2D give note 12 + 37 = 49, instrument 1 * 16 + 2 = 18 (stored as 19) and
                // command 13. Values from 244 up carry no note, but their command still counts.
                if (b[0] < 244) {
                    int ins = (b[0] & 3) * 16 + (b[1] >> 4); // 0..63
                    e->note = static_cast<uint8_t>(b[0] / 4 + 37);
                    e->instrument = static_cast<uint8_t>(ins + 1);
                    // Volumes in events are stored one higher, and the cap keeps 255 from wrapping
                    // to 0.
                    e->volume = static_cast<uint8_t>(
                        std::min(mod.instruments[ins].subs[0].volume + 1, 255));
                }
                decode_command(b[1] & 0x0F, b[2], *e);
            }
        }
        // The break uses the second effect column so that the cell's own command survives. The row
        // is in range because funk_load has checked the whole table.
        note_event *brk = cell(mod, p, v.at(BREAK_OFFSET + p), break_channel);
        if (!brk) return -1;
        brk->fx2_type = EFFECT_PATTERN_BREAK;
        brk->fx2_param = 0;
    }
    return 0;
}

int funk_load(loaded_module &m, data_handle *h, int start) {
    view_buffer head = read_view(h, start, HEADER_SIZE);
    byte_view v = head.view();
    // validate looks at 16 bytes only, so the full header length needs its own check before the
    // tables are read.
    if (!validate(v, size_from(h, start)) || v.needs(HEADER_SIZE)) return -1;
    for (int p = 0; p < BREAK_ROWS; p++)
        if (v.at(BREAK_OFFSET + p) > 63) return -1;
    module_record &mod = m.mod;
    variant var = variant_of(v);
    if (var.channels < 1 || var.channels > MAX_FUNK_CHANNELS) return -1;
    int length = set_orders(mod, v.data + ORDER_OFFSET, MAX_FUNK_ORDERS, 0xFF, NO_MARKER);
    for (int o = 0; o < length; o++)
        if (mod.orders[o] >= BREAK_ROWS) return -1; // no break row stored for it
    set_module_type(mod, "%s", var.name);
    mod.num_channels = var.channels;
    mod.num_instruments = mod.num_samples = INSTRUMENTS;
    // The count comes from the order list, so the orders must be set first.
    mod.num_patterns = patterns_named(mod, 256);
    mod.initial_speed = 4;
    // At speed 4, the default tempo of 125 becomes 125 * 4 / 5 = 100 BPM.
    mod.initial_bpm = var.tempo * 4 / 5;
    if (setup_instruments(mod, v) < 0) return -1;

    cursor c = cursor::over(h, start + HEADER_SIZE);
    if (read_patterns(mod, c, v) < 0) return -1;
    data_handle *samples = c.handle_here();
    if (!samples) return -1;
    for (int i = 0; i < INSTRUMENTS; i++) {
        sample &s = mod.samples[i];
        if (s.length > 2) {
            if (load_sample(&m, samples, 0, s, nullptr) < 0) return -1;
        } else if (s.length > 0) {
            // The bytes must still be passed over, or every later sample would start too early.
            handle_seek(samples, s.length, SEEK_CUR); // too short to play, but stored
        }
    }
    for (int ch = 0; ch < mod.num_channels; ch++) mod.channels[ch].pan = 128;
    // Instrument volumes are kept as stored bytes, so full volume is 255 rather than 64.
    m.volume_base = 255;
    m.quirks = QF_LINEAR_PERIODS | QF_VOLSLIDE_EVERY_TICK;
    return 0;
}

} // namespace

// A const object at namespace scope is local to its source file in C++; extern lets the registry
// refer to it.
extern const loader_entry funktracker_loader = {"Funktracker", funk_test, funk_load};
