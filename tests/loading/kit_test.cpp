// SPDX-License-Identifier: MIT
// The loader kit: byte decoders, the zero-padded view, the cursor with its
// latched error and bounded children, the chunk walk and the builders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loading/builders.h"
#include "loading/bytes.h"
#include "loading/byte_view.h"
#include "loading/chunk_reader.h"
#include "loading/cursor.h"

namespace {

// Small in-memory inputs with known answers are run through the decoders, the views, the cursor,
// the chunk walker and the module builders. Each input is owned by a local container, and the code
// under test reads it through a raw pointer, so the container is declared first and outlives its
// readers. In the chunk tests the walk_log passed to the walk comes back to log_chunk as the
// untyped state, and the recorded strings are then compared with the table.
std::vector<uint8_t> bytes_of(const std::string &s) {
    return {s.begin(), s.end()};
}

TEST(LoaderKit, ByteDecodersAndView) {
    const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(be16(b), 0x1234u);
    EXPECT_EQ(le16(b), 0x3412u);
    EXPECT_EQ(be24(b), 0x123456u);
    EXPECT_EQ(le24(b), 0x563412u);
    EXPECT_EQ(be32(b), 0x12345678u);
    EXPECT_EQ(le32(b), 0x78563412u);
    // Both sides read the characters big-endian, so a tag constant can be compared directly with a
    // be32 read from a file.
    EXPECT_EQ(tag4("M.K."), be32(reinterpret_cast<const uint8_t *>("M.K.")));

    byte_view v{b, 4};
    EXPECT_EQ(v.be32(2), 0x56780000u); // past the end reads zero
    EXPECT_EQ(v.at(-1), 0);
    // The result is the number of bytes lacking: ten wanted, four present, six short.
    EXPECT_EQ(v.needs(10), 6);
    EXPECT_EQ(v.needs(4), 0);
    EXPECT_EQ(v.from(3).size, 1);
    // A start beyond the end gives an empty view, not a negative size.
    EXPECT_EQ(v.from(9).size, 0);
}

TEST(LoaderKit, ReadViewIsShortWithoutFailingTheHandle) {
    auto data = bytes_of("abcdef");
    std::unique_ptr<data_handle, handle_closer> h(
        handle_open_memory(data.data(), static_cast<int>(data.size())));
    handle_seek(h.get(), 1, SEEK_SET);
    // The offset 2 is absolute: counted from the current position 1 it would give "def". Of the
    // 100 bytes asked for only four exist, and neither the position nor the error state may show
    // that the read took place.
    view_buffer b = read_view(h.get(), 2, 100);
    EXPECT_EQ(b.view().size, 4);
    EXPECT_TRUE(b.view().tag(0, "cdef"));
    EXPECT_EQ(handle_tell(h.get()), 1);
    EXPECT_EQ(handle_error(h.get()), 0);
}

TEST(LoaderKit, CursorLatchesAndBoundsChildren) {
    auto data = bytes_of("\x01\x02\x03\x04\x05\x06Name  \x01x");
    std::unique_ptr<data_handle, handle_closer> h(
        handle_open_memory(data.data(), static_cast<int>(data.size())));
    // The first pass reads a byte view, the second the handle, and both backings must give
    // identical results.
    for (int kind = 0; kind < 2; kind++) {
        cursor c = kind ? cursor::over(h.get(), 0)
                        : cursor::over(byte_view{data.data(), static_cast<long>(data.size())});
        cursor child = c.sub(3);
        EXPECT_EQ(child.be16(), 0x0102u);
        EXPECT_EQ(child.be16(), 0x0300u); // the child ends after 3 bytes
        EXPECT_FALSE(child.ok());
        EXPECT_TRUE(c.ok());
        // Making the child moves the parent past all three bytes at once, so the child's overrun
        // neither moves the parent nor fails it.
        EXPECT_EQ(c.pos, 3);
        EXPECT_EQ(c.le24(), 0x060504u);
        // Eight characters and the terminator. The control byte 0x01 comes out as a dot, and the
        // text ends at 6 + 8 = 14, the last byte of the data.
        char name[9];
        c.text(name, 8);
        EXPECT_STREQ(name, "Name  .x");
        EXPECT_TRUE(c.at_end());
        EXPECT_EQ(c.u8(), 0);
        EXPECT_FALSE(c.ok());
        EXPECT_FALSE(c.skip(1));
        EXPECT_FALSE(c.seek(-1));
    }
}

struct walk_log {
    std::vector<std::string> seen;
};

// Logs the size the walker reports beside the bytes really readable, so a chunk cut by the file
// end shows up as "16:short".
int log_chunk(void *state, uint32_t size, cursor &data, void *) {
    auto *log = static_cast<walk_log *>(state);
    std::string body(data.left(), '\0');
    data.read(body.data(), body.size());
    log->seen.push_back(std::to_string(size) + ":" + body);
    return 0;
}

// Stands for a handler that rejects its chunk; its -1 has to become the result of the whole walk.
int fail_chunk(void *, uint32_t, cursor &, void *) {
    return -1;
}

TEST(LoaderKit, ChunkWalk) {
    struct walk_case {
        const char *what;
        std::string file;
        int flags;
        int result;
        std::vector<std::string> seen;
    };
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside the literals. A header is 4 + 4 bytes, so a size of
    // 0x0B that counts it leaves 3 for "two", while 3 is less than the header itself. Padding
    // turns size 3 into 4, and the handler sees the padded size. Read as signed, 0xFFFFFFF8 is -8,
    // which would lead straight back to the same header and never end.
    const walk_case cases[] = {
        {"big-endian, unknown chunk skipped",
         "AAAA\0\0\0\2hiSKIP\0\0\0\1xAAAA\0\0\0\0"s,
         0,
         0,
         {"2:hi", "0:"}},
        {"little-endian, padded to even",
         "AAAA\3\0\0\0abcXAAAA\1\0\0\0q"s,
         CHUNK_LITTLE_ENDIAN | CHUNK_PAD_2,
         0,
         {"4:abcX", "2:q"}},
        {"size counts the header", "AAAA\0\0\0\x0Btwo"s, CHUNK_SIZE_HAS_HEADER, 0, {"3:two"}},
        {"size below the header fails", "AAAA\0\0\0\3two"s, CHUNK_SIZE_HAS_HEADER, -1, {}},
        {"nested RIFF stepped over",
         "RIFF\0\0\0\0AM  AAAA\2\0\0\0ok"s,
         CHUNK_LITTLE_ENDIAN | CHUNK_STEP_RIFF,
         0,
         {"2:ok"}},
        {"huge size never seeks back",
         "SKIP\xFF\xFF\xFF\xF8"s
         "AAAA\0\0\0\0"s,
         0,
         -1,
         {}},
        {"chunk cut by the file end", "AAAA\0\0\0\x10short"s, 0, 0, {"16:short"}},
        {"id cut short ends the walk", "AAAA\0\0\0\0AA"s, 0, 0, {"0:"}},
        {"size cut short fails", "AAAA\0\0"s, 0, -1, {}},
        {"failing handler fails", "FAIL\0\0\0\0"s, 0, -1, {}},
    };
    for (const walk_case &t : cases) {
        chunk_reader r;
        r.flags = t.flags;
        r.on("AAAA", log_chunk);
        r.on("FAIL", fail_chunk);
        walk_log log;
        cursor c = cursor::over(byte_view{reinterpret_cast<const uint8_t *>(t.file.data()),
                                          static_cast<long>(t.file.size())});
        EXPECT_EQ(r.read(c, &log), t.result) << t.what;
        EXPECT_EQ(log.seen, t.seen) << t.what;
    }
}

TEST(LoaderKit, TwoByteIds) {
    chunk_reader r;
    r.id_size = 2;
    r.flags = CHUNK_LITTLE_ENDIAN;
    r.on("SO", log_chunk);
    // The explicit length is needed because the text holds zero bytes. The unknown chunk takes 2 +
    // 4 + 1 = 7 bytes, so the next id is found only if the header is counted as six bytes.
    std::string file("XX\1\0\0\0zSO\2\0\0\0ab", 16);
    walk_log log;
    cursor c = cursor::over(
        byte_view{reinterpret_cast<const uint8_t *>(file.data()), static_cast<long>(file.size())});
    EXPECT_EQ(r.read(c, &log), 0);
    EXPECT_EQ(log.seen, std::vector<std::string>{"2:ab"});
}

TEST(LoaderKit, Builders) {
    module_record mod{};
    const uint8_t stored[] = {0, 3, 0xFE, 1, 0xFF, 7};
    // 0xFE entries are dropped and 0xFF ends the list, so 0, 3, 1 remain and the 7 is never
    // reached.
    EXPECT_EQ(set_orders(mod, stored, 6, 0xFF, 0xFE), 3);
    EXPECT_EQ(mod.orders[2], 1);
    // The highest order is 3, and patterns count from 0, which makes four.
    EXPECT_EQ(patterns_named(mod, 0xFE), 4);
    mod.num_patterns = 4;
    mod.num_channels = 3;
    ASSERT_EQ(alloc_pattern_grid(mod, 64), 0);
    // One track for each channel of each pattern: 4 * 3.
    EXPECT_EQ(mod.num_tracks, 12);
    ASSERT_NE(cell(mod, 3, 63, 2), nullptr);
    // This and the next two lookups each go one past a single limit: row, pattern, then channel.
    EXPECT_EQ(cell(mod, 3, 64, 2), nullptr);
    EXPECT_EQ(cell(mod, 4, 0, 0), nullptr);
    EXPECT_EQ(cell(mod, 0, 0, 3), nullptr);
    mod.num_instruments = 2;
    mod.num_samples = 2;
    ASSERT_EQ(alloc_instruments_and_samples(mod), 0);
    sub_instrument *sub = add_sample_instrument(mod, 1, 1);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->pan, 128);
    EXPECT_EQ(sub->sample, 1);
    EXPECT_EQ(add_sample_instrument(mod, 1, 1), nullptr); // allocated once only
    // Tracks and patterns are freed one by one before the arrays that hold their pointers.
    for (int t = 0; t < mod.num_tracks; t++) free(mod.tracks[t]);
    for (int p = 0; p < mod.num_patterns; p++) free(mod.patterns[p]);
    free(mod.tracks);
    free(mod.patterns);
    for (int i = 0; i < mod.num_instruments; i++) free(mod.instruments[i].subs);
    free(mod.instruments);
    free(mod.samples);
}

} // namespace
