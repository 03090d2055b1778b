// SPDX-License-Identifier: MIT
// Instrument headers, tags and cells of the Protracker family.
#include "loaders/protracker_common.h"

#include <algorithm>
#include <cstring>

#include "loading/builders.h"
#include "loading/bytes.h"
#include "player/effect_codes.h"

namespace {

// Protracker command -> shared effect code.
constexpr uint8_t effect_map[16] = {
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
    EFFECT_EXTENDED,
    EFFECT_SET_SPEED_OR_TEMPO,
};

// Five bytes leave room for the literal's terminating zero; pt_classify_tag compares only the
// first four.
struct tag_entry {
    char tag[5];
    pt_tag info;
};

// "6CHN" and "8CHN" are digit tags too, but the table decides their tracker
// only tentatively; other formats' files carry "M.K." and the like, so those
// tags need a plausible instrument table and pattern data.
constexpr tag_entry tag_table[] = {
    {"M.K.", {4, false, true, pt_protracker}},     {"M!K!", {4, true, true, pt_protracker}},
    {"M&K!", {4, true, true, pt_noisetracker}},    {"N.T.", {4, true, true, pt_noisetracker}},
    {"6CHN", {6, false, false, pt_fast_tracker}},  {"8CHN", {8, false, false, pt_fast_tracker}},
    {"CD61", {6, true, true, pt_octalyser}},       {"CD81", {8, true, true, pt_octalyser}},
    {"TDZ4", {4, true, true, pt_take_tracker}},    {"FA04", {4, true, true, pt_digital_tracker}},
    {"FA06", {6, true, true, pt_digital_tracker}}, {"FA08", {8, true, true, pt_digital_tracker}},
    {"NSMS", {4, true, true, pt_unidentified}},
};

constexpr int MAX_TAG_CHANNELS = 32;

bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// "xxCH" with 1..32 channels, or "xCHN" with a non-zero digit; odd counts
// were written by Take Tracker, even ones by Fast Tracker.
bool classify_digit_tag(const uint8_t *t, pt_tag &out) {
    int channels = 0;
    if (is_digit(t[0]) && is_digit(t[1]) && t[2] == 'C' && t[3] == 'H') {
        // "12CH" gives 1 * 10 + 2 = 12. "00CH" and "33CH" have the right form but fall to the
        // range check below.
        channels = (t[0] - '0') * 10 + (t[1] - '0');
        if (channels < 1 || channels > MAX_TAG_CHANNELS) return false;
    } else if (t[0] >= '1' && t[0] <= '9' && t[1] == 'C' && t[2] == 'H' && t[3] == 'N') {
        channels = t[0] - '0';
    } else {
        return false;
    }
    // `out` is written only on success, so a rejected tag leaves the caller's value alone. For
    // "12CH", 12 % 2 is 0 and the even tracker is chosen; "7CHN" gives the odd one.
    out = {channels, true, false, channels % 2 ? pt_take_tracker : pt_fast_tracker_tag};
    return true;
}

} // namespace

pt_instrument pt_decode_instrument(const uint8_t *p) {
    pt_instrument ins;
    // The name is copied raw with no terminator added, so whoever reads it has to pass its size,
    // as pt_setup_instrument does.
    std::memcpy(ins.name, p, sizeof ins.name);
    ins.length = static_cast<int>(be16(p + 22));
    ins.finetune = p[24];
    ins.volume = p[25];
    ins.loop_start = static_cast<int>(be16(p + 26));
    ins.loop_length = static_cast<int>(be16(p + 28));
    return ins;
}

pt_instrument pt_decode_instrument(byte_view v, long offset) {
    uint8_t raw[PT_INSTRUMENT_SIZE];
    // The copy into a local buffer guarantees the pointer overload its full 30 bytes, even where
    // the view ends inside the header.
    v.copy(offset, raw, PT_INSTRUMENT_SIZE);
    return pt_decode_instrument(raw);
}

unsigned pt_instrument_faults(const pt_instrument &ins, unsigned checks) {
    unsigned faults = 0;
    if (ins.finetune > 15) faults |= PT_CHECK_FINETUNE;
    if (ins.volume > 64) faults |= PT_CHECK_VOLUME;
    // All three values are in words, and one word of overhang is tolerated: with length 100 and
    // loop start 1, a loop length of 100 passes (101) and 101 is a fault (102).
    if (ins.length > 0 && ins.loop_start + ins.loop_length > ins.length + 1)
        faults |= PT_CHECK_LOOP;
    if (ins.length > 0x8000) faults |= PT_CHECK_LENGTH;
    // Taking each character as uint8_t keeps bytes from 0x80 up large instead of negative, so
    // accented letters are not counted as control bytes.
    for (uint8_t c : ins.name)
        if (c != 0 && c < 0x20) faults |= PT_CHECK_NAME;
    return faults & checks;
}

int pt_instruments_score(const pt_instrument *ins, int count, unsigned checks) {
    int score = 0;
    // The comparison adds 0 or 1, so a header with several faults still counts once.
    for (int i = 0; i < count; i++) score += pt_instrument_faults(ins[i], checks) != 0;
    return score;
}

