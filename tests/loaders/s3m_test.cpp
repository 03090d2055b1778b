// SPDX-License-Identifier: MIT
// S3M loader: tracker identification, header limits, channels and pans,
// pattern decoding with the note, volume and command translation, PCM and
// AdLib instruments, and the 0x87 filler of Scream Tracker 3.01.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fixtures/s3m_writer.h"
#include "fixtures/loader_harness.h"
#include "loaders/registry.h"
#include "loading/loader_helpers.h"
#include "player/effect_codes.h"

// Exercises the S3M loader with modules described as fixture structs and written to bytes. Most
// tests are tables: each row changes a single entry, header field or instrument, the file is
// written and loaded afresh, and the row's expected values are compared with the model. Refusals
// are tested beside the nearest accepted forms, which fixes where a limit lies. The final test
// leaves the harness and goes through the public player calls, from creating a context to freeing
// it.
extern const loader_entry s3m_loader;

namespace {

using s3m_fixture::entry;

// Takes finished file bytes, unlike a module description, so a test can write the file once and
// use it for recognition as well as loading.
struct loaded : loaded_with {
    explicit loaded(const std::vector<uint8_t> &module, int start = 0)
        : loaded_with(s3m_loader, module, start) {}
};

// Puts a single entry in row 0 of the first pattern, so that whatever the model shows there comes
// from that entry. The entry chooses its own channel.
s3m_fixture::module one_entry_module(const entry &e) {
    s3m_fixture::module x;
    x.patterns[0].rows = {{e}};
    return x;
}

TEST(S3mLoader, TestChecksSignatureAndFileType) {
    s3m_fixture::module x;
    x.title = "Tune";
    std::vector<uint8_t> file = s3m_fixture::write(x);
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    // Filled with zeros so that the string comparison ends within the buffer even if no title was
    // written.
    char title[64] = {};
    EXPECT_EQ(s3m_loader.test(h, title, 0), 0);
    EXPECT_STREQ(title, "Tune");
    handle_close(h);
    // The signature is untouched; the wrong file type alone must lead to refusal.
    x.file_type = 17;
    file = s3m_fixture::write(x);
    h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    EXPECT_LT(s3m_loader.test(h, title, 0), 0);
    handle_close(h);
}

TEST(S3mLoader, TrackerVersionNamesTheWriter) {
    // The top digit of the version picks the tracker and the other three are its version, so
    // 0x2104 is 1.04. Some values do not follow the pattern: 0x3216 and 0x3217 are 2.14v3 and
    // 2.14v5, and 0x4100 names a different tracker from 0x4050. `st3` is set for the Scream
    // Tracker and OpenMPT rows, the ones that get the QF_ST3_RULES quirk.
    struct row {
        uint16_t version;
        const char *type;
        bool st3;
    } rows[] = {
        {0x1320, "Scream Tracker 3.20 S3M", true},
        {0x1301, "Scream Tracker 3.01 S3M", true},
        {0x2104, "Imago Orpheus 1.04 S3M", false},
        {0x3216, "Impulse Tracker 2.14v3 S3M", false},
        {0x3217, "Impulse Tracker 2.14v5 S3M", false},
        {0x3214, "Impulse Tracker 2.14 S3M", false},
        {0x4100, "BeRoTracker 1.00 S3M", false},
        {0x4050, "Schism Tracker 0.50 S3M", false},
        {0x5129, "OpenMPT 1.29 S3M", true},
        {0x6101, "BeRoTracker 1.01 S3M", false},
        {0x7123, "unknown (7123) S3M", false},
        {0x0000, "unknown (0000) S3M", false},
    };
    for (const row &r : rows) {
        s3m_fixture::module x;
        x.version = r.version;
        loaded l(s3m_fixture::write(x));
        ASSERT_EQ(l.result, 0) << r.type;
        EXPECT_STREQ(l.mod().type, r.type);
        EXPECT_EQ((l.m->quirks & QF_ST3_RULES) != 0, r.st3) << r.type;
        EXPECT_EQ(l.m->read_event_style, READ_EVENT_ST3);
        // These quirks belong to the format and must be set whichever tracker wrote the file, even
        // for an unknown one.
        constexpr quirk_flags always = QF_S3M_PATTERN_LOOP | QF_FINE_SLIDE_PARAMS |
                                       QF_VOLSLIDE_DOWN_FIRST | QF_S3M_RETRIG | QF_ORDER_MARKERS;
        EXPECT_EQ(l.m->quirks & always, always);
        EXPECT_EQ(l.m->c4_rate, 8363);
    }
}

TEST(S3mLoader, HeaderFlagsAndVersionQuirks) {
    s3m_fixture::module x;
    // Two header flags in one value: 0x10 for the Amiga limits and 0x40 for volume slides on each
    // tick.
    x.flags = 0x50;
    x.speed = 4;
    x.tempo = 140;
    loaded l(s3m_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_TRUE(l.m->quirks & QF_AMIGA_PERIOD_LIMITS);
    EXPECT_TRUE(l.m->quirks & QF_VOLSLIDE_EVERY_TICK);
    EXPECT_EQ(l.mod().initial_speed, 4);
    EXPECT_EQ(l.mod().initial_bpm, 140);
    s3m_fixture::module old;
    // No flag is set here by the test: version 0x1300 brings the quirk by itself. The filler test
    // below shows that 0x1301 does not.
    old.version = 0x1300;
    loaded o(s3m_fixture::write(old));
    ASSERT_EQ(o.result, 0);
    EXPECT_TRUE(o.m->quirks & QF_VOLSLIDE_EVERY_TICK);
}

TEST(S3mLoader, HeaderLimitsRefuseTheFile) {
    // `header`: a fault of the header alone, which the test refuses as well.
    struct row {
        const char *what;
        // Recognition looks at the header alone, so for the last two rows it must accept a file
        // that the load then refuses.
        bool header;
        void (*change)(s3m_fixture::module &);
    } rows[] = {
        {"sample format 3", true, [](s3m_fixture::module &x) { x.sample_format = 3; }},
        {"256 orders", true, [](s3m_fixture::module &x) { x.declared_orders = 256; }},
        {"256 instruments", true, [](s3m_fixture::module &x) { x.declared_instruments = 256; }},
        {"256 patterns", true, [](s3m_fixture::module &x) { x.declared_patterns = 256; }},
        {"only markers", false,
         [](s3m_fixture::module &x) {
             x.orders = {254, 255};
         }},
        {"no patterns", false, [](s3m_fixture::module &x) { x.declared_patterns = 0; }},
    };
    for (const row &r : rows) {
        s3m_fixture::module x;
        r.change(x);
        std::vector<uint8_t> file = s3m_fixture::write(x);
        loaded l(file);
        EXPECT_LT(l.result, 0) << r.what;
        // The comparison works in both directions: recognition must refuse the rows marked
        // `header` and must also accept the others.
        EXPECT_EQ(tested_with(s3m_loader, file) < 0, r.header) << r.what;
    }
}

TEST(S3mLoader, PatternCountComesFromTheOrdersWithinTheHeaderCount) {
    s3m_fixture::module x;
    // The markers 254 and 255 count towards the length of 5 but not as pattern numbers. The
    // highest real order is 7, which would ask for 8 patterns.
    x.orders = {1, 254, 0, 255, 7};
    x.patterns.resize(3);
    loaded l(s3m_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().length, 5);
    EXPECT_EQ(l.mod().num_patterns, 3); // order 7 is cut to the header's 3
    EXPECT_EQ(l.mod().num_tracks, 3 * 8);
    x.orders = {1};
    loaded fewer(s3m_fixture::write(x));
    // Now the orders are the smaller limit: the highest is 1, so 2 of the 3 stored patterns are
    // kept.
    EXPECT_EQ(fewer.mod().num_patterns, 2);
}

TEST(S3mLoader, ChannelsAndPans) {
    s3m_fixture::module x;
    // 255 marks an unused channel. The last used one is channel 5, so the module has 6 channels,
    // with the unused ones between them included.
    x.settings.fill(255);
    x.settings[0] = 0;
    x.settings[1] = 8;
    x.settings[5] = 3;
    loaded stereo(s3m_fixture::write(x));
    ASSERT_EQ(stereo.result, 0);
    EXPECT_EQ(stereo.mod().num_channels, 6);
    // Settings 0 and 3 lie on the left at 48, setting 8 on the right at 192; the setting decides
    // here, not the channel number.
    EXPECT_EQ(stereo.mod().channels[0].pan, 48);
    EXPECT_EQ(stereo.mod().channels[1].pan, 192);
    EXPECT_EQ(stereo.mod().channels[5].pan, 48);

    // Bit 7 of the master volume is clear now, which means mono: the right-hand channel moves to
    // the middle.
    x.master_volume = 0x30;
    loaded mono(s3m_fixture::write(x));
    EXPECT_EQ(mono.mod().channels[1].pan, 128);

    // 0xFC switches the pan table on. An entry counts if bit 5 is set, and its low nibble is
    // multiplied by 16: 0x2F gives 15 x 16 = 240. The master volume still says mono, yet the
    // table's pans apply.
    x.pan_marker = 0xFC;
    x.pan_table[0] = 0x2F;
    x.pan_table[1] = 0x03; // no bit 5: alternating default
    loaded table(s3m_fixture::write(x));
    ASSERT_EQ(table.result, 0);
    EXPECT_EQ(table.mod().channels[0].pan, 240);
    EXPECT_EQ(table.mod().channels[1].pan, 208);
    EXPECT_EQ(table.mod().channels[2].pan, 48);
    // The table is still on, but the low seven bits of the master volume are 0, and channel 1, at
    // 208 a moment ago, must be back in the middle.
    x.master_volume = 0x80;
    loaded silent(s3m_fixture::write(x));
    EXPECT_EQ(silent.mod().channels[1].pan, 128);
}

TEST(S3mLoader, NoteAndVolumeTranslation) {
    // The high nibble is the octave and the low one the semitone, so a note becomes octave x 12 +
    // semitone + 13: 0x4B gives 48 + 11 + 13 = 72. The upper border is 0x90 with 108 + 13 = 121;
    // 0x91 would be 122 and is dropped. Volumes are stored plus one, which keeps volume 0 (stored
    // as 1) apart from no volume (stored as 0).
    struct row {
        int note;
        int volume;
        uint8_t note_out;
        uint8_t volume_out;
    } rows[] = {
        {0x40, -1, 61, 0},          // C-4
        {0x00, 0, 13, 1},           // C-0, volume 0
        {0x4B, 64, 72, 65},         // B-4
        {0x4C, -1, 0, 0},           // low nibble 12: no note
        {0x3F, -1, 0, 0},           // low nibble 15: no note
        {0x90, -1, 121, 0},         // C-9: the highest key
        {0x91, -1, 0, 0},           // past the highest key
        {0xF5, -1, 0, 0},           // far past it
        {254, -1, NOTE_KEY_OFF, 0}, // note cut key
        {255, 65, 0, 65},           // no note; volume past 64 stays 64
        {255, 255, 0, 65},          // never wraps to "no volume"
    };
    for (const row &r : rows) {
        entry e;
        e.channel = 2;
        e.note = r.note;
        e.instrument = 3;
        e.volume = r.volume;
        loaded l(s3m_fixture::write(one_entry_module(e)));
        ASSERT_EQ(l.result, 0);
        const note_event &ev = l.event(0, 0, 2);
        EXPECT_EQ(ev.note, r.note_out) << std::hex << r.note;
        // The instrument must survive in all rows, including those whose note is dropped.
        EXPECT_EQ(ev.instrument, 3);
        EXPECT_EQ(ev.volume, r.volume_out) << r.volume;
    }
}

TEST(S3mLoader, CommandTranslation) {
    // Most commands keep their parameter. Command 19 is split by its high nibble, and some of its
    // forms get a new number: 1 becomes 3, 2 becomes 5, 3 becomes 4, 4 becomes 7 and B becomes 6,
    // while the low nibble stays. Its form 8 turns into a pan, 4 x 16 = 0x40. Tempos below 0x20
    // and the form C0 are dropped. A dropped command must clear its parameter too.
    struct row {
        int command, param;
        uint8_t type, param_out;
    } rows[] = {
        {1, 0x06, EFFECT_SET_SPEED, 0x06},
        {2, 0x03, EFFECT_ORDER_JUMP, 0x03},
        {3, 0x10, EFFECT_PATTERN_BREAK, 0x10},
        {4, 0x0F, EFFECT_VOLUME_SLIDE, 0x0F},
        {5, 0x20, EFFECT_PITCH_SLIDE_DOWN, 0x20},
        {6, 0x20, EFFECT_PITCH_SLIDE_UP, 0x20},
        {7, 0x08, EFFECT_TONE_PORTAMENTO, 0x08},
        {8, 0x48, EFFECT_VIBRATO, 0x48},
        {9, 0x21, EFFECT_TREMOR, 0x21},
        {10, 0x37, EFFECT_ARPEGGIO_WITH_MEMORY, 0x37},
        {11, 0x02, EFFECT_VIBRATO_VOLUME_SLIDE, 0x02},
        {12, 0x20, EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, 0x20},
        {13, 0x20, 0, 0},
        {15, 0x80, EFFECT_SAMPLE_OFFSET, 0x80},
        {16, 0x11, 0, 0},
        {17, 0x83, EFFECT_MULTI_RETRIGGER, 0x83},
        {18, 0x44, EFFECT_TREMOLO, 0x44},
        {20, 0x1F, 0, 0},
        {20, 0x20, EFFECT_SET_TEMPO, 0x20},
        {21, 0x22, EFFECT_FINE_VIBRATO, 0x22},
        {22, 0x30, EFFECT_SET_GLOBAL_VOLUME, 0x30},
        {26, 0x80, 0, 0},
        {19, 0x12, EFFECT_EXTENDED, 0x32}, // glissando
        {19, 0x25, EFFECT_EXTENDED, 0x55}, // finetune
        {19, 0x31, EFFECT_EXTENDED, 0x41}, // vibrato waveform
        {19, 0x42, EFFECT_EXTENDED, 0x72}, // tremolo waveform
        {19, 0x5F, 0, 0},
        {19, 0x84, EFFECT_SET_PAN, 0x40},
        {19, 0xA1, 0, 0},
        {19, 0xB2, EFFECT_EXTENDED, 0x62}, // pattern loop
        {19, 0xC0, 0, 0},
        {19, 0xC3, EFFECT_EXTENDED, 0xC3},
        {19, 0xD3, EFFECT_EXTENDED, 0xD3},
        {19, 0xE2, EFFECT_EXTENDED, 0xE2},
        {19, 0x01, EFFECT_EXTENDED, 0x01},
    };
    for (const row &r : rows) {
        entry e;
        e.command = r.command;
        e.param = r.param;
        loaded l(s3m_fixture::write(one_entry_module(e)));
        ASSERT_EQ(l.result, 0);
        const note_event &ev = l.event(0, 0, 0);
        EXPECT_EQ(ev.fx_type, r.type) << r.command << " " << std::hex << r.param;
        EXPECT_EQ(ev.fx_param, r.param_out) << r.command << " " << std::hex << r.param;
        // One command fills one effect slot; the second must stay free.
        EXPECT_EQ(ev.fx2_type, 0);
    }
    entry bad;
    // Command 26 in the table is dropped quietly, but 27 is out of range and refuses the whole
    // file.
    bad.command = 27;
    loaded l(s3m_fixture::write(one_entry_module(bad)));
    EXPECT_LT(l.result, 0);
}

TEST(S3mLoader, EntriesForMissingChannelsAreReadAndDropped) {
    s3m_fixture::module x;
    entry far;
    // Channel 20 does not exist in the default module of 8 channels. The entry has a volume and a
    // command as well as a note, so it is as long as an entry can be, and all its bytes must be
    // consumed before `near` can be read correctly.
    far.channel = 20;
    far.note = 0x40;
    far.volume = 10;
    far.command = 1;
    far.param = 3;
    entry near;
    near.channel = 1;
    near.note = 0x41;
    // The empty middle row checks that row ends are still counted properly after a dropped entry.
    x.patterns[0].rows = {{far, near}, {}, {near}};
    loaded l(s3m_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 0, 1).note, 62);
    EXPECT_EQ(l.event(0, 1, 1).note, 0);
    EXPECT_EQ(l.event(0, 2, 1).note, 62);
    EXPECT_EQ(l.event(0, 0, 0).note, 0);
}

TEST(S3mLoader, PackedLengthBoundsThePattern) {
    s3m_fixture::module x;
    entry e;
    e.note = 0x40;
    entry bad; // a command past the stored length is never read
    bad.command = 27;
    x.patterns[0].rows = {{e}, {e, bad}};
    // The stored length includes its own 2 bytes. Row 0 takes 4, three for the entry and one for
    // the row end, and the next 3 are exactly the first entry of row 1, so the bad command lies
    // just outside.
    x.patterns[0].packed_length = 2 + 4 + 3; // row 0, then an entry without its data
    loaded l(s3m_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 0, 0).note, 61);
    EXPECT_EQ(l.event(0, 1, 0).note, 61);
    // One byte less cuts the entry of row 1 in the middle. The file still loads, but the
    // incomplete entry must leave no note behind.
    x.patterns[0].packed_length = 2 + 4 + 2;
    loaded cut(s3m_fixture::write(x));
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.event(0, 1, 0).note, 0);
    s3m_fixture::module absent;
    // A pattern missing from the file still becomes a full pattern of 64 rows.
    absent.patterns[0].absent = true;
    loaded a(s3m_fixture::write(absent));
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.mod().patterns[0]->rows, 64);
}

