// SPDX-License-Identifier: MIT
// Composer 669 ("if") and its UNIS 669 variant ("JN"): eight channels, 64-row
// patterns whose speed and last row come from two header lists rather than
// from commands in the cells. The loader writes both lists into the first two
// channels as effects, so the player needs no 669 rule of its own. Commands
// stay active on the following rows until another command replaces them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int HEADER_SIZE = 497;
constexpr int MESSAGE_SIZE = 108, MESSAGE_LINE = 36;
constexpr int LIST_SIZE = 128;
constexpr int MAX_SAMPLES_669 = 64, MAX_PATTERNS_669 = 128;
constexpr int CHANNELS = 8, ROWS = 64;
constexpr int PATTERN_BYTES = ROWS * CHANNELS * 3;
constexpr int SAMPLE_ENTRY = 25;
constexpr uint32_t MAX_SAMPLE_LENGTH = 1u << 28;
constexpr uint32_t NO_LOOP_END = 0xFFFFF;

struct header_669 {
    bool unis;
    uint8_t message[MESSAGE_SIZE];
    int samples, patterns;
    uint8_t orders[LIST_SIZE], tempos[LIST_SIZE], breaks[LIST_SIZE];
};

// What the test accepts is what the load starts from.
bool read_header(byte_view v, header_669 &hdr) {
    if (!v.tag(0, "if") && !v.tag(0, "JN")) return false;
    if (v.needs(HEADER_SIZE)) return false;
    hdr.unis = v.tag(0, "JN");
    v.copy(2, hdr.message, MESSAGE_SIZE);
    hdr.samples = v.at(110);
    hdr.patterns = v.at(111);
    v.copy(113, hdr.orders, LIST_SIZE);
    v.copy(241, hdr.tempos, LIST_SIZE);
    v.copy(369, hdr.breaks, LIST_SIZE);
    return hdr.samples <= MAX_SAMPLES_669 && hdr.patterns <= MAX_PATTERNS_669 && v.at(240) == 0xFF;
}

int test_669(data_handle *h, char *title, int start) {
    header_669 hdr;
    if (!read_header(read_view(h, start, HEADER_SIZE).view(), hdr)) return -1;
    if (handle_seek(h, start + 2, SEEK_SET) < 0) return -1;
    read_title(h, title, MESSAGE_LINE);
    return 0;
}

// The message as three lines, each without its trailing blanks.
char *message_text(const uint8_t *message) {
    char *text = static_cast<char *>(std::malloc(MESSAGE_SIZE + 3));
    if (!text) return nullptr;
    char *out = text;
    for (int line = 0; line < 3; line++) {
        char cleaned[MESSAGE_LINE + 1];
        copy_clean_name(cleaned, reinterpret_cast<const char *>(message + line * MESSAGE_LINE),
                        MESSAGE_LINE);
        if (line > 0) *out++ = '\n';
        size_t n = std::strlen(cleaned);
        std::memcpy(out, cleaned, n);
        out += n;
    }
    *out = 0;
    return text;
}

// Command nibble to the persistent effect it starts; the parameter is the
// low nibble unless the switch in translate_command says otherwise.
constexpr uint8_t command_map[6] = {
    EFFECT_PERSISTENT_SLIDE_UP, EFFECT_PERSISTENT_SLIDE_DOWN, EFFECT_PERSISTENT_TONE_PORTAMENTO,
    EFFECT_SET_FINETUNE,        EFFECT_PERSISTENT_VIBRATO,    EFFECT_SET_SPEED_CANCEL_PERSISTENT,
};

void translate_command(note_event &e, int b2, bool has_instrument) {
    int c = b2 >> 4, y = b2 & 0x0F;
    if (b2 == 0xFF || c > 5 || (c < 5 && !has_instrument)) return;
    e.fx_type = command_map[c];
    e.fx_param = static_cast<uint8_t>(y);
    if (c == 3) e.fx_param = static_cast<uint8_t>((b2 + 8) * 16);
    if (c == 4) e.fx_param = static_cast<uint8_t>(0x40 + y);
    if (c == 5) e.fx2_type = EFFECT_CANCEL_PERSISTENT;
}

void decode_cell(note_event &e, const uint8_t *b) {
    bool has_instrument = b[0] < 0xFE;
    if (has_instrument) {
        e.note = static_cast<uint8_t>((b[0] >> 2) + 37);
        e.instrument = static_cast<uint8_t>(((b[0] & 3) * 16 + (b[1] >> 4)) + 1);
    }
    if (b[0] != 0xFF) e.volume = static_cast<uint8_t>((b[1] & 0x0F) * 4 + 1);
    translate_command(e, b[2], has_instrument);
}

