// SPDX-License-Identifier: MIT
// MultiTracker loader: recognition, shared tracks and the empty track 0,
// cell translation, pans, 8- and 16-bit unsigned samples, the channel and
// song-length limits, and damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures/loader_harness.h"
#include "fixtures/mtm_writer.h"
#include "loaders/play_through.h"
#include "loading/loader_helpers.h"
#include "core/effect_codes.h"

// Writes modules with the fixture, loads them from bytes and compares the result with values
// worked out by hand. The loaded struct joins writer and loader for the tests of fields, cells and
// samples, while play_through takes the raw bytes and also plays the song, so that rendered and
// scanned lengths can be compared. Most checks dereference the loaded module, so each test asserts
// the load result first. One test reads a real song from the corpus and skips itself when that is
// absent.
extern const loader_entry mtm_loader;

namespace {

using mtm_fixture::module;

struct loaded : loaded_with {
    explicit loaded(const module &x, int start = 0)
        : loaded_with(mtm_loader, mtm_fixture::write(x), start) {}
};

// Calls only the recognition function, which also fills title on success. The handle reads
// straight from the vector's bytes, so it is closed before the function returns.
int test_file(const std::vector<uint8_t> &file, char *title) {
    data_handle *h = handle_open_memory(file.data(), static_cast<int>(file.size()));
    int r = mtm_loader.test(h, title, 0);
    handle_close(h);
    return r;
}

// Bytes rise from the unsigned midpoint 0x80, so after conversion to signed, element i is simply
// i: 0x83 becomes 3. From i = 128 on the cast wraps to 0x00, which becomes -128.
mtm_fixture::sample ramp_sample(size_t n) {
    mtm_fixture::sample s;
    for (size_t i = 0; i < n; i++) s.data.push_back(static_cast<uint8_t>(0x80 + i));
    return s;
}

TEST(MtmLoader, TestAndHeaderLimits) {
    module x;
    x.title = "Shared tracks";
    char title[64];
    ASSERT_EQ(test_file(mtm_fixture::write(x), title), 0);
    EXPECT_STREQ(title, "Shared tracks");
    // Every row breaks one limit of a default module, and the load itself must fail. With 32
    // channels accepted below, the 33-channel row pins the exact limit.
    struct row {
        const char *what;
        void (*change)(module &);
    } rows[] = {
        {"version 1.1", [](module &m) { m.version = 0x11; }},
        {"32 rows", [](module &m) { m.rows = 32; }},
        {"no channels", [](module &m) { m.channels = 0; }},
        {"33 channels", [](module &m) { m.channels = 33; }},
        {"64 samples", [](module &m) { m.samples.resize(64); }},
        {"more tracks than bytes", [](module &m) { m.declared_tracks = 400; }},
    };
    for (const row &r : rows) {
        module bad;
        r.change(bad);
        loaded l(bad);
        EXPECT_LT(l.result, 0) << r.what;
    }
    module wide;
    wide.channels = 32;
    // A stored pan is multiplied by 16: 15 gives 240, while 200 would give 3200 and is held at
    // 255.
    wide.pans.assign(32, 15);
    wide.pans[31] = 200; // a stray byte: the pan is capped, not refused
    loaded l(wide);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_channels, 32);
    EXPECT_EQ(l.mod().channels[0].pan, 240);
    EXPECT_EQ(l.mod().channels[31].pan, 255);
}

