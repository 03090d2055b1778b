// SPDX-License-Identifier: MIT
// The Player 5.0a and 6.0a: round trips through our own packer, the test's
// recognise/reject/needs-more cases, samples saved beside the song, and the
// real songs checked against the Protracker modules they were packed from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "converters/helpers.h"
#include "fixtures/mod_writer.h"
#include "fixtures/player50a_writer.h"
#include "loading/temp_files.h"
#include "qel.h"

namespace {

namespace fs = std::filesystem;

// No title or names (the packer keeps none), 18 instruments so that
// instrument bit 4 is used, loops that run to the sample end (the packer
// drops data past the loop), notes at both ends of the table and the
// effects whose parameters the packer codes.
mod_writer_spec round_trip_module() {
    mod_writer_spec s;
    s.title = "";
    s.song_length = 4;
    s.orders = {0, 1, 0, 2};
    for (int i = 0; i < 18; i++) {
        mod_writer_instrument ins;
        ins.length = static_cast<uint16_t>(30 + 6 * i);
        ins.finetune = static_cast<uint8_t>(i % 16);
        ins.volume = static_cast<uint8_t>(64 - 2 * i);
        if (i % 3 == 0) {
            ins.loop_start = 6;
            ins.loop_length = static_cast<uint16_t>(ins.length - 6);
        }
        s.instruments.push_back(ins);
    }
    put_player_pattern0(s, 18);
    put_cell(s, 1, 0, 0, 808, 4, 0, 0);
    put_cell(s, 1, 63, 3, 135, 16, 4, 0x44);
    put_cell(s, 1, 30, 2, 0, 0, 3, 0x08);
    put_cell(s, 2, 17, 1, 113, 9, 0xF, 0x7D);
    return s;
}

bytes original_module() {
    return write_mod(round_trip_module());
}

TEST(Player50aRoundTrip, GivesBackTheModule) {
    bytes original = original_module();
    struct variant {
        const char *name;
        player50a_options options;
    } variants[] = {
        {"The Player 6.0a", {true, false, false, false}},
        {"The Player 6.0a", {false, false, false, false}},
        {"The Player 6.0a", {true, false, true, false}},
        {"The Player 5.0a", {true, true, false, false}},
        {"The Player 5.0a", {false, true, true, false}},
    };
    for (const variant &v : variants) {
        SCOPED_TRACE(testing::Message()
                     << v.name << " tag " << v.options.tag << " delta " << v.options.delta);
        bytes packed = pack_player50a(original, 18, v.options);
        expect_round_trip(v.name, packed, original);
    }
}

// One byte of a packed fixture changed.
TEST(Player50aTest, RecogniseRejectNeedsMore) {
    bytes p60 = pack_player50a(original_module(), 18, {});
    bytes p50 = pack_player50a(original_module(), 18, {true, true, false, false});
    bytes bare = pack_player50a(original_module(), 18, {false, false, false, false});
    const long entries = 8, tracks = 8 + 6 * 18, orders = tracks + 8 * 3;
    long data = 4 + (p60[4] << 8 | p60[5]);
    struct test_case {
        const char *what, *converter;
        bytes data;
        int expected; // 0, -1, or 1 for "more bytes"
    } cases[] = {
        {"tagged", "The Player 6.0a", p60, 0},
        {"no tag", "The Player 6.0a", bare, 0},
        {"5.0a tagged", "The Player 5.0a", p50, 0},
        {"the other packer's tag", "The Player 5.0a", p60, -1},
        {"odd order for 5.0a", "The Player 5.0a", with(p50, orders + 1, {3}), -1},
        {"no patterns", "The Player 6.0a", with(p60, 6, {0}), -1},
        {"flag bit 5", "The Player 6.0a", with(p60, 7, {0x32}), -1},
        {"finetune 16", "The Player 6.0a", with(p60, entries + 2, {16}), -1},
        {"volume 65", "The Player 6.0a", with(p60, entries + 3, {65}), -1},
        {"empty sample", "The Player 6.0a", with(p60, entries, {0, 0}), -1},
        {"reference to itself", "The Player 6.0a", with(p60, entries, {0xFF, 0xFF}), -1},
        {"order above the patterns", "The Player 6.0a", with(p60, orders, {3}), -1},
        {"no 0xFF after the orders", "The Player 6.0a", with(p60, orders + 4, {0}), -1},
        {"track past the data", "The Player 6.0a", with(p60, tracks, {0x7F, 0}), -1},
        {"note byte 74", "The Player 6.0a", with(p60, orders + 5, {74}), -1},
        {"instrument above the count", "The Player 6.0a", with(p60, orders + 5, {0xFC, 0x30}), -1},
        {"cut in the header", "The Player 6.0a", bytes(p60.begin(), p60.begin() + 6), 1},
        {"cut before the orders", "The Player 6.0a", bytes(p60.begin(), p60.begin() + 40), 1},
        {"cut in the tracks", "The Player 6.0a", bytes(p60.begin(), p60.begin() + data - 1), 1},
    };
    for (const test_case &c : cases) expect_test_result(c.converter, c.data, c.expected, c.what);
}

TEST(Player50aTest, EveryPrefixStaysInBoundsAndHostileInputFailsCleanly) {
    bytes packed = pack_player50a(original_module(), 18, {true, false, true, false});
    long data = 4 + (packed[4] << 8 | packed[5]);
    for (size_t n = 0; n < packed.size(); n++) {
        bytes prefix(packed.begin(), packed.begin() + static_cast<long>(n));
        int result = run_test("The Player 6.0a", prefix);
        if (static_cast<long>(n) < data) {
            EXPECT_NE(result, 0) << "prefix " << n;
        }
    }
    // Every byte of the header and tracks in turn set to hostile values:
    // whatever the test accepts converts without reading out of bounds.
    for (long at = 4; at < data; at++)
        for (uint8_t value : {0x00, 0x80, 0xFF}) {
            bytes bad = with(packed, static_cast<size_t>(at), {value});
            if (run_test("The Player 6.0a", bad) == 0) convert("The Player 6.0a", bad);
        }
}

TEST(Player50aTest, BackReferencesAndBreaks) {
    // One pattern; channel 1 is a cell with one empty row, then a copy of
    // that form (rows 2 and 3); channel 2 breaks at row 1, so channels 3 and
    // 4 stop there.
    bytes packed = pack_player50a(original_module(), 18, {});
    long orders = 8 + 6 * 18 + 8 * 3, base = orders + 5;
    bytes tracks = {
        0xFF - 0x02, 0x10, 0x00, 0x01,             // note 1, instrument 1, then one empty row
        0x80,        0x00, 0x00, 0x08,             // copy that one form again (rows 2 and 3)
        0xFF,        0x00, 0x00, 0x3B,             // empty rows to the end
        0x04,        0x20, 0x00, 0x00, 0x0D, 0x00, // channel 2: note 2, then a break at row 1
        0xFF,        0x00, 0x00, 0x3F,             // channels 3, 4: empty
    };
    bytes song(packed.begin(), packed.begin() + base);
    song[6] = 1; // one pattern
    song.erase(song.begin() + 8 + 6 * 18 + 8, song.begin() + orders);
    orders -= 16;
    song.resize(static_cast<size_t>(orders));
    for (uint8_t b : {0, 0xFF}) song.push_back(b);
    const uint16_t offsets[4] = {0, 12, 18, 18};
    for (int ch = 0; ch < 4; ch++) {
        song[8 + 6 * 18 + 2 * ch] = static_cast<uint8_t>(offsets[ch] >> 8);
        song[8 + 6 * 18 + 2 * ch + 1] = static_cast<uint8_t>(offsets[ch]);
    }
    song.insert(song.end(), tracks.begin(), tracks.end());
    long d = static_cast<long>(song.size()) - 4;
    song[4] = static_cast<uint8_t>(d >> 8);
    song[5] = static_cast<uint8_t>(d);
    ASSERT_EQ(run_test("The Player 6.0a", song), 0);
    bytes c = convert("The Player 6.0a", song);
    ASSERT_GE(c.size(), 1084u + 1024u);
    auto cell = [&](int row, int ch) { return &c[1084 + 16 * row + 4 * ch]; };
    for (int row : {0, 2}) {
        EXPECT_EQ(cell(row, 0)[0] << 8 | cell(row, 0)[1], 856) << row;
        EXPECT_EQ(cell(row, 0)[2], 0x10) << row;
    }
    for (int row : {1, 3, 4}) EXPECT_EQ(cell(row, 0)[1], 0) << row;
    EXPECT_EQ(cell(1, 1)[2], 0x0D) << "the break";
    EXPECT_EQ(cell(2, 2)[1], 0) << "channel 3 stopped after the break row";
}

struct context_holder {
    qel_context ctx = qel_create_context();
    ~context_holder() { qel_free_context(ctx); }
};

// The loaded module's sample lengths, or empty when the load failed.
std::vector<int> sample_lengths(qel_context ctx, int loaded) {
    if (loaded != 0) return {};
    qel_module_info_record mi{};
    qel_get_module_info(ctx, &mi);
    std::vector<int> lengths;
    for (int i = 0; i < mi.mod->num_samples; i++) lengths.push_back(mi.mod->samples[i].length);
    return lengths;
}

TEST(Player50aSamplesApart, ThePathLoadFindsTheSampleFileBesideTheSong) {
    mod_writer_spec spec = round_trip_module();
    // Cells enough for a song above the smallest file a path load reads.
    for (int r = 0; r < 48; r++) put_cell(spec, 2, r, 2, r % 2 ? 856 : 113, 1 + r % 18, 0, 0);
    bytes original = write_mod(spec);
    bytes smp;
    bytes song = pack_player50a(original, 18, {true, false, false, true}, &smp);
    std::string dir = loading_scratch_dir() + "apart/";
    fs::create_directories(dir);
    std::string path = write_scratch("apart/P60.song", song);
    write_scratch("apart/SMP.song", smp);
    {
        context_holder c;
        std::vector<int> lengths = sample_lengths(c.ctx, qel_load_module(c.ctx, path.c_str()));
        ASSERT_EQ(lengths.size(), 31u);
        EXPECT_EQ(lengths[0], 60) << "audible, from SMP.song";
        EXPECT_EQ(lengths[17], 2 * (30 + 6 * 17));
    }
    {
        context_holder c; // from memory: no folder, silent samples, still loads
        std::vector<int> lengths = sample_lengths(
            c.ctx, qel_load_module_from_memory(c.ctx, song.data(), static_cast<long>(song.size())));
        ASSERT_EQ(lengths.size(), 31u);
        EXPECT_EQ(lengths[0], 0);
        ASSERT_EQ(qel_start_player(c.ctx, 44100, 0), 0);
        EXPECT_EQ(qel_play_frame(c.ctx), 0);
    }
    {
        // A sample file of the wrong size is not used.
        write_scratch("apart/SMP.song", bytes(smp.begin(), smp.end() - 1));
        context_holder c;
        std::vector<int> lengths = sample_lengths(c.ctx, qel_load_module(c.ctx, path.c_str()));
        ASSERT_EQ(lengths.size(), 31u);
        EXPECT_EQ(lengths[0], 0);
    }
    qel_test_info info{};
    EXPECT_LT(qel_test_module(write_scratch("apart/SMP.other", smp).c_str(), &info), 0)
        << "sample data is no module";
}

// ---- The real songs against the modules they were packed from ---------------

bytes file_bytes(const fs::path &p) {
    bytes b;
    FILE *f = fopen(p.string().c_str(), "rb");
    if (!f) return b;
    b.resize(static_cast<size_t>(fs::file_size(p)));
    b.resize(fread(b.data(), 1, b.size(), f));
    fclose(f);
    return b;
}

bytes convert_beside(const fs::path &song) {
    bytes packed = file_bytes(song);
    FILE *f = tmpfile();
    data_handle *h = handle_open_memory(packed.data(), static_cast<int>(packed.size()));
    converter_output out{};
    output_init(out.stream, f);
    std::string dir = song.parent_path().string(), base = song.filename().string();
    out.dir_name = dir.c_str();
    out.base_name = base.c_str();
    bool ok = converter("The Player 6.0a").convert(h, out) == 0 && !out.failed &&
              output_flush(out.stream) == 0;
    handle_close(h);
    bytes written;
    if (ok) {
        written.resize(static_cast<size_t>(ftell(f)));
        rewind(f);
        written.resize(fread(written.data(), 1, written.size(), f));
    }
    fclose(f);
    return written;
}

// The cell's effect and parameter as the packer leaves them: slides and
// vibrato-with-slide of parameter 0 become their plain forms or nothing.
std::pair<int, int> packer_effect(const uint8_t *c) {
    int fx = c[2] & 0x0F, param = c[3];
    if (param == 0 && (fx == 1 || fx == 2 || fx == 0xA)) return {0, 0};
    if (param == 0 && fx == 5) return {3, 0};
    if (param == 0 && fx == 6) return {4, 0};
    return {fx, param};
}

struct twin_report {
    int cells = 0, differing = 0;
};

// Compares the converted song with its twin: orders (through the patterns
// the packer renumbered), every cell up to a pattern's break, the
// instrument headers (through the renumbered instruments) and each
// sample's bytes as a prefix of the twin's.
void compare_with_twin(const bytes &c, const bytes &twin, twin_report &r) {
    ASSERT_EQ(c[950], twin[950]) << "song length";
    std::map<int, int> instrument;
    for (int k = 0; k < c[950]; k++) {
        const uint8_t *a = &c[1084 + 1024 * c[952 + k]], *b = &twin[1084 + 1024 * twin[952 + k]];
        int last = 63;
        for (int row = 0; row < 64 && last == 63; row++)
            for (int ch = 0; ch < 4; ch++)
                if ((a[16 * row + 4 * ch + 2] & 0x0F) == 0xB ||
                    (a[16 * row + 4 * ch + 2] & 0x0F) == 0xD)
                    last = row;
        for (int at = 0; at < 16 * (last + 1); at += 4) {
            const uint8_t *x = a + at, *y = b + at;
            r.cells++;
            int xi = (x[0] & 0xF0) | x[2] >> 4, yi = (y[0] & 0xF0) | y[2] >> 4;
            bool same = ((x[0] & 0x0F) << 8 | x[1]) == ((y[0] & 0x0F) << 8 | y[1]) &&
                        packer_effect(x) == packer_effect(y);
            if (xi && !instrument.count(xi)) instrument[xi] = yi;
            if (xi && instrument[xi] != yi) same = false;
            if (!same) r.differing++;
        }
    }
    // Sample data starts after the highest pattern either module stores.
    auto samples_at = [](const bytes &m, int i) {
        long at = 1084 + 1024 * (1 + *std::max_element(m.begin() + 952, m.begin() + 1080));
        for (int k = 0; k < i; k++) at += 2 * (m[20 + 30 * k + 22] << 8 | m[20 + 30 * k + 23]);
        return at;
    };
    for (auto [xi, yi] : instrument) {
        if (!xi || !yi) continue;
        const uint8_t *x = &c[20 + 30 * (xi - 1)], *y = &twin[20 + 30 * (yi - 1)];
        int xl = x[22] << 8 | x[23], yl = y[22] << 8 | y[23];
        EXPECT_EQ(x[24], y[24]) << "finetune of " << yi;
        EXPECT_EQ(x[25], y[25]) << "volume of " << yi;
        if (yl == 0) { // an empty sample is stored as one word
            EXPECT_LE(xl, 1) << "length of " << yi;
            continue;
        }
        EXPECT_LE(xl, yl) << "length of " << yi;
        if ((y[28] << 8 | y[29]) > 1) {
            EXPECT_EQ(x[26] << 8 | x[27], y[26] << 8 | y[27]) << yi;
        }
        long xa = samples_at(c, xi - 1), ya = samples_at(twin, yi - 1);
        ASSERT_LE(xa + 2 * xl, static_cast<long>(c.size()));
        ASSERT_LE(ya + 2 * xl, static_cast<long>(twin.size()));
        EXPECT_TRUE(std::equal(c.begin() + xa, c.begin() + xa + 2 * xl, twin.begin() + ya))
            << "sample data of " << yi;
    }
}

// The PCM of one pass through the song at a low rate (fast enough for a
// test, and every mixing difference still shows).
bytes render(const std::string &path) {
    context_holder c;
    bytes pcm;
    if (qel_load_module(c.ctx, path.c_str()) != 0 || qel_start_player(c.ctx, 8000, 0) != 0)
        return pcm;
    qel_frame_info_record fi{};
    while (qel_play_frame(c.ctx) == 0) {
        qel_get_frame_info(c.ctx, &fi);
        if (fi.loop_count > 0) break;
        const uint8_t *frame = static_cast<const uint8_t *>(fi.buffer);
        pcm.insert(pcm.end(), frame, frame + fi.buffer_size);
    }
    qel_end_player(c.ctx);
    return pcm;
}

int duration_of(const std::string &path) {
    context_holder c;
    if (qel_load_module(c.ctx, path.c_str()) != 0) return -1;
    qel_module_info_record mi{};
    qel_get_module_info(c.ctx, &mi);
    return mi.num_sequences > 0 ? mi.sequences[0].duration : -1;
}

TEST(Player60aCorpus, SongsGiveBackTheirTwins) {
    fs::path root = fs::path(QEL_CORPUS_DIR) / "files/packed_player60a";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) GTEST_SKIP() << "no corpus under " << QEL_CORPUS_DIR;
    int twins = 0, identical = 0;
    for (const auto &entry : fs::recursive_directory_iterator(root, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("P60.", 0) != 0) continue;
        fs::path twin;
        for (const char *prefix : {"mod.", "MOD."})
            if (fs::exists(entry.path().parent_path() / (prefix + name.substr(4))))
                twin = entry.path().parent_path() / (prefix + name.substr(4));
        if (twin.empty()) continue;
        SCOPED_TRACE(name);
        twins++;
        bytes c = convert_beside(entry.path());
        ASSERT_FALSE(c.empty());
        twin_report r;
        compare_with_twin(c, file_bytes(twin), r);
        // Two E commands in the corpus differ from their twins: the packer
        // stored them so.
        EXPECT_LE(r.differing, 2) << r.cells << " cells";
        EXPECT_EQ(duration_of(entry.path().string()), duration_of(twin.string()));
        // Where the packer dropped nothing audible the PCM is the twin's.
        bytes song_pcm = render(entry.path().string()), twin_pcm = render(twin.string());
        EXPECT_FALSE(song_pcm.empty());
        EXPECT_EQ(song_pcm.size(), twin_pcm.size());
        if (song_pcm == twin_pcm) identical++;
    }
    EXPECT_EQ(twins, 8);
    // amaretto allergy, afternoon voyage, beyond voyage, where do we go; the
    // other four lose sample data the packer trimmed or rewrite slides.
    EXPECT_GE(identical, 4);
}

} // namespace
