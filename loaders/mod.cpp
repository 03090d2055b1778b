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
#include "loaders/registry.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int HEADER_SIZE = 1084;
constexpr int TAG_OFFSET = 1080;
constexpr int NUM_INSTRUMENTS = 31;
constexpr int NUM_ORDERS = 128;
constexpr int ROWS = 64;
constexpr int CELL_SIZE = 4;
constexpr int MAX_TAG_CHANNELS = 32;

enum mod_tracker_guess {
    guess_protracker,
    guess_noisetracker,
    guess_noisetracker_restart78,
    guess_soundtracker,
    guess_fast_tracker,
    guess_fast_tracker_tag,
    guess_octalyser,
    guess_take_tracker,
    guess_digital_tracker,
    guess_flextrax,
    guess_mods_grave,
    guess_scream_tracker,
    guess_openmpt,
    guess_converted_st,
    guess_converted,
    guess_clone,
    guess_st_named,
    guess_unidentified,
};

struct tracker_info {
    const char *text;
    bool protracker_family; // decides the full-repeat sample option
    bool clears_period_limits;
};

// Indexed by mod_tracker_guess.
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
static_assert(sizeof(trackers) / sizeof(trackers[0]) == guess_unidentified + 1);

struct tag_entry {
    char tag[5];
    int channels;
    bool certain; // a certain tag alone decides the tracker
    mod_tracker_guess guess;
};

constexpr tag_entry tag_table[] = {
    {"M.K.", 4, false, guess_protracker},     {"M!K!", 4, true, guess_protracker},
    {"M&K!", 4, true, guess_noisetracker},    {"N.T.", 4, true, guess_noisetracker},
    {"6CHN", 6, false, guess_fast_tracker},   {"8CHN", 8, false, guess_fast_tracker},
    {"CD61", 6, true, guess_octalyser},       {"CD81", 8, true, guess_octalyser},
    {"TDZ4", 4, true, guess_take_tracker},    {"FA04", 4, true, guess_digital_tracker},
    {"FA06", 6, true, guess_digital_tracker}, {"FA08", 8, true, guess_digital_tracker},
    {"NSMS", 4, true, guess_unidentified},
};

// Effects a tracker did not have are dropped: Noisetracker lacks tremolo,
// panning, sample offset and the extended commands; no Amiga-family tracker
// pans with effect 8.
constexpr uint16_t noisetracker_dropped = (1 << 7) | (1 << 8) | (1 << 9) | (1 << 0xE);
constexpr uint16_t default_dropped = 1 << 8;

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

struct mod_instrument_header {
    char name[22];
    int length; // words
    uint8_t finetune;
    uint8_t volume;
    int loop_start;  // words
    int loop_length; // words
};

struct mod_header {
    char title[20];
    mod_instrument_header instruments[NUM_INSTRUMENTS];
    uint8_t song_length;
    uint8_t restart;
    uint8_t orders[NUM_ORDERS];
    char tag[4];
};

struct tag_info {
    int channels;
    bool certain;
    mod_tracker_guess guess;
};

int be16(const uint8_t *p) {
    return p[0] << 8 | p[1];
}

