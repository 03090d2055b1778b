// SPDX-License-Identifier: MIT
// Ultra Tracker (ULT), versions 1.3 to 1.6 (file versions 1..4). Tracks are
// stored channel by channel, each holding every pattern's rows, with a repeat
// prefix for runs of equal cells. Each cell has two effect columns. A tone
// portamento keeps sliding through the rows after it whose effect is empty,
// for at most 32 rows: the loader writes those slides out explicitly.
#include <cstdint>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int SIGNATURE_SIZE = 15;
constexpr int HEADER_SIZE = SIGNATURE_SIZE + 32 + 1;
constexpr int ROWS = 64;
constexpr int MAX_CHANNELS_ULT = 32;
constexpr int ORDER_BYTES = 256;
constexpr int REPEAT_MARK = 0xFC;
constexpr int PORTAMENTO_ROWS = 32;
constexpr uint32_t MAX_SAMPLE_LENGTH = 1u << 28;

// Version digit 1..4 names the tracker release; 0 has no known layout.
constexpr const char *tracker_versions[5] = {nullptr, "< 1.4", "1.4", "1.5", "1.6"};

int read_version(byte_view v) {
    if (!v.tag(0, "MAS_UTrack_V00")) return 0;
    int digit = v.at(14) - '0';
    return digit >= 1 && digit <= 4 ? digit : 0;
}

int test_ult(data_handle *h, char *title, int start) {
    if (!read_version(read_view(h, start, SIGNATURE_SIZE).view())) return -1;
    if (handle_seek(h, start + SIGNATURE_SIZE, SEEK_SET) < 0) return -1;
    read_title(h, title, 32);
    return 0;
}

// The flags byte's known values; the others leave the sample plain.
int sample_flags(int stored) {
    switch (stored) {
    case 4:
    case 20: return SAMPLE_16BIT;
    case 8: return SAMPLE_LOOP;
    case 12: return SAMPLE_LOOP | SAMPLE_16BIT;
    case 24: return SAMPLE_LOOP | SAMPLE_LOOP_REVERSE;
    case 28: return SAMPLE_LOOP | SAMPLE_LOOP_REVERSE | SAMPLE_16BIT;
    default: return 0;
    }
}

int read_samples_entries(module_record &mod, cursor &c, int version) {
    for (int i = 0; i < mod.num_samples; i++) {
        char name[33];
        c.text(name, 32);
        c.skip(12); // file name
        uint32_t loop_start = c.le32(), loop_end = c.le32();
        uint32_t size_start = c.le32(), size_end = c.le32();
        int volume = c.u8(), flags = c.u8();
        int rate = version >= 4 ? static_cast<int>(c.le16()) : 0;
        c.le16(); // not used
        uint32_t length = size_end > size_start ? size_end - size_start : 0;
        if (!c.ok() || length > MAX_SAMPLE_LENGTH) return -1;
        sample &s = mod.samples[i];
        s.length = static_cast<int>(length);
        s.loop_start = static_cast<int>(loop_start);
        s.loop_end = static_cast<int>(loop_end);
        s.flags = sample_flags(flags);
        set_instrument_name(mod, i, name, 24);
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sub->volume = volume;
        if (rate) note_and_finetune_of_rate(rate, &sub->transpose, &sub->finetune, &sub->rate_bend);
        mod.instruments[i].num_subs = length ? 1 : 0;
    }
    return 0;
}

// One effect column. `counter` is the column's portamento run: the rows
// left in which an empty effect continues the last tone portamento.
void translate_effect(uint8_t &type, uint8_t &param, int effect, int value, int &counter) {
    type = static_cast<uint8_t>(effect);
    param = static_cast<uint8_t>(value);
    switch (effect) {
    case 0:
        if (value) {
            counter = 0;
        } else if (counter > 0) {
            type = EFFECT_TONE_PORTAMENTO;
            counter--;
        }
        break;
    case 3: counter = PORTAMENTO_ROWS; break;
    case 5:
    case 6: type = param = 0; break;
    case 9: param = static_cast<uint8_t>(value * 4); break;
    case 0xB:
        type = EFFECT_SET_PAN;
        param = static_cast<uint8_t>(value * 16);
        break;
    default: break;
    }
}

