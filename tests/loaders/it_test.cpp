// SPDX-License-Identifier: MIT
// The Impulse Tracker loader on modules built by the IT fixture writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/model.h"
#include "fixtures/it_writer.h"
#include "loaders/registry.h"
#include "loading/data_handle.h"
#include "core/effect_codes.h"

// Writes Impulse Tracker files from a spec, loads them from memory and compares the module with
// values worked out by hand. Every test starts from the same basic spec and changes the fields it
// is about, or patches the written bytes. The result lands in a holder that owns the module, from
// which header values, instruments, samples and event cells are read. Refused files show up as a
// negative result code. One test changes the process time zone and restores it at its end.
extern const loader_entry it_loader;

namespace {

using bytes = std::vector<uint8_t>;
using handle_ptr = std::unique_ptr<data_handle, handle_closer>;

// Owns one module: the constructor initialises it before the loader sees it and the destructor
// frees it, also when the load failed or an ASSERT left the test early.
struct loaded {
    loaded_module m{}; // module_init reads the caller's default_pan
    int rc = 0;
    loaded() { module_init(m); }
    ~loaded() { module_free(m); }
    // Arguments run pattern, channel, row, unlike the row-first layout of packed data. Indexes are
    // not checked, and the reference is valid only as long as this holder.
    const note_event &cell(int pattern, int channel, int row) const {
        const qel_pattern *p = m.mod.patterns[pattern];
        return m.mod.tracks[p->track_index[channel]]->events[row];
    }
};

// Returns a holder even when the load fails; the caller must look at rc before reading the module.
// LOAD_OK passes a temporary buffer that is gone when the checks run, so the loaded module may not
// point into it.
std::unique_ptr<loaded> load_it(const bytes &data, int start = 0) {
    auto l = std::make_unique<loaded>();
    handle_ptr h(handle_open_memory(data.data(), int(data.size())));
    l->rc = it_loader.load(l->m, h.get(), start);
    return l;
}

// Loads a module that must load; the test stops when it does not.
#define LOAD_OK(var, spec)                                                                         \
    var = load_it(write_it(spec));                                                                 \
    ASSERT_EQ(var->rc, 0)

// Frame i holds i * step, so a single frame tells whether data was read from the right place.
// Values wrap at 8 bits.
bytes ramp(int n, int step = 1) {
    bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) b[size_t(i)] = uint8_t(i * step);
    return b;
}

// One 16-frame signed 8-bit sample, one instrument playing it on every key,
// one 64-row pattern with a single note.
it_module_spec basic() {
    it_module_spec s;
    it_sample_spec smp;
    smp.length = 16;
    smp.data = ramp(16);
    s.samples.push_back(smp);
    s.instruments.emplace_back();
    it_pattern_spec p;
    // Mask 3 announces a note and an instrument. Stored key 60 is event note 61, since 0 means no
    // note in an event.
    p.packed = it_packer().entry(0, 3, 60, 1).end_row().bytes;
    s.patterns.push_back(p);
    return s;
}

TEST(ItLoader, TestRecognisesTheTagAndReadsTheTitle) {
    bytes data = write_it(basic());
    handle_ptr h(handle_open_memory(data.data(), int(data.size())));
    // Filled beforehand, so the comparison below passes only if the test function wrote the title.
    char title[64] = "x";
    EXPECT_EQ(it_loader.test(h.get(), title, 0), 0);
    EXPECT_STREQ(title, "it test");
    EXPECT_EQ(it_loader.test(h.get(), nullptr, 0), 0);
    // Changes the last letter of the tag, so a check of its first three letters would not be
    // enough.
    data[3] = 'N';
    h.reset(handle_open_memory(data.data(), int(data.size())));
    EXPECT_LT(it_loader.test(h.get(), title, 0), 0);
    // Shorter than the four-byte tag: running out of data must refuse, not match a prefix.
    bytes shorter = {'I', 'M', 'P'};
    h.reset(handle_open_memory(shorter.data(), 3));
    EXPECT_LT(it_loader.test(h.get(), nullptr, 0), 0);
}

TEST(ItLoader, HeaderLimitsFailTheLoad) {
    struct case_t {
        const char *what;
        void (*change)(it_module_spec &);
    };
    // Numeric cases sit just outside their limit: volumes end at 128, counts at 255, rows run from
    // 1 to 256, and 0x10000001 is 2^28 + 1.
    const case_t cases[] = {
        {"global volume 129", [](it_module_spec &s) { s.global_volume = 129; }},
        {"mix volume 129", [](it_module_spec &s) { s.mix_volume = 129; }},
        {"256 instruments", [](it_module_spec &s) { s.stored_instruments = 256; }},
        {"256 samples", [](it_module_spec &s) { s.stored_samples = 256; }},
        {"256 patterns", [](it_module_spec &s) { s.stored_patterns = 256; }},
        {"pattern of 0 rows", [](it_module_spec &s) { s.patterns[0].rows = 0; }},
        {"pattern of 257 rows", [](it_module_spec &s) { s.patterns[0].rows = 257; }},
        {"sample longer than 2^28", [](it_module_spec &s) { s.samples[0].length = 0x10000001; }},
    };
    for (const case_t &c : cases) {
        it_module_spec s = basic();
        c.change(s);
        EXPECT_LT(load_it(write_it(s))->rc, 0) << c.what;
    }
    // The other side of the row limit: 256 rows still load.
    it_module_spec s = basic();
    s.patterns[0].rows = 256;
    EXPECT_EQ(load_it(write_it(s))->rc, 0);
    bytes data = write_it(basic());
    data[0] = 'X';
    EXPECT_LT(load_it(data)->rc, 0);
    data = write_it(basic());
    // 150 bytes keep the tag but end inside the 192-byte header, so the load must notice the short
    // read itself.
    data.resize(150);
    EXPECT_LT(load_it(data)->rc, 0);
}

TEST(ItLoader, HeaderFieldsAndChannels) {
    // Stored pans run from 0 to 64 and are multiplied by 4 on loading, so 64 gives 256 and is held
    // at 255.
    it_module_spec s = basic();
    s.global_volume = 100;
    s.speed = 4;
    s.tempo = 150;
    s.pan[1] = 100;       // surround
    s.pan[2] = 0x80 | 10; // muted
    s.pan[3] = 64;        // 256, capped
    s.volume[4] = 20;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const module_record &mod = l->m.mod;
    EXPECT_STREQ(mod.name, "it test");
    EXPECT_EQ(mod.initial_speed, 4);
    EXPECT_EQ(mod.initial_bpm, 150);
    EXPECT_EQ(mod.length, 2);
    // The end marker stays in the order list as an entry of its own, hence the length of 2 for one
    // playable order.
    EXPECT_EQ(mod.orders[1], 255);
    EXPECT_EQ(l->m.c4_rate, 8363);
    // The song's volume is kept unscaled next to its base: 100 out of 128.
    EXPECT_EQ(l->m.global_volume_scale, 100);
    EXPECT_EQ(l->m.global_volume_base, 128);
    EXPECT_EQ(l->m.read_event_style, READ_EVENT_IT);
    EXPECT_EQ(mod.channels[0].pan, 128);
    EXPECT_EQ(mod.channels[1].pan, 255);
    // Surround is a flag of its own; the stored value 100 is no position, and the pan reads 255.
    EXPECT_TRUE(mod.channels[1].flags & CHANNEL_SURROUND);
    EXPECT_TRUE(mod.channels[2].flags & CHANNEL_MUTED);
    // Muting also clears the channel volume, on top of setting the flag.
    EXPECT_EQ(mod.channels[2].volume, 0);
    EXPECT_EQ(mod.channels[3].pan, 255);
    EXPECT_EQ(mod.channels[4].volume, 20);
    EXPECT_TRUE(l->m.quirks & QF_LINEAR_PERIODS);
    EXPECT_TRUE(l->m.quirks & QF_INSTRUMENT_VOLUME);

    s.flags &= ~1; // mono: every channel centred
    // Loading again destroys the previous holder, so the reference mod above is dead from here on
    // and the checks go through l.
    LOAD_OK(l, s);
    EXPECT_EQ(l->m.mod.channels[3].pan, 128);
    // Even the surround channel is centred in mono.
    EXPECT_EQ(l->m.mod.channels[1].pan, 128);
}

