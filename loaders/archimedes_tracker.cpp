// SPDX-License-Identifier: MIT
// Archimedes Tracker (Acorn, "MUSX"): little-endian chunks for the channel
// count, name, song, pattern lengths, one chunk per pattern and one per
// sample (itself a fixed sequence of sub-chunks). Up to eight channels and
// 64 patterns; volumes through the Archimedes logarithmic curve, samples
// in the sound chip's logarithmic bytes.
#include <cstdint>
#include <cstring>

#include "core/cells.h"
#include "loaders/acorn_common.h"
#include "loaders/chunked_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/chunk_reader.h"
#include "core/effect_codes.h"

namespace {

// A cheap probe and a full load share the same start: both open a bounded cursor, check the
// eight-byte outer header and go on from the first inner chunk. The probe walks headers for a
// title, while the load registers one handler per chunk id and lets chunk_reader drive them. The
// handlers communicate through one musx_state. The channel and pattern counts must arrive before
// the first pattern, since that is when the arrays are allocated. Pattern and sample chunks carry
// no index here: each takes the next free slot in file order.
constexpr int MUSX_TITLE = 32;
constexpr int MUSX_MAX_CHANNELS = 8;
constexpr int MUSX_MAX_PATTERNS = 64;
constexpr int MUSX_SAMPLES = 36;
constexpr int MUSX_ORDERS = 128;
constexpr uint32_t MUSX_TEST_LIMIT = 0x100000;

// Effect 12's parameter 0..64 as a volume of the 0..255 scale.
constexpr uint8_t SET_VOLUME[65] = {
    0,   72,  100, 116, 130, 138, 146, 154, 162, 166, 170, 174, 178, 182, 234, 190, 194,
    196, 198, 200, 202, 204, 206, 208, 210, 212, 214, 216, 218, 220, 222, 224, 226, 226,
    228, 228, 230, 230, 232, 232, 234, 234, 236, 236, 238, 238, 240, 240, 242, 242, 244,
    244, 246, 246, 248, 248, 250, 250, 252, 252, 254, 254, 254, 254, 254};

// Lives on the stack of musx_load for one read; m is borrowed from the caller. Once arrays is true
// the two counts are frozen, because the allocated pattern and track arrays depend on them.
struct musx_state {
    loaded_module *m = nullptr;
    bool have_channels = false, have_patterns = false, arrays = false;
    // Row counts per pattern, zero until "PLEN" is read, so a "PATT" ahead of it would have no
    // cells read.
    uint8_t rows[MUSX_MAX_PATTERNS] = {};
    int next_pattern = 0, next_sample = 0;
};

musx_state &state_of(void *p) {
    return *static_cast<musx_state *>(p);
}

// Walks chunk headers for "MNAM" (no handler runs: the test only looks).
bool find_title(cursor c, char *title) {
    // The cursor is taken by value, so the walk does not move the caller's. The title starts empty
    // because a module without "MNAM" still passes.
    title[0] = 0;
    while (c.left() >= 8) {
        char id[4];
        c.read(id, 4);
        const uint32_t size = c.le32();
        // An oversized chunk on the way to the title rejects the module instead of being skipped.
        if (!c.ok() || size > MUSX_TEST_LIMIT) return false;
        if (std::memcmp(id, "MNAM", 4) == 0) {
            c.text(title, MUSX_TITLE);
            return true;
        }
        c.skip(size);
    }
    return true;
}

int musx_test(data_handle *h, char *title, int start) {
    const long here = handle_tell(h);
    cursor c = chunked_source(h, start);
    char id[4];
    c.read(id, 4);
    c.skip(4);
    char found[MUSX_TITLE + 1];
    // find_title runs only when the outer id matches, so found is filled only then; the copy into
    // title below relies on ok for that.
    const bool ok = c.ok() && std::memcmp(id, "MUSX", 4) == 0 && find_title(c, found);
    // The handle goes back to where it stood whether the test passed or failed.
    handle_seek(h, here, SEEK_SET);
    if (!ok) return -1;
    if (title) std::strcpy(title, found);
    return 0;
}

// "MVOX" and "PNUM" size the pattern arrays: each is accepted once, and
// only before the first "PATT" allocates them.
int on_mvox(void *p, uint32_t, cursor &c, void *) {
    musx_state &st = state_of(p);
    const uint32_t n = c.le32();
    // The range is checked while n is still unsigned, so a huge stored value cannot turn negative
    // in the cast below.
    if (!c.ok() || st.have_channels || st.arrays || n < 1 || n > MUSX_MAX_CHANNELS) return -1;
    st.m->mod.num_channels = static_cast<int>(n);
    st.have_channels = true;
    return 0;
}

int on_pnum(void *p, uint32_t, cursor &c, void *) {
    musx_state &st = state_of(p);
    const uint32_t n = c.le32();
    if (!c.ok() || st.have_patterns || st.arrays || n > MUSX_MAX_PATTERNS) return -1;
    st.m->mod.num_patterns = static_cast<int>(n);
    st.have_patterns = true;
    return 0;
}

int on_mnam(void *p, uint32_t, cursor &c, void *) {
    c.text(state_of(p).m->mod.name, MUSX_TITLE);
    return c.ok() ? 0 : -1;
}

int on_mlen(void *p, uint32_t, cursor &c, void *) {
    const uint32_t n = c.le32();
    // Lengths 128 to 255 are accepted but shortened, so 200 becomes 128; 256 and above fail the
    // load.
    if (!c.ok() || n >= 256) return -1;
    // Only 128 orders are stored.
    state_of(p).m->mod.length = static_cast<int>(n < MUSX_ORDERS ? n : MUSX_ORDERS);
    return 0;
}

int on_plen(void *p, uint32_t, cursor &c, void *) {
    // The table has all 64 entries whatever "PNUM" says, so it may come before or after that
    // chunk.
    c.read(state_of(p).rows, MUSX_MAX_PATTERNS);
    return c.ok() ? 0 : -1;
}

int on_sequ(void *p, uint32_t, cursor &c, void *) {
    module_record &mod = state_of(p).m->mod;
    c.read(mod.orders, MUSX_ORDERS);
    if (!c.ok()) return -1;
    set_module_type(mod, "Archimedes Tracker");
    return 0;
}

void translate_effect(note_event &e, int fx, int p) {
    int type = 0;
    switch (fx) {
    // Effects 0 to 3 keep their stored numbers and parameters.
    case 0:
    case 1:
    case 2:
    case 3: type = fx; break;
    case 11: type = EFFECT_PATTERN_BREAK; break;
    // The bound keeps p inside the 65-entry table. Beyond it type stays 0, and p must be cleared
    // too, or effect 0 would run with a leftover parameter.
    case 12:
        if (p <= 64)
            type = EFFECT_SET_VOLUME, p = SET_VOLUME[p];
        else
            p = 0;
        break;
    // Unlike effect 12, this parameter is passed on unchanged, without the table.
    case 31: type = EFFECT_SET_VOLUME; break;
    case 14:
    case 25:
        // Seven positions spread over the pan range: 1 gives 2, 4 gives 128 and 7 gives 254.
        if (p >= 1 && p <= 7)
            type = EFFECT_SET_PAN, p = p * 42 - 40;
        else
            p = 0;
        break;
    case 16: type = EFFECT_VOLUME_SLIDE_UP; break;
    case 17: type = EFFECT_VOLUME_SLIDE_DOWN; break;
    case 19: type = EFFECT_ORDER_JUMP; break;
    case 28: type = EFFECT_SET_SPEED_OR_TEMPO; break;
    default: p = 0; break;
    }
    e.fx_type = static_cast<uint8_t>(type);
    e.fx_param = static_cast<uint8_t>(p);
}

int on_patt(void *p, uint32_t, cursor &c, void *) {
    musx_state &st = state_of(p);
    module_record &mod = st.m->mod;
    if (!st.arrays) {
        if (!st.have_channels || !st.have_patterns) return -1;
        // One track per channel of each pattern, at most 8 * 64 = 512.
        mod.num_tracks = mod.num_channels * mod.num_patterns;
        if (alloc_pattern_and_track_arrays(mod) < 0) return -1;
        st.arrays = true;
    }
    // Patterns are numbered by arrival. One more than "PNUM" announced fails the load, and that
    // check also keeps n inside rows.
    const int n = st.next_pattern++;
    if (n >= mod.num_patterns) return -1;
    if (alloc_pattern_with_tracks(mod, n, st.rows[n]) < 0) return -1;
    for (int r = 0; r < st.rows[n]; r++)
        for (int ch = 0; ch < mod.num_channels; ch++) {
            uint8_t b[4];
            c.read(b, sizeof b);
            if (!c.ok()) return -1;
            note_event &e = *cell(mod, n, r, ch);
            // Cells are stored as parameter, effect, instrument, note. A zero note leaves e.note
            // alone; otherwise 1 becomes 49, and a result above MAX_KEYS is dropped to 0.
            if (b[3]) e.note = b[3] + 48 <= MAX_KEYS ? static_cast<uint8_t>(b[3] + 48) : 0;
            e.instrument = b[2];
            translate_effect(e, b[1], b[0]);
        }
    return 0;
}

// The next sub-chunk of a sample, which must be `id`; its data as a child.
bool sub_chunk(cursor &c, const char *id, cursor &data) {
    char got[4];
    c.read(got, 4);
    const uint32_t size = c.le32();
    if (!c.ok() || std::memcmp(got, id, 4) != 0) return false;
    // read_sample calls this repeatedly on the same cursor, so c must stand at the next
    // sub-chunk's id afterwards, however much of data gets used.
    data = c.sub(size);
    return true;
}

bool sub_value(cursor &c, const char *id, uint32_t &value) {
    cursor d;
    if (!sub_chunk(c, id, d)) return false;
    value = d.le32();
    return d.ok();
}

int read_sample(loaded_module &m, cursor &c, int s) {
    module_record &mod = m.mod;
    cursor name;
    // The limit matches the size of raw, which the read below fills with everything the sub-chunk
    // holds.
    if (!sub_chunk(c, "SNAM", name) || name.left() > MUSX_TITLE) return -1;
    char raw[MUSX_TITLE] = {};
    const int name_length = static_cast<int>(name.read(raw, static_cast<size_t>(name.left())));
    set_instrument_name(mod, s, raw, name_length);
    uint32_t volume, length, loop_start, loop_length;
    // The order of these calls is the stored order: each accepts only its own id as the next one,
    // so a missing or swapped sub-chunk fails the load.
    if (!sub_value(c, "SVOL", volume) || !sub_value(c, "SLEN", length) ||
        !sub_value(c, "ROFS", loop_start) || !sub_value(c, "RLEN", loop_length))
        return -1;
    cursor data;
    if (!sub_chunk(c, "SDAT", data) || !data.skip(4)) return -1;
    sample &smp = mod.samples[s];
    // Lengths beyond the chunk are cut to the data there by the sample loader.
    constexpr uint32_t LIMIT = CHUNK_MAX_SIZE;
    // Clamping happens before the cast, so values above the int range cannot become negative
    // lengths or loop points.
    smp.length = static_cast<int>(length < LIMIT ? length : LIMIT);
    smp.loop_start = static_cast<int>(loop_start < LIMIT ? loop_start : LIMIT);
    const int r = static_cast<int>(loop_length < LIMIT ? loop_length : LIMIT);
    // A repeat length of 3 or more is a plain loop: start 100 and length 50 end at 150. A length
    // of exactly 2 with a nonzero start loops from there to the sample's end. Anything else leaves
    // the loop flag unset.
    if (r >= 3) {
        smp.flags |= SAMPLE_LOOP;
        smp.loop_end = smp.loop_start + r;
    } else if (r == 2 && smp.loop_start > 0) {
        smp.flags |= SAMPLE_LOOP;
        smp.loop_end = smp.length;
    } else {
        smp.loop_end = r;
    }
    sub_instrument *sub = add_sample_instrument(mod, s, s);
    if (!sub) return -1;
    // Only the low byte counts, so 0x1FF gives 255.
    sub->volume = static_cast<int>(volume & 0xFF);
    return load_sample_in(m, data, LOAD_VIDC, smp);
}

int on_samp(void *p, uint32_t, cursor &c, void *) {
    musx_state &st = state_of(p);
    module_record &mod = st.m->mod;
    // All 36 slots are allocated at the first sample chunk, even if fewer follow; the counter
    // leaves 0 right after, so this happens once.
    if (st.next_sample == 0) {
        mod.num_instruments = mod.num_samples = MUSX_SAMPLES;
        if (alloc_instruments_and_samples(mod) < 0) return -1;
    }
    const int s = st.next_sample++;
    if (s >= MUSX_SAMPLES) return 0; // slots past the 36th are ignored
    return read_sample(*st.m, c, s);
}

int musx_load(loaded_module &m, data_handle *h, int start) {
    cursor c = chunked_source(h, start);
    char id[4];
    c.read(id, 4);
    c.skip(4);
    if (!c.ok() || std::memcmp(id, "MUSX", 4) != 0) return -1;
    m.c4_rate = 8287;
    use_acorn_volumes(m);
    musx_state st;
    st.m = &m;
    chunk_reader r;
    r.flags = CHUNK_LITTLE_ENDIAN;
    r.on("MVOX", on_mvox);
    r.on("MNAM", on_mnam);
    r.on("MLEN", on_mlen);
    r.on("PNUM", on_pnum);
    r.on("PLEN", on_plen);
    r.on("SEQU", on_sequ);
    r.on("PATT", on_patt);
    r.on("SAMP", on_samp);
    // "TINF" (a date), "STER" (replaced by the pans below) and "ANAM" (the
    // author) are not used.
    if (r.read(c, &st) < 0) return -1;
    set_acorn_pans(m);
    return 0;
}

} // namespace

extern const loader_entry archimedes_tracker_loader = {"Archimedes Tracker", musx_test, musx_load};
