// SPDX-License-Identifier: MIT
// What the chunked loaders rely on: hostile chunk sizes end or fail the
// walk quickly, a handler never reads into the next chunk, a source of
// unknown size is refused, sample data is cut to its chunk; and every
// small module of these formats loads and plays through the public API.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "fixtures/chunked_modules_writer.h"
#include "fixtures/loader_checks.h"
#include "loaders/chunked_common.h"
#include "loading/chunk_reader.h"

namespace {

using namespace std::string_literals;

// Feeds hand-built byte strings to a chunk_reader and compares the walk's result and the handlers'
// log with what is expected. The handlers get a walk_log through the opaque state pointer and
// append a line per call, so the log also shows the order of chunks and which were reached. Later
// tests open a source at an offset, play small modules whole, and check the order of the public
// format list.
struct walk_log {
    std::vector<std::string> seen;
};

// Logs the size the walker passes, not the one stored: a stored 3 padded to 4 appears as "4:abcd".
// Returning 0 lets the walk go on to the next chunk.
int log_chunk(void *state, uint32_t size, cursor &c, void *) {
    // Sized from what the cursor still holds, because a cut last chunk has less than its size
    // says: the "4:z" case declares four bytes after padding but has one.
    std::string body(static_cast<size_t>(c.left()), '\0');
    c.read(body.data(), body.size());
    static_cast<walk_log *>(state)->seen.push_back(std::to_string(size) + ":" + body);
    return 0;
}

// Asks for more than its chunk holds: the read comes back short and zeroed.
int greedy_chunk(void *state, uint32_t, cursor &c, void *) {
    // Left unset on purpose of the check below: bytes past the short read show as '0' if the read
    // cleared them and as '?' otherwise.
    char b[8];
    size_t got = c.read(b, sizeof b);
    std::string seen = std::to_string(got) + ":" + std::string(b, got) + (c.ok() ? "" : "!");
    for (size_t i = got; i < sizeof b; i++) seen += b[i] == 0 ? '0' : '?';
    static_cast<walk_log *>(state)->seen.push_back(seen);
    return 0;
}

TEST(ChunkedLoaders, HostileSizesEndTheWalkQuickly) {
    // Sizes near 2^32 would wrap in 32-bit sums: 0xFFFFFFFF rounded up to 2 and 0xFFFFFFFD rounded
    // up to 4 both give 0, which would pass for an empty chunk. Taken as signed, 0xFFFFFFF8 is -8,
    // the length of a chunk header, so a seek by it would land on the same chunk again.
    struct walk_case {
        const char *what;
        // The s suffix keeps the embedded zeros. The first literal is split after \xF8 because a
        // hex escape would take the following A's as digits.
        std::string file;
        int flags, result;
        std::vector<std::string> seen;
    } cases[] = {
        {"0xFFFFFFF8 unhandled",
         "SKIP\xFF\xFF\xFF\xF8"
         "AAAA\0\0\0\0"s,
         0,
         -1,
         {}},
        {"0xFFFFFFFF padded to 2", "AAAA\xFF\xFF\xFF\xFF"s, CHUNK_PAD_2, -1, {}},
        {"0xFFFFFFFD padded to 4", "AAAA\xFF\xFF\xFF\xFD"s, CHUNK_PAD_4, -1, {}},
        {"3 padded to 4", "AAAA\0\0\0\3abcdAAAA\0\0\0\1z"s, CHUNK_PAD_4, 0, {"4:abcd", "4:z"}},
        {"above 4 MiB, unhandled", "SKIP\0\x40\0\1"s, 0, -1, {}},
        {"4 MiB exactly, cut", "SKIP\0\x40\0\0xyz"s, 0, 0, {}},
        {"below the header", "AAAA\0\0\0\7"s, CHUNK_SIZE_HAS_HEADER, -1, {}},
        {"little-endian above 4 MiB", "AAAA\1\0\x40\0"s, CHUNK_LITTLE_ENDIAN, -1, {}},
    };
    for (const walk_case &t : cases) {
        chunk_reader r;
        r.flags = t.flags;
        r.on("AAAA", log_chunk);
        walk_log log;
        cursor c = cursor::over(byte_view{reinterpret_cast<const uint8_t *>(t.file.data()),
                                          static_cast<long>(t.file.size())});
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(r.read(c, &log), t.result) << t.what;
        // A walk that went back or crept forward could still end with the right result, so time is
        // checked too.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200))
            << t.what;
        EXPECT_EQ(log.seen, t.seen) << t.what;
    }
}

TEST(ChunkedLoaders, AHandlerNeverReadsTheNextChunk) {
    const std::string file = "GRDY\0\0\0\3abcGRDY\0\0\0\2de"s;
    chunk_reader r;
    r.on("GRDY", greedy_chunk);
    walk_log log;
    cursor c = cursor::over(
        byte_view{reinterpret_cast<const uint8_t *>(file.data()), static_cast<long>(file.size())});
    EXPECT_EQ(r.read(c, &log), 0);
    // "3:abc!00000" means three bytes read, the cursor failed, five bytes cleared. The second
    // entry shows that this failure stays with its chunk and does not stop the walk.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"3:abc!00000", "2:de!000000"}));
}

TEST(ChunkedLoaders, SourceOfUnknownSizeIsRefused) {
    uint8_t block[16] = {};
    data_handle *h = handle_open_memory(block, -1); // how a block of size 0 is opened
    EXPECT_FALSE(chunked_source(h, 0).ok());
    handle_close(h);
    h = handle_open_memory(block, sizeof block);
    // Starting at 4 in a block of 16 leaves 12 bytes.
    cursor c = chunked_source(h, 4);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.left(), 12);
    handle_close(h);
}

TEST(ChunkedLoaders, SmallModulesLoadWithTheirTypes) {
    // Matched to chunked_small_modules() by index, so it needs at least as many entries as that
    // list and the same order. A null entry means that just the load and play result is checked.
    const char *types[] = {"Oktalyzer",
                           "Digital Tracker DTM",
                           "Farandole Composer 1.0",
                           "DigiBooster Pro 2.22 DBM0",
                           "Quadra Composer EMOD v1",
                           "Protracker Studio PSM 1.00",
                           "PT3.00 IFFMODL",
                           nullptr};
    std::vector<named_module> modules = chunked_small_modules();
    for (size_t i = 0; i < modules.size(); i++) {
        SCOPED_TRACE(modules[i].name);
        if (types[i]) {
            expect_plays_to_end(modules[i].bytes, types[i]);
        } else {
            EXPECT_EQ(load_and_play(modules[i].bytes), 0);
        }
    }
}

} // namespace

namespace {

TEST(ChunkedLoaders, FormatListNamesThemInRegistryOrder) {
    const char *const expected[] = {"Protracker Studio",  "Protracker 3",    "Digital Tracker",
                                    "DigiBooster Pro",    "Quadra Composer", "Oktalyzer",
                                    "Farandole Composer", "Epic Games UMX"};
    std::vector<std::string> list;
    for (const char *const *n = qel_get_format_list(); *n; n++) list.emplace_back(*n);
    size_t last = 0;
    for (const char *name : expected) {
        auto at = std::find(list.begin(), list.end(), name);
        // Must stop here on a missing name, since the index worked out from end() would mean
        // nothing.
        ASSERT_NE(at, list.end()) << name;
        size_t index = static_cast<size_t>(at - list.begin());
        // Other formats may stand between these. Equality is allowed because last starts at 0,
        // where the first name may be.
        EXPECT_GE(index, last) << name;
        last = index;
    }
}

} // namespace
