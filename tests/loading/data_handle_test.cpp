// SPDX-License-Identifier: MIT
// Data handles: the same reads through a file path, an open stream and a
// memory block give the same values, the documented fallbacks on short
// reads, and a latched error that handle_error reports once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loading/data_handle.h"
#include "loading/temp_files.h"

namespace {

using handle_ptr = std::unique_ptr<data_handle, handle_closer>;
using bytes = std::vector<uint8_t>;

// Selects what lies behind a handle. The handle_kinds tests run once for each value, and
// source::open turns the value into a real handle over the same bytes, so one set of expected
// results holds for all three.
enum class kind { path, stream, memory };

struct source {
    kind k;
    bytes data; // kept alive for memory handles

    // The path case writes the bytes to a scratch file named after tag; the other two ignore tag.
    // A memory handle is given a pointer into data, so the source must outlive the handle and data
    // must not change meanwhile.
    handle_ptr open(const std::string &tag) {
        switch (k) {
        case kind::path: return handle_ptr(handle_open_path(write_scratch(tag, data).c_str()));
        case kind::stream: {
            FILE *f = tmpfile();
            // data() of an empty vector may be null, so nothing is written then.
            if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
            // Writing leaves the position at the end. C also requires a repositioning call between
            // writing and reading the same stream.
            rewind(f);
            return handle_ptr(handle_open_stream(f));
        }
        case kind::memory:
            return handle_ptr(handle_open_memory(data.data(), static_cast<int>(data.size())));
        }
        // Reached when k holds none of the three enumerators.
        return nullptr;
    }
};

class handle_kinds : public ::testing::TestWithParam<kind> {
  protected:
    // Keeps the bytes in the fixture's src, which outlives the handle local to the test body. A
    // second call in the same test would replace the bytes under an earlier memory handle.
    handle_ptr open(const bytes &data) {
        src = {GetParam(), data};
        // A parameterised name holds a slash, as in "SeeksFromEveryOrigin/path". With the slash
        // replaced, the tag is a single file name, distinct for each test and kind.
        std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : tag)
            if (c == '/') c = '_';
        handle_ptr h = src.open(tag);
        EXPECT_NE(h, nullptr);
        return h;
    }
    source src;
};

TEST_P(handle_kinds, IntegersInBothByteOrders) {
    handle_ptr h = open({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04,
                         0x05, 0x06, 0x07, 0x08, 0x09, 0x0A});
    EXPECT_EQ(handle_size(h.get()), 18);
    // The reads run on from one another: 4 + 4 + 3 + 3 + 2 + 2 bytes use up all 18. Little-endian
    // takes 12 34 56 78 as 0x78563412, while big-endian keeps 9A BC DE F0 in written order.
    EXPECT_EQ(handle_read32l(h.get()), 0x78563412u);
    EXPECT_EQ(handle_read32b(h.get()), 0x9ABCDEF0u);
    EXPECT_EQ(handle_read24l(h.get()), 0x030201u);
    EXPECT_EQ(handle_read24b(h.get()), 0x040506u);
    EXPECT_EQ(handle_read16l(h.get()), 0x0807u);
    EXPECT_EQ(handle_read16b(h.get()), 0x090Au);
    EXPECT_EQ(handle_tell(h.get()), 18);
    EXPECT_EQ(handle_error(h.get()), 0);
    // Offset 6 holds DE F0; the second byte read as signed is -16.
    ASSERT_EQ(handle_seek(h.get(), 6, SEEK_SET), 0);
    EXPECT_EQ(handle_read8(h.get()), 0xDE);
    EXPECT_EQ(handle_read8s(h.get()), static_cast<int8_t>(0xF0));
}

TEST_P(handle_kinds, ShortReadsReturnAllOnesAndLatchEndOfData) {
    handle_ptr h = open({0x01, 0x02, 0x03});
    EXPECT_EQ(handle_read16l(h.get()), 0x0201u);
    EXPECT_EQ(handle_error(h.get()), 0);
    // One byte is left for a two-byte read. The value is all ones and the lone byte is still
    // consumed, which puts the position at 3.
    EXPECT_EQ(handle_read16l(h.get()), 0xFFFFu);
    EXPECT_EQ(handle_tell(h.get()), 3);
    EXPECT_EQ(handle_read8(h.get()), 0xFF);
    EXPECT_EQ(handle_read32b(h.get()), 0xFFFFFFFFu);
    // All ones is -1 when signed. A stored FF byte would read the same, so a loader needs
    // handle_error to tell data from a short read.
    EXPECT_EQ(handle_read8s(h.get()), -1);
    EXPECT_EQ(handle_eof(h.get()), 1);
    EXPECT_EQ(handle_error(h.get()), -1); // latched, reported once
    EXPECT_EQ(handle_error(h.get()), 0);
}

