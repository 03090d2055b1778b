// SPDX-License-Identifier: MIT
// Command translations and instrument readers shared by the MED loaders.
#include "loaders/med_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/med_extras.h"
#include "loading/builders.h"
#include "loading/bytes.h"
#include "loading/loader_helpers.h"
#include "player/effect_codes.h"

namespace {

constexpr int SYNTH_HEADER = 22; // length, type and the synth fields
// Sizes the pointer table read by read_synth, which takes all 64 slots whatever the count and
// refuses instruments with more waveforms than that.
constexpr int MAX_WAVEFORMS = 64;
constexpr int MAX_WAVEFORM_COUNT = 256; // what the sample count may take

// Octaves of the multi-octave types 1..6.
constexpr int octaves_of_type[7] = {0, 5, 3, 2, 4, 6, 7};

// Sub-instrument and transpose of each 12-key group, by octave count.
struct octave_split {
    // Indexed by key / 12 capped at 8. Sub-instrument 0 has the shortest sample and each higher
    // one is twice as long, so low keys use the high indexes.
    int8_t sub[9];
    int8_t transpose[9];
};
// Rows 0 and 1 stay empty because read_multi_octave refuses fewer than two octaves. An index in
// row n must stay below n, the number of sub-instruments allocated for it.
constexpr octave_split octave_splits[8] = {
    {},
    {},
    {{1, 1, 1, 0, 0, 0, 0, 0, 0}, {12, 12, 12, 0, 0, 0, 0, 0, 0}},
    {{2, 2, 2, 2, 2, 2, 1, 1, 0}, {12, 12, 12, 12, 12, 12, 0, 0, -12}},
    {{3, 3, 3, 2, 2, 2, 1, 1, 0}, {12, 12, 12, 0, 0, 0, -12, -12, -24}},
    {{4, 4, 4, 3, 2, 2, 1, 1, 0}, {24, 24, 24, 12, 0, 0, -12, -24, -36}},
    {{5, 5, 5, 5, 4, 3, 2, 1, 0}, {12, 12, 12, 12, 0, -12, -24, -36, -48}},
    {{6, 6, 6, 6, 5, 4, 3, 2, 1}, {12, 12, 12, 12, 0, -12, -24, -36, -48}},
};

// Entry t - 1 holds the tempo for command value t, so 1 gives 47 and 10 gives 26.
constexpr int eight_channel_tempos[10] = {47, 43, 40, 37, 35, 32, 30, 29, 27, 26};

void set_effect(note_event &ev, int type, int param) {
    ev.fx_type = static_cast<uint8_t>(type);
    ev.fx_param = static_cast<uint8_t>(param);
}

void clear_effect(note_event &ev) {
    set_effect(ev, 0, 0);
}

// Attaches the instrument extra (speeds and hold) and, for synthesized
// instruments, copies of the two sequences into the module record.
int attach_extras(loaded_module &m, int ins, const uint8_t *tables, int volume_speed,
                  int waveform_speed, int hold) {
    auto *x = static_cast<med_module_extras *>(m.extras);
    // The tag is checked before the record is used, and the index keeps the table writes below
    // inside the arrays.
    if (extras_tag(x) != MED_EXTRAS_TAG || ins >= x->count) return -1;
    auto *e = static_cast<med_instrument_extra *>(std::calloc(1, sizeof(med_instrument_extra)));
    if (!e) return -1;
    e->tag = MED_EXTRAS_TAG;
    e->volume_speed = volume_speed;
    e->waveform_speed = waveform_speed;
    e->hold = hold;
    // Linked before the tables are allocated, so a later failure leaves the finished parts
    // reachable from the module.
    m.mod.instruments[ins].extra = e;
    // Sampled instruments pass null and get just the speeds and hold.
    if (!tables) return 0;
    x->volume_tables[ins] = static_cast<uint8_t *>(std::malloc(MED_TABLE_SIZE));
    x->waveform_tables[ins] = static_cast<uint8_t *>(std::malloc(MED_TABLE_SIZE));
    if (!x->volume_tables[ins] || !x->waveform_tables[ins]) return -1;
    // The source holds both sequences back to back, volume first, each MED_TABLE_SIZE bytes long.
    std::memcpy(x->volume_tables[ins], tables, MED_TABLE_SIZE);
    std::memcpy(x->waveform_tables[ins], tables + MED_TABLE_SIZE, MED_TABLE_SIZE);
    return 0;
}

// Loop from the song entry; it loops when the repeat is above one word.
void set_loop(sample &s, int start, int length, int repeat_words) {
    // The bounds are stored even when no loop is flagged. Callers pass bytes for start and length
    // but words for the repeat: 100 and 50 words give the range 200 to 300.
    s.loop_start = start;
    s.loop_end = start + length;
    if (repeat_words > 1) s.flags |= SAMPLE_LOOP;
}

// Keyboard fold of MMD0/MMD1 sampled instruments: the keys outside the
// three playable octaves move into them.
void fold_keys(instrument &in) {
    for (int k = 0; k < MAX_KEYS; k++) {
        int t = 0;
        if (k < 12)
            t = 12;
        else if (k >= 48 && k < 108)
            t = -12 * ((k - 36) / 12);
        in.key_map[k].sub = 0;
        in.key_map[k].transpose = static_cast<int8_t>(t);
    }
}

// The one sub-instrument of a sampled instrument, at the instrument's volume.
sub_instrument *first_sub(loaded_module &m, int ins, int volume, int sample) {
    // Refuses an index past the module's sample array, which the caller sees as null, the same as
    // a failed add.
    if (sample >= m.mod.num_samples) return nullptr;
    sub_instrument *s = add_sample_instrument(m.mod, ins, sample);
    if (s) s->volume = volume;
    return s;
}

// Reads a block made of a 4-byte length, a 2-byte type and the sample data. The sample index
// advances once the sub-instrument and the extras are in place.
int read_sampled(loaded_module &m, data_handle *h, long offset, int ins, int type,
                 const med_instrument_setup &st, med_family family, int &next) {
    uint8_t head[4];
    if (!med_read_at(h, offset, head, 4)) return -1;
    sub_instrument *sub = first_sub(m, ins, st.volume, next);
    if (!sub) return -1;
    instrument &in = m.mod.instruments[ins];
    sub->transpose = st.transpose + 36;
    // A non-zero default pitch replaces the fixed 36; a pitch of 25 gives the same result, as 25 +
    // 11 = 36.
    if (family == MED_MMD23 && st.default_pitch != 0)
        sub->transpose = st.transpose + st.default_pitch + 11;
    sub->finetune = st.finetune * 16;
    // A larger decay gives a smaller fadeout: 0 gives 4095 and 10 gives 3935.
    in.fadeout = 4095 - 16 * st.decay;
    if (family == MED_MMD01) fold_keys(in);
    if (attach_extras(m, ins, nullptr, 0, 0, st.hold) < 0) return -1;

    sample &s = m.mod.samples[next++];
    int64_t length = be32(head);
    // Compared in 64 bits and capped, so a length with its top bit set can't turn negative in the
    // int field.
    s.length = static_cast<int>(std::min<int64_t>(length, 0x7FFFFFF0));
    // Loop values arrive in words and are doubled to bytes.
    set_loop(s, st.loop_start * 2, st.loop_length * 2, st.loop_length);
    int flags = 0;
    // Bit 0x10 marks 16-bit data. Length and loop bounds go from bytes to sample frames, so 1000
    // bytes become 500 frames; this has to follow set_loop, which works in bytes.
    if (type & 0x10) {
        s.flags |= SAMPLE_16BIT;
        s.length /= 2;
        s.loop_start /= 2;
        s.loop_end /= 2;
        flags = LOAD_BIG_ENDIAN;
    }
    // The header read stopped after the length, so this seek also passes the type word.
    if (handle_seek(h, offset + 6, SEEK_SET) < 0) return -1;
    return load_sample(&m, h, flags, s, nullptr);
}

// The block holds one sample per octave, stored one after another, each twice as long as the one
// before. The key map then picks the octave for a key.
int read_multi_octave(loaded_module &m, data_handle *h, long offset, int ins, int type,
                      const med_instrument_setup &st, int &next) {
    uint8_t head[4];
    if (!med_read_at(h, offset, head, 4)) return -1;
    int b = octaves_of_type[type];
    // Room for all the octaves is checked before anything is allocated, so the loop below can
    // advance the index without testing it.
    if (b < 2 || b > 7 || next + b > m.mod.num_samples) return -1;
    if (alloc_subs(m.mod, ins, b) < 0) return -1;
    instrument &in = m.mod.instruments[ins];
    in.fadeout = 4095 - 16 * st.decay;
    if (attach_extras(m, ins, nullptr, 0, 0, st.hold) < 0) return -1;
    for (int k = 0; k < MAX_KEYS; k++) {
        // Keys from 96 up share the last of the nine groups.
        int g = std::min(k / 12, 8);
        in.key_map[k].sub = static_cast<uint8_t>(octave_splits[b].sub[g]);
        in.key_map[k].transpose = octave_splits[b].transpose[g];
    }
    // The octaves measure 1, 2, 4 and so on units, which add up to 2^b - 1. With three octaves and
    // 7000 bytes the unit is 1000 and the samples take 1000, 2000 and 4000 bytes.
    int64_t unit = static_cast<int64_t>(be32(head) & 0x7FFFFFFF) / ((1 << b) - 1);
    if (handle_seek(h, offset + 6, SEEK_SET) < 0) return -1;
    // One seek serves the whole loop, since the samples are loaded in the order they are stored.
    for (int k = 0; k < b; k++) {
        sub_instrument &sub = in.subs[k];
        sub.volume = st.volume;
        sub.pan = 128;
        sub.transpose = st.transpose + 24;
        sub.finetune = st.finetune * 16;
        sub.sample = next;
        sample &s = m.mod.samples[next++];
        s.length = static_cast<int>(std::min<int64_t>(unit << k, 0x7FFFFFF0));
        // The loop grows with the octave: a start of 10 words is byte 20 in sample 0 and byte 80
        // in sample 2. The repeat is passed unshifted, so all octaves agree on whether they loop.
        set_loop(s, st.loop_start * 2 << k, st.loop_length * 2 << k, st.loop_length);
        if (load_sample(&m, h, 0, s, nullptr) < 0) return -1;
    }
    return 0;
}

// One synth waveform: a length in words, then 8-bit data looped whole.
int read_waveform(loaded_module &m, data_handle *h, long at, sample &s) {
    // No seek is needed after the length, because the data follows it directly.
    uint8_t len[2];
    if (!med_read_at(h, at, len, 2)) return -1;
    s.length = be16(len) * 2;
    s.loop_start = 0;
    s.loop_end = s.length;
    // An empty waveform is left without a loop.
    if (s.length > 0) s.flags |= SAMPLE_LOOP;
    return load_sample(&m, h, 0, s, nullptr);
}

// The header is followed by the two sequence tables and 64 big-endian waveform pointers, counted
// from the start of the instrument. A hybrid uses one sample and a pure synth uses one per
// waveform.
int read_synth(loaded_module &m, data_handle *h, long offset, int ins, int type,
               const med_instrument_setup &st, int &next) {
    uint8_t hdr[SYNTH_HEADER];
    uint8_t tables[2 * MED_TABLE_SIZE];
    uint8_t pointers[4 * MAX_WAVEFORMS];
    if (!med_read_at(h, offset, hdr, SYNTH_HEADER) ||
        !med_read_at(h, offset + SYNTH_HEADER, tables, sizeof tables) ||
        !med_read_at(h, offset + SYNTH_HEADER + sizeof tables, pointers, sizeof pointers))
        return -1;
    if (be16(hdr + 14) > MED_TABLE_SIZE || be16(hdr + 16) > MED_TABLE_SIZE) return -1;
    // med_samples_of_type reads this same field to count samples beforehand, so the two must use
    // the same offset.
    int waveforms = be16(hdr + 20);
    if (waveforms > MAX_WAVEFORMS) return -1;
    if (attach_extras(m, ins, tables, hdr[18], hdr[19], st.hold) < 0) return -1;

    if (type == -2) {
        // Hybrid: the first waveform is a sample with its own header.
        long at = offset + static_cast<long>(be32(pointers));
        uint8_t head[4];
        if (be32(pointers) >= 0x80000000u || !med_read_at(h, at, head, 4)) return -1;
        sub_instrument *sub = first_sub(m, ins, st.volume, next);
        if (!sub) return -1;
        sub->transpose = st.transpose + 36;
        sub->finetune = st.finetune;
        sample &s = m.mod.samples[next++];
        s.length = static_cast<int>(std::min<uint32_t>(be32(head), 0x7FFFFFF0));
        set_loop(s, st.loop_start * 2, st.loop_length * 2, st.loop_length);
        // Skips the hybrid sample's own length and type, as in read_sampled.
        if (handle_seek(h, at + 6, SEEK_SET) < 0) return -1;
        return load_sample(&m, h, 0, s, nullptr);
    }

    // Checks room for all the waveforms first, so the index can't run past the sample array in the
    // loop.
    if (next + waveforms > m.mod.num_samples || alloc_subs(m.mod, ins, waveforms) < 0) return -1;
    for (int w = 0; w < waveforms; w++) {
        sub_instrument &sub = m.mod.instruments[ins].subs[w];
        sub.volume = 64;
        sub.pan = 128;
        sub.transpose = st.transpose + 12;
        sub.finetune = st.finetune;
        sub.sample = next;
        uint32_t p = be32(pointers + 4 * w);
        // Offsets of 2 GB or more are refused before the cast to long, which may be 32 bits wide.
        if (p >= 0x80000000u) return -1;
        if (read_waveform(m, h, offset + static_cast<long>(p), m.mod.samples[next++]) < 0)
            return -1;
    }
    return 0;
}

} // namespace

