// SPDX-License-Identifier: MIT
// Imago Orpheus (IMF) 1.0: up to 32 channels, packed patterns of up to 256
// rows with two effect columns and no volume column, and instruments that map
// keys to several samples and carry a volume envelope. Each instrument header
// is followed by its own sample headers and data. The filter commands need
// the resonant filter.
#include <cstdint>

#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

namespace {

constexpr int HEADER_SIZE = 832; // header, 32 channel entries, orders
constexpr int CHANNEL_ENTRIES = 32;
constexpr int INSTRUMENT_SIZE = 384;
constexpr int SAMPLE_SIZE = 64;
constexpr int MAX_LENGTH = 256, MAX_PATTERNS_IMF = 256, MAX_SUBS = 255;
constexpr int ENVELOPE_POINTS = 16, MAX_ENVELOPE = 15;
constexpr uint32_t MAX_SAMPLE_SIZE = 0x100000;
constexpr int ERR_SIGNATURE = -2;

struct header_imf {
    int length, patterns, instruments, flags, speed, tempo;
    int channels; // 1 + the highest used channel
    uint8_t pans[CHANNEL_ENTRIES];
    uint8_t orders[MAX_ORDERS];
};

bool read_header(byte_view v, header_imf &hdr) {
    if (!v.tag(60, "IM10") || v.needs(HEADER_SIZE)) return false;
    hdr.length = static_cast<int>(v.le16(32));
    hdr.patterns = static_cast<int>(v.le16(34));
    hdr.instruments = static_cast<int>(v.le16(36));
    hdr.flags = static_cast<int>(v.le16(38));
    hdr.speed = v.at(48);
    hdr.tempo = v.at(49);
    hdr.channels = 0;
    for (int ch = 0; ch < CHANNEL_ENTRIES; ch++) {
        const long entry = 64 + 16 * ch;
        if (v.at(entry + 12)) hdr.channels = ch + 1;
        hdr.pans[ch] = v.at(entry + 13);
    }
    v.copy(576, hdr.orders, MAX_ORDERS);
    return hdr.length <= MAX_LENGTH && hdr.patterns <= MAX_PATTERNS_IMF &&
           hdr.instruments <= MAX_INSTRUMENTS;
}

int test_imf(data_handle *h, char *title, int start) {
    header_imf hdr;
    if (!read_header(read_view(h, start, HEADER_SIZE).view(), hdr)) return -1;
    if (handle_seek(h, start, SEEK_SET) < 0) return -1;
    read_title(h, title, 32);
    return 0;
}

// Commands 0..35 to effect codes; the fine slides (20, 21) and the extended
// command (33) are rewritten below. Commands past the table give no effect.
constexpr uint8_t NO_EFFECT = 0xFF;
constexpr uint8_t EFFECT_IMF_34 = 0xA9, EFFECT_IMF_35 = 0xAA; // kept, not played
constexpr uint8_t command_map[36] = {
    NO_EFFECT,
    EFFECT_SET_SPEED,
    EFFECT_SET_TEMPO,
    EFFECT_TONE_PORTAMENTO,
    EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE,
    EFFECT_VIBRATO,
    EFFECT_VIBRATO_VOLUME_SLIDE,
    EFFECT_FINE_VIBRATO,
    EFFECT_TREMOLO,
    EFFECT_ARPEGGIO_WITH_MEMORY,
    EFFECT_SET_PAN,
    EFFECT_PAN_SLIDE,
    EFFECT_SET_VOLUME,
    EFFECT_VOLUME_SLIDE,
    EFFECT_FINE_VOLUME_SLIDE,
    EFFECT_SET_FINETUNE,
    EFFECT_NOTE_SLIDE_UP_TIMED,
    EFFECT_NOTE_SLIDE_DOWN_TIMED,
    EFFECT_PITCH_SLIDE_UP,
    EFFECT_PITCH_SLIDE_DOWN,
    EFFECT_PITCH_SLIDE_UP,   // 20: fine slide up
    EFFECT_PITCH_SLIDE_DOWN, // 21: fine slide down
    EFFECT_SET_FILTER_CUTOFF,
    EFFECT_SET_FILTER_RESONANCE,
    EFFECT_SAMPLE_OFFSET,
    NO_EFFECT,
    EFFECT_KEY_OFF,
    EFFECT_MULTI_RETRIGGER,
    EFFECT_TREMOR,
    EFFECT_ORDER_JUMP,
    EFFECT_PATTERN_BREAK,
    EFFECT_SET_GLOBAL_VOLUME,
    EFFECT_GLOBAL_VOLUME_SLIDE,
    EFFECT_EXTENDED,
    EFFECT_IMF_34,
    EFFECT_IMF_35,
};

// Extended command by its high nibble: the sub-command it becomes (base +
// low nibble), kept as it is, or dropped. 0xC with a low nibble of 0 (a note
// cut at tick 0) is dropped as well.
constexpr int KEEP = -1, DROP = -2;
constexpr int extended_map[16] = {
    DROP, DROP, DROP, 0x30, DROP, 0x40, DROP, DROP, // 0..7 (0 and 1 never get here)
    0x70, DROP, 0x60, 0xE0, KEEP, KEEP, DROP, DROP, // 8..F
};

// Rewrites one stored command and parameter in place as effect code and
// parameter.
void translate_imf_effect(uint8_t &type, uint8_t &param) {
    const int command = type, p = param;
    type = command < 36 ? command_map[command] : NO_EFFECT;
    if (command == 20 || command == 21) {
        param = static_cast<uint8_t>(p >= 48 ? 0xF0 + (p >> 4) : 0xE0 + ((p >> 2) & 0x0F));
    } else if (command == 33 && p >= 0x10) {
        const int h = p >> 4, l = p & 0x0F, to = extended_map[h];
        if (to == DROP || (h == 0xC && l == 0))
            type = NO_EFFECT;
        else if (to != KEEP)
            param = static_cast<uint8_t>(to + l);
    }
    if (type == NO_EFFECT) type = param = 0;
}

// Octave in the high nibble, semitone in the low one; 0xA0 and 0xFF are key
// offs, and a semitone past B or a key past the highest gives no note.
uint8_t translate_note(int b) {
    if (b == 0xA0 || b == 0xFF) return NOTE_KEY_OFF;
    if ((b & 0x0F) >= 12) return 0;
    int note = (b >> 4) * 12 + (b & 0x0F) + 13;
    return note <= MAX_KEYS ? static_cast<uint8_t>(note) : 0;
}

// Entries fill the bytes the pattern's length gives; reading past them, or
// an entry after the last row, fails.
int read_entries(module_record &mod, cursor &c, int p, int rows) {
    for (int r = 0; !c.at_end();) {
        int f = c.u8();
        if (f == 0) {
            r++;
            continue;
        }
        if (r >= rows) return -1;
        note_event scratch{};
        const int ch = f & 0x1F;
        note_event &e = ch < mod.num_channels ? *cell(mod, p, r, ch) : scratch;
        if (f & 0x20) {
            e.note = translate_note(c.u8());
            e.instrument = c.u8();
        }
        if (f & 0x80) {
            e.fx_type = c.u8();
            e.fx_param = c.u8();
            translate_imf_effect(e.fx_type, e.fx_param);
        }
        if (f & 0x40) {
            e.fx2_type = c.u8();
            e.fx2_param = c.u8();
            translate_imf_effect(e.fx2_type, e.fx2_param);
        }
        if (!c.ok()) return -1;
    }
    return c.ok() ? 0 : -1;
}

int read_patterns(module_record &mod, cursor &c) {
    if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
    for (int p = 0; p < mod.num_patterns; p++) {
        const int length = static_cast<int>(c.le16()), rows = static_cast<int>(c.le16());
        if (!c.ok() || rows > MAX_ROWS) return -1;
        if (alloc_pattern_with_tracks(mod, p, rows) < 0) return -1;
        cursor body = c.sub(length > 4 ? length - 4 : 0);
        if (read_entries(mod, body, p, rows) < 0) return -1;
    }
    return 0;
}

void read_volume_envelope(envelope &env, const byte_view &b) {
    const byte_view header = b.from(32 + 120 + 8 + 3 * ENVELOPE_POINTS * 4);
    env.num_points = header.at(0);
    env.sustain_start = header.at(1);
    env.loop_start = header.at(2);
    env.loop_end = header.at(3);
    env.flags = header.at(4) & (ENV_ON | ENV_SUSTAIN | ENV_LOOP);
    const byte_view points = b.from(32 + 120 + 8);
    for (int i = 0; i < env.num_points; i++) {
        env.points[i].x = static_cast<int16_t>(points.le16(4 * i));
        env.points[i].y = static_cast<int16_t>(points.le16(4 * i + 2));
    }
}

// One sample header of the instrument and, when it has data, the data after
// it. `number` is the module's next sample number.
int read_sample(loaded_module &m, cursor &c, sub_instrument &sub, int number) {
    uint8_t b[SAMPLE_SIZE];
    c.read(b, sizeof b);
    if (!c.ok()) return -1;
    const byte_view v{b, SAMPLE_SIZE};
    const uint32_t length = v.le32(16), loop_start = v.le32(20), loop_end = v.le32(24);
    if (length > MAX_SAMPLE_SIZE || loop_start > MAX_SAMPLE_SIZE || loop_end > MAX_SAMPLE_SIZE)
        return -1;
    sample &s = m.mod.samples[number];
    copy_clean_name(s.name, reinterpret_cast<const char *>(b), 13);
    s.length = static_cast<int>(length);
    s.loop_start = static_cast<int>(loop_start);
    s.loop_end = static_cast<int>(loop_end);
    const int flags = v.at(48);
    s.flags = flags & 1 ? SAMPLE_LOOP : 0;
    if (flags & 4) {
        s.flags |= SAMPLE_16BIT;
        s.length /= 2;
        s.loop_start /= 2;
        s.loop_end /= 2;
    }
    sub.sample = number;
    sub.volume = v.at(32);
    sub.pan = v.at(33);
    sub.transpose = sub.finetune = 0;
    if (const int rate = static_cast<int>(v.le32(28)))
        note_and_finetune_of_rate(rate, &sub.transpose, &sub.finetune, &sub.rate_bend);
    if (s.length <= 0) return 0;
    data_handle *h = c.handle_here();
    if (!h || load_sample(&m, h, 0, s, nullptr) < 0) return -1;
    c.skip(int64_t{s.length} * (s.flags & SAMPLE_16BIT ? 2 : 1));
    return 0;
}

// The sample numbers run on across instruments; one that would reach the
// module's limit fails the load.
int read_instrument(loaded_module &m, cursor &c, int i, int &next_sample) {
    module_record &mod = m.mod;
    uint8_t b[INSTRUMENT_SIZE];
    c.read(b, sizeof b);
    if (!c.ok()) return -1;
    const byte_view v{b, INSTRUMENT_SIZE};
    const int subs = static_cast<int>(v.le16(INSTRUMENT_SIZE - 6));
    if (subs > MAX_SUBS) return -1;
    if (!v.tag(INSTRUMENT_SIZE - 4, "II10")) return ERR_SIGNATURE;
    instrument &ins = mod.instruments[i];
    set_instrument_name(mod, i, reinterpret_cast<const char *>(b), 24);
    for (int k = 12; k < 120; k++) ins.key_map[k].sub = v.at(32 + k - 12);
    if (v.at(32 + 120 + 8 + 3 * ENVELOPE_POINTS * 4) > MAX_ENVELOPE) return -1;
    read_volume_envelope(ins.volume_envelope, v);
    if (alloc_subs(mod, i, subs) < 0) return -1;
    for (int j = 0; j < subs; j++) {
        if (next_sample >= MAX_SAMPLES) return -1;
        if (read_sample(m, c, ins.subs[j], next_sample++) < 0) return -1;
    }
    return 0;
}

int load_imf(loaded_module &m, data_handle *h, int start) {
    header_imf hdr;
    view_buffer b = read_view(h, start, HEADER_SIZE);
    if (!read_header(b.view(), hdr)) return -1;
    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(b.view().data), 32);
    set_module_type(mod, "Imago Orpheus 1.0 IMF");
    if (hdr.channels == 0) return -1; // nothing could play
    mod.num_channels = hdr.channels;
    for (int ch = 0; ch < hdr.channels; ch++) mod.channels[ch].pan = hdr.pans[ch];
    mod.num_patterns = hdr.patterns;
    mod.num_tracks = hdr.channels * hdr.patterns;
    mod.num_instruments = hdr.instruments;
    mod.num_samples = MAX_SAMPLES; // reduced to the samples read
    mod.initial_speed = hdr.speed;
    mod.initial_bpm = hdr.tempo;
    m.c4_rate = 8363;
    if (hdr.flags & 1) m.quirks |= QF_LINEAR_PERIODS;
    for (int i = 0; i < hdr.length; i++) mod.orders[i] = hdr.orders[i] == 255 ? 254 : hdr.orders[i];
    mod.length = hdr.length;

    cursor c = cursor::over(h, start);
    c.skip(HEADER_SIZE);
    if (read_patterns(mod, c) < 0) return -1;
    if (c.left() < int64_t{INSTRUMENT_SIZE} * hdr.instruments) return -1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    int next_sample = 0;
    for (int i = 0; i < hdr.instruments; i++) {
        const int r = read_instrument(m, c, i, next_sample);
        if (r < 0) {
            mod.num_samples = next_sample;
            return r;
        }
    }
    mod.num_samples = next_sample;

    m.quirks |= QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS | QF_VOLSLIDE_DOWN_FIRST | QF_FILTER |
                QF_S3M_RETRIG | QF_ORDER_MARKERS;
    m.read_event_style = READ_EVENT_ST3;
    return 0;
}

} // namespace

extern const loader_entry imf_loader = {"Imago Orpheus v1.0", test_imf, load_imf};