TEST(ItLoader, LongOrderListIsCut) {
    it_module_spec s = basic();
    s.orders.assign(300, 0);
    // Entry 255 is the last one kept, so finding the marker there shows that the cut falls after
    // exactly 256 entries.
    s.orders[255] = 255;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    EXPECT_EQ(l->m.mod.length, 256);
    EXPECT_EQ(l->m.mod.orders[255], 255);
    EXPECT_EQ(l->m.mod.num_samples, 1); // the parapointers after the orders were found
    EXPECT_EQ(l->m.mod.samples[0].length, 16);
}

TEST(ItLoader, TrackerIdentification) {
    // The type string joins a tracker name, chosen mainly from cwt, and a format version, usually
    // taken from cmwt. The reserved bytes and the flags settle cases where the numbers alone are
    // ambiguous.
    struct case_t {
        uint16_t cwt, cmwt, flags;
        const char *reserved;
        const char *type;
    };
    // For example, cwt 0x0214 is Impulse Tracker 2.14, but with CHBI in the reserved bytes it is
    // Chibi Tracker. With 0x5117 the OMPT mark decides whether "(compat.)" is added. The two
    // 0x0217/0x0200 rows differ only in flag 0x04, which moves the format from 2.14 to 1.00.
    const case_t cases[] = {
        {0x0214, 0x0214, 0x0D, "", "Impulse Tracker 2.14 IT 2.14"},
        {0x0215, 0x0214, 0x0D, "", "Impulse Tracker 2.15 IT 2.14"},
        {0x0214, 0x0214, 0x0D, "CHBI", "Chibi Tracker IT 2.14"},
        {0x0216, 0x0214, 0x0D, "", "Impulse Tracker 2.14v3 IT 2.14"},
        {0x0217, 0x0214, 0x0D, "", "Impulse Tracker 2.14v5 IT 2.14"},
        {0x0217, 0x0200, 0x0D, "", "ModPlug Tracker 1.16 IT 2.14"},
        {0x0217, 0x0200, 0x09, "", "ModPlug Tracker 1.16 IT 1.00"},
        {0x0100, 0x0100, 0x0D, "", "Impulse Tracker 1.00 IT 1.00"},
        {0x0050, 0x0214, 0x0D, "", "unmo3 IT 2.14"},
        {0x0888, 0x0214, 0x0D, "", "OpenMPT 1.17 IT 2.14"},
        {0x7FFF, 0x0214, 0x0D, "", "munch.py IT 2.14"},
        {0x0812, 0x0214, 0x0D, "", "unknown (0812) IT 2.14"},
        {0x1050, 0x0214, 0x0D, "", "Schism Tracker 0.50 IT 2.14"},
        {0x1100, 0x0214, 0x0D, "", "Schism Tracker 2010-03-26 IT 2.14"},
        {0x5117, 0x0214, 0x0D, "OMPT", "OpenMPT 1.17 IT 2.14"},
        {0x5117, 0x0214, 0x0D, "", "OpenMPT 1.17 (compat.) IT 2.14"},
        {0x6103, 0x0214, 0x0D, "", "BeRoTracker 1.03 IT 2.14"},
        {0x3012, 0x0214, 0x0D, "", "unknown (3012) IT 2.14"},
        {0x9214, 0x0214, 0x0D, "", "unknown (9214) IT 2.14"},
    };
    for (const case_t &c : cases) {
        it_module_spec s = basic();
        s.cwt = c.cwt;
        s.cmwt = c.cmwt;
        s.flags = c.flags;
        // Copies the letters without their terminator; an empty string copies nothing and leaves
        // the spec's default bytes.
        memcpy(s.reserved, c.reserved, strlen(c.reserved));
        // A cmwt below 0x0200 selects the old instrument layout; here only the 0x0100 case gets
        // there, with a single volume node.
        if (s.cmwt < 0x0200) s.instruments[0].envelopes[0].nodes = {{0, 64}};
        std::unique_ptr<loaded> l;
        LOAD_OK(l, s);
        EXPECT_STREQ(l->m.mod.type, c.type) << std::hex << c.cwt;
    }
}

TEST(ItLoader, OpenSpcConversionIsRecognisedByItsHeader) {
    // The header is the only evidence for this converter, so the test sets a whole group of fields
    // to the expected combination.
    it_module_spec s = basic();
    s.cwt = 0x0214;
    s.cmwt = 0x0200;
    s.flags = 9;
    s.highlight[0] = s.highlight[1] = 0;
    s.instruments.clear();
    s.orders = {0, 255}; // pattern count + 1
    s.mix_volume = 100;
    s.speed = 1;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    EXPECT_STREQ(l->m.mod.type, "OpenSPC conversion IT 2.00");
    // One differing field is enough: with speed 2 the name falls back to the one cwt gives.
    s.speed = 2;
    LOAD_OK(l, s);
    EXPECT_STREQ(l->m.mod.type, "Impulse Tracker 2.14 IT 2.00");
}