TEST(MtmLoader, SharedTracksAndTrackZero) {
    module x;
    x.title = "Shared";
    x.version = 0x10;
    mtm_fixture::track a{}, b{};
    // A cell is three bytes: six bits of note, six bits of instrument across the byte border, four
    // bits of effect, then the parameter. For 40 12 00 the note is 0x40 >> 2 = 16, the instrument
    // 1 and the effect 2, so the loader's answer to effect bits is best read from the checks
    // below.
    a[0] = {0x40, 0x12, 0x00};  // note 16+37, instrument 1, arpeggio 0
    a[5] = {0x02, 0x3C, 0x30};  // instrument 2*16+3 = 35, set volume 0x30
    b[63] = {0xFF, 0xFE, 0x8C}; // top note, instrument 63, pan 0xC0
    b[1] = {0x00, 0x1E, 0x93};  // extended 0x93 stays extended
    x.tracks = {a, b};
    // Track numbers start at 1, and 0 stands for the empty track. Only two tracks are stored, so 9
    // has no data and must fall back to 0 rather than index past the table.
    x.patterns = {{1, 2, 0, 2}, {2, 9, 1, 1}};
    x.orders = {1, 0, 1};
    loaded l(x, 3);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.name, "Shared");
    EXPECT_STREQ(mod.type, "MultiTracker 1.00 MTM");
    // Two stored tracks plus the empty track 0.
    EXPECT_EQ(mod.num_tracks, 3);
    EXPECT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.length, 3);
    EXPECT_EQ(mod.orders[0], 1);
    EXPECT_EQ(mod.patterns[0]->track_index[0], 1);
    EXPECT_EQ(mod.patterns[0]->track_index[2], 0); // track 0: empty
    EXPECT_EQ(mod.patterns[1]->track_index[1], 0); // past the stored tracks
    EXPECT_EQ(mod.patterns[1]->track_index[3], 1); // shared with pattern 0
    for (int r = 0; r < 64; r++) EXPECT_EQ(mod.tracks[0]->events[r].fx_type, 0);
    const note_event &n = l.event(0, 0, 0);
    EXPECT_EQ(n.note, 16 + 37);
    EXPECT_EQ(n.instrument, 1);
    // A stored note of 0 means no note, so the offset of 37 must not be added to it.
    EXPECT_EQ(l.event(0, 5, 0).note, 0);
    EXPECT_EQ(l.event(0, 5, 0).instrument, 35);
    EXPECT_EQ(l.event(0, 5, 0).fx_type, EFFECT_SET_VOLUME);
    EXPECT_EQ(l.event(0, 5, 0).fx_param, 0x30);
    const note_event &top = l.event(0, 63, 1);
    EXPECT_EQ(top.note, 63 + 37);
    EXPECT_EQ(top.instrument, 63);
    // Extended command 8 becomes a pan with its low nibble moved up, 0x8C to 0xC0, while 0x93 in
    // row 1 passes through unchanged.
    EXPECT_EQ(top.fx_type, EFFECT_SET_PAN);
    EXPECT_EQ(top.fx_param, 0xC0);
    EXPECT_EQ(l.event(0, 1, 1).fx_type, EFFECT_EXTENDED);
    EXPECT_EQ(l.event(0, 1, 1).fx_param, 0x93);
    // 48 is 3 * 16 and 192 is 12 * 16, the same scaling as in the header test.
    EXPECT_EQ(mod.channels[0].pan, 48);
    EXPECT_EQ(mod.channels[1].pan, 192);
}

TEST(MtmLoader, SongLengthIsClampedToTheStoredOrders) {
    module x;
    x.declared_length = 200;
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().length, 128);
}

TEST(MtmLoader, UnsignedSamplesOfEitherWidth) {
    module x;
    x.comment = "a comment to skip";
    mtm_fixture::sample a = ramp_sample(20);
    a.loop_start = 4;
    a.loop_end = 16;
    a.volume = 40;
    a.finetune = 3;
    // An empty slot between two filled ones: it must keep its number without a sub-instrument, and
    // the data of the third sample must still be found right after the first.
    mtm_fixture::sample empty;
    mtm_fixture::sample b = ramp_sample(6);
    x.samples = {a, empty, b};
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_EQ(mod.samples[0].length, 20);
    EXPECT_EQ(mod.samples[0].flags, SAMPLE_LOOP);
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[0].data)[3], 3);
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 40);
    EXPECT_EQ(mod.instruments[0].subs[0].finetune, 3);
    EXPECT_EQ(mod.instruments[1].num_subs, 0);
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[2].data)[5], 5);

    // Widths are stored in bytes but loaded in frames: 8 bytes become length 4, and the loop 2 to
    // 8 becomes 1 to 4. Values are little-endian with the midpoint at 0x8000, so 34 92 is 0x9234,
    // less 0x8000 is 0x1234, and 00 00 becomes -32768.
    x.wide = true;
    mtm_fixture::sample w;
    w.data = {0x00, 0x80, 0x34, 0x92, 0xFF, 0xFF, 0x00, 0x00};
    w.loop_start = 2;
    w.loop_end = 8;
    x.samples = {w};
    loaded l16(x);
    ASSERT_EQ(l16.result, 0);
    const sample &s = l16.mod().samples[0];
    EXPECT_EQ(s.flags, SAMPLE_16BIT | SAMPLE_LOOP);
    EXPECT_EQ(s.length, 4);
    EXPECT_EQ(s.loop_start, 1);
    EXPECT_EQ(s.loop_end, 4);
    const int16_t *d = static_cast<const int16_t *>(s.data);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 0x1234);
    EXPECT_EQ(d[2], 0x7FFF);
    EXPECT_EQ(d[3], -32768);

    // Two stored bytes with a declared length of 268435457: the load must be refused, not
    // shortened to what is there.
    x.samples = {ramp_sample(2)};
    x.samples[0].declared_length = (1 << 28) + 1;
    EXPECT_LT(loaded(x).result, 0);
}

