// SPDX-License-Identifier: MIT
// Aley Keptr loader: file handles only, the song and cells, pans, and the
// companion sample files: named in the module's folder only, with or
// without the loop header, missing or short, and none on stream loads.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/aley_writer.h"
#include "fixtures/companion_dir.h"
#include "fixtures/loader_checks.h"

// Checks a loader that can only work from a real path, because its samples lie in separate files
// beside the module. The song builder supplies four cells, a companion_dir receives the module and
// whatever sample files a test wants, and path_load opens the result and fetches the module
// record. Sample files must be written before the load, since each test inspects only what that
// one load found. The remaining tests feed the loader a memory block, a stream and cut files.
extern const loader_entry aley_loader;

namespace {

using aley_fixture::module;

module song() {
    // Each cell is pattern, row, channel, note byte and instrument. The notes are picked for their
    // edges: 12 is ordinary, 37 is a special byte, 73 gives the last key and 74 the first one past
    // it.
    module x;
    x.cells = {{0, 0, 0, 12, 3}, {0, 1, 1, 37, 1}, {1, 2, 3, 73, 2}, {1, 3, 3, 74, 2}};
    return x;
}

struct path_load {
    qel_context_owner c;
    int result;
    // Zero-filled so that mi.mod stays null after a failed load; call mod() only once result has
    // been checked to be 0.
    qel_module_info_record mi{};
    explicit path_load(const std::string &path) {
        result = qel_load_module(c.ctx, path.c_str());
        if (result == 0) qel_get_module_info(c.ctx, &mi);
    }
    const qel_module_record &mod() const { return *mi.mod; }
};

TEST(AleyLoader, TakesFilesOnly) {
    std::vector<uint8_t> file = aley_fixture::write(song());
    EXPECT_LT(test_bytes(aley_loader, file, 0, nullptr), 0); // a memory block
    qel_context_owner c;
    EXPECT_LT(qel_load_module_from_memory(c.ctx, file.data(), long(file.size())), 0);
    companion_dir d;
    std::string path = d.write("song.alm", file);
    FILE *f = std::fopen(path.c_str(), "rb");
    data_handle *h = handle_open_stream(f);
    // The title starts as "x" so that an empty string afterwards proves the test function wrote to
    // it.
    char title[64] = "x";
    EXPECT_EQ(aley_loader.test(h, title, 0), 0);
    EXPECT_STREQ(title, "");
    handle_close(h);
}

TEST(AleyLoader, LoadsTheSongAndCompanionSamples) {
    companion_dir d;
    std::string path = d.write("tune.alm", aley_fixture::write(song()));
    std::vector<uint8_t> plain(1000, 0x90);
    d.write("tune.1", plain);
    // 995 data bytes behind a header that holds the loop 10 to 500; tune.1 has no header, so all
    // its 1000 bytes are sample data.
    d.write("tune.2", aley_fixture::sample_file(std::vector<uint8_t>(995, 0x70), true, 10, 500));
    d.write("tune.3", {0, 1, 2}); // a header too short: no sample
    path_load l(path);
    ASSERT_EQ(l.result, 0);
    const qel_module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Aley's Module");
    EXPECT_EQ(mod.initial_speed, 6);
    EXPECT_EQ(mod.length, 2);
    EXPECT_EQ(mod.num_patterns, 2);
    const int pans[] = {0, 255, 0, 255};
    for (int ch = 0; ch < 4; ch++) EXPECT_EQ(mod.channels[ch].pan, pans[ch]) << ch;
    auto event = [&](int p, int r, int ch) {
        return mod.tracks[mod.patterns[p]->track_index[ch]]->events[r];
    };
    // Notes are stored 48 lower: 12 + 48 = 60 and 73 + 48 = 121.
    EXPECT_EQ(event(0, 0, 0).note, 60);
    EXPECT_EQ(event(0, 0, 0).instrument, 3);
    // The exception to the offset of 48: 37 + 48 would be 85, but this byte gives 97.
    EXPECT_EQ(event(0, 1, 1).note, 97); // '%'
    EXPECT_EQ(event(1, 2, 3).note, 121);
    EXPECT_EQ(event(1, 3, 3).note, 0); // 122: past the keys
    ASSERT_EQ(mod.num_instruments, 31);
    ASSERT_EQ(mod.instruments[0].num_subs, 1);
    EXPECT_EQ(mod.samples[0].length, 1000);
    EXPECT_FALSE(mod.samples[0].flags & QEL_SAMPLE_LOOP);
    // 0x90 - 0x80 = 0x10, the change from unsigned to signed data.
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[0].data)[0], 0x10); // unsigned
    EXPECT_EQ(mod.samples[1].length, 995);
    EXPECT_EQ(mod.samples[1].loop_start, 10);
    EXPECT_EQ(mod.samples[1].loop_end, 500);
    EXPECT_TRUE(mod.samples[1].flags & QEL_SAMPLE_LOOP);
    EXPECT_EQ(mod.samples[2].length, 0);
    EXPECT_EQ(mod.instruments[3].num_subs, 0); // no file
}

