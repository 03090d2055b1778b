// SPDX-License-Identifier: MIT
// 15-instrument Soundtracker modules: the Amiga module before Protracker,
// with no tag at all, so the test is a set of plausibility checks over the
// title, the instrument table, the orders and every cell. The trackers that
// wrote this layout (Ultimate Soundtracker, Soundtracker IX, D.O.C
// Soundtracker 2.0) are told apart by the effects the patterns use; the
// Ultimate Soundtracker's own effects 1 (arpeggio) and 2 (both slides) are
// rewritten into the Protracker ones, and its restart byte is the tempo.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int INSTRUMENTS = 15;
constexpr int ORDERS = 128;
constexpr int HEADER_SIZE = 600;
constexpr int ORDER_OFFSET = 472;
constexpr int PATTERN_BYTES = PT_ROWS * 4 * PT_CELL_SIZE;
constexpr int MAX_LENGTH_WORDS = 0x8000;

struct st_header {
    pt_instrument ins[INSTRUMENTS];
    int song_length;
    int restart;
    uint8_t orders[ORDERS];
    int patterns;
};

// Titles and names hold text, a zero or a backspace: no other control byte
// and nothing above 0x7F.
bool plain_text(byte_view v, long offset, int length) {
    for (int i = 0; i < length; i++) {
        uint8_t c = v.at(offset + i);
        if (c >= 0x80 || (c >= 1 && c <= 7) || (c >= 9 && c <= 31)) return false;
    }
    return true;
}

bool plausible_instrument(const pt_instrument &ins) {
    if (static_cast<int8_t>(ins.volume) > 64 || static_cast<int8_t>(ins.finetune) > 15)
        return false;
    if (ins.length > MAX_LENGTH_WORDS || ins.loop_length > MAX_LENGTH_WORDS) return false;
    int start_words = ins.loop_start / 2; // stored in bytes
    if (start_words > ins.length) return false;
    if (ins.length != 0 && ins.length == start_words) return false;
    return ins.length != 0 || ins.loop_start == 0;
}

// The header checks (steps that need no pattern data).
bool validate_header(byte_view v, st_header &hdr) {
    if (v.needs(HEADER_SIZE) || !plain_text(v, 0, 20)) return false;
    long sample_bytes = 0;
    for (int i = 0; i < INSTRUMENTS; i++) {
        long at = 20 + long{i} * PT_INSTRUMENT_SIZE;
        if (!plain_text(v, at, 22)) return false;
        hdr.ins[i] = pt_decode_instrument(v, at);
        if (!plausible_instrument(hdr.ins[i])) return false;
        sample_bytes += hdr.ins[i].length * 2L;
    }
    if (sample_bytes < 8) return false;
    hdr.song_length = v.at(470);
    hdr.restart = v.at(471);
    if (hdr.song_length < 1 || hdr.song_length > 127) return false;
    v.copy(ORDER_OFFSET, hdr.orders, ORDERS);
    int highest = 0;
    for (uint8_t o : hdr.orders) {
        if (o >= 0x80) return false;
        highest = std::max<int>(highest, o);
    }
    hdr.patterns = highest + 1;
    return true;
}

// Every cell names an instrument 1..15 (or none) and a period of the
// finetune-0 table (or none, or 162, which some trackers wrote); the data
// must hold the patterns and at least the samples of the instruments used.
bool validate(data_handle *h, int start, st_header &hdr) {
    if (!validate_header(read_view(h, start, HEADER_SIZE).view(), hdr)) return false;
    long pattern_end = HEADER_SIZE + long{hdr.patterns} * PATTERN_BYTES;
    view_buffer b = read_view(h, start, pattern_end);
    byte_view v = b.view();
    if (v.needs(pattern_end)) return false;
    int highest = 0;
    for (long at = HEADER_SIZE; at < pattern_end; at += PT_CELL_SIZE) {
        const uint8_t *c = v.data + at;
        int instrument = (c[0] & 0xF0) | c[2] >> 4;
        int period = pt_cell_period(c);
        if (instrument > INSTRUMENTS) return false;
        if (period != 0 && period != 162 && !pt_is_standard_period(period)) return false;
        highest = std::max(highest, instrument);
    }
    int size = handle_size(h);
    if (size < 0) return true;
    long available = size - long{start};
    if (available >= pattern_end + pt_sample_bytes(hdr.ins, INSTRUMENTS)) return true;
    return available >= pattern_end + pt_sample_bytes(hdr.ins, highest);
}

int st_test(data_handle *h, char *title, int start) {
    st_header hdr;
    if (!validate(h, start, hdr)) return -1;
    handle_seek(h, start, SEEK_SET);
    read_title(h, title, 20);
    return 0;
}

// What the effects used say about the tracker.
struct st_guess {
    uint16_t used = 0; // bit e: effect e occurs (0 only with a parameter)
    bool ultimate = false;
};