// The dated Schism Tracker form names a calendar day, the same in every
// time zone.
TEST(ItLoader, SchismDateIsUtc) {
    const char *old_tz = getenv("TZ");
    // The text is copied at once because setenv may invalidate the pointer from getenv. Afterwards
    // old_tz serves only to tell whether TZ was set.
    std::string saved = old_tz ? old_tz : "";
    // POSIX signs run backwards: EST5 is five hours behind UTC and NZST-12 twelve ahead. A date
    // made with local time would slip by a day in one of them.
    for (const char *tz : {"EST5", "UTC0", "NZST-12"}) {
        setenv("TZ", tz, 1);
        // Makes the C library take up the changed variable before the loader formats a date.
        tzset();
        it_module_spec s = basic();
        s.cwt = 0x1100;
        std::unique_ptr<loaded> l;
        LOAD_OK(l, s);
        EXPECT_STREQ(l->m.mod.type, "Schism Tracker 2010-03-26 IT 2.14") << tz;
    }
    // An unset TZ and an empty one are different states, so an unset one is removed again instead
    // of being set to "".
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ItLoader, SampleModeGivesEachSampleAnInstrument) {
    it_module_spec s = basic();
    // Flag 0x04 is clear, which turns on sample mode: the file has no instruments and the loader
    // makes one per sample.
    s.flags = 0x09; // linear, no instruments
    s.instruments.clear();
    it_sample_spec second = s.samples[0];
    second.name = "second";
    second.volume = 40;
    second.global_volume = 24;
    // Bit 0x80 says that the sample has a pan of its own; the rest is the position, 16 * 4 = 64.
    second.pan = 0x80 | 16;
    s.samples.push_back(second);
    it_sample_spec empty;
    empty.name = "empty";
    // Without flag 0x01 the sample has no data. It still gets an instrument, so that numbers in
    // the patterns keep their meaning.
    empty.flags = 0;
    s.samples.push_back(empty);
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const module_record &mod = l->m.mod;
    ASSERT_EQ(mod.num_instruments, 3);
    EXPECT_EQ(mod.num_samples, 3);
    EXPECT_STREQ(mod.instruments[1].name, "second");
    ASSERT_EQ(mod.instruments[1].num_subs, 1);
    EXPECT_EQ(mod.instruments[1].subs[0].sample, 1);
    EXPECT_EQ(mod.instruments[1].subs[0].volume, 40);
    EXPECT_EQ(mod.instruments[1].subs[0].pan, 64);
    // This sample has no pan of its own and is centred here; with real instruments the same sample
    // leaves the pan at -1.
    EXPECT_EQ(mod.instruments[0].subs[0].pan, 128);
    EXPECT_EQ(mod.instruments[0].key_map[60].sub, 0);
    EXPECT_EQ(mod.instruments[2].num_subs, 0);
    // 255 marks a key that plays nothing.
    EXPECT_EQ(mod.instruments[2].key_map[60].sub, 255);
    // Both quirks belong to instrument mode; QuirksFollowTheFlags expects them when flag 0x04 is
    // set.
    EXPECT_FALSE(l->m.quirks & QF_VIRTUAL_CHANNELS);
    EXPECT_FALSE(l->m.quirks & QF_RESET_AT_SAMPLE_END);
    // The sample's global volume counts in sample mode too; the instrument
    // made for it is neutral.
    EXPECT_TRUE(l->m.quirks & QF_INSTRUMENT_VOLUME);
    EXPECT_EQ(mod.instruments[1].subs[0].global_volume, 24);
    EXPECT_EQ(mod.instruments[1].volume, 64);
    EXPECT_TRUE(l->m.quirks & QF_FILTER);
}

TEST(ItLoader, QuirksFollowTheFlags) {
    struct case_t {
        uint16_t flags;
        quirk_flags present, absent;
    };
    // These hold for all three flag combinations below, which differ only in bits 0x10 and 0x20.
    const quirk_flags always = QF_S3M_PATTERN_LOOP | QF_FADE_AT_ENVELOPE_END |
                               QF_FINE_SLIDE_PARAMS | QF_NO_FINE_IN_VOLCOL | QF_FILTER |
                               QF_IGNORE_STRAY_PORTA | QF_KEYOFF_RULES_ALT | QF_S3M_RETRIG |
                               QF_ORDER_MARKERS;
    // Flag 0x20 swaps the shared portamento memory for an envelope reset. Flag 0x10 brings in the
    // old effects and takes away the three vibrato quirks.
    const case_t cases[] = {
        {0x0D,
         always | QF_VIRTUAL_CHANNELS | QF_RESET_AT_SAMPLE_END | QF_SHARED_PORTA_MEMORY |
             QF_VIBRATO_HALF | QF_VIBRATO_INVERTED | QF_VIBRATO_EVERY_TICK,
         QF_PORTA_RESETS_ENVELOPE | QF_IT_OLD_EFFECTS},
        {0x0D | 0x20, always | QF_PORTA_RESETS_ENVELOPE, QF_SHARED_PORTA_MEMORY},
        {0x0D | 0x10, always | QF_IT_OLD_EFFECTS,
         QF_VIBRATO_EVERY_TICK | QF_VIBRATO_HALF | QF_VIBRATO_INVERTED},
    };
    for (const case_t &c : cases) {
        it_module_spec s = basic();
        s.flags = c.flags;
        std::unique_ptr<loaded> l;
        LOAD_OK(l, s);
        // Comparing with the full mask demands every listed bit; a plain truth test would pass
        // with one of them.
        EXPECT_EQ(l->m.quirks & c.present, c.present) << std::hex << c.flags;
        EXPECT_EQ(l->m.quirks & c.absent, 0u) << std::hex << c.flags;
    }
}

// Four samples; the keyboard uses 3, 1, 3, 9 (not in the module) and leaves
// keys empty.
TEST(ItLoader, KeyboardNumbersSamplesByFirstUse) {
    it_module_spec s = basic();
    for (int i = 0; i < 3; i++) s.samples.push_back(s.samples[0]);
    it_instrument_spec &ins = s.instruments[0];
    // Clears all keys first, so only those set below name a sample. Each entry is a pair: the note
    // to play and a one-based sample number, 0 for none.
    for (int l = 0; l < 120; l++) ins.keyboard[l][1] = 0;
    // Key 10 plays note 22, a transpose of 22 - 10 = 12. Its sample 3 is the first one met, so it
    // becomes sub 0 with the zero-based sample 2.
    ins.keyboard[10][0] = 22, ins.keyboard[10][1] = 3;
    // Key 11 plays note 5, a transpose of 5 - 11 = -6, and sample 1 opens sub 1. Key 12 then names
    // sample 3 again and reuses sub 0.
    ins.keyboard[11][0] = 5, ins.keyboard[11][1] = 1;
    ins.keyboard[12][0] = 12, ins.keyboard[12][1] = 3;
    ins.keyboard[13][0] = 13, ins.keyboard[13][1] = 9;
    ins.keyboard[14][0] = 14, ins.keyboard[14][1] = 121;
    it_instrument_spec none;
    for (int l = 0; l < 120; l++) none.keyboard[l][1] = 7; // beyond the sample count
    s.instruments.push_back(none);
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const instrument &a = l->m.mod.instruments[0];
    // Five keys name a sample but only two different ones exist in the module; 9 and 121 get no
    // sub.
    ASSERT_EQ(a.num_subs, 2);
    EXPECT_EQ(a.subs[0].sample, 2);
    EXPECT_EQ(a.subs[1].sample, 0);
    EXPECT_EQ(a.key_map[10].sub, 0);
    EXPECT_EQ(a.key_map[10].transpose, 12);
    EXPECT_EQ(a.key_map[11].sub, 1);
    EXPECT_EQ(a.key_map[11].transpose, -6);
    EXPECT_EQ(a.key_map[12].sub, 0);
    EXPECT_EQ(a.key_map[12].transpose, 0);
    EXPECT_EQ(a.key_map[13].sub, 255);
    EXPECT_EQ(a.key_map[14].sub, 255);
    EXPECT_EQ(a.key_map[0].sub, 255);
    // The file stores 120 keys. Those from 120 on fall back to sub 0 if the instrument has a sub
    // at all, and to 255 otherwise.
    EXPECT_EQ(a.key_map[120].sub, 0);
    const instrument &b = l->m.mod.instruments[1];
    EXPECT_EQ(b.num_subs, 0);
    for (const key_map_entry &k : b.key_map) EXPECT_EQ(k.sub, 255);
}

