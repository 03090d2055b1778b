// SPDX-License-Identifier: MIT
// Packed and compressed corpus files: path, memory and stream loads give the
// same module and PCM; gzipped XMs load like their plain copies; S404 files
// depack to exactly their stated length. Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <filesystem>

#include "depackers/load_ways.h"
#include "depackers/unpackers.h"
#include "loading/bytes.h"

namespace {

namespace fs = std::filesystem;

// Compressed corpus files are loaded by path, from memory and through a stream, and each outcome
// is compared with a reference load by digest and rendered PCM. The files come from one corpus
// folder per format, picked by extension, and an empty list skips the test. The S404 test also
// runs the depacker directly on the raw bytes, so that its output can be checked before any loader
// sees it.
fs::path corpus_folder(const char *name) {
    return fs::path(QEL_CORPUS_DIR) / "files" / name;
}

// With the error code overload a missing folder gives an empty list instead of an exception.
// Directory order is unspecified, hence the sort. The extension includes its dot and is compared
// case-sensitively.
std::vector<std::string> files_in(const char *folder, const char *extension) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(corpus_folder(folder), ec))
        if (e.path().extension() == extension) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A file that cannot be opened gives an empty vector, which the caller's size check turns into a
// failure.
std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return b;
    uint8_t chunk[16384];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    fclose(f);
    return b;
}

TEST(DepackedCorpus, PowerPackerLoadsAgreeEveryWay) {
    auto files = files_in("powerpacker_pp20", ".pp");
    if (files.empty()) GTEST_SKIP() << "no PowerPacker files in the corpus";
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        load_outcome want = load_one_way(path, load_way::path);
        // Without this check, loads that all fail could agree with each other and pass.
        ASSERT_EQ(want.status, 0);
        EXPECT_FALSE(want.pcm.empty());
        for (load_way way : {load_way::memory, load_way::stream}) {
            load_outcome got = load_one_way(path, way);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.md5, want.md5);
            EXPECT_EQ(got.pcm, want.pcm);
        }
    }
}

TEST(DepackedCorpus, GzippedXmLoadsLikeItsPlainCopy) {
    auto files = files_in("gzip", ".gz");
    if (files.empty()) GTEST_SKIP() << "no gzip files in the corpus";
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        // stem() drops only the last extension, so "song.xm.gz" is paired with "song.xm" in the xm
        // folder.
        std::string plain = (corpus_folder("xm") / fs::path(path).stem()).string();
        load_outcome want = load_one_way(plain, load_way::path);
        ASSERT_EQ(want.status, 0);
        // The path load is tested here too, because the reference comes from a different file, the
        // plain copy.
        for (load_way way : {load_way::path, load_way::memory, load_way::stream}) {
            load_outcome got = load_one_way(path, way);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.md5, want.md5);
            EXPECT_EQ(got.type, want.type);
            EXPECT_EQ(got.pcm, want.pcm);
        }
        qel_test_info a, b;
        EXPECT_EQ(qel_test_module(path.c_str(), &a), 0);
        EXPECT_EQ(qel_test_module(plain.c_str(), &b), 0);
        EXPECT_STREQ(a.type, b.type);
    }
}

TEST(DepackedCorpus, S404DepacksToItsStatedLength) {
    auto files = files_in("s404", ".stc");
    if (files.empty()) GTEST_SKIP() << "no S404 files in the corpus";
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> file = read_file(path);
        // This guard keeps the four-byte read at offset 8 below inside the file.
        ASSERT_GE(file.size(), 16u);
        static bounded_output out;
        // The output object is static and shared by all files, so it is set up again before each
        // one and its memory is dropped afterwards.
        output_init_memory(out);
        EXPECT_EQ(unpack_s404(byte_view{file.data(), long(file.size())}, out), 0);
        // The stated length is the big-endian 32-bit value at offset 8 of the packed file.
        EXPECT_EQ(out.memory.size(), be32(file.data() + 8));
        EXPECT_EQ(std::string(out.memory.begin(), out.memory.begin() + 4), "P60A");
        out.memory = {};
        // No loader reads The Player 6.0a yet: a clean "not a module".
        for (load_way way : {load_way::path, load_way::memory, load_way::stream}) {
            int status = load_one_way(path, way).status;
            EXPECT_TRUE(status == 0 || status == -QEL_ERR_FORMAT) << status;
        }
    }
}

} // namespace