// Zero and negative values come back unchanged, and values above 10 share the last entry, 26.
int med_eight_channel_tempo(int t) {
    if (t <= 0) return t;
    return eight_channel_tempos[std::min(t, 10) - 1];
}

uint8_t med_note(int note) {
    return note >= 1 && note <= 121 ? static_cast<uint8_t>(note) : 0;
}

// Rewrites the event in place. Type and parameter are copied first, codes that need no change
// return early, and unknown ones are cleared so they can't be taken for another effect.
void med_translate_command(note_event &ev, bool eight_channel) {
    int k = ev.fx_type, p = ev.fx_param;
    switch (k) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x0A:
    case 0x0B:
    case 0x0C: return;
    case 0x04: set_effect(ev, EFFECT_DEEP_VIBRATO, p); return;
    case 0x09:
        if (p >= 1 && p <= 20)
            set_effect(ev, EFFECT_SET_SPEED_OR_TEMPO, p);
        else
            clear_effect(ev);
        return;
    case 0x0D: set_effect(ev, EFFECT_VOLUME_SLIDE, p); return;
    // The parameter selects the meaning: 0 breaks the pattern, 1 to 240 is a tempo, and 0xF1 to
    // 0xF3 become extended effects with the sub-command in the high nibble. Of the rest, 0xFF also
    // cuts the note.
    case 0x0F:
        if (p == 0)
            set_effect(ev, EFFECT_PATTERN_BREAK, 0);
        else if (p <= 240)
            set_effect(ev, EFFECT_SET_TEMPO, eight_channel ? med_eight_channel_tempo(p) : p);
        else if (p == 0xF1)
            set_effect(ev, EFFECT_EXTENDED, 0x93);
        else if (p == 0xF2)
            set_effect(ev, EFFECT_EXTENDED, 0xD3);
        else if (p == 0xF3)
            set_effect(ev, EFFECT_EXTENDED, 0x92);
        else {
            if (p == 0xFF) ev.note = NOTE_CUT;
            clear_effect(ev);
        }
        return;
    case 0x11: set_effect(ev, EFFECT_FINE_PITCH_SLIDE_UP, p); return;
    case 0x12: set_effect(ev, EFFECT_FINE_PITCH_SLIDE_DOWN, p); return;
    case 0x14: set_effect(ev, EFFECT_VIBRATO, p); return;
    // Moves a signed value into an unsigned byte centred on 128: 0 gives 128, 7 gives 240, and -8,
    // stored as 0xF8, wraps to 0.
    case 0x15: set_effect(ev, EFFECT_SET_FINETUNE, ((p + 8) * 16) & 0xFF); return;
    // Capped at 15 so that a large value can't carry into the high nibble and select another
    // sub-command.
    case 0x16: set_effect(ev, EFFECT_EXTENDED, 0x60 + std::min(p, 15)); return;
    case 0x18: set_effect(ev, EFFECT_EXTENDED, 0xC0 + std::min(p, 15)); return;
    case 0x19: set_effect(ev, EFFECT_SAMPLE_OFFSET, p); return;
    case 0x1A: set_effect(ev, EFFECT_FINE_VOLUME_SLIDE_UP, p); return;
    case 0x1B: set_effect(ev, EFFECT_FINE_VOLUME_SLIDE_DOWN, p); return;
    case 0x1D: set_effect(ev, EFFECT_PATTERN_BREAK, p); return;
    case 0x1E: set_effect(ev, EFFECT_PATTERN_DELAY, p); return;
    case 0x1F:
        // A non-zero high nibble wins and the low one is dropped: 0x32 becomes 0xD3, while 0x03
        // becomes 0x93.
        if (p >= 16)
            set_effect(ev, EFFECT_EXTENDED, 0xD0 + (p >> 4));
        else if (p >= 1)
            set_effect(ev, EFFECT_EXTENDED, 0x90 + p);
        return;
    case 0x2E:
        // The parameter is a signed position from -16 to 16. The formula maps 0xF0 (-16) to 0 and
        // 0 to 128, but 16 would give 256, which doesn't fit a byte, hence the separate 255.
        if (p == 0x10)
            set_effect(ev, EFFECT_SET_PAN, 255);
        else if (p < 0x10 || p >= 0xF0)
            set_effect(ev, EFFECT_SET_PAN, static_cast<int8_t>(p) * 8 + 128);
        return;
    default: clear_effect(ev); return;
    }
}