TEST(AleyLoader, CompanionNamesStayInTheModuleFolder) {
    companion_dir d;
    // The name is cut at the first "." of the file name: "my.1", one level
    // up, would be the sample if the cut were made in the path.
    std::string path = d.write("my.songs/tune.v2.alm", aley_fixture::write(song()));
    d.write("my.1", std::vector<uint8_t>(500, 0x80));
    // "tune.v2.alm" is cut to "tune", so instrument 2 is found here; its 64 bytes tell it apart
    // from the 500 of the decoy.
    d.write("my.songs/tune.2", std::vector<uint8_t>(64, 0x80));
    path_load l(path);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().instruments[0].num_subs, 0);
    EXPECT_EQ(l.mod().samples[1].length, 64);
}

TEST(AleyLoader, StreamLoadsLookForNoCompanion) {
    companion_dir d;
    std::string path = d.write("tune.alm", aley_fixture::write(song()));
    // A sample that a load by path would find, so the zero counts below show that the loader did
    // not look.
    d.write("tune.1", std::vector<uint8_t>(100, 0x80));
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    qel_context_owner c;
    ASSERT_EQ(qel_load_module_from_file(c.ctx, f), 0);
    std::fclose(f);
    qel_module_info_record mi{};
    qel_get_module_info(c.ctx, &mi);
    for (int i = 0; i < 31; i++) EXPECT_EQ(mi.mod->instruments[i].num_subs, 0) << i;
}

TEST(AleyLoader, PlaysToItsEndAndSurvivesDamage) {
    companion_dir d;
    std::vector<uint8_t> file = aley_fixture::write(song());
    d.write("tune.1", std::vector<uint8_t>(300, 0x80));
    std::string path = d.write("tune.alm", file);
    {
        path_load l(path);
        ASSERT_EQ(l.result, 0);
        ASSERT_EQ(qel_start_player(l.c.ctx, 44100, 0), 0);
        qel_frame_info_record fi{};
        int ticks = 0;
        // The bound turns a song that never loops into a failed expectation instead of an endless
        // test.
        for (; ticks < 100000; ticks++) {
            if (qel_play_frame(l.c.ctx) != 0) break;
            qel_get_frame_info(l.c.ctx, &fi);
            if (fi.loop_count > 0) break;
        }
        EXPECT_LT(ticks, 100000);
        qel_end_player(l.c.ctx);
    }
    // The step grows with the position (0, 1, 2, 3, 4, 6, 8, 11, 14), which cuts densely in the
    // header and sparsely in the cells. No result is checked, as a short file may load or fail;
    // finishing is the test.
    for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 4) {
        std::vector<uint8_t> part(file.begin(), file.begin() + long(cut));
        path_load l(d.write("tune.alm", part));
        (void)l;
    }
}

} // namespace