TEST_P(handle_kinds, ShortTwentyFourBitReadGivesAllOnesOfItsWidth) {
    handle_ptr h = open({0xAA, 0xBB});
    // The fallback fills the low 24 bits and leaves the top byte 0, unlike the 0xFFFFFFFF of a
    // short 32-bit read.
    EXPECT_EQ(handle_read24l(h.get()), 0x00FFFFFFu);
    EXPECT_EQ(handle_tell(h.get()), 2);
    EXPECT_EQ(handle_error(h.get()), -1);
}

TEST_P(handle_kinds, BlockReadCountsWholeElements) {
    handle_ptr h = open(bytes(10, 7));
    uint8_t buffer[12] = {};
    // Ten bytes hold two whole elements of 4. The two bytes left over are not counted, yet they
    // are stored in buffer[8] and buffer[9] and the position moves past them.
    EXPECT_EQ(handle_read(buffer, 4, 3, h.get()), 2u);
    EXPECT_EQ(handle_tell(h.get()), 10);
    EXPECT_EQ(buffer[9], 7);
    EXPECT_EQ(buffer[10], 0);
    EXPECT_EQ(handle_error(h.get()), -1);
    EXPECT_EQ(handle_read(buffer, 1, 1, h.get()), 0u);
}

TEST_P(handle_kinds, SeeksFromEveryOrigin) {
    handle_ptr h = open({1, 2, 3, 4, 5, 6, 7, 8});
    // Two before the end of 8 is offset 6, which holds 7. That read moves to 7, and three back is
    // offset 4, which holds 5.
    EXPECT_EQ(handle_seek(h.get(), -2, SEEK_END), 0);
    EXPECT_EQ(handle_read8(h.get()), 7);
    EXPECT_EQ(handle_seek(h.get(), -3, SEEK_CUR), 0);
    EXPECT_EQ(handle_read8(h.get()), 5);
    EXPECT_EQ(handle_seek(h.get(), 8, SEEK_SET), 0);
    EXPECT_EQ(handle_tell(h.get()), 8);
    EXPECT_EQ(handle_seek(h.get(), -1, SEEK_SET), -1);
    EXPECT_EQ(handle_tell(h.get()), 8);
    EXPECT_EQ(handle_error(h.get()), 0); // the caller checks the result: nothing latched
}

// Every kind refuses a seek outside 0..size alike and keeps its position.
TEST_P(handle_kinds, SeeksStayInsideTheData) {
    handle_ptr h = open({1, 2, 3, 4});
    struct step {
        long offset;
        int whence;
        int result;
        long position; // after the seek
    } steps[] = {
        {4, SEEK_SET, 0, 4},  {5, SEEK_SET, -1, 4}, {-5, SEEK_CUR, -1, 4}, {-4, SEEK_CUR, 0, 0},
        {5, SEEK_CUR, -1, 0}, {1, SEEK_END, -1, 0}, {-5, SEEK_END, -1, 0}, {-1, SEEK_END, 0, 3},
        {1, SEEK_CUR, 0, 4},  {0, 99, -1, 4},
    };
    // The steps share one handle, so each starts where the last one left it and their order
    // matters. From 4, going back 5 would reach -1 and is refused, while going back 4 lands on 0.
    for (const step &s : steps) {
        SCOPED_TRACE(testing::Message() << "offset " << s.offset << " whence " << s.whence);
        EXPECT_EQ(handle_seek(h.get(), s.offset, s.whence), s.result);
        EXPECT_EQ(handle_tell(h.get()), s.position);
        // End of data follows from the position alone: it is reported at 4 with no read tried, and
        // clears once a seek moves away. C's feof, by contrast, needs a failed read first.
        EXPECT_EQ(handle_eof(h.get()), s.position == 4 ? 1 : 0);
    }
    EXPECT_EQ(handle_error(h.get()), 0);
}

// The returned word becomes the last part of the test name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(all, handle_kinds,
                         ::testing::Values(kind::path, kind::stream, kind::memory),
                         [](const ::testing::TestParamInfo<kind> &info) {
                             switch (info.param) {
                             case kind::path: return std::string("path");
                             case kind::stream: return std::string("stream");
                             default: return std::string("memory");
                             }
                         });