// The pattern's speed and its last row, from the header lists. They are
// written after the cells: a speed command in the same slot must not remove
// the break that ends the pattern.
void write_pattern_lists(module_record &mod, const header_669 &hdr, int p) {
    note_event *speed = cell(mod, p, 0, 0);
    speed->fx2_type = EFFECT_SET_SPEED_CANCEL_PERSISTENT;
    speed->fx2_param = hdr.tempos[p];
    note_event *end = cell(mod, p, hdr.breaks[p], 1);
    end->fx2_type = EFFECT_PATTERN_BREAK;
    end->fx2_param = 0;
}

int read_patterns(module_record &mod, cursor &c, const header_669 &hdr) {
    if (c.left() < int64_t{PATTERN_BYTES} * hdr.patterns) return -1;
    if (alloc_pattern_grid(mod, ROWS) < 0) return -1;
    uint8_t data[PATTERN_BYTES];
    for (int p = 0; p < hdr.patterns; p++) {
        if (hdr.breaks[p] >= ROWS) return -1;
        c.read(data, PATTERN_BYTES);
        if (!c.ok()) return -1;
        for (int r = 0; r < ROWS; r++)
            for (int ch = 0; ch < CHANNELS; ch++)
                decode_cell(*cell(mod, p, r, ch), data + (r * CHANNELS + ch) * 3);
        write_pattern_lists(mod, hdr, p);
    }
    return 0;
}

int read_sample_entries(module_record &mod, cursor &c) {
    for (int i = 0; i < mod.num_samples; i++) {
        char name[14];
        c.text(name, 13);
        uint32_t length = c.le32(), loop_start = c.le32(), loop_end = c.le32();
        if (!c.ok() || length > MAX_SAMPLE_LENGTH) return -1;
        sample &s = mod.samples[i];
        s.length = static_cast<int>(length);
        s.loop_start = static_cast<int>(loop_start);
        s.loop_end = loop_end < NO_LOOP_END ? static_cast<int>(loop_end) : 0;
        s.flags = s.loop_end > 0 ? SAMPLE_LOOP : 0;
        set_instrument_name(mod, i, name, 13);
        if (!add_sample_instrument(mod, i, i)) return -1;
        mod.instruments[i].num_subs = 0; // counted once the sample has data
    }
    return 0;
}

// Samples of two bytes or fewer are not loaded, but their bytes are still
// there: skip them so the next sample starts at its own data.
int read_sample_data(loaded_module &m, cursor &c) {
    module_record &mod = m.mod;
    for (int i = 0; i < mod.num_samples; i++) {
        sample &s = mod.samples[i];
        const int64_t stored = s.length;
        if (stored > 2) {
            data_handle *h = c.handle_here();
            if (!h || load_sample(&m, h, LOAD_UNSIGNED, s, nullptr) < 0) return -1;
            mod.instruments[i].num_subs = 1;
        }
        c.skip(stored < c.left() ? stored : c.left());
    }
    return 0;
}

int load_669(loaded_module &m, data_handle *h, int start) {
    header_669 hdr;
    if (!read_header(read_view(h, start, HEADER_SIZE).view(), hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(hdr.message), MESSAGE_LINE);
    set_module_type(mod, hdr.unis ? "UNIS 669" : "Composer 669");
    m.comment = message_text(hdr.message);
    if (!m.comment) return -1;
    mod.num_instruments = mod.num_samples = hdr.samples;
    mod.num_channels = CHANNELS;
    mod.num_patterns = hdr.patterns;
    mod.initial_speed = 6;
    mod.initial_bpm = 76;
    m.quirks |= QF_LINEAR_PERIODS;

    int length = 0;
    while (length < LIST_SIZE && hdr.orders[length] <= hdr.patterns) length++;
    set_orders(mod, hdr.orders, length, NO_MARKER, NO_MARKER);

    cursor c = cursor::over(h, start);
    c.skip(HEADER_SIZE);
    if (c.left() < int64_t{SAMPLE_ENTRY} * hdr.samples) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    if (read_sample_entries(mod, c) < 0) return -1;
    if (read_patterns(mod, c, hdr) < 0) return -1;
    if (read_sample_data(m, c) < 0) return -1;

    for (int ch = 0; ch < CHANNELS; ch++) {
        int s = ch % 2; // even channels lean left, odd ones right
        mod.channels[ch].pan = 128 + ((s * 255 - 128) * m.default_pan) / 100;
    }
    m.quirks |= QF_RESET_FX_AT_PATTERN;
    return 0;
}

} // namespace

extern const loader_entry composer669_loader = {"Composer 669", test_669, load_669};