// Kept apart from med_translate_command because the same codes differ here: 0xF2 and 0xF3 map to
// other extended effects, and code 0x04 passes through unchanged.
void med_old_translate_command(note_event &ev) {
    int k = ev.fx_type, p = ev.fx_param;
    switch (k) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04: return;
    // The volume is written as two decimal digits, one per nibble, so 0x64 means 64.
    case 0x0C: set_effect(ev, 0x0C, (p >> 4) * 10 + (p & 0xF)); return;
    case 0x0D: set_effect(ev, EFFECT_VOLUME_SLIDE, p); return;
    case 0x0F:
        // Values 1 to 10 stay as they are. From 11 to 240 they are scaled so that 33 gives 125;
        // the cap takes effect from 68, which would give 257.
        if (p == 0)
            set_effect(ev, EFFECT_PATTERN_BREAK, 0);
        else if (p <= 10)
            return;
        else if (p <= 240)
            set_effect(ev, EFFECT_SET_TEMPO, std::min(255, p * 125 / 33));
        else if (p == 0xF1)
            set_effect(ev, EFFECT_EXTENDED, 0x93);
        else if (p == 0xF2)
            set_effect(ev, EFFECT_EXTENDED, 0xC3);
        else if (p == 0xF3)
            set_effect(ev, EFFECT_EXTENDED, 0xD3);
        else {
            if (p == 0xFF) ev.volume = 1;
            clear_effect(ev);
        }
        return;
    default: clear_effect(ev); return;
    }
}

