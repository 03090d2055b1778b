// SPDX-License-Identifier: MIT
// Magnetic Fields Packer loader: file handles only, recognition by the
// instrument table and the pattern counts, the three-level channel block
// index, cells, and the companion sample file with its ".set" fallback,
// its messages, names kept in the module's folder, and stream loads.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/companion_dir.h"
#include "fixtures/loader_checks.h"
#include "fixtures/mfp_writer.h"
#include "core/effect_codes.h"

// Builds small modules with the fixture writer, puts them into a companion_dir and checks what the
// loader makes of them. Loads by path go through path_load, which keeps the result, the text
// written to stderr and the module info together. The file name matters as much as the bytes,
// because the name of the sample file is derived from it. A load without its samples still has to
// return 0, so those tests look at the message and at silent instruments instead. Recognition is
// checked apart, by calling the loader's test function on an open stream.
extern const loader_entry mfp_loader;

namespace {

using mfp_fixture::module;

// The same cells sit in channel 0 of pattern 0 and in channel 3 of pattern 1, with empty blocks
// elsewhere, so a mix-up of patterns or channels puts the note in the wrong track. It is returned
// by value, so a test can spoil its own copy.
module song() {
    module x;
    mfp_fixture::block empty = mfp_fixture::plain_block({});
    // Row 0: period 428, instrument 0x12, effect C 0x30; row 1: effect 8
    // dropped; row 2: a slide with 0 cleaned up.
    mfp_fixture::block cells =
        mfp_fixture::plain_block({{0x11, 0xAC, 0x2C, 0x30}, {0, 0, 0x08, 0x44}, {0, 0, 0x01, 0}});
    x.patterns = {{cells, empty, empty, empty}, {empty, empty, empty, cells}};
    return x;
}

// mi is filled only after a load that returned 0. Until then mi.mod is null, so a test must assert
// result before it calls mod() or silent(), which both dereference it.
struct path_load {
    qel_context_owner c;
    int result;
    std::string err;
    qel_module_info_record mi{};
    explicit path_load(const std::string &path) {
        // The capture spans just the load call, so err holds the loader's messages and nothing
        // printed later by the test.
        testing::internal::CaptureStderr();
        result = qel_load_module(c.ctx, path.c_str());
        err = testing::internal::GetCapturedStderr();
        if (result == 0) qel_get_module_info(c.ctx, &mi);
    }
    const qel_module_record &mod() const { return *mi.mod; }
    // Silent means that no instrument has a sub-instrument, which is how a module loaded without
    // its sample file shows up.
    bool silent() const {
        for (int i = 0; i < mi.mod->num_instruments; i++)
            if (mi.mod->instruments[i].num_subs) return false;
        return true;
    }
};

// Goes through a real file and a stream handle, because the loader refuses a memory handle even
// when the bytes are right. The folder d lives until the return, so the file exists for as long as
// the handle reads it.
int test_file(const std::vector<uint8_t> &file) {
    companion_dir d;
    std::string path = d.write("mfp.x", file);
    FILE *f = std::fopen(path.c_str(), "rb");
    data_handle *h = handle_open_stream(f);
    int r = mfp_loader.test(h, nullptr, 0);
    handle_close(h);
    return r;
}

TEST(MfpLoader, RecognitionOnFilesOnly) {
    std::vector<uint8_t> file = mfp_fixture::write(song());
    EXPECT_EQ(test_file(file), 0);
    EXPECT_LT(test_bytes(mfp_loader, file, 0, nullptr), 0); // a memory block
    // Each change spoils one thing in an otherwise accepted song, so a refusal can only come from
    // that field. For the loop case, sample 0 loads as 32 bytes with its loop at byte 8; 14 words
    // are 28 bytes, and 8 + 28 = 36 runs past the end.
    struct miss {
        const char *what;
        void (*change)(module &);
    } misses[] = {
        {"counts differ", [](module &x) { x.stored_count = 3; }},
        {"volume 65", [](module &x) { x.instruments[0].volume = 65; }},
        {"finetune 16", [](module &x) { x.instruments[0].finetune = 16; }},
        {"no loop length", [](module &x) { x.instruments[1].loop_words = 0; }},
        {"a loop past the end", [](module &x) { x.instruments[0].loop_words = 14; }},
    };
    for (const miss &m : misses) {
        module x = song();
        m.change(x);
        EXPECT_LT(test_file(mfp_fixture::write(x)), 0) << m.what;
    }
    // This is the file accepted at the top of the test, with a single header byte changed.
    file[249] = 0x7E;
    EXPECT_LT(test_file(file), 0);
}

TEST(MfpLoader, LoadsPatternsAndTheSampleFile) {
    companion_dir d;
    module x = song();
    // The two names differ only in their prefix: "mfp.tune" leads the loader to "smp.tune" in the
    // same folder.
    std::string path = d.write("mfp.tune", mfp_fixture::write(x));
    d.write("smp.tune", mfp_fixture::sample_file(x, 0x20));
    path_load l(path);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.err, "");
    const qel_module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Magnetic Fields Packer");
    EXPECT_EQ(mod.num_patterns, 2);
    EXPECT_EQ(mod.length, 2);
    // Tracks are reached through the pattern's index, not by a computed number, so the check holds
    // however the loader numbers them.
    auto event = [&](int p, int r, int ch) {
        return mod.tracks[mod.patterns[p]->track_index[ch]]->events[r];
    };
    // The cell 11 AC 2C 30 splits by nibbles: the low nibble of byte 0 and byte 1 give the period
    // 0x1AC = 428, note 61; the high nibbles of bytes 0 and 2 give instrument 0x12; the low nibble
    // of byte 2 is effect C.
    qel_note_event a = event(0, 0, 0);
    EXPECT_EQ(a.note, 61);
    EXPECT_EQ(a.instrument, 0x12);
    EXPECT_EQ(a.fx_type, EFFECT_SET_VOLUME);
    EXPECT_EQ(a.fx_param, 0x30);
    EXPECT_EQ(event(0, 1, 0).fx_type, 0);
    EXPECT_EQ(event(0, 1, 0).fx_param, 0);
    EXPECT_EQ(event(0, 2, 0).fx_type, 0);
    EXPECT_EQ(event(1, 0, 3).note, 61);
    EXPECT_EQ(event(1, 0, 2).note, 0);
    ASSERT_EQ(mod.num_instruments, 31);
    EXPECT_EQ(mod.instruments[0].fadeout, 4095);
    EXPECT_EQ(mod.samples[0].length, 32);
    EXPECT_EQ(mod.samples[0].loop_start, 8);
    EXPECT_EQ(mod.samples[0].loop_end, 16);
    EXPECT_TRUE(mod.samples[0].flags & QEL_SAMPLE_LOOP);
    EXPECT_EQ(mod.samples[1].length, 16);
    EXPECT_FALSE(mod.samples[1].flags & QEL_SAMPLE_LOOP);
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[1].data)[0], 0x21);
    // A slot without sample data still counts among the 31 instruments but gets no sub-instrument.
    EXPECT_EQ(mod.instruments[2].num_subs, 0);
}

