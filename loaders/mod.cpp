// SPDX-License-Identifier: MIT
// Protracker-family MOD: the 31-instrument Amiga module and the PC and Atari
// trackers that extended it to more channels. All of them share one layout and
// differ in small playback rules; since the file rarely names its tracker, the
// loader guesses it from the tag, the restart byte, the instrument table, the
// file size and the pattern data, and sets that tracker's quirks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "loaders/mod_converted.h"
#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/cursor.h"

namespace {

constexpr int HEADER_SIZE = 1084;
constexpr int NUM_INSTRUMENTS = 31;
constexpr int NUM_ORDERS = 128;
constexpr int PATTERN_BYTES = PT_ROWS * 4 * PT_CELL_SIZE; // a four-channel pattern

struct tracker_info {
    const char *text;
    bool protracker_family; // decides the full-repeat sample option
    bool clears_period_limits;
};

// Indexed by pt_tracker.
constexpr tracker_info trackers[] = {
    {"Protracker", true, false},       {"Noisetracker", true, false},
    {"Noisetracker", true, false},     {"Soundtracker", true, false},
    {"Fast Tracker", false, true},     {"Fast Tracker", false, true},
    {"Octalyser", false, false},       {"Take Tracker", false, true},
    {"Digital Tracker", false, false}, {"Flextrax", false, false},
    {"Mod's Grave", false, false},     {"Scream Tracker", false, true},
    {"OpenMPT", true, false},          {"Converted", false, false},
    {"Converted", false, false},       {"Protracker clone", false, true},
    {"Unknown tracker", false, true},  {"Unknown tracker", false, true},
};
static_assert(sizeof(trackers) / sizeof(trackers[0]) == pt_unidentified + 1);

struct mod_header {
    char title[20];
    pt_instrument instruments[NUM_INSTRUMENTS];
    uint8_t song_length;
    uint8_t restart;
    uint8_t orders[NUM_ORDERS];
    uint8_t tag[4];
};

mod_header decode_header(byte_view v) {
    mod_header hdr;
    v.copy(0, hdr.title, 20);
    for (int i = 0; i < NUM_INSTRUMENTS; i++)
        hdr.instruments[i] = pt_decode_instrument(v, 20 + i * PT_INSTRUMENT_SIZE);
    hdr.song_length = v.at(950);
    hdr.restart = v.at(951);
    v.copy(952, hdr.orders, NUM_ORDERS);
    v.copy(PT_TAG_OFFSET, hdr.tag, 4);
    return hdr;
}

// Orders are scanned up to the first byte above 127, which ends the list.
int pattern_count(const uint8_t *orders) {
    int highest = 0;
    for (int i = 0; i < NUM_ORDERS && orders[i] <= 127; i++)
        highest = std::max<int>(highest, orders[i]);
    return highest + 1;
}

// The high nibble of a cell's first byte is the high bit of the instrument:
// above 1 it is no Protracker cell.
bool cells_plausible(byte_view cells, int patterns) {
    if (cells.needs(patterns * long(PATTERN_BYTES))) return false;
    for (long i = 0; i < patterns * long(PATTERN_BYTES); i += PT_CELL_SIZE)
        if ((cells.at(i) >> 4) > 1) return false;
    return true;
}

// The header at `start`, its tag's classification, and whether the file is
// a module of this family: a tag that other formats carry as well needs a
// plausible instrument table and pattern data. The test and the load both
// decide through it.
bool validate(data_handle *h, int start, mod_header &hdr, pt_tag &tag) {
    view_buffer head = read_view(h, start, HEADER_SIZE);
    if (head.view().needs(HEADER_SIZE)) return false;
    hdr = decode_header(head.view());
    if (!pt_classify_tag(hdr.tag, tag)) return false;
    if (!tag.checked) return true;
    for (const pt_instrument &ins : hdr.instruments) {
        unsigned faults = pt_instrument_faults(ins, PT_CHECK_FINETUNE | PT_CHECK_VOLUME);
        // Some trackers wrote finetune 0x20 for 0.
        if (faults == PT_CHECK_FINETUNE && ins.finetune == 0x20) faults = 0;
        if (faults) return false;
    }
    int patterns = pattern_count(hdr.orders);
    // The same header with 3-byte cells is a packed module for the converters.
    long samples = pt_sample_bytes(hdr.instruments, NUM_INSTRUMENTS);
    if (handle_size(h) == start + HEADER_SIZE + patterns * 768L + samples) return false;
    view_buffer cells = read_view(h, start + HEADER_SIZE, patterns * long(PATTERN_BYTES));
    return cells_plausible(cells.view(), patterns);
}

int mod_test(data_handle *h, char *title, int start) {
    mod_header hdr;
    pt_tag tag;
    if (!validate(h, start, hdr, tag)) return -1;
    if (title) copy_clean_name(title, hdr.title, 20);
    return 0;
}

// What the guessing works on and what it decides.
struct guess_state {
    pt_tracker guess;
    int channels;
    bool certain;
    bool external_samples;
    bool period_out_of_range;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "ST-nn:" (either case of S and T): the disk prefix of Soundtracker sample names.
bool has_st_prefix(const char *name) {
    return (name[0] == 's' || name[0] == 'S') && (name[1] == 't' || name[1] == 'T') &&
           name[2] == '-' && is_digit(name[3]) && is_digit(name[4]) && name[5] == ':';
}

bool is_flextrax(loaded_module &m, data_handle *h, int start, const mod_header &hdr, int patterns,
                 const guess_state &g) {
    long end = HEADER_SIZE + static_cast<long>(patterns) * g.channels * 256 +
               pt_sample_bytes(hdr.instruments, NUM_INSTRUMENTS);
    if (end >= m.file_size) return false;
    return read_view(h, start + end, 4).view().tag(0, "FLEX");
}

// The guess by the instrument table. `a`: some instrument has loop length 0
// (Protracker writes 1); `b`: some empty instrument has a volume.
pt_tracker guess_by_instruments(const module_record &mod, const mod_header &hdr, pt_tracker guess,
                                int channels, bool a, bool b) {
    const pt_instrument *ins = hdr.instruments;
    bool named = false;
    for (int i = 0; i < NUM_INSTRUMENTS; i++) named |= has_st_prefix(ins[i].name);
    bool four = channels == 4, six_or_eight = channels == 6 || channels == 8;
    if (a) {
        bool tail_empty = true;
        for (int i = 15; i < NUM_INSTRUMENTS; i++)
            tail_empty &= mod.instruments[i].name[0] == 0 && ins[i].length == 0;
        if (tail_empty && has_st_prefix(ins[14].name)) return pt_converted_st;
        if (named) return pt_st_named;
        return four || six_or_eight ? pt_fast_tracker : pt_unidentified;
    }
    for (int i = 0; i < NUM_INSTRUMENTS; i++)
        if (ins[i].length == 1 && ins[i].volume == 0) return pt_converted;
    if (named) return guess;
    for (int i = 0; i < NUM_INSTRUMENTS; i++) {
        if (ins[i].length == 0 && ins[i].loop_length == 1) {
            if (four) return b ? pt_openmpt : pt_noisetracker;
            return six_or_eight ? pt_octalyser : pt_unidentified;
        }
    }
    if (four) return pt_protracker;
    return six_or_eight ? pt_fast_tracker : pt_unidentified;
}

void refine_guess(loaded_module &m, data_handle *h, int start, const mod_header &hdr,
                  guess_state &g) {
    module_record &mod = m.mod;
    int patterns = mod.num_patterns;
    long samples = pt_sample_bytes(hdr.instruments, NUM_INSTRUMENTS);
    bool mk = memcmp(hdr.tag, "M.K.", 4) == 0;
    if (is_flextrax(m, h, start, hdr, patterns, g)) {
        g.guess = pt_flextrax;
        return;
    }
    if (mk && m.file_size == HEADER_SIZE + patterns * 2048L + samples) {
        g.channels = 8;
        g.guess = pt_mods_grave;
        return;
    }
    if (mk && m.file_size == HEADER_SIZE + patterns * 1024L) {
        g.external_samples = true;
        g.guess = pt_protracker;
        return;
    }
    bool a = false, b = false;
    for (const pt_instrument &ins : hdr.instruments) {
        a |= ins.loop_length == 0;
        b |= ins.length == 0 && ins.volume >= 1 && ins.volume <= 127;
    }
    int r = hdr.restart;
    bool four = g.channels == 4;
    if (four && r == patterns) {
        g.guess = pt_soundtracker;
    } else if (four && r == 0x78) {
        g.guess = pt_noisetracker_restart78;
        return;
    } else if (r < 0x7F) {
        g.guess = four && !b ? pt_noisetracker : pt_unidentified;
        mod.restart = r;
    }
    if (r == 0x7F) {
        if (!four) {
            g.guess = pt_scream_tracker;
            m.read_event_style = READ_EVENT_ST3;
        } else if (a) {
            g.guess = pt_clone;
        }
        return;
    }
    if (r == 0x78 || r >= 0x80) return;
    g.guess = guess_by_instruments(mod, hdr, g.guess, g.channels, a, b);
}

// Checking pass over one pattern: the guess may change before it is decoded.
void check_pattern(const uint8_t *cells, int count, uint8_t restart, guess_state &g) {
    for (int i = 0; i < count; i++) {
        const uint8_t *c = cells + i * PT_CELL_SIZE;
        int period = pt_cell_period(c);
        if (period != 0 && (period < 108 || period > 907)) g.period_out_of_range = true;
        int fx = c[2] & 0x0F;
        if (g.guess == pt_noisetracker_restart78 &&
            (fx == 7 || fx == 8 || fx == 9 || (fx == 0xE && (c[3] & 0x0F) > 1)))
            g.guess = pt_unidentified;
    }
    if (!g.period_out_of_range) return;
    switch (g.guess) {
    case pt_unidentified:
        if (restart == 0x7F) g.guess = pt_scream_tracker;
        break;
    case pt_protracker:
    case pt_noisetracker:
    case pt_noisetracker_restart78:
    case pt_soundtracker: g.guess = pt_unidentified; break;
    default: break;
    }
}

uint16_t dropped_effects(pt_tracker tracker) {
    bool noisetracker = tracker == pt_noisetracker || tracker == pt_noisetracker_restart78;
    return noisetracker ? PT_DROP_NOISETRACKER : PT_DROP_DEFAULT;
}

int load_patterns(loaded_module &m, cursor &c, uint8_t restart, guess_state &g) {
    module_record &mod = m.mod;
    if (alloc_pattern_grid(mod, PT_ROWS) < 0) return -1;
    int cells = PT_ROWS * mod.num_channels;
    std::vector<uint8_t> raw(static_cast<size_t>(cells) * PT_CELL_SIZE);
    for (int p = 0; p < mod.num_patterns; p++) {
        if (c.read(raw.data(), raw.size()) != raw.size()) return -1;
        check_pattern(raw.data(), cells, restart, g);
        pt_decode_pattern(mod, p, raw.data(), PT_ROWS, dropped_effects(g.guess));
    }
    return 0;
}

void clear_sample(sample &s) {
    s.length = s.loop_start = s.loop_end = 0;
    s.flags = 0;
}

// Samples are cut to the data that is really there, so a truncated file
// allocates no more than it holds. `header` bytes precede the frames, and
// `frames_per_byte` of them are packed into each byte.
void fit_to_data(sample &s, data_handle *h, long header, long frames_per_byte) {
    int size = handle_size(h);
    if (size < 0) return;
    long frames = std::max(0L, (size - handle_tell(h) - header) * frames_per_byte);
    if (s.length > frames) s.length = static_cast<int>(frames);
    if (s.length == 0) clear_sample(s);
}

int load_embedded_sample(loaded_module &m, data_handle *h, sample &s, int flags) {
    long position = handle_tell(h);
    char magic[5];
    if (handle_read(magic, 1, 5, h) == 5 && memcmp(magic, "ADPCM", 5) == 0) {
        flags |= LOAD_ADPCM4;
        fit_to_data(s, h, 16, 2); // a 16-byte delta table, then two frames per byte
    } else {
        if (handle_seek(h, position, SEEK_SET) < 0) return -1;
        fit_to_data(s, h, 0, 1);
    }
    if (s.length == 0) return 0;
    return load_sample(&m, h, flags, s, nullptr);
}

// Modules saved without their samples: each sample is a file named after its
// instrument in the module's folder. Modules loaded from memory have none.
int load_external_sample(loaded_module &m, int i, int flags) {
    sample &s = m.mod.samples[i];
    FILE *f = m.dir_name ? open_companion_file(m.dir_name, m.mod.instruments[i].name) : nullptr;
    data_handle *h = f ? handle_open_stream(f) : nullptr;
    if (!h) {
        if (f) fclose(f);
        clear_sample(s);
        return 0;
    }
    fit_to_data(s, h, 0, 1);
    int result = s.length > 0 ? load_sample(&m, h, flags, s, nullptr) : 0;
    handle_close(h);
    return result;
}

int load_samples(loaded_module &m, data_handle *h, const guess_state &g) {
    bool family = trackers[g.guess].protracker_family;
    for (int i = 0; i < m.mod.num_samples; i++) {
        sample &s = m.mod.samples[i];
        if (s.length == 0) continue;
        // A loop that starts at 0 plays the whole sample once before looping.
        int flags = family && (s.flags & SAMPLE_LOOP) && s.loop_start == 0 ? LOAD_FULL_REPEAT : 0;
        int result = g.external_samples ? load_external_sample(m, i, flags)
                                        : load_embedded_sample(m, h, s, flags);
        if (result < 0) return -1;
    }
    return 0;
}

void set_quirks(loaded_module &m, const guess_state &g) {
    switch (g.guess) {
    case pt_protracker:
    case pt_openmpt: m.quirks |= QF_PROTRACKER_RULES; break;
    case pt_scream_tracker:
        m.quirks |= QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS | QF_VOLSLIDE_DOWN_FIRST |
                    QF_S3M_RETRIG | QF_ORDER_MARKERS;
        m.read_event_style = READ_EVENT_ST3;
        break;
    default:
        if (g.channels > 4) {
            m.read_event_style = READ_EVENT_FT2;
            m.quirks &= ~QF_AMIGA_PERIOD_LIMITS;
            m.quirks |= QF_FINE_SLIDE_PARAMS | QF_DELAY_RETRIGGERS;
        }
        break;
    }
}

// Header fields every Protracker-layout module sets alike.
int setup_from_header(loaded_module &m, const mod_header &hdr, int setup) {
    module_record &mod = m.mod;
    mod.num_instruments = mod.num_samples = NUM_INSTRUMENTS;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS | QF_PROTRACKER_PERIODS;
    copy_clean_name(mod.name, hdr.title, 20);
    // The length byte can exceed the 128 orders stored.
    mod.length = std::min<int>(hdr.song_length, NUM_ORDERS);
    memcpy(mod.orders, hdr.orders, NUM_ORDERS);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < NUM_INSTRUMENTS; i++)
        if (pt_setup_instrument(mod, i, hdr.instruments[i], setup) < 0) return -1;
    return 0;
}

int mod_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    mod_header hdr;
    pt_tag tag;
    if (!validate(h, start, hdr, tag)) return -1;
    guess_state g = {tag.tracker, tag.channels, tag.certain, false, false};
    mod.num_patterns = pattern_count(hdr.orders);
    if (setup_from_header(m, hdr, PT_SETUP_LOOP_IN_SAMPLE | PT_SETUP_CAP_VOLUME) < 0) return -1;
    // Only OpenMPT stores samples longer than 64 K words.
    for (const pt_instrument &ins : hdr.instruments) {
        if (ins.length & 0x8000) {
            g.guess = pt_openmpt;
            g.certain = true;
        }
    }
    if (!g.certain) refine_guess(m, h, start, hdr, g);

