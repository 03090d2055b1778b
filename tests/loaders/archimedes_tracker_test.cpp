// SPDX-License-Identifier: MIT
// Archimedes Tracker loader: recognition by the chunk walk and its title,
// the chunks that size the arrays (once each, before the first pattern),
// the cell and effect table, sample sub-chunks and loops, damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/archimedes_tracker_writer.h"
#include "fixtures/loader_checks.h"
#include "loaders/acorn_common.h"
#include "core/effect_codes.h"

// Feeds chunk lists to archimedes_tracker_loader and checks which ones load and what they turn
// into. fx::song() gives a valid list; a test swaps, removes, inserts or patches chunks by index,
// `loaded` writes the list to bytes and loads it, and the test checks result before reading the
// module. Chunk order is itself under test: the counts that size the arrays must come once each
// and before the first pattern. Other tables cover cell translation and sample loops.
extern const loader_entry archimedes_tracker_loader;

namespace {

namespace fx = archimedes_tracker_fixture;

// Writes and loads in the constructor, so result can be read from a temporary, as the hostile
// cases do with loaded(x).result.
struct loaded : loaded_with {
    explicit loaded(const std::vector<fx::chunk> &x, int start = 0)
        : loaded_with(archimedes_tracker_loader, fx::write(x), start) {}
};

// The song with chunk `i` replaced (or removed when `c` has no id).
std::vector<fx::chunk> with(size_t i, const fx::chunk &c) {
    // Callers depend on the order of fx::song(): 1 is MVOX, 3 MNAM, 5 MLEN, 6 PNUM, 7 the row
    // counts, 9 and 10 the two patterns and 11 the sample. If the fixture is reordered, the
    // indexes in the tests must move with it.
    std::vector<fx::chunk> x = fx::song();
    if (c.id.empty()) {
        x.erase(x.begin() + long(i));
    } else {
        x[i] = c;
    }
    return x;
}

TEST(ArchimedesTrackerLoader, RecognitionAndTitle) {
    std::vector<uint8_t> file = fx::write(fx::song());
    EXPECT_EQ(test_bytes(archimedes_tracker_loader, file, 0, "musx fixture"), 0);
    EXPECT_EQ(test_bytes(archimedes_tracker_loader, file, 64, "musx fixture"), 0);
    // Without its name chunk the file is still recognised, with an empty title.
    EXPECT_EQ(test_bytes(archimedes_tracker_loader, fx::write(with(3, {})), 0, ""), 0);
    // A chunk claiming more than 1 MiB before the name.
    std::vector<fx::chunk> big = fx::song();
    big.insert(big.begin(), fx::chunk{"ANAM", {}});
    std::vector<uint8_t> b = fx::write(big);
    // Skips the 8-byte outer header and the 4-byte id "ANAM" to reach byte 2 of the little-endian
    // size: 0x11 << 16 is 1114112, above the 1048576 of 1 MiB.
    b[8 + 4 + 2] = 0x11; // size 0x110000
    EXPECT_LT(test_bytes(archimedes_tracker_loader, b, 0, nullptr), 0);
    file[0] = 'N';
    EXPECT_LT(test_bytes(archimedes_tracker_loader, file, 0, nullptr), 0);
}

TEST(ArchimedesTrackerLoader, LoadsTheSong) {
    loaded l(fx::song(), 3);
    ASSERT_EQ(l.result, 0);
    const module_record &mod = l.mod();
    EXPECT_STREQ(mod.type, "Archimedes Tracker");
    EXPECT_STREQ(mod.name, "musx fixture");
    EXPECT_EQ(mod.num_channels, 2);
    EXPECT_EQ(mod.length, 3);
    EXPECT_EQ(mod.orders[1], 1);
    EXPECT_EQ(mod.num_patterns, 2);
    // One track per channel and pattern: 2 * 2.
    EXPECT_EQ(mod.num_tracks, 4);
    EXPECT_EQ(mod.patterns[0]->rows, 4);
    EXPECT_EQ(mod.patterns[1]->rows, 8);
    EXPECT_EQ(l.event(0, 0, 0).note, 60);
    EXPECT_EQ(l.event(0, 0, 0).instrument, 1);
    EXPECT_EQ(l.event(1, 7, 1).fx_type, EFFECT_PATTERN_BREAK);
    // Volumes here run to 255 and not 64, which is why the voice below can have volume 200.
    EXPECT_EQ(l.m->volume_base, 255);
    EXPECT_EQ(l.m->volume_table, acorn_volume_table);
    EXPECT_EQ(mod.channels[0].pan, 255); // the stereo chunk is replaced
    EXPECT_EQ(mod.channels[1].pan, 0);
    // All 36 slots exist even though the song brings a single sample chunk.
    ASSERT_EQ(mod.num_instruments, 36);
    EXPECT_STREQ(mod.instruments[0].name, "voice");
    EXPECT_EQ(mod.instruments[0].subs[0].volume, 200);
    EXPECT_EQ(mod.samples[0].length, 40);
    EXPECT_EQ(static_cast<const int8_t *>(mod.samples[0].data)[0], 62); // 0xE0 decoded
}

// Notes are shifted up by 48, so 1 becomes 49 and 73 becomes 121, the last key; 74 would be 122
// and is dropped. Effect 12 takes volumes up to 64 through a curve (3 gives 116, 14 gives 234),
// while effect 31 passes its parameter unchanged. Pan positions 0 and 8 are out of range and leave
// no effect; 4 gives 128 and 7 gives 254, 42 per step. An effect outside the table, such as 5,
// leaves the cell empty.
TEST(ArchimedesTrackerLoader, TranslatesCells) {
    struct row {
        uint8_t param, effect, note;
        note_event want;
    } rows[] = {
        {0x12, 0, 1, {49, 0, 0, EFFECT_ARPEGGIO, 0x12, 0, 0, 0}},
        {0x05, 3, 73, {121, 0, 0, EFFECT_TONE_PORTAMENTO, 5, 0, 0, 0}},
        {0x00, 0, 74, {0, 0, 0, 0, 0, 0, 0, 0}}, // 122: past the keys
        {3, 12, 0, {0, 0, 0, EFFECT_SET_VOLUME, 116, 0, 0, 0}},
        {14, 12, 0, {0, 0, 0, EFFECT_SET_VOLUME, 234, 0, 0, 0}},
        {64, 12, 0, {0, 0, 0, EFFECT_SET_VOLUME, 254, 0, 0, 0}},
        {65, 12, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0x30, 31, 0, {0, 0, 0, EFFECT_SET_VOLUME, 0x30, 0, 0, 0}},
        {4, 14, 0, {0, 0, 0, EFFECT_SET_PAN, 128, 0, 0, 0}},
        {7, 25, 0, {0, 0, 0, EFFECT_SET_PAN, 254, 0, 0, 0}},
        {0, 14, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {8, 14, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {2, 16, 0, {0, 0, 0, EFFECT_VOLUME_SLIDE_UP, 2, 0, 0, 0}},
        {2, 17, 0, {0, 0, 0, EFFECT_VOLUME_SLIDE_DOWN, 2, 0, 0, 0}},
        {1, 19, 0, {0, 0, 0, EFFECT_ORDER_JUMP, 1, 0, 0, 0}},
        {6, 28, 0, {0, 0, 0, EFFECT_SET_SPEED_OR_TEMPO, 6, 0, 0, 0}},
        {6, 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    std::vector<fx::cell> cells;
    int r = 0;
    // Case n goes on row n of channel 1, and the check below walks the rows in the same order.
    for (const row &t : rows) cells.push_back({r++, 1, t.param, t.effect, 0, t.note});
    std::vector<fx::chunk> x = fx::song();
    // The 17 cases do not fit the song's second pattern of 8 rows. The row count chunk and the
    // pattern chunk have to change together, as the size of a pattern's data follows from its
    // rows.
    x[7] = fx::rows({4, 32});
    x[10] = fx::pattern(32, 2, cells);
    loaded l(x);
    ASSERT_EQ(l.result, 0);
    r = 0;
    for (const row &t : rows) {
        const note_event &e = l.event(1, r++, 1);
        // r has already moved on when the message is built, hence r - 1 in it.
        EXPECT_EQ(std::memcmp(&e, &t.want, sizeof e), 0)
            << "row " << r - 1 << ": " << int(e.note) << " " << int(e.fx_type) << " "
            << int(e.fx_param);
    }
}

TEST(ArchimedesTrackerLoader, SampleLoops) {
    struct row {
        uint32_t loop_start, loop_length;
        bool loops;
        // Compared only when the sample loops. A length of 2 at start 0 means no loop, but at
        // start 10 it loops to the sample's end, 40. A longer length is added to the start: 4 + 3
        // is 7. A length of 1 never loops.
        int loop_end;
    } rows[] = {{0, 2, false, 2}, {10, 2, true, 40}, {4, 3, true, 7}, {4, 1, false, 1}};
    for (const row &t : rows) {
        fx::sample s;
        s.loop_start = t.loop_start;
        s.loop_length = t.loop_length;
        loaded l(with(11, fx::sample_chunk(s)));
        ASSERT_EQ(l.result, 0);
        const sample &smp = l.mod().samples[0];
        EXPECT_EQ(bool(smp.flags & SAMPLE_LOOP), t.loops) << t.loop_start << " " << t.loop_length;
        if (t.loops) {
            EXPECT_EQ(smp.loop_end, t.loop_end) << t.loop_start << " " << t.loop_length;
        }
    }
    // A 37th sample chunk is ignored.
    std::vector<fx::chunk> many = fx::song();
    for (int i = 0; i < 36; i++) many.push_back(fx::sample_chunk({}));
    loaded l(many);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.mod().num_samples, 36);
}

TEST(ArchimedesTrackerLoader, HostileChunksFail) {
    struct row {
        const char *what;
        std::vector<fx::chunk> chunks;
        // True for the case right at the limit: 8 channels must load, which shows that MVOX 9
        // fails for its value and not for being unusual.
        bool loads;
    } rows[] = {
        {"MVOX 9", with(1, fx::value("MVOX", 9)), false},
        {"MVOX 8",
         [] {
             auto x = with(1, fx::value("MVOX", 8));
             // Both patterns are rebuilt with 8 channels so that their data matches the new MVOX.
             x[9] = fx::pattern(4, 8, {});
             x[10] = fx::pattern(8, 8, {});
             return x;
         }(),
         true},
        {"PNUM 65", with(6, fx::value("PNUM", 65)), false},
        {"MLEN 256", with(5, fx::value("MLEN", 256)), false},
        {"a short MNAM", with(3, fx::text("MNAM", "short", 10)), false},
        {"a third pattern",
         [] {
             auto x = fx::song();
             // The song's PNUM allows 2 patterns, so this one has no slot to go into.
             x.push_back(fx::pattern(4, 2, {}));
             return x;
         }(),
         false},
        {"a pattern of 0 rows", with(7, fx::rows({4, 0})), false},
        {"a sample name of 33 bytes",
         [] {
             fx::sample s;
             s.name = std::string(33, 'n');
             return with(11, fx::sample_chunk(s));
         }(),
         false},
        {"sub-chunks out of order",
         [] {
             auto x = fx::song();
             std::vector<uint8_t> &d = x[11].data;
             // The name sub-chunk comes first, an 8-byte header and the 5 letters of "voice", so
             // the next id starts at byte 13.
             std::memcpy(d.data() + 8 + 5, "SLEN", 4); // the volume's id
             return x;
         }(),
         false},
    };
    for (const row &t : rows) EXPECT_EQ(loaded(t.chunks).result == 0, t.loads) << t.what;
}

TEST(ArchimedesTrackerLoader, ArraySizesCannotChangeAfterTheFirstPattern) {
    // PATT, MVOX 8, PATT: the second pattern would have 8 channels of
    // tracks in arrays sized for 2.
    std::vector<fx::chunk> x = fx::song();
    // Index 10 lies between the two pattern chunks, so the arrays already exist when the new count
    // arrives.
    x.insert(x.begin() + 10, fx::value("MVOX", 8));
    EXPECT_LT(loaded(x).result, 0);
    std::vector<fx::chunk> y = fx::song();
    y.insert(y.begin() + 10, fx::value("PNUM", 64));
    EXPECT_LT(loaded(y).result, 0);
    std::vector<fx::chunk> z = fx::song();
    // Still ahead of the first pattern and equal to the song's own count, so it is refused purely
    // for being a repeat.
    z.insert(z.begin() + 7, fx::value("PNUM", 2)); // a second PNUM
    EXPECT_LT(loaded(z).result, 0);
    std::vector<fx::chunk> early = fx::song();
    early.erase(early.begin() + 6); // PATT before PNUM
    EXPECT_LT(loaded(early).result, 0);
}

TEST(ArchimedesTrackerLoader, PlaysToItsEndAndSurvivesDamage) {
    std::vector<uint8_t> file = fx::write(fx::song());
    expect_plays_to_end(file, "Archimedes Tracker");
    expect_survives_damage(file);
    // The chunk walk needs the end of the data: a block of unknown size is
    // refused.
    std::vector<uint8_t> block = file;
    // The added zero bytes keep reads past the song inside the vector, since the call below passes
    // 0 and not the real size.
    block.resize(file.size() + 65536);
    qel_context_owner c;
    EXPECT_LT(qel_load_module_from_memory(c.ctx, block.data(), 0), 0);
}

} // namespace