TEST(ItLoader, NewInstrumentFields) {
    it_module_spec s = basic();
    s.samples[0].volume = 50;
    s.samples[0].global_volume = 40;
    // Sample vibrato is converted as it moves to the sub: speed 7 is kept, depth 9 is halved to 4,
    // and rate 20 becomes 10 ^ 127 = 117.
    s.samples[0].vibrato_speed = 7;
    s.samples[0].vibrato_depth = 9;
    s.samples[0].vibrato_rate = 20;
    s.samples[0].vibrato_wave = 2;
    // Tuning is relative to 8363 Hz: 12 * log2(10000 / 8363) is about 3.095 semitones, which gives
    // transpose 3 and 0.095 * 128, or finetune 12.
    s.samples[0].c5_rate = 10000;
    it_instrument_spec &ins = s.instruments[0];
    // The explicit length keeps the zero byte in the name. The loader must turn it into a space
    // instead of ending the name there.
    ins.name = std::string("lead\0synth", 10);
    ins.nna = 2;
    ins.dct = 1;
    // The stored actions are renumbered: 1 becomes 2, 2 becomes 3 and 3 becomes 0, as the three
    // instruments show.
    ins.dca = 1;
    // Scaled by 64 in this layout, giving 6400; old instruments use 128 instead.
    ins.fadeout = 100;
    // Stored out of 128 and kept out of 64, so 100 becomes 50.
    ins.global_volume = 100;
    ins.pan = 0x20;
    // Both random values share one field, pan in the high byte and volume in the low one: 0x0605.
    ins.random_volume = 5;
    ins.random_pan = 6;
    ins.cutoff = 0x90;
    ins.resonance = 0x30;
    it_instrument_spec hard_left;
    hard_left.pan = 64; // 256 is capped
    hard_left.dca = 2;
    s.instruments.push_back(hard_left);
    it_instrument_spec wide = hard_left;
    // 127 * 4 = 508 would not fit in a byte; it is held at 255 like the 256 above.
    wide.pan = 127;
    wide.dca = 3;
    s.instruments.push_back(wide);
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const instrument &a = l->m.mod.instruments[0];
    EXPECT_STREQ(a.name, "lead synth");
    EXPECT_EQ(a.fadeout, 6400);
    EXPECT_EQ(a.volume, 50);
    const sub_instrument &sub = a.subs[0];
    EXPECT_EQ(sub.new_note_action, 2);
    EXPECT_EQ(sub.duplicate_check, 1);
    EXPECT_EQ(sub.duplicate_action, 2);
    EXPECT_EQ(sub.pan, 128);
    EXPECT_EQ(sub.filter_cutoff, 0x90);
    EXPECT_EQ(sub.filter_resonance, 0x30);
    EXPECT_EQ(sub.random_variation, 0x0605);
    EXPECT_EQ(sub.volume, 50);
    EXPECT_EQ(sub.global_volume, 40);
    EXPECT_EQ(sub.vibrato_rate, 7);
    EXPECT_EQ(sub.vibrato_depth, 4);
    EXPECT_EQ(sub.vibrato_wave, 2);
    EXPECT_EQ(sub.vibrato_sweep, 10 ^ 127);
    EXPECT_EQ(sub.transpose, 3);
    EXPECT_EQ(sub.finetune, 12);
    EXPECT_EQ(l->m.mod.instruments[1].subs[0].pan, 255);
    EXPECT_EQ(l->m.mod.instruments[1].subs[0].duplicate_action, 3);
    EXPECT_EQ(l->m.mod.instruments[2].subs[0].pan, 255);
    EXPECT_EQ(l->m.mod.instruments[2].subs[0].duplicate_action, 0);
    it_module_spec unset = basic();
    std::unique_ptr<loaded> u;
    LOAD_OK(u, unset);
    // Neither the instrument nor the sample sets a pan here; -1 says so.
    EXPECT_EQ(u->m.mod.instruments[0].subs[0].pan, -1);
    // a sample's own pan wins over the instrument's, capped the same way
    unset.samples[0].pan = 0x80 | 0x7F;
    LOAD_OK(u, unset);
    EXPECT_EQ(u->m.mod.instruments[0].subs[0].pan, 255);
}

TEST(ItLoader, NewEnvelopes) {
    it_module_spec s = basic();
    it_instrument_spec &ins = s.instruments[0];
    // The fields are flags, nodes, node count (-1 for the real number), loop start and end,
    // sustain start and end. Bit 0x04 is expected back as sustain plus sustain loop, and 0x08 as
    // sustain plus carry.
    ins.envelopes[0] = {0x01 | 0x02 | 0x04, {{0, 64}, {10, 32}, {20, 0}}, -1, 0, 1, 1, 2};
    // Pan nodes are stored from -32 to 32 and shifted by 32 when the envelope is on, so these
    // become 0 and 64.
    ins.envelopes[1] = {0x01 | 0x08, {{0, -32}, {5, 32}}, -1, 0, 0, 0, 0};
    // Pitch nodes are multiplied by 50: -2 becomes -100 and 3 becomes 150.
    ins.envelopes[2] = {0x01, {{0, -2}, {8, 3}}, -1, 0, 0, 0, 0};
    it_instrument_spec filter;
    filter.envelopes[1] = {0x00, {{0, -32}, {5, 32}}, -1, 0, 0, 0, 0}; // off: not shifted
    // Bit 0x80 makes the pitch envelope a filter envelope, scaled as (y + 32) * 4, so -32 gives 0
    // and 32 gives 256.
    filter.envelopes[2] = {0x81, {{0, -32}, {4, 32}}, -1, 0, 0, 0, 0};
    s.instruments.push_back(filter);
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const instrument &a = l->m.mod.instruments[0];
    const envelope &vol = a.volume_envelope;
    EXPECT_EQ(vol.flags, ENV_ON | ENV_LOOP | ENV_SUSTAIN | ENV_SUSTAIN_LOOP);
    EXPECT_EQ(vol.num_points, 3);
    EXPECT_EQ(vol.loop_end, 1);
    EXPECT_EQ(vol.sustain_start, 1);
    EXPECT_EQ(vol.sustain_end, 2);
    EXPECT_EQ(vol.points[1].x, 10);
    EXPECT_EQ(vol.points[1].y, 32);
    EXPECT_EQ(a.pan_envelope.flags, ENV_ON | ENV_SUSTAIN | ENV_CARRY);
    EXPECT_EQ(a.pan_envelope.points[0].y, 0);
    EXPECT_EQ(a.pan_envelope.points[1].y, 64);
    EXPECT_EQ(a.pitch_envelope.flags, ENV_ON);
    EXPECT_EQ(a.pitch_envelope.points[0].y, -100);
    EXPECT_EQ(a.pitch_envelope.points[1].y, 150);
    const instrument &b = l->m.mod.instruments[1];
    EXPECT_EQ(b.pan_envelope.flags, 0);
    EXPECT_EQ(b.pan_envelope.points[0].y, -32);
    EXPECT_EQ(b.pitch_envelope.flags, ENV_ON | ENV_FILTER);
    EXPECT_EQ(b.pitch_envelope.points[0].y, 0);
    EXPECT_EQ(b.pitch_envelope.points[1].y, 256);
}