// Makes a rising ramp of unsigned bytes, 0x80, 0x81 and so on. Read as unsigned data, frame i has
// the value i, which makes a wrong offset or sign easy to see. This holds up to 128 bytes; beyond
// that the ramp wraps.
s3m_fixture::instrument pcm(uint32_t length) {
    s3m_fixture::instrument in;
    in.length = length;
    for (uint32_t i = 0; i < length; i++) in.data.push_back(static_cast<uint8_t>(0x80 + i));
    return in;
}

TEST(S3mLoader, PcmInstruments) {
    s3m_fixture::module x;
    s3m_fixture::instrument a = pcm(8);
    a.name = "piano";
    a.loop_start = 2;
    a.loop_end = 6;
    a.flags = 1;
    a.volume = 50;
    // Twice 8363, so the instrument is transposed by one octave, 12.
    a.c4_rate = 16726;
    s3m_fixture::instrument b = pcm(4); // 16-bit: 4 frames of 2 bytes
    b.flags = 4;
    // The length counts frames, not bytes: 4 frames of 16 bits need 8 bytes, and the ramp supplied
    // just 4.
    b.data.insert(b.data.end(), {0x00, 0x80, 0x00, 0x80});
    b.c4_rate = 0x10000 + 8363; // only the low 16 bits count
    s3m_fixture::instrument empty;
    x.instruments = {a, b, empty};
    loaded l(s3m_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_instruments, 3);
    // The empty instrument keeps a sample slot, so sample and instrument numbers stay equal. It
    // has no sub-instrument, as checked below.
    EXPECT_EQ(l.mod().num_samples, 3);
    const instrument &ia = l.mod().instruments[0];
    EXPECT_STREQ(ia.name, "piano");
    EXPECT_EQ(ia.num_subs, 1);
    EXPECT_EQ(ia.subs[0].volume, 50);
    EXPECT_EQ(ia.subs[0].pan, 128);
    EXPECT_EQ(ia.subs[0].transpose, 12);
    EXPECT_EQ(ia.subs[0].finetune, 0);
    const sample &sa = l.mod().samples[0];
    EXPECT_EQ(sa.length, 8);
    EXPECT_EQ(sa.loop_start, 2);
    EXPECT_EQ(sa.loop_end, 6);
    EXPECT_EQ(sa.flags, SAMPLE_LOOP);
    EXPECT_EQ(static_cast<const int8_t *>(sa.data)[1], 1); // unsigned 0x81
    const sample &sb = l.mod().samples[1];
    EXPECT_EQ(sb.flags, SAMPLE_16BIT);
    // The bytes 0x80 and 0x81 form the little-endian word 0x8180, and subtracting 0x8000 makes it
    // signed: 0x180, or 384.
    EXPECT_EQ(static_cast<const int16_t *>(sb.data)[0], static_cast<int16_t>(0x8180 - 0x8000));
    EXPECT_EQ(l.mod().instruments[1].subs[0].transpose, 0);
    EXPECT_EQ(l.mod().instruments[1].subs[0].sample, 1);
    EXPECT_EQ(l.mod().instruments[2].num_subs, 0);

    // Format 1 marks the data as already signed, so the same byte 0x81 is now -127 instead of 1.
    x.sample_format = 1;
    loaded sign(s3m_fixture::write(x));
    ASSERT_EQ(sign.result, 0);
    EXPECT_EQ(static_cast<const int8_t *>(sign.mod().samples[0].data)[1], -127);
}