bool read_header(data_handle *h, int start, mod_header &hdr) {
    uint8_t raw[HEADER_SIZE];
    if (handle_seek(h, start, SEEK_SET) < 0) return false;
    if (handle_read(raw, 1, HEADER_SIZE, h) != HEADER_SIZE) return false;
    memcpy(hdr.title, raw, 20);
    for (int i = 0; i < NUM_INSTRUMENTS; i++) {
        const uint8_t *p = raw + 20 + i * 30;
        mod_instrument_header &ins = hdr.instruments[i];
        memcpy(ins.name, p, 22);
        ins.length = be16(p + 22);
        ins.finetune = p[24];
        ins.volume = p[25];
        ins.loop_start = be16(p + 26);
        ins.loop_length = be16(p + 28);
    }
    hdr.song_length = raw[950];
    hdr.restart = raw[951];
    memcpy(hdr.orders, raw + 952, NUM_ORDERS);
    memcpy(hdr.tag, raw + TAG_OFFSET, 4);
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "xxCH" with 1..32 channels, or "xCHN" with a non-zero digit; odd counts
// were written by Take Tracker, even ones by Fast Tracker.
bool parse_digit_tag(const char *t, tag_info &out) {
    int channels = 0;
    if (is_digit(t[0]) && is_digit(t[1]) && t[2] == 'C' && t[3] == 'H') {
        channels = (t[0] - '0') * 10 + (t[1] - '0');
        if (channels < 1 || channels > MAX_TAG_CHANNELS) return false;
    } else if (t[0] >= '1' && t[0] <= '9' && t[1] == 'C' && t[2] == 'H' && t[3] == 'N') {
        channels = t[0] - '0';
    } else {
        return false;
    }
    out = {channels, true, channels % 2 ? guess_take_tracker : guess_fast_tracker_tag};
    return true;
}

bool lookup_tag(const char *t, tag_info &out) {
    for (const tag_entry &e : tag_table) {
        if (memcmp(e.tag, t, 4) == 0) {
            out = {e.channels, e.certain, e.guess};
            return true;
        }
    }
    return false;
}

// Orders are scanned up to the first byte above 127, which ends the list.
int pattern_count(const uint8_t *orders) {
    int highest = 0;
    for (int i = 0; i < NUM_ORDERS && orders[i] <= 127; i++)
        highest = std::max<int>(highest, orders[i]);
    return highest + 1;
}

long total_sample_bytes(const mod_header &hdr) {
    long total = 0;
    for (const mod_instrument_header &ins : hdr.instruments) total += ins.length * 2L;
    return total;
}

bool cells_plausible(data_handle *h, int start, int patterns) {
    uint8_t raw[1024];
    for (int p = 0; p < patterns; p++) {
        if (handle_seek(h, start + HEADER_SIZE + p * 1024L, SEEK_SET) < 0) return false;
        if (handle_read(raw, 1, sizeof raw, h) != sizeof raw) return false;
        for (size_t i = 0; i < sizeof raw; i += CELL_SIZE)
            if ((raw[i] >> 4) > 1) return false;
    }
    return true;
}

int mod_test(data_handle *h, char *title, int start) {
    mod_header hdr;
    if (!read_header(h, start, hdr)) return -1;
    tag_info tag;
    if (!parse_digit_tag(hdr.tag, tag)) {
        if (!lookup_tag(hdr.tag, tag)) return -1;
        for (const mod_instrument_header &ins : hdr.instruments) {
            if ((ins.finetune & 0xF0) && ins.finetune != 0x20) return -1;
            if (ins.volume > 64) return -1;
        }
        int patterns = pattern_count(hdr.orders);
        // The same header with 3-byte cells is a packed module for the converters.
        if (handle_size(h) == start + HEADER_SIZE + patterns * 768L + total_sample_bytes(hdr))
            return -1;
        if (!cells_plausible(h, start, patterns)) return -1;
    }
    if (title) {
        handle_seek(h, start, SEEK_SET);
        read_title(h, title, 20);
    }
    return 0;
}

// What the guessing works on and what it decides.
struct guess_state {
    mod_tracker_guess guess;
    int channels;
    bool certain;
    bool external_samples;
    bool period_out_of_range;
};

void setup_instrument(module_record &mod, int i, const mod_instrument_header &ins) {
    sample &s = mod.samples[i];
    s.length = (ins.length & 0xFFFF) * 2;
    s.loop_start = ins.loop_start * 2;
    s.loop_end = std::min(s.loop_start + ins.loop_length * 2, s.length);
    if (ins.loop_length >= 2 && s.loop_end >= 4) {
        s.flags = SAMPLE_LOOP;
    } else {
        s.loop_start = s.loop_end = 0;
    }
    sub_instrument &sub = mod.instruments[i].subs[0];
    // Paula plays every volume above 64 at full volume.
    sub.volume = std::min<int>(ins.volume, 64);
    sub.pan = 128;
    sub.finetune = static_cast<int8_t>(ins.finetune << 4);
    sub.sample = i;
    set_instrument_name(mod, i, ins.name, 22);
    mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
}

// "ST-nn:" (either case of S and T): the disk prefix of Soundtracker sample names.
bool has_st_prefix(const char *name) {
    return (name[0] == 's' || name[0] == 'S') && (name[1] == 't' || name[1] == 'T') &&
           name[2] == '-' && is_digit(name[3]) && is_digit(name[4]) && name[5] == ':';
}

bool is_flextrax(loaded_module &m, data_handle *h, int start, const mod_header &hdr, int patterns,
                 const guess_state &g) {
    long end =
        HEADER_SIZE + static_cast<long>(patterns) * g.channels * 256 + total_sample_bytes(hdr);
    if (end >= m.file_size) return false;
    long saved = handle_tell(h);
    char magic[4] = {};
    bool found = handle_seek(h, start + end, SEEK_SET) == 0 && handle_read(magic, 1, 4, h) == 4 &&
                 memcmp(magic, "FLEX", 4) == 0;
    handle_seek(h, saved, SEEK_SET);
    return found;
}

// The guess by the instrument table. `a`: some instrument has loop length 0
// (Protracker writes 1); `b`: some empty instrument has a volume.
mod_tracker_guess guess_by_instruments(const module_record &mod, const mod_header &hdr,
                                       mod_tracker_guess guess, int channels, bool a, bool b) {
    const mod_instrument_header *ins = hdr.instruments;
    bool named = false;
    for (int i = 0; i < NUM_INSTRUMENTS; i++) named |= has_st_prefix(ins[i].name);
    bool four = channels == 4, six_or_eight = channels == 6 || channels == 8;
    if (a) {
        bool tail_empty = true;
        for (int i = 15; i < NUM_INSTRUMENTS; i++)
            tail_empty &= mod.instruments[i].name[0] == 0 && ins[i].length == 0;
        if (tail_empty && has_st_prefix(ins[14].name)) return guess_converted_st;
        if (named) return guess_st_named;
        return four || six_or_eight ? guess_fast_tracker : guess_unidentified;
    }
    for (int i = 0; i < NUM_INSTRUMENTS; i++)
        if (ins[i].length == 1 && ins[i].volume == 0) return guess_converted;
    if (named) return guess;
    for (int i = 0; i < NUM_INSTRUMENTS; i++) {
        if (ins[i].length == 0 && ins[i].loop_length == 1) {
            if (four) return b ? guess_openmpt : guess_noisetracker;
            return six_or_eight ? guess_octalyser : guess_unidentified;
        }
    }
    if (four) return guess_protracker;
    return six_or_eight ? guess_fast_tracker : guess_unidentified;
}

void refine_guess(loaded_module &m, data_handle *h, int start, const mod_header &hdr,
                  guess_state &g) {
    module_record &mod = m.mod;
    int patterns = mod.num_patterns;
    long samples = total_sample_bytes(hdr);
    bool mk = memcmp(hdr.tag, "M.K.", 4) == 0;
    if (is_flextrax(m, h, start, hdr, patterns, g)) {
        g.guess = guess_flextrax;
        return;
    }
    if (mk && m.file_size == HEADER_SIZE + patterns * 2048L + samples) {
        g.channels = 8;
        g.guess = guess_mods_grave;
        return;
    }
    if (mk && m.file_size == HEADER_SIZE + patterns * 1024L) {
        g.external_samples = true;
        g.guess = guess_protracker;
        return;
    }
    bool a = false, b = false;
    for (const mod_instrument_header &ins : hdr.instruments) {
        a |= ins.loop_length == 0;
        b |= ins.length == 0 && ins.volume >= 1 && ins.volume <= 127;
    }
    int r = hdr.restart;
    bool four = g.channels == 4;
    if (four && r == patterns) {
        g.guess = guess_soundtracker;
    } else if (four && r == 0x78) {
        g.guess = guess_noisetracker_restart78;
        return;
    } else if (r < 0x7F) {
        g.guess = four && !b ? guess_noisetracker : guess_unidentified;
        mod.restart = r;
    }
    if (r == 0x7F) {
        if (!four) {
            g.guess = guess_scream_tracker;
            m.read_event_style = READ_EVENT_ST3;
        } else if (a) {
            g.guess = guess_clone;
        }
        return;
    }
    if (r == 0x78 || r >= 0x80) return;
    g.guess = guess_by_instruments(mod, hdr, g.guess, g.channels, a, b);
}

int cell_period(const uint8_t *c) {
    return (c[0] & 0x0F) << 8 | c[1];
}

// Checking pass over one pattern: the guess may change before it is decoded.
void check_pattern(const uint8_t *cells, int count, uint8_t restart, guess_state &g) {
    for (int i = 0; i < count; i++) {
        const uint8_t *c = cells + i * CELL_SIZE;
        int period = cell_period(c);
        if (period != 0 && (period < 108 || period > 907)) g.period_out_of_range = true;
        int fx = c[2] & 0x0F;
        if (g.guess == guess_noisetracker_restart78 &&
            (fx == 7 || fx == 8 || fx == 9 || (fx == 0xE && (c[3] & 0x0F) > 1)))
            g.guess = guess_unidentified;
    }
    if (!g.period_out_of_range) return;
    switch (g.guess) {
    case guess_unidentified:
        if (restart == 0x7F) g.guess = guess_scream_tracker;
        break;
    case guess_protracker:
    case guess_noisetracker:
    case guess_noisetracker_restart78:
    case guess_soundtracker: g.guess = guess_unidentified; break;
    default: break;
    }
}

void decode_pattern(module_record &mod, int p, const uint8_t *cells, mod_tracker_guess guess) {
    bool noisetracker = guess == guess_noisetracker || guess == guess_noisetracker_restart78;
    uint16_t dropped = noisetracker ? noisetracker_dropped : default_dropped;
    const pattern *pat = mod.patterns[p];
    for (int row = 0; row < ROWS; row++) {
        for (int ch = 0; ch < mod.num_channels; ch++) {
            const uint8_t *c = cells + (row * mod.num_channels + ch) * CELL_SIZE;
            note_event &e = mod.tracks[pat->track_index[ch]]->events[row];
            e.note = static_cast<uint8_t>(note_of_amiga_period(cell_period(c)));
            e.instrument = (c[0] & 0xF0) | c[2] >> 4;
            int fx = c[2] & 0x0F;
            if (!(dropped & 1 << fx)) {
                e.fx_type = effect_map[fx];
                e.fx_param = c[3];
            }
            clean_protracker_effect(e);
        }
    }
}

int load_patterns(loaded_module &m, data_handle *h, uint8_t restart, guess_state &g) {
    module_record &mod = m.mod;
    mod.num_tracks = mod.num_patterns * mod.num_channels;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    int cells = ROWS * mod.num_channels;
    std::vector<uint8_t> raw(static_cast<size_t>(cells) * CELL_SIZE);
    for (int p = 0; p < mod.num_patterns; p++) {
        if (alloc_pattern_with_tracks(mod, p, ROWS) < 0) return -1;
        if (handle_read(raw.data(), 1, raw.size(), h) != raw.size()) return -1;
        check_pattern(raw.data(), cells, restart, g);
        decode_pattern(mod, p, raw.data(), g.guess);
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
        handle_seek(h, position, SEEK_SET);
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
    case guess_protracker:
    case guess_openmpt: m.quirks |= QF_PROTRACKER_RULES; break;
    case guess_scream_tracker:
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

int mod_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    mod_header hdr;
    if (!read_header(h, start, hdr)) return -1;
    mod.num_instruments = mod.num_samples = NUM_INSTRUMENTS;
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    copy_clean_name(mod.name, hdr.title, 20);

    tag_info tag;
    if (!lookup_tag(hdr.tag, tag) && !parse_digit_tag(hdr.tag, tag)) return -1;
    guess_state g = {tag.guess, tag.channels, tag.certain, false, false};

    // The length byte can exceed the 128 orders stored.
    mod.length = std::min<int>(hdr.song_length, NUM_ORDERS);
    memcpy(mod.orders, hdr.orders, NUM_ORDERS);
    mod.num_patterns = pattern_count(hdr.orders);

    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < NUM_INSTRUMENTS; i++) {
        if (alloc_subs(mod, i, 1) < 0) return -1;
        setup_instrument(mod, i, hdr.instruments[i]);
        // Only OpenMPT stores samples longer than 64 K words.
        if (hdr.instruments[i].length & 0x8000) {
            g.guess = guess_openmpt;
            g.certain = true;
        }
    }
    if (!g.certain) refine_guess(m, h, start, hdr, g);

    if (g.channels >= MAX_CHANNELS) return -1;
    mod.num_channels = g.channels;
    if (handle_seek(h, start + HEADER_SIZE, SEEK_SET) < 0) return -1;
    if (load_patterns(m, h, hdr.restart, g) < 0) return -1;

    if (g.guess == guess_mods_grave)
        set_module_type(mod, "%s", trackers[g.guess].text);
    else
        set_module_type(mod, "%s %.4s", trackers[g.guess].text, hdr.tag);
    if (trackers[g.guess].clears_period_limits || g.period_out_of_range)
        m.quirks &= ~QF_AMIGA_PERIOD_LIMITS;
    if (load_samples(m, h, g) < 0) return -1;
    set_quirks(m, g);
    return 0;
}

// A converted module's instrument: the header as written, with the release
// fade-out every converted instrument gets.
void setup_converted_instrument(module_record &mod, int i, const mod_instrument_header &ins) {
    sample &s = mod.samples[i];
    s.length = ins.length * 2;
    s.loop_start = ins.loop_start * 2;
    s.loop_end = s.loop_start + ins.loop_length * 2;
    s.flags = ins.loop_length >= 2 ? SAMPLE_LOOP : 0;
    sub_instrument &sub = mod.instruments[i].subs[0];
    sub.volume = ins.volume;
    sub.pan = 128;
    sub.finetune = static_cast<int8_t>(ins.finetune << 4);
    sub.sample = i;
    set_instrument_name(mod, i, ins.name, 22);
    mod.instruments[i].num_subs = s.length > 0 ? 1 : 0;
    if (s.length > 0) mod.instruments[i].fadeout = 4095;
}

} // namespace

