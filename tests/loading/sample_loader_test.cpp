// SPDX-License-Identifier: MIT
// The sample loader on small stored buffers with known results: every
// encoding, loop sanity, the bidirectional unroll, the guard frames, samples
// longer than the data left, and skipping sample data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include "loading/loader_helpers.h"

namespace {

using handle_ptr = std::unique_ptr<data_handle, handle_closer>;
using bytes = std::vector<uint8_t>;

// A sample record with its data freed at the end of the test.
struct loaded_sample {
    // Zeroed, so the data pointer is null until a load sets it and the destructor can tell whether
    // there is anything to free.
    sample s{};
    // The data pointer lies four bytes into its allocation, after the leading guard, so free needs
    // the address four bytes lower.
    ~loaded_sample() {
        if (s.data) free(static_cast<uint8_t *>(s.data) - 4);
    }
    // The index is not checked, which the guard tests rely on: -1 and frames past the length reach
    // the guard area.
    int8_t at8(int frame) const { return static_cast<const int8_t *>(s.data)[frame]; }
    int16_t at16(int frame) const { return static_cast<const int16_t *>(s.data)[frame]; }
};

// The length and both loop points are in frames, and the loop end is exclusive.
sample make(int length, int flags = 0, int loop_start = 0, int loop_end = 0) {
    sample s{};
    s.length = length;
    s.flags = flags;
    s.loop_start = loop_start;
    s.loop_end = loop_end;
    return s;
}

// Runs one load from a temporary memory handle. The handle is closed on return, so the position
// has to be fetched before that, and the loaded sample must not depend on the handle.
int load_from(const bytes &stored, int load_flags, loaded_sample &out, loaded_module *m = nullptr,
              long *position = nullptr) {
    handle_ptr h(handle_open_memory(stored.data(), static_cast<int>(stored.size())));
    int result = load_sample(m, h.get(), load_flags, out.s, nullptr);
    if (position) *position = handle_tell(h.get());
    return result;
}

// One row of the decoding table. The label doubles as the test name, so it may hold only letters,
// digits and underscores.
struct encoding_case {
    const char *what;
    int sample_flags;
    int load_flags;
    bytes stored;
    std::vector<int> frames; // expected signed frame values
};

class encodings : public ::testing::TestWithParam<encoding_case> {};

TEST_P(encodings, DecodeToSignedNativeFrames) {
    const encoding_case &c = GetParam();
    int frame_bytes = (c.sample_flags & SAMPLE_16BIT) ? 2 : 1;
    loaded_sample out;
    // The length comes from the expected frames, not the stored bytes, since the two differ for
    // 16-bit and ADPCM data.
    out.s = make(static_cast<int>(c.frames.size()), c.sample_flags);
    bytes stored = c.stored;
    ASSERT_EQ(load_from(stored, c.load_flags, out), 0);
    ASSERT_NE(out.s.data, nullptr);
    for (size_t i = 0; i < c.frames.size(); i++)
        EXPECT_EQ(frame_bytes == 2 ? out.at16(i) : out.at8(i), c.frames[i]) << "frame " << i;
}

// Deltas wrap: 10 + 250 = 260 becomes 4, and 6 more give 10. With both flags the deltas are summed
// first and the sign is converted afterwards: 0x80, 0x81 become 0, 1. Seven-bit values are
// doubled, so 0x40 turns into -128. Byte deltas on a 16-bit sample sum to 1, 2, 3, 4 and pair up
// as 0x0201, 0x0403. In the ADPCM row 16 table bytes come first; then 0x21 adds 1 and 2, and 0xF0
// adds 0 and 15, giving 1, 3, 3, 18.
INSTANTIATE_TEST_SUITE_P(
    table, encodings,
    ::testing::Values(
        encoding_case{"plain", 0, 0, {0x00, 0x7F, 0x80, 0xFF}, {0, 127, -128, -1}},
        encoding_case{"delta", 0, LOAD_DELTA, {10, 250, 6}, {10, 4, 10}},
        encoding_case{"unsigned", 0, LOAD_UNSIGNED, {0x80, 0x00, 0xFF}, {0, -128, 127}},
        encoding_case{"delta_unsigned", 0, LOAD_DELTA | LOAD_UNSIGNED, {0x80, 0x01}, {0, 1}},
        encoding_case{"seven_bit", 0, LOAD_7BIT, {0x20, 0x3F, 0x40}, {0x40, 0x7E, -128}},
        encoding_case{"vidc", 0, LOAD_VIDC, {255, 254, 1, 0, 0xC9}, {-127, 127, 0, 0, -38}},
        encoding_case{"little_16", SAMPLE_16BIT, 0, {0x34, 0x12, 0x00, 0x80}, {0x1234, -32768}},
        encoding_case{
            "big_16", SAMPLE_16BIT, LOAD_BIG_ENDIAN, {0x12, 0x34, 0xFF, 0xFE}, {0x1234, -2}},
        encoding_case{
            "unsigned_16", SAMPLE_16BIT, LOAD_UNSIGNED, {0x00, 0x00, 0xFF, 0xFF}, {-32768, 32767}},
        encoding_case{"delta_16",
                      SAMPLE_16BIT,
                      LOAD_DELTA,
                      {0xE8, 0x03, 0xFF, 0xFF, 0x02, 0x00},
                      {1000, 999, 1001}},
        encoding_case{
            "delta_8bit_on_16", SAMPLE_16BIT, LOAD_DELTA_8BIT, {1, 1, 1, 1}, {0x0201, 0x0403}},
        // Table of signed deltas 0..15 (index = value), low nibble first.
        encoding_case{"adpcm4",
                      0,
                      LOAD_ADPCM4,
                      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x21, 0xF0},
                      {1, 3, 3, 18}}),
    [](const ::testing::TestParamInfo<encoding_case> &info) { return info.param.what; });