TEST(memory_handle, SeeksStayInsideTheBlock) {
    uint8_t data[4] = {1, 2, 3, 4};
    handle_ptr h(handle_open_memory(data, 4));
    struct step {
        long offset;
        int whence;
        int result;
        long position; // after the seek
    } steps[] = {
        {4, SEEK_SET, 0, 4},  {5, SEEK_SET, -1, 4}, {-5, SEEK_CUR, -1, 4}, {-4, SEEK_CUR, 0, 0},
        {5, SEEK_CUR, -1, 0}, {1, SEEK_END, -1, 0}, {-5, SEEK_END, -1, 0}, {-1, SEEK_END, 0, 3},
        {1, SEEK_CUR, 0, 4},  {0, 99, -1, 4},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(testing::Message() << "offset " << s.offset << " whence " << s.whence);
        EXPECT_EQ(handle_seek(h.get(), s.offset, s.whence), s.result);
        EXPECT_EQ(handle_tell(h.get()), s.position);
    }
}

TEST(memory_handle, UnboundedBlockHasNoEnd) {
    uint8_t data[64] = {};
    data[40] = 0x5A;
    // A size of -1 means the length is unknown. Forward moves are then not checked against an end,
    // so the caller must stay inside the real 64 bytes.
    handle_ptr h(handle_open_memory(data, -1));
    EXPECT_EQ(handle_size(h.get()), -1);
    EXPECT_EQ(handle_seek(h.get(), 40, SEEK_SET), 0);
    EXPECT_EQ(handle_read8(h.get()), 0x5A);
    EXPECT_EQ(handle_eof(h.get()), 0);
    // With no known end there is no base to seek from. The next seek starts at 41, after the read
    // at 40, and 41 - 42 is below the start.
    EXPECT_EQ(handle_seek(h.get(), 0, SEEK_END), -1);
    EXPECT_EQ(handle_seek(h.get(), -42, SEEK_CUR), -1); // never before the start
    EXPECT_EQ(handle_tell(h.get()), 41);
}

TEST(memory_handle, EmptyBlockIsAtItsEnd) {
    uint8_t data[1] = {};
    // Size 0 is a real, empty block, unlike -1: the end is reported at once and a read gives the
    // short-read value.
    handle_ptr h(handle_open_memory(data, 0));
    EXPECT_EQ(handle_eof(h.get()), 1);
    EXPECT_EQ(handle_read8(h.get()), 0xFF);
}

TEST(memory_block, ReadAndSeekPrimitives) {
    uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    memory_block m{data, 0, 10};
    uint8_t out[10];
    // Twelve bytes are asked for and ten exist. The tenth completes no element but is consumed, so
    // the position ends at 10.
    EXPECT_EQ(memory_read(out, 3, 4, &m), 3u); // 10 bytes: three whole elements
    EXPECT_EQ(m.position, 10);
    EXPECT_EQ(memory_read(out, 1, 1, &m), 0u);
    // An element size of 0 gives a count of 0.
    EXPECT_EQ(memory_read(out, 0, 5, &m), 0u);
    EXPECT_EQ(memory_seek(&m, 10, SEEK_SET), 0);
    EXPECT_EQ(memory_seek(&m, 11, SEEK_SET), -1);
}

TEST(other_kind_handle, EveryOperationFails) {
    // Kind 7 is none of the kinds the open functions make. Reads give 0 here, not the all ones of
    // a short read, and the position is -1.
    data_handle h{7, 100, nullptr, 0};
    uint8_t buffer[4];
    EXPECT_EQ(handle_read8(&h), 0);
    EXPECT_EQ(handle_read32l(&h), 0u);
    EXPECT_EQ(handle_read(buffer, 1, 4, &h), 0u);
    EXPECT_EQ(handle_seek(&h, 0, SEEK_SET), -1);
    EXPECT_EQ(handle_tell(&h), -1);
    EXPECT_EQ(handle_eof(&h), 1);
}

TEST(stream_readers, ReportEndOfFileAndKeepConsumedBytes) {
    FILE *f = tmpfile();
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    fwrite(data, 1, 3, f);
    rewind(f);
    // Starting from 99 shows that a successful read writes 0 rather than leaving the variable
    // alone.
    int err = 99;
    EXPECT_EQ(stream_read8(f, &err), 0x11);
    EXPECT_EQ(stream_read8(f, &err), 0x22);
    EXPECT_EQ(err, 0);
    // One byte, 0x33, remains for a four-byte read; it is consumed, so ftell gives 3.
    EXPECT_EQ(stream_read32l(f, &err), 0xFFFFFFFFu);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(ftell(f), 3);
    EXPECT_EQ(stream_read8(f, nullptr), 0xFF); // the out-parameter is optional
    fclose(f);
}

TEST(path_handle, MissingFileGivesNoHandle) {
    EXPECT_EQ(handle_open_path((loading_scratch_dir() + "does-not-exist").c_str()), nullptr);
    EXPECT_EQ(handle_open_path(nullptr), nullptr);
    EXPECT_EQ(handle_close(nullptr), -1);
}

} // namespace