TEST(MfpLoader, ThreeLevelBlockIndex) {
    // Row 21 (i = j = k = 1) is the cell at 2 * B[1 + B[1 + B[1]]].
    mfp_fixture::block b(1024, 0);
    // Row 21 is 16 + 4 + 1, so entry 1 is taken at each level: B[1] = 10, B[1 + 10] = 40, B[1 +
    // 40] = 150, and 2 * 150 is byte 300. The values differ, so leaving out a level lands on zero
    // bytes and yields no note 61.
    b[1] = 10;
    b[11] = 40;
    b[41] = 150; // the cell at byte 300
    b[300] = 0x01;
    b[301] = 0xAC;
    module x = song();
    mfp_fixture::block empty = mfp_fixture::plain_block({});
    x.patterns = {{b, empty, empty, empty}};
    // One pattern is left, so the order list may name only pattern 0.
    x.orders = {0};
    companion_dir d;
    path_load l(d.write("mfp.idx", mfp_fixture::write(x)));
    ASSERT_EQ(l.result, 0);
    const qel_module_record &mod = l.mod();
    const qel_note_event *ev = mod.tracks[mod.patterns[0]->track_index[0]]->events;
    EXPECT_EQ(ev[21].note, 61);
    EXPECT_EQ(ev[21].instrument, 0);
    EXPECT_EQ(ev[0].instrument, 0); // row 0 reads the index bytes 00 0A 00 00 as its cell
}