// Impulse Tracker stores 25 nodes per envelope and lets all 25 be used.
// A larger count is damage: that envelope is left empty, and the records
// after it are still read from their own place.
TEST(ItLoader, EnvelopeNodeCounts) {
    it_module_spec s = basic();
    it_instrument_spec &ins = s.instruments[0];
    std::vector<std::pair<int, int>> nodes;
    // Node i is (2i, i), so the last one, number 24, must read back as (48, 24).
    for (int i = 0; i < 25; i++) nodes.push_back({i * 2, i});
    ins.envelopes[0] = {0x01, nodes, -1, 0, 0, 0, 0};
    // Claims 40 nodes while the record has room for 25.
    ins.envelopes[1] = {0x01, nodes, 40, 0, 0, 0, 0};
    ins.envelopes[2] = {0x01, {{0, 1}, {3, 2}}, -1, 0, 0, 0, 0};
    it_instrument_spec other = ins;
    // 26 is the smallest count that must be refused.
    other.envelopes[0].count = 26;
    // A count of zero is no damage, but an envelope without points may not stay switched on.
    other.envelopes[1].count = 0;
    s.instruments.push_back(other);
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const instrument &a = l->m.mod.instruments[0];
    EXPECT_EQ(a.volume_envelope.num_points, 25);
    EXPECT_EQ(a.volume_envelope.flags, ENV_ON);
    EXPECT_EQ(a.volume_envelope.points[24].x, 48);
    EXPECT_EQ(a.volume_envelope.points[24].y, 24);
    EXPECT_EQ(a.pan_envelope.num_points, 0);
    EXPECT_EQ(a.pan_envelope.flags, 0);
    // The pitch envelope follows the damaged one in the record; reading it right shows that the
    // bad count did not move the read position.
    EXPECT_EQ(a.pitch_envelope.num_points, 2);
    EXPECT_EQ(a.pitch_envelope.points[1].x, 3);
    EXPECT_EQ(a.pitch_envelope.points[1].y, 100);
    const instrument &b = l->m.mod.instruments[1];
    EXPECT_EQ(b.volume_envelope.num_points, 0);
    EXPECT_FALSE(b.volume_envelope.flags & ENV_ON);
    EXPECT_FALSE(b.pan_envelope.flags & ENV_ON);
    EXPECT_EQ(b.pitch_envelope.num_points, 2);
    EXPECT_EQ(b.pitch_envelope.points[1].y, 100);
}

TEST(ItLoader, OldInstruments) {
    it_module_spec s = basic();
    // Selects the old instrument layout, whose envelopes and fadeout are stored differently.
    s.cmwt = 0x0100;
    s.samples.push_back(s.samples[0]);
    it_instrument_spec &ins = s.instruments[0];
    for (int l = 0; l < 120; l++) ins.keyboard[l][1] = 0;
    // The only key with a sample: number 2, hence sub 0 with the zero-based sample 1.
    ins.keyboard[30][1] = 2;
    ins.nna = 3;
    // Any duplicate check other than off becomes 1; the layout has no further kinds, so 5 must not
    // pass through.
    ins.dct = 5;
    // Old fadeouts are scaled by 128, twice the factor of the new layout: 10 becomes 1280.
    ins.fadeout = 10;
    ins.envelopes[0] = {0x01 | 0x02 | 0x08, {{0, 64}, {4, 10}, {9, 0}}, -1, 1, 2, 0, 0};
    it_instrument_spec no_samples;
    for (int l = 0; l < 120; l++) no_samples.keyboard[l][1] = 0;
    s.instruments.push_back(no_samples);
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const instrument &a = l->m.mod.instruments[0];
    EXPECT_EQ(a.fadeout, 1280);
    ASSERT_EQ(a.num_subs, 1);
    EXPECT_EQ(a.subs[0].sample, 1);
    EXPECT_EQ(a.subs[0].new_note_action, 3);
    EXPECT_EQ(a.subs[0].duplicate_check, 1);
    // No pan is stored in this layout, so the sub is centred.
    EXPECT_EQ(a.subs[0].pan, 128);
    EXPECT_EQ(a.key_map[30].sub, 0);
    EXPECT_EQ(a.key_map[10].sub, 0); // old instruments: empty keys play the first sample
    EXPECT_EQ(a.volume_envelope.flags, ENV_ON | ENV_LOOP | ENV_SUSTAIN | ENV_CARRY);
    EXPECT_EQ(a.volume_envelope.num_points, 3);
    EXPECT_EQ(a.volume_envelope.loop_start, 1);
    EXPECT_EQ(a.volume_envelope.loop_end, 2);
    EXPECT_EQ(a.volume_envelope.points[1].x, 4);
    EXPECT_EQ(a.volume_envelope.points[1].y, 10);
    const instrument &b = l->m.mod.instruments[1];
    EXPECT_EQ(b.num_subs, 0);
    EXPECT_EQ(b.key_map[10].sub, 255);
    // With no sub to fall back on, the empty keys and those past 119 stay silent.
    EXPECT_EQ(b.key_map[120].sub, 255);

    // The node list of an old envelope is closed by an end mark; without it the loader cannot tell
    // where the nodes stop and must fail.
    s.instruments[1].old_end_mark = false;
    EXPECT_LT(load_it(write_it(s))->rc, 0);
    s.instruments[1].old_end_mark = true;
    // A list that fills all 25 places does not excuse the missing mark.
    s.instruments[1].envelopes[0].nodes.assign(25, {1, 1});
    s.instruments[1].old_end_mark = false;
    EXPECT_LT(load_it(write_it(s))->rc, 0);
}

TEST(ItLoader, BadRecordTagsFail) {
    for (const char *tag : {"IMPI", "IMPS"}) {
        bytes data = write_it(basic());
        // Spoils the first letter of every copy of the tag. The bound i + 4 keeps the comparison
        // inside the buffer, and the header's own tag IMPM matches neither search.
        for (size_t i = 0; i + 4 <= data.size(); i++)
            if (memcmp(&data[i], tag, 4) == 0) data[i] = 'X';
        EXPECT_LT(load_it(data)->rc, 0) << tag;
    }
}

// --- Samples ---

const int8_t *frames8(const sample &s) {
    // The frame view is only right for a sample without SAMPLE_16BIT; nothing here checks it.
    return static_cast<const int8_t *>(s.data);
}
const int16_t *frames16(const sample &s) {
    return static_cast<const int16_t *>(s.data);
}

TEST(ItLoader, PlainSamples) {
    it_module_spec s = basic();
    // Bit 0x01 says data is present and 0x10 asks for a loop; further down 0x02 means 16-bit
    // frames and 0x08 compressed data.
    s.samples[0].flags = 0x01 | 0x10;
    s.samples[0].loop_start = 4;
    s.samples[0].loop_end = 12;
    it_sample_spec u8;
    u8.convert = 0; // unsigned
    u8.length = 3;
    // Unsigned frames are recentred on 0x80: 0x80 gives 0, 0x81 gives 1 and 0x00 gives -128.
    u8.data = {0x80, 0x81, 0x00};
    it_sample_spec s16;
    s16.flags = 0x01 | 0x02 | 0x10 | 0x40;
    s16.length = 2;
    s16.loop_end = 5; // beyond the length: no loop
    // Frames are little-endian: 0x34, 0x12 is 0x1234, and 0xFF, 0xFF is -1.
    s16.data = {0x34, 0x12, 0xFF, 0xFF};
    it_sample_spec absent;
    absent.flags = 0;
    // A stated length without data must not survive: the sample ends up with length 0 and a null
    // pointer.
    absent.length = 100;
    it_sample_spec one;
    // One frame is too short to be kept; this sample loads as empty too.
    one.length = 1;
    one.data = {5};
    s.samples.insert(s.samples.end(), {u8, s16, absent, one});
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const sample *smp = l->m.mod.samples;
    EXPECT_STREQ(smp[0].name, "sample");
    EXPECT_EQ(smp[0].flags, SAMPLE_LOOP);
    EXPECT_EQ(smp[0].loop_start, 4);
    EXPECT_EQ(smp[0].loop_end, 12);
    EXPECT_EQ(frames8(smp[0])[11], 11);
    EXPECT_EQ(frames8(smp[1])[0], 0);
    EXPECT_EQ(frames8(smp[1])[1], 1);
    EXPECT_EQ(frames8(smp[1])[2], -128);
    // An exact match, so no loop flag may be left over from the refused loop.
    EXPECT_EQ(smp[2].flags, SAMPLE_16BIT);
    EXPECT_EQ(frames16(smp[2])[0], 0x1234);
    EXPECT_EQ(frames16(smp[2])[1], -1);
    EXPECT_EQ(smp[3].length, 0);
    EXPECT_EQ(smp[3].data, nullptr);
    EXPECT_EQ(smp[4].length, 0);
}