long pt_sample_bytes(const pt_instrument *ins, int count) {
    long total = 0;
    for (int i = 0; i < count; i++) total += ins[i].length * 2L;
    return total;
}

// Converts words to bytes first, then settles the loop, and only at the end decides from the byte
// length whether the instrument keeps its sub-instrument. Fails only when the sub-instrument
// cannot be added, before the sample is touched here.
int pt_setup_instrument(module_record &mod, int index, const pt_instrument &ins, int setup) {
    sub_instrument *sub = add_sample_instrument(mod, index, index);
    if (!sub) return -1;
    sample &s = mod.samples[index];
    s.length = ins.length * 2;
    s.loop_start = ins.loop_start * 2;
    s.loop_end = s.loop_start + ins.loop_length * 2;
    // A stored loop length of 0 or 1 word means no loop. The loop positions are still filled in;
    // they are reset only under PT_SETUP_LOOP_IN_SAMPLE.
    s.flags = ins.loop_length >= 2 ? SAMPLE_LOOP : 0;
    if (setup & PT_SETUP_LOOP_IN_SAMPLE) {
        // The cut must come before the test for 4: an empty sample has its loop end cut to 0 and
        // so loses its loop. With 200 bytes, a loop from 100 to 220 ends at 200.
        s.loop_end = std::min(s.loop_end, s.length);
        if (s.loop_end < 4) s.flags = 0;
        if (!s.flags) s.loop_start = s.loop_end = 0;
    }
    // Paula plays every volume above 64 at full volume.
    sub->volume = setup & PT_SETUP_CAP_VOLUME ? std::min<int>(ins.volume, 64) : ins.volume;
    // The cast keeps the low nibble as a signed value times 16: 7 becomes 112, 8 becomes -128 and
    // 15 becomes -16. Any higher bits of the stored byte are shifted out.
    sub->finetune = static_cast<int8_t>(ins.finetune << 4);
    set_instrument_name(mod, index, ins.name, sizeof ins.name);
    instrument &in = mod.instruments[index];
    in.num_subs = s.length > 0 ? 1 : 0;
    if ((setup & PT_SETUP_FADEOUT) && s.length > 0) in.fadeout = 4095;
    return 0;
}

// The table goes first because "6CHN" and "8CHN" also fit the digit rule, which would mark them as
// certain; their table entries do not.
bool pt_classify_tag(const uint8_t tag[4], pt_tag &out) {
    for (const tag_entry &e : tag_table) {
        if (std::memcmp(e.tag, tag, 4) == 0) {
            out = e.info;
            return true;
        }
    }
    return classify_digit_tag(tag, out);
}

void pt_decode_cell(const uint8_t *c, uint16_t dropped, note_event &e) {
    e.note = static_cast<uint8_t>(note_of_amiga_period(pt_cell_period(c)));
    // The high nibble sits in byte 0 and the low one in byte 2: 0x10 and 0x4C give instrument 0x14
    // (20), leaving command 0xC.
    e.instrument = (c[0] & 0xF0) | c[2] >> 4;
    int fx = c[2] & 0x0F;
    // The shift binds tighter than the `&`, so this tests bit `fx` of the mask. A dropped command
    // leaves the event's effect and parameter as they were.
    if (!(dropped & 1 << fx)) {
        e.fx_type = effect_map[fx];
        e.fx_param = c[3];
    }
    clean_protracker_effect(e);
}

void pt_decode_pattern(module_record &mod, int pattern_index, const uint8_t *cells, int rows,
                       uint16_t dropped) {
    for (int row = 0; row < rows; row++) {
        for (int ch = 0; ch < mod.num_channels; ch++) {
            note_event *e = cell(mod, pattern_index, row, ch);
            if (e)
                pt_decode_cell(cells + (row * mod.num_channels + ch) * PT_CELL_SIZE, dropped, *e);
        }
    }
}

// Works on shared effect codes, so it must run after the command has been mapped. The combined
// slides keep their other half: a tone portamento with volume slide 00 stays a tone portamento.
void clean_protracker_effect(note_event &event) {
    if (event.fx_param == 0) {
        switch (event.fx_type) {
        case EFFECT_PITCH_SLIDE_UP:
        case EFFECT_PITCH_SLIDE_DOWN:
        case EFFECT_VOLUME_SLIDE: event.fx_type = EFFECT_ARPEGGIO; break;
        case EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE: event.fx_type = EFFECT_TONE_PORTAMENTO; break;
        case EFFECT_VIBRATO_VOLUME_SLIDE: event.fx_type = EFFECT_VIBRATO; break;
        default: break;
        }
    } else if (event.fx_type == EFFECT_EXTENDED &&
               (event.fx_param == 0xA0 || event.fx_param == 0xB0)) {
        // These parameters are not zero as a whole, only in their low nibble, so the branch above
        // cannot catch them.
        event.fx_type = 0;
        event.fx_param = 0;
    }
}