const char *tracker_name(st_guess &g) {
    if (g.used & ~((1 << 1) | (1 << 2))) g.ultimate = false;
    if (g.ultimate) return "Ultimate Soundtracker";
    constexpr uint16_t ix = 1 << 0 | 1 << 1 | 1 << 2 | 1 << 0xC | 1 << 0xE | 1 << 0xF;
    constexpr uint16_t doc = ix | 1 << 0xB | 1 << 0xD;
    if (!(g.used & ~ix)) return "Soundtracker IX";
    if (!(g.used & ~doc)) return "D.O.C Soundtracker 2.0";
    return "unknown tracker";
}

void note_effect(const note_event &e, st_guess &g) {
    if (e.fx_type > 0x0F) return;
    if (e.fx_type != 0 || e.fx_param != 0) g.used |= 1 << e.fx_type;
    if (e.fx_type == 2 && e.fx_param >= 16 && (e.fx_param & 0x0F)) g.ultimate = false;
    if (e.fx_type > 2) g.ultimate = false;
}

// Ultimate Soundtracker: 1xy is an arpeggio; 2 slides up by its low nibble
// or down by its high nibble.
void rewrite_ultimate(note_event &e) {
    if (e.fx_type == 1) {
        e.fx_type = EFFECT_ARPEGGIO;
    } else if (e.fx_type == 2) {
        if (e.fx_param < 16)
            e.fx_type = EFFECT_PITCH_SLIDE_UP;
        else if ((e.fx_param & 0x0F) == 0)
            e.fx_param >>= 4;
    }
}

bool ultimate_instruments(const st_header &hdr) {
    if (hdr.restart <= 63) return false;
    for (const pt_instrument &ins : hdr.ins)
        if (ins.length > 4999 || ins.loop_start > 9999 || ins.loop_length > 4999 || ins.finetune)
            return false;
    return true;
}

int setup_instruments(module_record &mod, const st_header &hdr) {
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < INSTRUMENTS; i++) {
        const pt_instrument &ins = hdr.ins[i];
        sub_instrument *sub = add_sample_instrument(mod, i, i);
        if (!sub) return -1;
        sample &s = mod.samples[i];
        // The part before the loop start is never played: it is skipped.
        s.length = std::max(0, ins.length * 2 - ins.loop_start);
        s.loop_start = 0;
        s.loop_end = ins.loop_length * 2;
        s.flags = ins.loop_length >= 2 ? SAMPLE_LOOP : 0;
        sub->volume = ins.volume;
        sub->finetune = static_cast<int8_t>(ins.finetune << 4);
        set_instrument_name(mod, i, ins.name, sizeof ins.name);
        mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
    }
    return 0;
}

int load_patterns(module_record &mod, cursor &c, st_guess &g) {
    if (alloc_pattern_grid(mod, PT_ROWS) < 0) return -1;
    std::vector<uint8_t> raw(PATTERN_BYTES);
    for (int p = 0; p < mod.num_patterns; p++) {
        if (c.read(raw.data(), raw.size()) != raw.size()) return -1;
        pt_decode_pattern(mod, p, raw.data(), PT_ROWS, PT_DROP_DEFAULT);
        for (int row = 0; row < PT_ROWS; row++)
            for (int ch = 0; ch < 4; ch++)
                if (const note_event *e = cell(mod, p, row, ch)) note_effect(*e, g);
    }
    return 0;
}

int load_samples(loaded_module &m, data_handle *h, const st_header &hdr) {
    for (int i = 0; i < INSTRUMENTS; i++) {
        sample &s = m.mod.samples[i];
        if (s.length == 0) continue;
        handle_seek(h, hdr.ins[i].loop_start, SEEK_CUR);
        if (load_sample(&m, h, 0, s, nullptr) < 0) return -1;
    }
    return 0;
}

int st_load(loaded_module &m, data_handle *h, int start) {
    st_header hdr;
    if (!validate(h, start, hdr)) return -1;
    module_record &mod = m.mod;
    view_buffer head = read_view(h, start, HEADER_SIZE);
    copy_clean_name(mod.name, reinterpret_cast<const char *>(head.view().data), 20);
    mod.num_channels = 4;
    mod.num_instruments = mod.num_samples = INSTRUMENTS;
    mod.length = hdr.song_length;
    mod.restart = hdr.restart;
    std::copy(hdr.orders, hdr.orders + ORDERS, mod.orders);
    mod.num_patterns = hdr.patterns;
    if (setup_instruments(mod, hdr) < 0) return -1;

    st_guess g;
    g.ultimate = ultimate_instruments(hdr);
    cursor c = cursor::over(h, start + HEADER_SIZE);
    if (load_patterns(mod, c, g) < 0) return -1;
    set_module_type(mod, "%s", tracker_name(g));
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    if (g.ultimate) {
        mod.initial_bpm = hdr.restart;
        mod.restart = 0;
        for (int t = 0; t < mod.num_tracks; t++)
            for (int row = 0; row < PT_ROWS; row++) rewrite_ultimate(mod.tracks[t]->events[row]);
    } else if (mod.restart >= mod.length) {
        mod.restart = 0;
    }
    data_handle *samples = c.handle_here();
    return samples ? load_samples(m, samples, hdr) : -1;
}

} // namespace

extern const loader_entry soundtracker_loader = {"Soundtracker", st_test, st_load};
