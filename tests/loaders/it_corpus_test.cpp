// SPDX-License-Identifier: MIT
// Real IT modules (from QEL_CORPUS_DIR) decode to the same module whether
// read from a path or from memory: the compressed-sample reader must see the
// end of the data the same way through both. Skipped without the corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qel.h"

namespace {

namespace fs = std::filesystem;

// Lets unique_ptr free a context on each way out of a test, including the early return of a failed
// ASSERT.
struct context_closer {
    void operator()(qel_context ctx) const { qel_free_context(ctx); }
};
using context_ptr = std::unique_ptr<qel_engine_context, context_closer>;

std::vector<fs::path> corpus_it_files() {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code overload a missing directory yields an empty list instead of an
    // exception, and the test then skips.
    for (const auto &entry : fs::directory_iterator(fs::path(QEL_CORPUS_DIR) / "files/it", ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory order is unspecified; sorting makes runs visit the files in the same order.
    std::sort(files.begin(), files.end());
    return files;
}

int frame_bytes(const qel_sample &s) {
    return (s.flags & QEL_SAMPLE_16BIT) ? 2 : 1;
}

// ASSERT needs a void function and leaves only this helper, so after a mismatch the caller goes on
// with the next file.
void expect_same_module(const qel_module_record &a, const qel_module_record &b) {
    ASSERT_STREQ(a.type, b.type);
    ASSERT_EQ(a.num_samples, b.num_samples);
    ASSERT_EQ(a.num_tracks, b.num_tracks);
    ASSERT_EQ(a.num_instruments, b.num_instruments);
    for (int i = 0; i < a.num_samples; i++) {
        const qel_sample &x = a.samples[i], &y = b.samples[i];
        // Length and flags must match first, because they size the memcmp below for both buffers.
        ASSERT_EQ(x.length, y.length) << "sample " << i;
        ASSERT_EQ(x.flags, y.flags) << "sample " << i;
        // Both sides must agree on having data, so testing x.data alone is enough.
        ASSERT_EQ(x.data == nullptr, y.data == nullptr) << "sample " << i;
        if (x.data) {
            EXPECT_EQ(memcmp(x.data, y.data, size_t(x.length) * size_t(frame_bytes(x))), 0)
                << "sample " << i;
        }
    }
    for (int t = 0; t < a.num_tracks; t++) {
        // Equal row counts keep the comparison inside both event arrays.
        ASSERT_EQ(a.tracks[t]->rows, b.tracks[t]->rows);
        EXPECT_EQ(memcmp(a.tracks[t]->events, b.tracks[t]->events,
                         sizeof(qel_note_event) * size_t(a.tracks[t]->rows)),
                  0)
            << "track " << t;
    }
}

TEST(ItCorpus, PathAndMemoryDecodeTheSame) {
    std::vector<fs::path> files = corpus_it_files();
    if (files.empty()) GTEST_SKIP() << "no IT files under " << QEL_CORPUS_DIR;
    for (const fs::path &path : files) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        // Declared before the contexts, the buffer is destroyed after them and outlives the module
        // loaded from it.
        std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
        context_ptr from_path(qel_create_context()), from_memory(qel_create_context());
        // A file that does not load ends the whole test, not just this round.
        ASSERT_EQ(qel_load_module(from_path.get(), path.c_str()), 0);
        ASSERT_EQ(qel_load_module_from_memory(from_memory.get(), data.data(), long(data.size())),
                  0);
        qel_module_info_record a{}, b{};
        qel_get_module_info(from_path.get(), &a);
        qel_get_module_info(from_memory.get(), &b);
        ASSERT_NE(a.mod, nullptr);
        ASSERT_NE(b.mod, nullptr);
        expect_same_module(*a.mod, *b.mod);
    }
}

} // namespace