int mod_load_converted(loaded_module &m, data_handle *h, const char *type) {
    module_record &mod = m.mod;
    mod_header hdr;
    if (!read_header(h, 0, hdr) || memcmp(hdr.tag, "M.K.", 4) != 0) return -1;
    mod.num_instruments = mod.num_samples = NUM_INSTRUMENTS;
    mod.num_channels = 4;
    mod.length = std::min<int>(hdr.song_length, NUM_ORDERS);
    mod.restart = hdr.restart;
    memcpy(mod.orders, hdr.orders, NUM_ORDERS);
    // Every order byte counts, also those past the song length.
    mod.num_patterns = 1 + *std::max_element(hdr.orders, hdr.orders + NUM_ORDERS);
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    copy_clean_name(mod.name, hdr.title, 20);
    set_module_type(mod, "%s", type);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < NUM_INSTRUMENTS; i++) {
        if (alloc_subs(mod, i, 1) < 0) return -1;
        setup_converted_instrument(mod, i, hdr.instruments[i]);
    }
    if (handle_seek(h, HEADER_SIZE, SEEK_SET) < 0) return -1;
    mod.num_tracks = mod.num_patterns * 4;
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    uint8_t raw[ROWS * 4 * CELL_SIZE];
    for (int p = 0; p < mod.num_patterns; p++) {
        if (alloc_pattern_with_tracks(mod, p, ROWS) < 0) return -1;
        if (handle_read(raw, 1, sizeof raw, h) != sizeof raw) return -1;
        decode_pattern(mod, p, raw, guess_protracker);
    }
    for (int i = 0; i < NUM_INSTRUMENTS; i++) {
        sample &s = mod.samples[i];
        fit_to_data(s, h, 0, 1);
        if (s.length > 0 && load_sample(&m, h, 0, s, nullptr) < 0) return -1;
    }
    return 0;
}

extern const loader_entry mod_loader = {"Amiga Protracker/Compatible", mod_test, mod_load};