TEST(ItLoader, TruncatedPlainSampleIsBoundedByTheData) {
    it_module_spec s = basic();
    // Just within the 2^28 limit, so the header check lets it through and the 16 bytes really
    // there must bound the sample.
    s.samples[0].length = 0x0FFFFFFF;
    s.samples[0].flags = 0x01 | 0x10;
    s.samples[0].loop_start = 0;
    s.samples[0].loop_end = 0x0FFFFFFF;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    EXPECT_EQ(l->m.mod.samples[0].length, 16);
    // The loop end still names the claimed length, which now lies past the 16 frames, so the loop
    // goes.
    EXPECT_FALSE(l->m.mod.samples[0].flags & SAMPLE_LOOP);
    EXPECT_EQ(frames8(l->m.mod.samples[0])[15], 15);
}

TEST(ItLoader, CompressedSamples) {
    it_module_spec s = basic();
    it_bit_writer w8;
    // Four differences of 3 at the starting width of 9 bits. Summed once they give 3, 6, 9, 12;
    // summed twice 3, 9, 18, 30.
    for (int i = 0; i < 4; i++) w8.put(3, 9);
    // Resets the whole sample so that nothing of the plain ramp is left in it.
    s.samples[0] = {};
    s.samples[0].flags = 0x01 | 0x08;
    s.samples[0].length = 4;
    s.samples[0].data = w8.finish();
    it_sample_spec dd = s.samples[0];
    dd.convert = 0x01 | 0x04; // double delta
    it_bit_writer w16;
    w16.put(1000, 17);
    // 0xFFFF in 17 bits is a difference of -1, not a width change, so the second frame is 999.
    w16.put(0x10000 - 1, 17);
    it_sample_spec s16;
    s16.flags = 0x01 | 0x02 | 0x08;
    s16.length = 3; // the third frame is missing from the data
    s16.data = w16.finish();
    s.samples.insert(s.samples.end(), {dd, s16});
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const sample *smp = l->m.mod.samples;
    const int8_t single[] = {3, 6, 9, 12}, twice[] = {3, 9, 18, 30};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(frames8(smp[0])[i], single[i]);
        EXPECT_EQ(frames8(smp[1])[i], twice[i]);
    }
    // Data that runs out does not fail the load or shorten the sample: the frame that never came
    // is 0.
    EXPECT_EQ(smp[2].length, 3);
    EXPECT_EQ(frames16(smp[2])[0], 1000);
    EXPECT_EQ(frames16(smp[2])[1], 999);
    EXPECT_EQ(frames16(smp[2])[2], 0);
}

// --- Patterns ---

TEST(ItLoader, NoteBytes) {
    // Keys 0 to 119 move up by one, leaving 0 free for an empty cell. From 120 on the value is a
    // command: 254 cuts, 255 is key off, and the tested values 120 and 253 fade.
    const struct {
        int stored, note;
    } cases[] = {{0, 1},           {60, 61},        {119, 120},         {120, NOTE_FADE},
                 {253, NOTE_FADE}, {254, NOTE_CUT}, {255, NOTE_KEY_OFF}};
    it_module_spec s = basic();
    it_packer p;
    for (const auto &c : cases) p.entry(0, 1, c.stored).end_row();
    s.patterns[0].packed = p.bytes;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    for (int r = 0; r < 7; r++) EXPECT_EQ(l->cell(0, 0, r).note, cases[r].note) << cases[r].stored;
}

TEST(ItLoader, MasksAndMemoryPersistAcrossPatterns) {
    it_module_spec s = basic();
    // row 0 sets channel 2's mask; row 1 reuses that mask without a new
    // mask byte; row 2 takes everything from memory
    bytes &packed = s.patterns[0].packed;
    // Channel 2 with mask 0x0F carries note, instrument, volume and command. All four become the
    // channel's memory; command 4 is the letter D.
    packed = it_packer().entry(2, 0x0F, 48, 1, 30, 4, 0x12).end_row().bytes;
    // The 3 is channel 2 plus one without bit 0x80, so no mask byte follows and 0x0F still
    // applies. Then come note 50, instrument 2, volume 31, command 5 with parameter 1, and 0 to
    // end the row.
    packed.insert(packed.end(), {3, 50, 2, 31, 5, 0x01, 0});
    // Starts the packer from the bytes so far and appends. Mask 0xF0 stores nothing new and takes
    // all four fields from memory.
    packed = it_packer{packed}.entry(2, 0xF0).end_row().bytes;
    it_pattern_spec second;
    second.rows = 32;
    // 0x83 is channel 2 plus one with bit 0x80, so a mask byte follows; 0xF0 recalls the four
    // fields and 0 ends the row.
    second.packed = {0x83, 0xF0, 0}; // reuses what channel 2 remembered in pattern 0
    s.patterns.push_back(second);
    it_pattern_spec absent;
    absent.absent = true;
    s.patterns.push_back(absent);
    s.orders = {0, 1, 2, 255};
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    const module_record &mod = l->m.mod;
    // Channel 2 is the highest one used, so there are three channels, and three patterns of three
    // give nine tracks.
    EXPECT_EQ(mod.num_channels, 3);
    EXPECT_EQ(mod.num_tracks, 9);
    const note_event &a = l->cell(0, 2, 0), &b = l->cell(0, 2, 1), &c = l->cell(0, 2, 2);
    EXPECT_EQ(a.note, 49);
    EXPECT_EQ(a.instrument, 1);
    EXPECT_EQ(a.volume, 31);
    EXPECT_EQ(a.fx_type, EFFECT_VOLUME_SLIDE);
    EXPECT_EQ(a.fx_param, 0x12);
    EXPECT_EQ(b.note, 51);
    EXPECT_EQ(b.instrument, 2);
    EXPECT_EQ(b.volume, 32);
    EXPECT_EQ(b.fx_type, EFFECT_PITCH_SLIDE_DOWN);
    EXPECT_EQ(b.fx_param, 1);
    EXPECT_EQ(c.note, 51);
    EXPECT_EQ(c.instrument, 2);
    EXPECT_EQ(c.volume, 32);
    EXPECT_EQ(c.fx_type, EFFECT_PITCH_SLIDE_DOWN);
    EXPECT_EQ(c.fx_param, 1);
    EXPECT_EQ(mod.patterns[1]->rows, 32);
    const note_event &d = l->cell(1, 2, 0);
    EXPECT_EQ(d.note, 51);
    EXPECT_EQ(d.instrument, 2);
    EXPECT_EQ(d.fx_type, EFFECT_PITCH_SLIDE_DOWN);
    // A pattern without data becomes 64 empty rows and still takes its place in the numbering.
    EXPECT_EQ(mod.patterns[2]->rows, 64);
    EXPECT_EQ(l->cell(2, 0, 0).note, 0);
    EXPECT_EQ(l->cell(0, 0, 0).note, 0);
}

