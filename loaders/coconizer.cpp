// SPDX-License-Identifier: MIT
// Coconizer (Acorn Archimedes): texts ended by a carriage return, offsets
// to the order list and the samples, four- or eight-channel patterns of
// 4-byte cells, inverted volumes 0..255 heard through the Archimedes
// logarithmic curve, and samples in the sound chip's logarithmic bytes.
#include <cstdint>

#include "core/cells.h"
#include "loaders/acorn_common.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "core/effect_codes.h"

namespace {

// Unlike a purely sequential format, this one is reached through offsets counted from the module's
// start. validate checks the header and the instrument records for both the test and the load. The
// load then fills in the instruments, keeping each sample's offset aside, seeks to the order list
// and reads the patterns that directly follow it. Sample data comes last, each piece through its
// own copy of the cursor.
constexpr int COCO_HEADER = 32;
constexpr int COCO_RECORD = 32;
constexpr int COCO_TITLE = 20;
constexpr int COCO_NAME = 11;
constexpr int COCO_MAX_INSTRUMENTS = 100;
constexpr int COCO_ROWS = 64;
constexpr uint32_t COCO_LIMIT = 0x100000;

bool has_return(byte_view v, long at, int n) {
    for (int i = 0; i < n; i++)
        if (v.at(at + i) == 13) return true;
    return false;
}

// Only a plausibility range of 64 bytes to 1 MB; whether an offset lies in the actual source shows
// when the load seeks to it.
bool in_file(uint32_t offset) {
    return offset >= 64 && offset <= COCO_LIMIT;
}

bool validate(byte_view v) {
    // These two values are the only ones accepted; their low six bits give 4 and 8 channels.
    if (v.at(0) != 0x84 && v.at(0) != 0x88) return false;
    if (!has_return(v, 1, COCO_TITLE)) return false;
    const int count = v.at(21);
    if (count > COCO_MAX_INSTRUMENTS || !in_file(v.le32(24)) || !in_file(v.le32(28))) return false;
    for (int i = 0; i < count; i++) {
        const long r = COCO_HEADER + i * COCO_RECORD;
        const uint32_t length = v.le32(r + 4), loop_start = v.le32(r + 12);
        const uint32_t loop_length = v.le32(r + 16);
        if (!in_file(v.le32(r)) || length > COCO_LIMIT || loop_start > COCO_LIMIT ||
            loop_length > COCO_LIMIT || v.le32(r + 8) >= 256)
            return false;
        // The loop may end one past the length: with 1000 bytes and a start of 200, a loop length
        // of 801 passes and 802 fails. The 64-bit sum also allows start and length both 0, which
        // gives -1.
        if (int64_t(length) < int64_t(loop_start) + loop_length - 1) return false;
        if (!has_return(v, r + 20, COCO_NAME)) return false;
    }
    return true;
}

// A text up to its first carriage return.
void copy_text(char *dst, const uint8_t *src, int n) {
    // raw is zero-filled, so whatever follows the carriage return reaches copy_clean_name as
    // zeros. n must not exceed COCO_TITLE.
    char raw[COCO_TITLE] = {};
    for (int i = 0; i < n && src[i] != 13; i++) raw[i] = static_cast<char>(src[i]);
    copy_clean_name(dst, raw, n);
}

int coco_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, COCO_HEADER + COCO_MAX_INSTRUMENTS * COCO_RECORD);
    if (!validate(b.view())) return -1;
    if (title) {
        uint8_t raw[COCO_TITLE];
        // The title starts at byte 1, behind the channel byte.
        b.view().copy(1, raw, COCO_TITLE);
        copy_text(title, raw, COCO_TITLE);
    }
    return 0;
}

void translate_effect(note_event &e, int fx, int p) {
    int type = 0;
    switch (fx) {
    // Several stored numbers share one effect, such as 1 and 5 for sliding up; their parameters
    // pass through unchanged.
    case 0: type = EFFECT_ARPEGGIO; break;
    case 1:
    case 5: type = EFFECT_PITCH_SLIDE_UP; break;
    case 2:
    case 6: type = EFFECT_PITCH_SLIDE_DOWN; break;
    case 3:
    case 19: type = EFFECT_VOLUME_SLIDE_UP; break;
    case 4:
    case 20: type = EFFECT_VOLUME_SLIDE_DOWN; break;
    case 7: type = EFFECT_SET_PAN; break;
    case 12: type = EFFECT_SET_VOLUME, p = 255 - p; break; // stored inverted
    case 13: type = EFFECT_PATTERN_BREAK; break;
    case 14: type = EFFECT_ORDER_JUMP; break;
    case 15: type = EFFECT_SET_SPEED_OR_TEMPO; break;
    // Unknown commands store zero for both type and parameter.
    default: p = 0; break;
    }
    e.fx_type = static_cast<uint8_t>(type);
    e.fx_param = static_cast<uint8_t>(p);
}

