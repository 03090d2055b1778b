// SPDX-License-Identifier: MIT
// Loader helpers: record allocation and its limits, name cleaning, the title
// reader, the type formatter, Protracker effect clean-up and the pitch
// conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "loaders/protracker_common.h"
#include "loading/loader_helpers.h"

namespace {

using handle_ptr = std::unique_ptr<data_handle, handle_closer>;

// Frees what the allocation routines made (the model's release does this
// for a loaded module).
struct record_owner {
    // Zeroed, so the counts start at 0 and the arrays at null, and the destructor works whichever
    // allocations a test makes.
    module_record mod{};
    // Tests set the counts before allocating, so a loop runs only if its array exists. Once it
    // does, its count must not exceed the allocated length. The inner records go before the arrays
    // that point to them; free ignores the null slots of entries never allocated.
    ~record_owner() {
        for (int i = 0; mod.tracks && i < mod.num_tracks; i++) free(mod.tracks[i]);
        for (int i = 0; mod.patterns && i < mod.num_patterns; i++) free(mod.patterns[i]);
        for (int i = 0; mod.instruments && i < mod.num_instruments; i++)
            free(mod.instruments[i].subs);
        free(mod.tracks);
        free(mod.patterns);
        free(mod.instruments);
        free(mod.samples);
    }
};

TEST(alloc, PatternsGetOneTrackPerChannelInPatternChannelOrder) {
    record_owner r;
    r.mod.num_channels = 3;
    r.mod.num_patterns = 2;
    r.mod.num_tracks = 6;
    ASSERT_EQ(alloc_pattern_and_track_arrays(r.mod), 0);
    // The refused call leaves pattern 1 free, so the next call can still allocate it.
    EXPECT_EQ(alloc_pattern_with_tracks(r.mod, 1, 257), -1);
    ASSERT_EQ(alloc_pattern_with_tracks(r.mod, 1, 256), 0);
    ASSERT_EQ(alloc_pattern_with_tracks(r.mod, 0, 64), 0);
    for (int c = 0; c < 3; c++) {
        // A track's index is pattern * channels + channel, so pattern 1 of 3 channels owns tracks
        // 3 to 5. Pattern 1 is allocated first here, which shows that the index does not depend on
        // the order of calls.
        EXPECT_EQ(r.mod.patterns[1]->track_index[c], 3 + c);
        EXPECT_EQ(r.mod.tracks[3 + c]->rows, 256);
        EXPECT_EQ(r.mod.tracks[c]->rows, 64);
    }
    EXPECT_EQ(r.mod.tracks[5]->events[255].note, 0);
    EXPECT_EQ(alloc_pattern(r.mod, 1), -1); // exists
    EXPECT_EQ(alloc_pattern(r.mod, 2), -1); // out of range
    EXPECT_EQ(alloc_pattern(r.mod, -1), -1);
}

TEST(alloc, TracksRefuseBadIndicesAndRowCounts) {
    record_owner r;
    r.mod.num_patterns = 1;
    r.mod.num_tracks = 2;
    ASSERT_EQ(alloc_pattern_and_track_arrays(r.mod), 0);
    EXPECT_EQ(alloc_track(r.mod, 0, 0), -1);
    EXPECT_EQ(alloc_track(r.mod, 0, -3), -1);
    EXPECT_EQ(alloc_track(r.mod, 0, MAX_ROWS + 1), -1);
    EXPECT_EQ(alloc_track(r.mod, 2, 64), -1);
    EXPECT_EQ(alloc_track(r.mod, 0, 1), 0);
    // Track 0 now exists. A second allocation is refused rather than replacing it.
    EXPECT_EQ(alloc_track(r.mod, 0, 1), -1);
    // A pattern whose tracks would fall outside the track array fails.
    r.mod.num_channels = 4;
    // Pattern 0 with 4 channels needs tracks 0 to 3, but the array holds 2. The pattern record has
    // to exist first because the row count is stored in it.
    ASSERT_EQ(alloc_pattern(r.mod, 0), 0);
    r.mod.patterns[0]->rows = 64;
    EXPECT_EQ(alloc_pattern_tracks(r.mod, 0), -1);
}

TEST(alloc, CountsAreCheckedBeforeAllocating) {
    // 255 instruments and 1024 samples are the largest counts accepted; one more of either fails,
    // as does a negative count. Zero of both is a success.
    struct {
        int instruments, samples, result;
    } cases[] = {{0, 0, 0}, {255, 1024, 0}, {256, 0, -1}, {0, 1025, -1}, {-1, 0, -1}};
    for (const auto &c : cases) {
        record_owner r;
        r.mod.num_instruments = c.instruments;
        r.mod.num_samples = c.samples;
        EXPECT_EQ(alloc_instruments_and_samples(r.mod), c.result);
        // The refused count stays in the record with no array of that length behind it. Resetting
        // it keeps the destructor's loop from using it; huge does the same below.
        if (c.result < 0) r.mod.num_instruments = 0;
    }
    record_owner huge;
    huge.mod.num_patterns = 100000;
    EXPECT_EQ(alloc_pattern_and_track_arrays(huge.mod), -1);
    huge.mod.num_patterns = 0;
}

TEST(alloc, SubInstruments) {
    record_owner r;
    r.mod.num_instruments = 2;
    ASSERT_EQ(alloc_instruments_and_samples(r.mod), 0);
    EXPECT_EQ(r.mod.samples, nullptr);
    // Asking for zero sub-instruments succeeds and leaves the pointer null, so a caller must check
    // the count before using subs.
    EXPECT_EQ(alloc_subs(r.mod, 0, 0), 0);
    EXPECT_EQ(r.mod.instruments[0].subs, nullptr);
    ASSERT_EQ(alloc_subs(r.mod, 1, 3), 0);
    EXPECT_EQ(r.mod.instruments[1].num_subs, 3);
    EXPECT_EQ(r.mod.instruments[1].subs[2].sample, 0);
    EXPECT_EQ(alloc_subs(r.mod, 2, 1), -1);
    EXPECT_EQ(alloc_subs(r.mod, 0, -1), -1);
}

TEST(names, CopyCleanName) {
    // Bytes outside printable ASCII become dots, and trailing spaces are dropped while inner ones
    // stay. The length caps the characters taken, and a negative one counts as 0.
    struct {
        const char *src;
        int length;
        const char *want;
    } cases[] = {
        {"caf\xE9 au lait", 20, "caf. au lait"},
        {"tab\there", 20, "tab.here"},
        {"trailing   ", 20, "trailing"},
        {"      ", 6, ""},
        {"cut here", 3, "cut"},
        {"", 5, ""},
        {"abc", -4, ""},
    };
    for (const auto &c : cases) {
        char dst[40];
        memset(dst, 'X', sizeof dst);
        EXPECT_STREQ(copy_clean_name(dst, c.src, c.length), c.want);
        // The function may touch length characters plus the terminator, or just the terminator for
        // a negative length. For length 3 that is bytes 0 to 3, and the X filling must survive
        // from byte 4 on.
        int written = c.length < 0 ? 1 : c.length + 1;
        for (int i = written; i < static_cast<int>(sizeof dst); i++) ASSERT_EQ(dst[i], 'X');
    }
}

TEST(names, InstrumentNameIsClampedToItsField) {
    record_owner r;
    r.mod.num_instruments = 1;
    ASSERT_EQ(alloc_instruments_and_samples(r.mod), 0);
    std::string longer(60, 'n');
    // Of the 60 characters, 31 are kept, followed by the terminator.
    set_instrument_name(r.mod, 0, longer.c_str(), 60);
    EXPECT_EQ(strlen(r.mod.instruments[0].name), 31u);
    set_instrument_name(r.mod, 5, "ignored", 7); // no such instrument: nothing happens
}

TEST(names, ReadTitle) {
    std::string stored = "Song\x01\x02  " + std::string(100, 'x');
    handle_ptr h(handle_open_memory(stored.data(), static_cast<int>(stored.size())));
    char title[64];
    read_title(h.get(), title, 6);
    EXPECT_STREQ(title, "Song..");
    handle_seek(h.get(), 0, SEEK_SET);
    // The request for 200 is cut to 63 characters plus the terminator, so the caller's buffer must
    // hold 64. The handle advances by 63 too, not by 200, although 108 bytes are stored.
    read_title(h.get(), title, 200);
    EXPECT_EQ(strlen(title), 63u);
    EXPECT_EQ(handle_tell(h.get()), 63);

    handle_ptr short_data(handle_open_memory("Hi", 2));
    // Two of the twenty bytes exist, and the title ends after them with no filler from the short
    // read.
    read_title(short_data.get(), title, 20);
    EXPECT_STREQ(title, "Hi");
    read_title(short_data.get(), nullptr, 20); // no buffer: nothing happens
}

TEST(names, ModuleTypeIsBounded) {
    module_record mod{};
    set_module_type(mod, "%s %d.%02d", "FastTracker", 1, 4);
    EXPECT_STREQ(mod.type, "FastTracker 1.04");
    std::string longer(100, 't');
    set_module_type(mod, "%s", longer.c_str());
    EXPECT_EQ(strlen(mod.type), 63u);
}

TEST(effects, CleanProtrackerEffect) {
    // Slides 1, 2 and A with a zero parameter become no effect, and 5 and 6 fall back to plain 3
    // and 4. For E the low nibble decides, and only A and B are cleared: A0 goes, A1 and 00 stay.
    // C with 0 stays because it sets the volume to 0.
    struct {
        uint8_t type, param, want_type, want_param;
    } cases[] = {
        {0x01, 0x00, 0x00, 0x00}, {0x02, 0x00, 0x00, 0x00}, {0x0A, 0x00, 0x00, 0x00},
        {0x05, 0x00, 0x03, 0x00}, {0x06, 0x00, 0x04, 0x00}, {0x0A, 0x10, 0x0A, 0x10},
        {0x0E, 0xA0, 0x00, 0x00}, {0x0E, 0xB0, 0x00, 0x00}, {0x0E, 0xA1, 0x0E, 0xA1},
        {0x0E, 0x00, 0x0E, 0x00}, {0x0C, 0x00, 0x0C, 0x00}, {0x03, 0x00, 0x03, 0x00},
    };
    for (const auto &c : cases) {
        note_event e{};
        e.fx_type = c.type;
        e.fx_param = c.param;
        clean_protracker_effect(e);
        // Cast to int because a uint8_t would print as a character.
        EXPECT_EQ(e.fx_type, c.want_type) << int(c.type) << "/" << int(c.param);
        EXPECT_EQ(e.fx_param, c.want_param) << int(c.type) << "/" << int(c.param);
    }
}

TEST(periods, NoteOfAmigaPeriod) {
    // Halving the period raises the note by 12: 856 gives 49, 428 gives 61, 214 gives 73. One
    // semitone above 856 is about 808, hence 50. Zero and negative periods give 0, which no
    // positive period does.
    struct {
        int period, note;
    } cases[] = {{856, 49}, {428, 61}, {1712, 37}, {214, 73},
                 {808, 50}, {0, 0},    {-1, 0},    {INT_MIN, 0}};
    for (const auto &c : cases) EXPECT_EQ(note_of_amiga_period(c.period), c.note) << c.period;
}

TEST(periods, EveryPeriodGivesANoteThatFallsWithThePeriod) {
    int previous = note_of_amiga_period(1);
    EXPECT_LE(previous, 121);
    for (int p = 2; p < 40000; p++) {
        int note = note_of_amiga_period(p);
        ASSERT_GE(note, 1) << p;
        // Neighbouring periods may share a note, so the note may stay level but must never rise.
        ASSERT_LE(note, previous) << p;
        previous = note;
    }
    EXPECT_EQ(note_of_amiga_period(856 * 2), note_of_amiga_period(856) - 12);
    // 856 * 16 is four octaves down: 49 - 48 = 1, the lowest note. Longer periods stay at 1
    // instead of reaching 0.
    EXPECT_EQ(note_of_amiga_period(856 * 16), note_of_amiga_period(856) - 48); // above the table
    EXPECT_GE(note_of_amiga_period(INT_MAX), 1);
}

TEST(periods, NoteAndFinetuneOfRate) {
    // Notes count semitones from 8363 Hz, and the finetune is the rest in 128ths of a semitone,
    // cut towards zero. 44100 Hz lies about 28.78 semitones up: note 28, and 0.78 * 128 gives 100.
    // 4181 is a hair below -12 and still gives -12 and 0.
    struct {
        int rate, note, finetune;
    } cases[] = {{8363, 0, 0},  {16726, 12, 0}, {4181, -12, 0},  {0, 0, 0},
                 {-8363, 0, 0}, {8863, 1, 0},   {44100, 28, 100}};
    for (const auto &c : cases) {
        // Starting at 99 shows that both outputs are written even for a zero or negative rate.
        int note = 99, finetune = 99;
        note_and_finetune_of_rate(c.rate, &note, &finetune);
        EXPECT_EQ(note, c.note) << c.rate;
        EXPECT_EQ(finetune, c.finetune) << c.rate;
    }
}

} // namespace