// More row ends than rows: the extra entries are read and dropped.
TEST(ItLoader, EntriesAfterTheLastRowAreDropped) {
    it_module_spec s = basic();
    // Two rows are declared while the packed data ends four.
    s.patterns[0].rows = 2;
    s.patterns[0].packed = it_packer()
                               .entry(0, 1, 10)
                               .end_row()
                               .entry(0, 1, 11)
                               .end_row()
                               .entry(0, 1, 12)
                               .end_row()
                               .entry(1, 1, 13)
                               .end_row()
                               .bytes;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    // Channel 1 occurs only in a dropped entry and still raises the channel count, because the
    // entry is read.
    EXPECT_EQ(l->m.mod.num_channels, 2);
    EXPECT_EQ(l->cell(0, 0, 0).note, 11);
    EXPECT_EQ(l->cell(0, 0, 1).note, 12);
    EXPECT_EQ(l->cell(0, 1, 0).note, 0);
    // A row index that wrapped or stuck at the last row would leave note 14 here.
    EXPECT_EQ(l->cell(0, 1, 1).note, 0);
}

TEST(ItLoader, CutOffPackedDataKeepsWhatArrived) {
    it_module_spec s = basic();
    s.patterns[0].packed = it_packer().entry(0, 1, 10).end_row().entry(0, 0x0F, 1, 2).bytes;
    // Removes the command and its parameter from the end of the second entry.
    s.patterns[0].packed.resize(s.patterns[0].packed.size() - 2); // the command is cut off
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    EXPECT_EQ(l->cell(0, 0, 0).note, 11);
    // The note of that entry did arrive, but an incomplete entry is dropped as a whole; row 0 is
    // kept.
    EXPECT_EQ(l->cell(0, 0, 1).note, 0);
}

TEST(ItLoader, VolumeColumn) {
    struct case_t {
        int v;
        int volume, fx2, param;
    };
    // Values 0 to 64 are volumes, kept plus one. Above them lie blocks with their own base: 107 is
    // 2 into the downward pitch slides, times 4 gives 8, and 160 is pan (160 - 128) * 4 = 128. Pan
    // 192 would give 256 and is held at 252. Values between blocks, such as 125 and 213, do
    // nothing.
    const case_t cases[] = {
        {0, 1, 0, 0},
        {64, 65, 0, 0},
        {65, 0, EFFECT_SECOND_FINE_VOLUME_SLIDE_UP, 0},
        {74, 0, EFFECT_SECOND_FINE_VOLUME_SLIDE_UP, 9},
        {75, 0, EFFECT_SECOND_FINE_VOLUME_SLIDE_DOWN, 0},
        {86, 0, EFFECT_SECOND_VOLUME_SLIDE_UP, 1},
        {104, 0, EFFECT_SECOND_VOLUME_SLIDE_DOWN, 9},
        {107, 0, EFFECT_PITCH_SLIDE_DOWN, 8},
        {124, 0, EFFECT_PITCH_SLIDE_UP, 36},
        {125, 0, 0, 0},
        {127, 0, 0, 0},
        {128, 0, EFFECT_SET_PAN, 0},
        {160, 0, EFFECT_SET_PAN, 128},
        {192, 0, EFFECT_SET_PAN, 252},
        {194, 0, EFFECT_TONE_PORTAMENTO, 4},
        {212, 0, EFFECT_VIBRATO, 9},
        {213, 0, 0, 0},
        {255, 0, 0, 0},
    };
    it_module_spec s = basic();
    it_packer p;
    // Mask 0x0C gives each cell a volume byte and command A with parameter 3. The command lets the
    // loop check that the volume column leaves the main effect alone.
    for (const case_t &c : cases) p.entry(0, 0x0C, 0, 0, c.v, 1, 3).end_row();
    s.patterns[0].packed = p.bytes;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    for (size_t r = 0; r < std::size(cases); r++) {
        const note_event &e = l->cell(0, 0, int(r));
        EXPECT_EQ(e.volume, cases[r].volume) << cases[r].v;
        EXPECT_EQ(e.fx2_type, cases[r].fx2) << cases[r].v;
        EXPECT_EQ(e.fx2_param, cases[r].param) << cases[r].v;
        EXPECT_EQ(e.fx_type, EFFECT_SET_SPEED) << cases[r].v;
    }
}

TEST(ItLoader, Commands) {
    struct case_t {
        char letter;
        int param;
        int fx, out;
    };
    // Most parameters pass through, but some are moved: Z85 gives resonance 5 in the high nibble,
    // 0x50, and Z7F a cutoff of 0x7F * 2 = 0xFE. SC0 and SD0 are raised to 1. V81 exceeds 0x80 and
    // is dropped, as are S commands without a counterpart.
    const case_t cases[] = {
        {'A', 3, EFFECT_SET_SPEED, 3},
        {'B', 2, EFFECT_ORDER_JUMP, 2},
        {'C', 0x10, EFFECT_PATTERN_BREAK_HEX, 0x10},
        {'D', 0x0F, EFFECT_VOLUME_SLIDE, 0x0F},
        {'E', 5, EFFECT_PITCH_SLIDE_DOWN, 5},
        {'F', 5, EFFECT_PITCH_SLIDE_UP, 5},
        {'G', 8, EFFECT_TONE_PORTAMENTO, 8},
        {'H', 0x44, EFFECT_VIBRATO, 0x44},
        {'I', 0x23, EFFECT_TREMOR, 0x23},
        {'J', 0x37, EFFECT_ARPEGGIO_WITH_MEMORY, 0x37},
        {'K', 1, EFFECT_VIBRATO_VOLUME_SLIDE, 1},
        {'L', 1, EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, 1},
        {'M', 40, EFFECT_SET_CHANNEL_VOLUME, 40},
        {'N', 2, EFFECT_CHANNEL_VOLUME_SLIDE, 2},
        {'O', 0x20, EFFECT_SAMPLE_OFFSET, 0x20},
        {'P', 0xF1, EFFECT_PAN_SLIDE_FINE_AWARE, 0xF1},
        {'Q', 0x33, EFFECT_MULTI_RETRIGGER, 0x33},
        {'R', 0x22, EFFECT_TREMOLO, 0x22},
        {'T', 0x10, EFFECT_SET_TEMPO_OR_SLIDE, 0x10},
        {'U', 0x11, EFFECT_FINE_VIBRATO, 0x11},
        {'V', 0x80, EFFECT_SET_GLOBAL_VOLUME, 0x80},
        {'V', 0x81, 0, 0},
        {'W', 4, EFFECT_GLOBAL_VOLUME_SLIDE, 4},
        {'X', 0x40, EFFECT_SET_PAN, 0x40},
        {'Y', 0x12, EFFECT_PANBRELLO, 0x12},
        {'Z', 0x85, EFFECT_SET_FILTER_RESONANCE, 0x50},
        {'Z', 0x8F, EFFECT_SET_FILTER_RESONANCE, 0xF0},
        {'Z', 0xA0, EFFECT_SET_FILTER_CUTOFF, 0x40},
        {'Z', 0x7F, EFFECT_SET_FILTER_CUTOFF, 0xFE},
        {'S', 0x13, EFFECT_EXTENDED, 0x33},
        {'S', 0x21, EFFECT_EXTENDED, 0x51},
        {'S', 0x32, EFFECT_EXTENDED, 0x42},
        {'S', 0x41, EFFECT_EXTENDED, 0x71},
        {'S', 0x53, EFFECT_PANBRELLO_WAVEFORM, 3},
        {'S', 0x54, 0, 0},
        {'S', 0x62, EFFECT_EXTENDED, 0xE2},
        {'S', 0x77, EFFECT_INSTRUMENT_CONTROL, 7},
        {'S', 0x8F, EFFECT_SET_PAN, 0xF0},
        {'S', 0x91, EFFECT_SURROUND, 1},
        {'S', 0xA2, EFFECT_HIGH_OFFSET, 2},
        {'S', 0xB3, EFFECT_EXTENDED, 0x63},
        {'S', 0xC0, EFFECT_EXTENDED, 0xC1},
        {'S', 0xD0, EFFECT_EXTENDED, 0xD1},
        {'S', 0xD4, EFFECT_EXTENDED, 0xD4},
        {'S', 0xE3, EFFECT_ROW_DELAY, 3},
        {'S', 0xF1, 0, 0},
        {'S', 0x05, 0, 0},
        {'@', 0x05, 0, 0}, // command 0
        {'[', 0x05, 0, 0}, // command 27
    };
    it_module_spec s = basic();
    it_packer p;
    // Letters are stored as numbers from A = 1, so '@' and '[' stand for 0 and 27, just outside
    // the valid range.
    for (const case_t &c : cases) p.entry(0, 0x08, 0, 0, 0, c.letter - '@', c.param).end_row();
    s.patterns[0].packed = p.bytes;
    // One row per case, so that none is lost to the pattern's default length.
    s.patterns[0].rows = int(std::size(cases));
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    for (size_t r = 0; r < std::size(cases); r++) {
        const note_event &e = l->cell(0, 0, int(r));
        EXPECT_EQ(e.fx_type, cases[r].fx) << cases[r].letter << std::hex << cases[r].param;
        EXPECT_EQ(e.fx_param, cases[r].out) << cases[r].letter << std::hex << cases[r].param;
    }
}