// A short read counts as failure. On success the handle stands just past the bytes read, which
// read_waveform relies on.
bool med_read_at(data_handle *h, long offset, void *buffer, int bytes) {
    if (offset < 0 || handle_seek(h, offset, SEEK_SET) < 0) return false;
    return handle_read(buffer, 1, static_cast<size_t>(bytes), h) == static_cast<size_t>(bytes);
}

// Returns the sample count for an instrument, or -1 when the count can't be read or is too large.
// Only type -1 needs the file; a hybrid counts as one.
int med_samples_of_type(data_handle *h, long offset, int type) {
    if (type >= 1 && type <= 6) return octaves_of_type[type];
    if (type != -1) return 1;
    uint8_t count[2];
    if (!med_read_at(h, offset + 20, count, 2)) return -1;
    int n = be16(count);
    return n > MAX_WAVEFORM_COUNT ? -1 : n;
}

namespace {
int read_by_type(loaded_module &m, data_handle *h, long offset, int ins, int type,
                 const med_instrument_setup &setup, med_family family, int &next) {
    if (type == 0 || type == 0x10)
        return read_sampled(m, h, offset, ins, type, setup, family, next);
    if (type >= 1 && type <= 6) return read_multi_octave(m, h, offset, ins, type, setup, next);
    if (type == -1 || type == -2) return read_synth(m, h, offset, ins, type, setup, next);
    // This family skips other unknown types without error and without using a sample, leaving the
    // instrument as it was. The remaining families fail on them.
    if (family == MED_MMD23 && type != 0x20 && type != 0x30) return 0;
    return -1;
}
} // namespace

// On entry next is the first free sample index; the reader advances it past the samples it takes,
// so instruments can be read one after another with the same variable.
int med_read_instrument(loaded_module &m, data_handle *h, long offset, int ins, int type,
                        const med_instrument_setup &setup, med_family family, int &next) {
    if (read_by_type(m, h, offset, ins, type, setup, family, next) < 0) return -1;
    // The old formats put their octave offset into the notes instead.
    if (family == MED_OLD) {
        instrument &in = m.mod.instruments[ins];
        // Done after the reader has run, so it replaces the 36, 24 or 12 semitones added there.
        for (int s = 0; s < in.num_subs; s++) in.subs[s].transpose = setup.transpose;
    }
    return 0;
}