    if (g.channels >= MAX_CHANNELS) return -1;
    mod.num_channels = g.channels;
    cursor c = cursor::over(h, start + HEADER_SIZE);
    if (load_patterns(m, c, hdr.restart, g) < 0) return -1;

    if (g.guess == pt_mods_grave)
        set_module_type(mod, "%s", trackers[g.guess].text);
    else
        set_module_type(mod, "%s %.4s", trackers[g.guess].text, hdr.tag);
    if (trackers[g.guess].clears_period_limits || g.period_out_of_range)
        m.quirks &= ~QF_AMIGA_PERIOD_LIMITS;
    data_handle *samples = c.handle_here();
    if (!samples || load_samples(m, samples, g) < 0) return -1;
    set_quirks(m, g);
    return 0;
}

} // namespace

int mod_load_converted(loaded_module &m, data_handle *h, const char *type) {
    module_record &mod = m.mod;
    view_buffer head = read_view(h, 0, HEADER_SIZE);
    if (head.view().needs(HEADER_SIZE) || !head.view().tag(PT_TAG_OFFSET, "M.K.")) return -1;
    mod_header hdr = decode_header(head.view());
    mod.num_channels = 4;
    mod.restart = hdr.restart;
    // Every order byte counts, also those past the song length.
    mod.num_patterns = 1 + *std::max_element(hdr.orders, hdr.orders + NUM_ORDERS);
    // A converted instrument is the header as written, with the release
    // fade-out every converted instrument gets.
    if (setup_from_header(m, hdr, PT_SETUP_FADEOUT) < 0) return -1;
    set_module_type(mod, "%s", type);
    if (alloc_pattern_grid(mod, PT_ROWS) < 0) return -1;
    cursor c = cursor::over(h, HEADER_SIZE);
    uint8_t raw[PATTERN_BYTES];
    for (int p = 0; p < mod.num_patterns; p++) {
        if (c.read(raw, sizeof raw) != sizeof raw) return -1;
        pt_decode_pattern(mod, p, raw, PT_ROWS, PT_DROP_DEFAULT);
    }
    data_handle *samples = c.handle_here();
    if (!samples) return -1;
    for (int i = 0; i < NUM_INSTRUMENTS; i++) {
        sample &s = mod.samples[i];
        fit_to_data(s, samples, 0, 1);
        if (s.length > 0 && load_sample(&m, samples, 0, s, nullptr) < 0) return -1;
    }
    return 0;
}

extern const loader_entry mod_loader = {"Amiga Protracker/Compatible", mod_test, mod_load};