TEST(S3mLoader, InstrumentFaultsRefuseTheFile) {
    struct row {
        const char *what;
        void (*change)(s3m_fixture::instrument &);
    } rows[] = {
        {"sample tag", [](s3m_fixture::instrument &in) { in.tag = "SCRX"; }},
        {"AdLib tag",
         [](s3m_fixture::instrument &in) {
             // The tag must fit the type: the one used for PCM samples is refused on an AdLib
             // instrument.
             in.type = 2;
             in.tag = "SCRS";
         }},
        {"length", [](s3m_fixture::instrument &in) { in.length = (1u << 28) + 1; }},
    };
    for (const row &r : rows) {
        s3m_fixture::module x;
        s3m_fixture::instrument in = pcm(4);
        r.change(in);
        x.instruments = {in};
        loaded l(s3m_fixture::write(x));
        EXPECT_LT(l.result, 0) << r.what;
    }
    // The tag matters just for slots in use, so type 0 loads even with nonsense in it.
    s3m_fixture::module x; // an empty slot may carry any tag
    s3m_fixture::instrument empty;
    empty.type = 0;
    empty.tag = "junk";
    x.instruments = {empty};
    loaded l(s3m_fixture::write(x));
    EXPECT_EQ(l.result, 0);
}

TEST(S3mLoader, AdlibInstrumentsBecomeFmSamples) {
    s3m_fixture::instrument fm;
    fm.type = 2;
    fm.name = "organ";
    fm.volume = 60;
    // Different values in all twelve registers, so a shifted or swapped copy shows.
    for (int i = 0; i < 12; i++) fm.registers[i] = static_cast<uint8_t>(0x10 + i);
    s3m_fixture::module x;
    x.instruments = {fm};
    loaded l(s3m_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    const instrument &in = l.mod().instruments[0];
    EXPECT_STREQ(in.name, "organ");
    EXPECT_EQ(in.num_subs, 1);
    EXPECT_EQ(in.subs[0].volume, 60);
    EXPECT_EQ(in.subs[0].transpose, 12);
    EXPECT_EQ(in.subs[0].finetune, 0);
    const sample &s = l.mod().samples[0];
    EXPECT_TRUE(s.flags & SAMPLE_SYNTH);
    // The synth sample's data is the register bytes themselves, not audio. The first 11 are kept
    // unchanged and the twelfth is left out.
    EXPECT_EQ(s.length, 11);
    const uint8_t *regs = static_cast<const uint8_t *>(s.data);
    for (int i = 0; i < 11; i++) EXPECT_EQ(regs[i], 0x10 + i) << i;
}

TEST(S3mLoader, JunkInTheHighSegmentByteIsIgnored) {
    s3m_fixture::module x;
    s3m_fixture::instrument in = pcm(4);
    in.segment_high = 0x40; // junk: the full segment lies past the end
    x.instruments = {in};
    loaded l(s3m_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    // The ramp byte 0x82 read as 2 shows that the data was found through the low part of the
    // segment.
    EXPECT_EQ(static_cast<const int8_t *>(l.mod().samples[0].data)[2], 2);
}

TEST(S3mLoader, FillerBytesOfVersion301CountAsZero) {
    s3m_fixture::module x;
    x.version = 0x1301;
    x.title = std::string(27, 'a') + "\x87";
    // The first filler byte ends the title: three letters remain, although more letters follow it.
    x.title[3] = '\x87';
    x.flags = 0x8710; // 0x87 high byte: only the Amiga limits remain
    s3m_fixture::instrument in = pcm(4);
    // Taken literally, 0x87 would contain the loop bit 1 and the 16-bit flag 4. As filler it
    // counts as 0, so the sample has no flags.
    in.flags = 0x87;
    // The filler is in the top byte alone; with that byte taken as 0 the loop end is 4.
    in.loop_end = 0x87000000u + 4;
    x.instruments = {in};
    loaded l(s3m_fixture::write(x));
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().name, "aaa");
    EXPECT_TRUE(l.m->quirks & QF_AMIGA_PERIOD_LIMITS);
    EXPECT_FALSE(l.m->quirks & QF_VOLSLIDE_EVERY_TICK);
    EXPECT_EQ(l.mod().samples[0].flags, 0);
    EXPECT_EQ(l.mod().samples[0].loop_end, 4);
}

TEST(S3mLoader, EmbeddedModuleIsReadFromItsStart) {
    s3m_fixture::module x;
    entry e;
    e.note = 0x40;
    x.patterns[0].rows = {{e}};
    x.instruments = {pcm(4)};
    std::vector<uint8_t> file = s3m_fixture::write(x);
    std::vector<uint8_t> outer = embedded(file, 48); // parapointers count from the module's start
    data_handle *h = handle_open_memory(outer.data(), static_cast<int>(outer.size()));
    // Recognition gets the outer buffer and the offset, and a null title is allowed. The harness
    // below takes the bare file with the same offset.
    EXPECT_EQ(s3m_loader.test(h, nullptr, 48), 0);
    handle_close(h);
    loaded l(file, 48);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.event(0, 0, 0).note, 61);
    EXPECT_EQ(static_cast<const int8_t *>(l.mod().samples[0].data)[3], 3);
}