// S00 repeats the channel's last S command, across patterns; the memory is
// per channel.
TEST(ItLoader, SZeroRepeatsTheLastSCommand) {
    it_module_spec s = basic();
    // Command 19 is S. Channel 0 stores SC2 and repeats it with S00 in the next row; channel 1
    // sends S00 without having sent an S before.
    s.patterns[0].packed = it_packer()
                               .entry(0, 0x08, 0, 0, 0, 19, 0xC2)
                               .entry(1, 0x08, 0, 0, 0, 19, 0x00)
                               .end_row()
                               .entry(0, 0x08, 0, 0, 0, 19, 0x00)
                               .end_row()
                               .bytes;
    it_pattern_spec second;
    second.packed = it_packer().entry(0, 0x08, 0, 0, 0, 19, 0x00).end_row().bytes;
    s.patterns.push_back(second);
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    EXPECT_EQ(l->cell(0, 0, 1).fx_type, EFFECT_EXTENDED);
    EXPECT_EQ(l->cell(0, 0, 1).fx_param, 0xC2);
    EXPECT_EQ(l->cell(1, 0, 0).fx_param, 0xC2);
    // Channel 0's SC2 comes earlier in the same row and must not leak into channel 1, whose memory
    // is still empty.
    EXPECT_EQ(l->cell(0, 1, 0).fx_type, 0);
    EXPECT_EQ(l->cell(0, 1, 0).fx_param, 0);
}

TEST(ItLoader, OldEffectsLengthenTremor) {
    it_module_spec s = basic();
    // Switches on the old effects, under which tremor counts run one tick longer.
    s.flags |= 0x10;
    // Command 9 is I. Each nibble grows by one, 0x23 to 0x34, but F stays F, so 0xF0 becomes 0xF1.
    // A zero parameter stays zero.
    s.patterns[0].packed = it_packer()
                               .entry(0, 0x08, 0, 0, 0, 9, 0x23)
                               .end_row()
                               .entry(0, 0x08, 0, 0, 0, 9, 0x00)
                               .end_row()
                               .entry(0, 0x08, 0, 0, 0, 9, 0xF0)
                               .end_row()
                               .bytes;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    EXPECT_EQ(l->cell(0, 0, 0).fx_param, 0x34);
    EXPECT_EQ(l->cell(0, 0, 1).fx_param, 0x00);
    EXPECT_EQ(l->cell(0, 0, 2).fx_param, 0xF1);
}

TEST(ItLoader, SampleOffsetBeatsVolumeColumnPortamento) {
    it_module_spec s = basic();
    // Volume byte 195 is a portamento with parameter 8. Command 15, the letter O, drops it from
    // row 0, while command 4, the letter D, leaves it in row 1.
    s.patterns[0].packed = it_packer()
                               .entry(0, 0x0C, 0, 0, 195, 15, 0x10)
                               .end_row()
                               .entry(0, 0x0C, 0, 0, 195, 4, 0x10)
                               .end_row()
                               .bytes;
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    EXPECT_EQ(l->cell(0, 0, 0).fx_type, EFFECT_SAMPLE_OFFSET);
    EXPECT_EQ(l->cell(0, 0, 0).fx2_type, 0);
    EXPECT_EQ(l->cell(0, 0, 0).fx2_param, 0);
    EXPECT_EQ(l->cell(0, 0, 1).fx2_type, EFFECT_TONE_PORTAMENTO);
    EXPECT_EQ(l->cell(0, 0, 1).fx2_param, 8);
}

TEST(ItLoader, Message) {
    it_module_spec s = basic();
    // Bit 0 announces the message; with 0 below, the text still in the spec is not loaded.
    s.special = 1;
    const char text[] = "line one\rtab\there\x01\xE9!\0junk";
    // The length leaves out the literal's own terminator but keeps the zero byte before "junk",
    // where the loaded text must stop.
    s.message.assign(text, text + sizeof text - 1);
    std::unique_ptr<loaded> l;
    LOAD_OK(l, s);
    ASSERT_NE(l->m.comment, nullptr);
    // Carriage returns become line feeds, tabs stay, and the bytes 0x01 and 0xE9 are each replaced
    // by a dot.
    EXPECT_STREQ(l->m.comment, "line one\ntab\there..!");
    s.special = 0;
    LOAD_OK(l, s);
    EXPECT_EQ(l->m.comment, nullptr);
}

// The same module after other data, as a container hands it over.
TEST(ItLoader, StartOffset) {
    bytes module = write_it(basic());
    // The leading 100 bytes are filler that matches no tag, so a read that forgets the start
    // offset fails or returns wrong data.
    bytes data(100 + module.size(), 0xAA);
    std::copy(module.begin(), module.end(), data.begin() + 100);
    auto l = load_it(data, 100);
    ASSERT_EQ(l->rc, 0);
    // Positions stored in the module count from its own start. Sample and pattern come out right
    // only if the offset is added to each.
    EXPECT_EQ(l->m.mod.samples[0].length, 16);
    EXPECT_EQ(frames8(l->m.mod.samples[0])[7], 7);
    EXPECT_EQ(l->cell(0, 0, 0).note, 61);
    handle_ptr h(handle_open_memory(data.data(), int(data.size())));
    EXPECT_EQ(it_loader.test(h.get(), nullptr, 100), 0);
}

} // namespace