struct portamento_counters {
    int first = 0, second = 0;
};

struct stored_cell {
    int note, instrument, effects, param2, param1;
};

void write_cell(note_event &e, const stored_cell &s, portamento_counters &pc) {
    int note = s.note ? s.note + 36 : 0;
    e.note = static_cast<uint8_t>(note <= MAX_KEYS ? note : 0);
    e.instrument = static_cast<uint8_t>(s.instrument);
    translate_effect(e.fx_type, e.fx_param, s.effects >> 4, s.param1, pc.first);
    translate_effect(e.fx2_type, e.fx2_param, s.effects & 0x0F, s.param2, pc.second);
}

// Each channel holds every pattern's rows in turn; a repeat never runs past
// the channel's last row.
int read_tracks(module_record &mod, cursor &c) {
    const int total_rows = mod.num_patterns * ROWS;
    portamento_counters pc; // carried on across channels, as decoded
    for (int ch = 0; ch < mod.num_channels; ch++) {
        for (int h = 0; h < total_rows;) {
            int first = c.u8(), repeat = 1;
            if (first == REPEAT_MARK) {
                repeat = c.u8();
                if (repeat == 0) repeat = 1;
                first = c.u8();
            }
            stored_cell s{first, c.u8(), c.u8(), c.u8(), c.u8()};
            if (!c.ok()) return -1;
            if (repeat > total_rows - h) repeat = total_rows - h;
            for (; repeat > 0; repeat--, h++) write_cell(*cell(mod, h / ROWS, h % ROWS, ch), s, pc);
        }
    }
    return 0;
}

int load_ult(loaded_module &m, data_handle *h, int start) {
    view_buffer head = read_view(h, start, HEADER_SIZE);
    const int version = read_version(head.view());
    if (!version || head.view().needs(HEADER_SIZE)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(head.view().data + SIGNATURE_SIZE),
                    32);
    set_module_type(mod, "Ultra Tracker %s ULT V%04d", tracker_versions[version], version);
    m.volume_base = 256;

    cursor c = cursor::over(h, start);
    c.skip(HEADER_SIZE - 1);
    c.skip(32 * c.u8()); // message
    mod.num_instruments = mod.num_samples = c.u8();
    const int entry_size = version >= 4 ? 66 : 64;
    if (!c.ok() || c.left() < int64_t{entry_size} * mod.num_samples) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (read_samples_entries(mod, c, version) < 0) return -1;

    uint8_t orders[ORDER_BYTES];
    c.read(orders, ORDER_BYTES);
    set_orders(mod, orders, ORDER_BYTES, 0xFF, NO_MARKER);
    mod.num_channels = c.u8() + 1;
    mod.num_patterns = c.u8() + 1;
    if (!c.ok() || mod.num_channels > MAX_CHANNELS_ULT) return -1;
    if (version >= 3) {
        for (int ch = 0; ch < mod.num_channels; ch++) {
            int pan = c.u8() * 17;
            mod.channels[ch].pan = pan < 255 ? pan : 255;
        }
    }
    // A stored cell is at least five bytes and covers at most 255 rows.
    const int64_t least = int64_t{5} * mod.num_channels * ((mod.num_patterns * ROWS + 254) / 255);
    if (!c.ok() || c.left() < least) return -1;
    if (alloc_pattern_grid(mod, ROWS) < 0) return -1;
    if (read_tracks(mod, c) < 0) return -1;
    return load_samples_in_order(m, c, 0);
}

} // namespace

extern const loader_entry ult_loader = {"Ultra Tracker", test_ult, load_ult};