TEST(S3mLoader, GeneratedFilesPassTheLoadPipelineAndPlay) {
    s3m_fixture::module x;
    entry pcm_note;
    pcm_note.note = 0x40;
    pcm_note.instrument = 1;
    // Copied from the PCM note, then moved to another channel and instrument, so a sampled and an
    // FM voice start in the same row.
    entry fm_note = pcm_note;
    fm_note.channel = 1;
    fm_note.instrument = 2;
    x.patterns[0].rows = {{pcm_note, fm_note}};
    s3m_fixture::instrument fm;
    fm.type = 2;
    x.instruments = {pcm(64), fm};
    // The markers stay in the order list, so the player has to pass 254 between the two real
    // orders and meet 255 at the end.
    x.orders = {0, 254, 0, 255};
    std::vector<uint8_t> file = s3m_fixture::write(x);
    qel_context ctx = qel_create_context();
    // The steps depend on each other: a module has to be loaded before the player starts, so a
    // failure here ends the test at once.
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())), 0);
    ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
    int frames = 0; // to the end, or a few seconds
    while (frames < 1000 && qel_play_frame(ctx) == 0) frames++;
    // Frames are counted just to show that playback got going; their number is not fixed.
    EXPECT_GT(frames, 0);
    // The player is stopped before its context is freed.
    qel_end_player(ctx);
    qel_free_context(ctx);
}

} // namespace