TEST(MtmLoader, PlaysToItsEnd) {
    module x;
    mtm_fixture::track t{};
    t[0] = {0x60, 0x10, 0x00};
    t[8] = {0x00, 0x0F, 0x03};  // speed 3
    t[40] = {0x00, 0x0D, 0x00}; // break
    x.tracks = {t};
    x.patterns = {{1, 1, 1, 1}, {0, 0, 0, 1}};
    x.orders = {0, 1, 0};
    x.samples = {ramp_sample(200)};
    // Loads and plays the bytes in one go; the rendered length may differ from the scanned one by
    // a tick, as the end falls on a tick border.
    played_module p = play_through(mtm_fixture::write(x));
    ASSERT_EQ(p.load, 0);
    EXPECT_TRUE(p.ended);
    EXPECT_STREQ(p.type, "MultiTracker 1.00 MTM");
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1);
    // Every order breaks after row 40 (pattern 1 shares the track); the
    // speed is 6 only for the first 8 rows of the song.
    EXPECT_NEAR(p.scanned_ms, (8 * 6 + 33 * 3 + 2 * 41 * 3) * 20.0, 20);
}

// The corpus's one MultiTracker song (skipped without the corpus). libopenmpt
// gives it 5 channels and 1:24.480.
TEST(MtmLoader, TheCorpusSong) {
    const std::filesystem::path path =
        std::filesystem::path(QEL_CORPUS_DIR) / "files/mtm/sxiii_90bebf3c.mtm";
    std::ifstream in(path, std::ios::binary);
    // A missing corpus counts as a skip, not a failure, so the suite runs without it.
    if (!in) GTEST_SKIP() << "no corpus file " << path;
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    loaded_with l(mtm_loader, file, 0);
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.mod().type, "MultiTracker 1.00 MTM");
    EXPECT_EQ(l.mod().num_channels, 5);
    played_module p = play_through(file);
    ASSERT_EQ(p.load, 0);
    EXPECT_TRUE(p.ended);
    EXPECT_NEAR(p.rendered_ms, p.scanned_ms, p.longest_tick_ms + 1);
    // 1:24.480 is 60000 + 24480 = 84480 ms.
    EXPECT_NEAR(p.scanned_ms, 84480, p.longest_tick_ms + 1);
}

TEST(MtmLoader, DamagedFilesFailCleanly) {
    module x;
    x.tracks.resize(3);
    x.patterns = {{1, 2, 3, 0}};
    x.samples = {ramp_sample(100), ramp_sample(30)};
    std::vector<uint8_t> file = mtm_fixture::write(x);
    for (size_t cut = 0; cut < file.size(); cut += 5) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
        loaded_with l(mtm_loader, part, 0);
        // The two samples take the last 100 + 30 = 130 bytes. A cut before them loses header,
        // track or pattern data and must fail; a cut inside them only has to return, with either
        // result.
        if (cut < file.size() - 130) {
            EXPECT_LT(l.result, 0) << cut;
        }
    }
}

} // namespace
