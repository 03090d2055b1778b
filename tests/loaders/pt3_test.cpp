// SPDX-License-Identifier: MIT
// Protracker 3 loader: recognition, the tracker name, INFO settings and its
// checked counts, the Protracker module inside "PTDT" (instruments, cells
// without effect 8, samples), a corpus module loaded both ways, and
// damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/file_bytes.h"
#include "fixtures/loader_checks.h"
#include "fixtures/mod_writer.h"
#include "fixtures/pt3_writer.h"
#include "core/effect_codes.h"

// The loader entries are declared here by hand. mod_loader serves as the reference for the corpus
// comparison.
extern const loader_entry pt3_loader;
extern const loader_entry mod_loader;

namespace {

using pt3_fixture::chunk;

struct loaded : loaded_with {
    explicit loaded(const std::vector<uint8_t> &file, int start = 0)
        : loaded_with(pt3_loader, file, start) {}
};

// Loop and length values are in words, and a cell lists pattern, row, channel, period, instrument,
// effect and parameter. Instrument 18 needs more than four bits, so it covers the number being
// split over two places in a Protracker cell.
mod_writer_spec small_module() {
    mod_writer_spec s;
    s.song_length = 2;
    s.restart = 1;
    s.orders = {1, 0, 0, 2}; // order 3 lies past the song but counts
    s.instruments = {{"bass", 100, 0x0F, 48, 10, 20, false, {}},
                     {"lead", 50, 0x01, 64, 0, 1, false, {}}};
    s.cells = {{0, 0, 0, 428, 1, 0x0C, 0x20},
               {0, 1, 3, 214, 18, 0x08, 0x40},
               {1, 2, 1, 0, 0, 0x0F, 0x06},
               {2, 63, 2, 856, 2, 0x0E, 0x93}};
    return s;
}

TEST(Pt3Loader, TestNeedsVersFirst) {
    std::vector<uint8_t> file = pt3_fixture::wrap(write_mod(small_module()));
    EXPECT_EQ(test_bytes(pt3_loader, file, 0, ""), 0);
    EXPECT_EQ(test_bytes(pt3_loader, file, 17, ""), 0);
    std::vector<uint8_t> bad = file;
    // Byte 15 is the last letter of "VERS": "FORM", a four-byte size and "MODL" take bytes 0 to
    // 11.
    bad[15] = 'X';
    EXPECT_LT(test_bytes(pt3_loader, bad, 0, nullptr), 0);
    bad = file;
    // Hits the form type "MODL". The copy is renewed first, so that each check sees one damaged
    // letter.
    bad[9] = 'X';
    EXPECT_LT(test_bytes(pt3_loader, bad, 0, nullptr), 0);
}

TEST(Pt3Loader, LoadsInfoAndTheProtrackerModule) {
    mod_writer_spec spec = small_module();
    pt3_fixture::info info;
    info.title = "Info Title";
    info.volume = 40;
    info.tempo = 140;
    std::vector<uint8_t> file = pt3_fixture::wrap(write_mod(spec), info);
    // The results must be the same at both start positions, so offsets inside the module have to
    // count from its start.
    for (int start : {0, 64}) {
        loaded l(file, start);
        ASSERT_EQ(l.result, 0);
        const module_record &mod = l.mod();
        EXPECT_STREQ(mod.type, "PT3.00 IFFMODL");
        EXPECT_STREQ(mod.name, "Info Title");
        EXPECT_EQ(l.m->global_volume_scale, 40);
        EXPECT_EQ(mod.initial_bpm, 140);
        EXPECT_TRUE(l.m->quirks & QF_AMIGA_PERIOD_LIMITS);
        EXPECT_EQ(mod.num_channels, 4);
        EXPECT_EQ(mod.length, 2);
        EXPECT_EQ(mod.restart, 1);
        EXPECT_EQ(mod.orders[0], 1);
        // The highest order value, 2, plus one. It stands at position 3, beyond the song length of
        // 2, so the whole order table is searched. Four channels then give 12 tracks.
        EXPECT_EQ(mod.num_patterns, 3);
        EXPECT_EQ(mod.num_tracks, 12);
        ASSERT_EQ(mod.num_instruments, 31);
        ASSERT_EQ(mod.num_samples, 31);
        EXPECT_STREQ(mod.instruments[0].name, "bass");
        EXPECT_EQ(mod.instruments[0].fadeout, 4095);
        const sub_instrument &bass = mod.instruments[0].subs[0];
        // The finetune nibble is signed: 0x0F means -1 and is scaled by 16 to -16, while 0x01
        // gives 16.
        EXPECT_EQ(bass.finetune, -16);
        EXPECT_EQ(bass.volume, 48);
        EXPECT_EQ(bass.pan, 128);
        EXPECT_EQ(mod.instruments[1].subs[0].finetune, 16);
        EXPECT_EQ(mod.instruments[1].subs[0].sample, 1);
        const sample &a = mod.samples[0];
        // 100 words are 200 bytes. The loop starts at word 10, byte 20, and runs 20 words, so it
        // ends at 20 + 40 = 60.
        EXPECT_EQ(a.length, 200);
        EXPECT_EQ(a.loop_start, 20);
        EXPECT_EQ(a.loop_end, 60);
        EXPECT_TRUE(a.flags & SAMPLE_LOOP);
        EXPECT_FALSE(mod.samples[1].flags & SAMPLE_LOOP); // a loop of one word
        std::vector<uint8_t> stored = mod_writer_sample_bytes(spec.instruments[1]);
        EXPECT_EQ(std::memcmp(mod.samples[1].data, stored.data(), 100), 0);

        const note_event &c0 = l.event(0, 0, 0);
        // Notes are stored as key plus one, which leaves 0 free to mean no note.
        EXPECT_EQ(c0.note, 61); // period 428: key 60
        EXPECT_EQ(c0.instrument, 1);
        EXPECT_EQ(c0.fx_type, EFFECT_SET_VOLUME);
        EXPECT_EQ(c0.fx_param, 0x20);
        const note_event &c1 = l.event(0, 1, 3);
        EXPECT_EQ(c1.instrument, 18);
        EXPECT_EQ(c1.fx_type, 0); // effect 8 dropped with its parameter
        EXPECT_EQ(c1.fx_param, 0);
        EXPECT_EQ(l.event(1, 2, 1).fx_type, EFFECT_SET_SPEED_OR_TEMPO);
        EXPECT_EQ(l.event(2, 63, 2).fx_param, 0x93);
    }
    // The order table of a Protracker module has 128 entries, so a longer song length must be cut
    // to that before orders are read.
    spec.song_length = 200;
    loaded clamped(pt3_fixture::wrap(write_mod(spec)));
    ASSERT_EQ(clamped.result, 0);
    EXPECT_EQ(clamped.mod().length, 128);
}

TEST(Pt3Loader, HostileChunks) {
    const std::vector<uint8_t> module = write_mod(small_module());
    auto info = [](int instruments, int orders, int patterns) {
        pt3_fixture::info i;
        i.instruments = instruments;
        i.orders = orders;
        i.patterns = patterns;
        return chunk{"INFO", pt3_fixture::info_body(i)};
    };
    const chunk ptdt{"PTDT", module};
    std::vector<uint8_t> below_header = pt3_fixture::write({ptdt});
    // A chunk's size counts its own 8 bytes of name and size, so 7 cannot be right. The PTDT
    // before it is intact, which leaves this chunk as the only cause of the refusal.
    below_header.insert(below_header.end(), {'X', 'X', 'X', 'X', 0, 0, 0, 7});
    // The two cuts differ in what they hit. A Protracker header takes 1084 bytes, so 1000 leave it
    // incomplete and the load fails. Losing the last 30 bytes only shortens the final sample, 100
    // bytes long, and the load goes on.
    struct row {
        const char *what;
        std::vector<uint8_t> file;
        bool loads;
    } rows[] = {
        {"usual", pt3_fixture::write({info(31, 1, 1), ptdt}), true},
        {"no INFO", pt3_fixture::write({ptdt}), true},
        {"no PTDT", pt3_fixture::write({info(31, 1, 1)}), false},
        {"second PTDT", pt3_fixture::write({ptdt, ptdt}), false},
        {"256 instruments", pt3_fixture::write({info(256, 1, 1), ptdt}), false},
        {"257 orders", pt3_fixture::write({info(31, 257, 1), ptdt}), false},
        {"256 patterns", pt3_fixture::write({info(31, 1, 256), ptdt}), false},
        {"a size below its header", below_header, false},
        {"a cut module header",
         pt3_fixture::write(
             {{"PTDT", std::vector<uint8_t>(module.begin(), module.begin() + 1000)}}),
         false},
        {"cut sample data",
         pt3_fixture::write({{"PTDT", std::vector<uint8_t>(module.begin(), module.end() - 30)}}),
         true},
    };
    for (const row &t : rows) EXPECT_EQ(loaded(t.file).result == 0, t.loads) << t.what;
}

// A real four-channel module wrapped in the IFF form loads as the MOD
// loader loads it: orders, cells and sample bytes.
TEST(Pt3Loader, CorpusModuleLoadsAsThroughTheModLoader) {
    const std::string path = std::string(QEL_CORPUS_DIR) + "/files/mod/black-box__ein1.mod";
    std::vector<uint8_t> bare = read_file(path);
    if (bare.empty()) GTEST_SKIP() << "corpus absent: " << path;
    // Uses loaded_with directly, because loaded is tied to the PT3 loader.
    loaded_with as_mod(mod_loader, bare, 0);
    loaded as_pt3(pt3_fixture::wrap(bare));
    ASSERT_EQ(as_mod.result, 0);
    ASSERT_EQ(as_pt3.result, 0);
    const module_record &a = as_mod.mod(), &b = as_pt3.mod();
    // Fatal on a mismatch, since the loops below index both modules with the counts of the first.
    ASSERT_EQ(a.num_patterns, b.num_patterns);
    ASSERT_EQ(a.length, b.length);
    // Compares the whole array, including entries after the song's length.
    EXPECT_EQ(std::memcmp(a.orders, b.orders, sizeof a.orders), 0);
    for (int p = 0; p < a.num_patterns; p++)
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(
                    std::memcmp(&as_mod.event(p, r, c), &as_pt3.event(p, r, c), sizeof(note_event)),
                    0)
                    << p << " " << r << " " << c;
    for (int i = 0; i < 31; i++) {
        ASSERT_EQ(a.samples[i].length, b.samples[i].length) << i;
        // Lengths count frames, so a 16-bit sample takes two bytes for each when its data is
        // compared.
        const int width = a.samples[i].flags & SAMPLE_16BIT ? 2 : 1;
        // An empty sample may have no data, and memcmp must not be given a null pointer even for
        // zero bytes.
        if (!a.samples[i].length) continue;
        EXPECT_EQ(std::memcmp(a.samples[i].data, b.samples[i].data,
                              static_cast<size_t>(a.samples[i].length) * width),
                  0)
            << i;
    }
    expect_plays_to_end(pt3_fixture::wrap(bare), "PT3.00 IFFMODL");
}

TEST(Pt3Loader, DamagedFilesAndPlayback) {
    // The intact file has to play through first; otherwise surviving damaged copies of it would
    // prove little.
    std::vector<uint8_t> file = pt3_fixture::wrap(write_mod(small_module()));
    expect_plays_to_end(file, "PT3.00 IFFMODL");
    expect_survives_damage(file);
    expect_unknown_size_fails(file);
}

} // namespace