// Deltas are summed in groups of several frames at once: every length
// around the group sizes carries the running sum across groups and ends in
// the same wrapped values as a frame-by-frame sum.
TEST(load_sample, DeltaSumsCarryAcrossGroupsAndWrap) {
    for (bool sixteen : {false, true}) {
        for (int length = 1; length <= 41; length++) {
            const int frame_bytes = sixteen ? 2 : 1;
            bytes stored(static_cast<size_t>(length * frame_bytes));
            // Large steps make the sum wrap early: the first two bytes are 201 and 238, whose sum
            // 439 wraps to 183 and reads as -73.
            for (size_t i = 0; i < stored.size(); i++)
                stored[i] = static_cast<uint8_t>(i * 37 + 201);
            loaded_sample out;
            out.s = make(length, sixteen ? SAMPLE_16BIT : 0);
            ASSERT_EQ(load_from(stored, LOAD_DELTA, out), 0);
            uint16_t sum = 0;
            for (int i = 0; i < length; i++) {
                if (sixteen) {
                    sum = static_cast<uint16_t>(sum + (stored[2 * i] | stored[2 * i + 1] << 8));
                    ASSERT_EQ(out.at16(i), static_cast<int16_t>(sum)) << length << " frame " << i;
                } else {
                    // The cast back to eight bits is the wrap itself; the variable is 16 bits wide
                    // for the other branch.
                    sum = static_cast<uint8_t>(sum + stored[i]);
                    ASSERT_EQ(out.at8(i), static_cast<int8_t>(sum)) << length << " frame " << i;
                }
            }
        }
    }
}