int read_instrument(module_record &mod, const uint8_t *r, int i, uint32_t &offset) {
    const byte_view v{r, COCO_RECORD};
    // Handed back rather than used here, because sample data is loaded only after the patterns.
    offset = v.le32(0);
    sample &s = mod.samples[i];
    s.length = static_cast<int>(v.le32(4));
    s.loop_start = static_cast<int>(v.le32(12));
    const int end = s.loop_start + static_cast<int>(v.le32(16));
    // One less than start plus length, in step with the check in validate: start 100 and length 50
    // give 149. The test for zero keeps an empty loop from ending at -1.
    s.loop_end = end ? end - 1 : 0;
    // A loop is flagged only when it starts beyond the first byte.
    if (s.loop_start >= 1) s.flags |= SAMPLE_LOOP;
    char name[COCO_TITLE + 1];
    copy_text(name, r + 20, COCO_NAME);
    set_instrument_name(mod, i, name, COCO_NAME);
    // Empty samples keep their name but get no sub-instrument, which is how coco_load knows to
    // pass them over.
    if (s.length <= 0) return 0;
    sub_instrument *sub = add_sample_instrument(mod, i, i);
    if (!sub) return -1;
    // validate has refused values of 256 and more, so this stays in 0..255: a stored 0 is full
    // volume and 255 is silence.
    sub->volume = 255 - static_cast<int>(v.le32(8));
    return 0;
}

// The order list up to its 0xFF, padded to a multiple of 4 bytes from its
// start; a list with no end within 256 entries is refused.
int read_orders(module_record &mod, cursor &c) {
    int n = 0;
    for (;; n++) {
        const int b = c.u8();
        if (!c.ok()) return -1;
        if (b == 0xFF) break;
        // Tested after the end marker, so a completely full list is still accepted if 0xFF comes
        // next.
        if (n == MAX_ORDERS) return -1;
        mod.orders[n] = static_cast<uint8_t>(b);
    }
    // The marker counts towards the padding: 5 orders plus 0xFF make 6 bytes, so 2 are skipped,
    // while 3 orders need none. The patterns are read from exactly this position.
    c.skip((4 - (n + 1) % 4) % 4);
    return c.ok() ? 0 : -1;
}

int read_patterns(module_record &mod, cursor &c) {
    if (alloc_pattern_grid(mod, COCO_ROWS) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++)
        for (int r = 0; r < COCO_ROWS; r++)
            for (int ch = 0; ch < mod.num_channels; ch++) {
                uint8_t b[4];
                c.read(b, sizeof b);
                if (!c.ok()) return -1;
                note_event &e = *cell(mod, p, r, ch);
                // The note is the last byte of the cell, and 0 means none. Others move up by 12,
                // so 1 becomes 13, and results above MAX_KEYS become 0.
                if (b[3]) e.note = b[3] + 12 <= MAX_KEYS ? static_cast<uint8_t>(b[3] + 12) : 0;
                e.instrument = b[2];
                translate_effect(e, b[1], b[0]);
            }
    return 0;
}

int coco_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    // The module may start anywhere in the source, so this is added to every stored offset before
    // seeking.
    const int64_t origin = c.pos;
    uint8_t raw[COCO_HEADER + COCO_MAX_INSTRUMENTS * COCO_RECORD];
    c.read(raw, COCO_HEADER);
    const int count = raw[21];
    c.read(raw + COCO_HEADER, static_cast<size_t>(count) * COCO_RECORD);
    const byte_view head{raw, COCO_HEADER + count * COCO_RECORD};
    if (!c.ok() || !validate(head)) return -1;
    copy_text(mod.name, raw + 1, COCO_TITLE);
    set_module_type(mod, "Coconizer");
    mod.num_channels = raw[0] & 63;
    mod.num_instruments = mod.num_samples = count;
    // The song length comes from the header; read_orders fills the list but does not report how
    // many entries it found.
    mod.length = raw[22];
    mod.num_patterns = raw[23];
    m.c4_rate = 8287;
    use_acorn_volumes(m);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    uint32_t offsets[COCO_MAX_INSTRUMENTS];
    for (int i = 0; i < count; i++)
        if (read_instrument(mod, raw + COCO_HEADER + i * COCO_RECORD, i, offsets[i]) < 0) return -1;
    // The patterns have no offset of their own, so the order list must be read first to leave the
    // cursor at them.
    if (!c.seek(origin + head.le32(24)) || read_orders(mod, c) < 0) return -1;
    if (read_patterns(mod, c) < 0) return -1;
    for (int i = 0; i < count; i++) {
        if (mod.instruments[i].num_subs == 0) continue;
        // A copy for each sample lets the stored offsets come in any order.
        cursor data = c;
        // An offset that cannot be reached empties this one sample and the rest of the module
        // still loads.
        if (!data.seek(origin + offsets[i])) {
            mod.samples[i].length = 0;
            continue;
        }
        if (load_sample_in(m, data, LOAD_VIDC, mod.samples[i]) < 0) return -1;
    }
    set_acorn_pans(m);
    return 0;
}

} // namespace

extern const loader_entry coconizer_loader = {"Coconizer", coco_test, coco_load};