TEST(MfpLoader, CompanionFallbackMessagesAndFolders) {
    module x = song();
    std::vector<uint8_t> file = mfp_fixture::write(x), samples = mfp_fixture::sample_file(x, 0x20);
    {
        // Each case has its own folder, so no sample file from another case can be picked up. Here
        // "smp.tune-2" does not exist, and the fallback cuts the name at the dash and adds ".set".
        companion_dir d;
        std::string path = d.write("mfp.tune-2", file);
        d.write("smp.tune.set", samples);
        path_load l(path);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.mod().samples[0].length, 32);
    }
    {
        // The message names the first choice, "smp.tune", and the song loads with zero-length
        // samples.
        companion_dir d;
        std::string path = d.write("mfp.tune", file);
        path_load l(path);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.err, "libqel: missing file " + (d.root / "smp.tune").string() + "\n");
        EXPECT_TRUE(l.silent());
        EXPECT_EQ(l.mod().samples[0].length, 0);
    }
    {
        // Without the "mfp." prefix no companion name can be formed, so the message gives the
        // module's own path.
        companion_dir d;
        std::string path = d.write("song.mfp", file);
        path_load l(path);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.err, "libqel: invalid filename " + path + "\n");
        EXPECT_TRUE(l.silent());
    }
    {
        // A dashed, dotted folder: the fallback is made from the file name,
        // so "sets.set" one level up is never opened.
        companion_dir d;
        std::string path = d.write("sets-1.d/mfp.tune", file);
        d.write("sets.set", samples);
        d.write("smp.tune", samples);
        path_load l(path);
        ASSERT_EQ(l.result, 0);
        EXPECT_NE(l.err, "");
        EXPECT_TRUE(l.silent());
    }
}

// A stream brings no path to derive a name from. Even with a matching sample file beside the
// module, the load succeeds silently and without a message.
TEST(MfpLoader, StreamLoadsLookForNoCompanion) {
    companion_dir d;
    module x = song();
    std::string path = d.write("mfp.tune", mfp_fixture::write(x));
    d.write("smp.tune", mfp_fixture::sample_file(x, 0x20));
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    qel_context_owner c;
    testing::internal::CaptureStderr();
    ASSERT_EQ(qel_load_module_from_file(c.ctx, f), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The test closes the stream itself and reads the module info afterwards, so the loaded module
    // must not depend on the open file.
    std::fclose(f);
    qel_module_info_record mi{};
    qel_get_module_info(c.ctx, &mi);
    for (int i = 0; i < 31; i++) EXPECT_EQ(mi.mod->instruments[i].num_subs, 0) << i;
}

TEST(MfpLoader, PlaysToItsEndAndSurvivesDamage) {
    companion_dir d;
    module x = song();
    std::vector<uint8_t> file = mfp_fixture::write(x);
    d.write("smp.tune", mfp_fixture::sample_file(x, 0x20));
    {
        path_load l(d.write("mfp.tune", file));
        ASSERT_EQ(l.result, 0);
        ASSERT_EQ(qel_start_player(l.c.ctx, 44100, 0), 0);
        qel_frame_info_record fi{};
        int ticks = 0;
        // The cap turns a song that never ends into a failed check instead of a hang. Reaching the
        // end shows either as a nonzero return or as a loop count above 0.
        for (; ticks < 100000; ticks++) {
            if (qel_play_frame(l.c.ctx) != 0) break;
            qel_get_frame_info(l.c.ctx, &fi);
            if (fi.loop_count > 0) break;
        }
        EXPECT_LT(ticks, 100000);
        qel_end_player(l.c.ctx);
    }
    // The step grows with the length (0, 1, 2, 3, 4, 6, 8, 11 and so on), so cuts are densest in
    // the header. The result is ignored, since a prefix may load or fail; the loader just has to
    // get through it with the sample file present.
    for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 4) {
        std::vector<uint8_t> part(file.begin(), file.begin() + long(cut));
        path_load l(d.write("mfp.tune", part));
        (void)l;
    }
}

} // namespace