TEST(load_sample, BidirectionalLoopIsUnrolledWithGuards) {
    bytes stored(200);
    // Each stored value equals its frame number, so the expected values below show directly which
    // frame was copied.
    for (int i = 0; i < 200; i++) stored[i] = static_cast<uint8_t>(i);
    loaded_sample out;
    out.s = make(200, SAMPLE_LOOP | SAMPLE_BIDI_LOOP, 100, 200);
    ASSERT_EQ(load_from(stored, 0, out), 0);
    // The 100 loop frames follow once more in reverse, 199 down to 100, at positions 200 to 299.
    // The guard then goes on with the forward pass at 100.
    for (int i = 0; i < 100; i++) EXPECT_EQ(out.at8(200 + i), static_cast<int8_t>(199 - i));
    for (int i = 0; i < 4; i++) EXPECT_EQ(out.at8(300 + i), static_cast<int8_t>(100 + i));
    EXPECT_EQ(out.at8(-1), 0);
    // Length and flags still describe the sample as given, so the unrolled part lies beyond the
    // reported length.
    EXPECT_EQ(out.s.length, 200);
    EXPECT_EQ(out.s.flags, SAMPLE_LOOP | SAMPLE_BIDI_LOOP);
}

TEST(load_sample, GuardFramesAroundA16BitSample) {
    bytes stored = {0x01, 0x01, 0x02, 0x02, 0x03, 0x03};
    loaded_sample out;
    out.s = make(3, SAMPLE_16BIT);
    ASSERT_EQ(load_from(stored, 0, out), 0);
    // The four leading bytes hold two frames here: a zero one, then a copy of the first frame
    // directly before the data. Behind the end the last frame is repeated four times.
    const uint8_t *lead = static_cast<const uint8_t *>(out.s.data) - 4;
    EXPECT_EQ(lead[0], 0);
    EXPECT_EQ(lead[1], 0);
    EXPECT_EQ(out.at16(-1), 0x0101);
    for (int i = 3; i < 7; i++) EXPECT_EQ(out.at16(i), 0x0303);
}

TEST(load_sample, ForwardLoopGuardRepeatsTheLoopStart) {
    bytes stored = {10, 20, 30, 40, 50, 60};
    loaded_sample out;
    // The loop covers frames 2 and 3. The guard starts at the loop end, not the sample end, so it
    // replaces the stored 50 and 60.
    out.s = make(6, SAMPLE_LOOP, 2, 4);
    ASSERT_EQ(load_from(stored, 0, out), 0);
    // Frames 4.. continue the loop: 30 40, then the loop again.
    const int expected[] = {30, 40, 30, 40};
    for (int i = 0; i < 4; i++) EXPECT_EQ(out.at8(4 + i), expected[i]);
}

TEST(load_sample, LoopFullSampleKeepsTheFramesAfterItsLoop) {
    bytes stored = {10, 20, 30, 40, 50, 60, 70, 80};
    loaded_sample out;
    out.s = make(8, SAMPLE_LOOP, 0, 4);
    // With this flag the frames after the loop end survive, and the guard moves behind the whole
    // sample, where it repeats the last frame, 80.
    ASSERT_EQ(load_from(stored, LOAD_FULL_REPEAT, out), 0);
    ASSERT_EQ(out.s.flags & SAMPLE_LOOP_FULL, SAMPLE_LOOP_FULL);
    for (int i = 0; i < 8; i++) EXPECT_EQ(out.at8(i), stored[i]); // the first pass plays them
    for (int i = 8; i < 12; i++) EXPECT_EQ(out.at8(i), 80);
}

TEST(load_sample, LoopSanity) {
    // An empty, reversed or out-of-range loop loses its flag and both points. A loop that is
    // merely too long is trimmed: end 2000 becomes 100 and start -5 becomes 0. A bidirectional
    // flag without the loop flag is dropped, but the points 10 and 50 stay.
    struct loop_case {
        int length, flags, loop_start, loop_end;
        int want_flags, want_start, want_end;
    } cases[] = {
        {100, SAMPLE_LOOP, 10, 10, 0, 0, 0},
        {100, SAMPLE_LOOP | SAMPLE_16BIT, 10, 2000, SAMPLE_LOOP | SAMPLE_16BIT, 10, 100},
        {100, SAMPLE_LOOP, -5, 50, SAMPLE_LOOP, 0, 50},
        {100, SAMPLE_LOOP, 100, 120, 0, 0, 0},
        {100, SAMPLE_BIDI_LOOP, 10, 50, 0, 10, 50},
        {100, SAMPLE_LOOP | SAMPLE_BIDI_LOOP, 60, 40, 0, 0, 0},
        {100, SAMPLE_LOOP_FULL, 0, 0, 0, 0, 0}, // no loop left: not kept
    };
    for (const loop_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.loop_start << ".." << c.loop_end);
        // Two bytes per frame, enough for the 16-bit row, so no length is cut and only the loop
        // rules are at work.
        bytes stored(c.length * 2);
        loaded_sample out;
        out.s = make(c.length, c.flags, c.loop_start, c.loop_end);
        ASSERT_EQ(load_from(stored, 0, out), 0);
        EXPECT_EQ(out.s.flags, c.want_flags);
        EXPECT_EQ(out.s.loop_start, c.want_start);
        EXPECT_EQ(out.s.loop_end, c.want_end);
    }
}

TEST(load_sample, FullRepeatOnlyForALoopFromTheStart) {
    // The flag is kept only when the loop starts at 0 and ends before the sample does. A loop of 0
    // to 100 already plays all 100 frames, so there is nothing extra to keep.
    struct {
        int flags, loop_start, loop_end;
        bool full;
    } cases[] = {
        {SAMPLE_LOOP, 0, 50, true},
        {SAMPLE_LOOP, 0, 100, false},
        {SAMPLE_LOOP, 10, 50, false},
        {0, 0, 0, false},
    };
    for (const auto &c : cases) {
        loaded_sample out;
        out.s = make(100, c.flags, c.loop_start, c.loop_end);
        ASSERT_EQ(load_from(bytes(100), LOAD_FULL_REPEAT, out), 0);
        EXPECT_EQ((out.s.flags & SAMPLE_LOOP_FULL) != 0, c.full);
    }
}

TEST(load_sample, SampleControlSkipsTheStoredData) {
    loaded_module m{};
    // Set so that the loader skips sample data. The handle must still move past it, or the next
    // sample in the file would be read from the wrong place.
    m.sample_control = 1;
    loaded_sample out;
    out.s = make(1000, SAMPLE_16BIT);
    long position = 0;
    ASSERT_EQ(load_from(bytes(3000), 0, out, &m, &position), 0);
    EXPECT_EQ(out.s.data, nullptr);
    // 1000 frames of two bytes; the other 1000 bytes stay unread.
    EXPECT_EQ(position, 2000);

    loaded_sample adpcm;
    adpcm.s = make(100);
    ASSERT_EQ(load_from(bytes(3000), LOAD_ADPCM4, adpcm, &m, &position), 0);
    // The 16-byte table, then two frames to a byte for 100 frames.
    EXPECT_EQ(position, 16 + 50);
}

TEST(load_sample, ImpossibleLengthIsSkippedNotAllocated) {
    loaded_sample out;
    // A length this large counts as damage and gives a sample without data, yet the result is 0 so
    // the rest of the module can load. The pipe test uses 0x0FFFFFFF, which is still accepted.
    out.s = make(0x10000001);
    long position = 0;
    ASSERT_EQ(load_from(bytes(64), 0, out, nullptr, &position), 0);
    EXPECT_EQ(out.s.data, nullptr);
    EXPECT_EQ(position, 64); // skipping past the end stops at the end
}

TEST(load_sample, LongerThanTheDataLeftIsCutToIt) {
    bytes stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    handle_ptr h(handle_open_memory(stored.data(), static_cast<int>(stored.size())));
    // Leaves 10 of the 11 bytes, or five 16-bit frames. The loop end is cut along with the length,
    // and the last frame is made of the bytes 10 and 11.
    handle_seek(h.get(), 1, SEEK_SET);
    loaded_sample out;
    out.s = make(100000000, SAMPLE_16BIT | SAMPLE_LOOP, 2, 50000000);
    ASSERT_EQ(load_sample(nullptr, h.get(), 0, out.s, nullptr), 0);
    EXPECT_EQ(out.s.length, 5);
    EXPECT_EQ(out.s.loop_end, 5);
    EXPECT_EQ(out.at16(4), 0x0B0A);

    // Uses the same handle, which the load above has read to its end.
    loaded_sample none; // nothing left at all: no data, no loop
    none.s = make(100, SAMPLE_LOOP, 0, 50);
    ASSERT_EQ(load_sample(nullptr, h.get(), 0, none.s, nullptr), 0);
    EXPECT_EQ(none.s.data, nullptr);
    EXPECT_EQ(none.s.flags & SAMPLE_LOOP, 0);
}

TEST(load_sample, ShortAdpcmDataFails) {
    loaded_sample out;
    out.s = make(100);
    // 100 frames need 16 + 50 bytes and one is missing. Plain data would be shortened, but packed
    // data that is incomplete is an error.
    EXPECT_EQ(load_from(bytes(16 + 49), LOAD_ADPCM4, out), -1);
    EXPECT_EQ(out.s.data, nullptr);
    loaded_sample no_table;
    no_table.s = make(4);
    // Ten bytes can't even hold the 16-byte table.
    EXPECT_EQ(load_from(bytes(10), LOAD_ADPCM4, no_table), -1);
}

TEST(load_sample, StreamOfUnknownSizeGrowsOnlyWithTheDataThatArrives) {
    int fds[2];
    // A pipe can't tell its size, so the loader has no total to check the length against before it
    // reads.
    ASSERT_EQ(pipe(fds), 0);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(write(fds[1], data, sizeof data), 6);
    // Without this the reader would wait for more data forever instead of meeting the end of the
    // stream.
    close(fds[1]);
    handle_ptr h(handle_open_stream(fdopen(fds[0], "rb")));
    ASSERT_EQ(handle_size(h.get()), -1);
    loaded_sample out;
    // About 268 million frames are claimed and six arrive; the length is then set to what was
    // read.
    out.s = make(0x0FFFFFFF);
    ASSERT_EQ(load_sample(nullptr, h.get(), 0, out.s, nullptr), 0);
    EXPECT_EQ(out.s.length, 6);
    EXPECT_EQ(out.at8(5), 6);
}

TEST(load_sample, FromBufferAndNothingToLoad) {
    const uint8_t buffer[3] = {0x80, 0x81, 0x7F};
    loaded_sample out;
    out.s = make(3);
    // The null handle is fine because this flag takes the bytes from the buffer. Unsigned 0x81 and
    // 0x7F lie one above and one below the middle, hence 1 and -1.
    ASSERT_EQ(load_sample(nullptr, nullptr, LOAD_FROM_BUFFER | LOAD_UNSIGNED, out.s, buffer), 0);
    EXPECT_EQ(out.at8(1), 1);
    EXPECT_EQ(out.at8(2), -1);

    loaded_sample empty;
    empty.s = make(0);
    // Neither a handle nor a buffer is given, so a length of 0 must return before either is used.
    EXPECT_EQ(load_sample(nullptr, nullptr, 0, empty.s, nullptr), 0);
    EXPECT_EQ(empty.s.data, nullptr);
}

TEST(load_sample, SynthRegistersAreStoredReordered) {
    const uint8_t regs[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    loaded_sample out;
    // The sample comes in without a length; the loader sets it to the 11 register bytes and marks
    // the sample as synth.
    ASSERT_EQ(load_sample(nullptr, nullptr, LOAD_SYNTH | LOAD_SYNTH_SWAP, out.s, regs), 0);
    EXPECT_EQ(out.s.length, 11);
    EXPECT_EQ(out.s.flags & SAMPLE_SYNTH, SAMPLE_SYNTH);
    // The first eight bytes are swapped in pairs and the last three are reversed.
    const uint8_t want[11] = {1, 0, 3, 2, 5, 4, 7, 6, 10, 9, 8};
    EXPECT_EQ(memcmp(out.s.data, want, 11), 0);
    EXPECT_EQ(regs[0], 0); // the caller's buffer is left alone
}

} // namespace
