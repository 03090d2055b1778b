// SPDX-License-Identifier: MIT
// The load pipeline: what is rejected before any loader runs, that path,
// stream and memory loads of one module agree, that the caller's stream
// survives, that release is harmless twice, and that truncated or damaged
// modules fail cleanly without allocating far beyond their size.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "fixtures/amd_writer.h"
#include "fixtures/amf_writer.h"
#include "fixtures/gtk_writer.h"
#include "fixtures/hsc_writer.h"
#include "fixtures/it_writer.h"
#include "fixtures/mmcmp_writer.h"
#include "fixtures/mod_writer.h"
#include "fixtures/rad_writer.h"
#include "fixtures/s3m_writer.h"
#include "fixtures/small_modules_writer.h"
#include "fixtures/xm_writer.h"
#include "loading/md5.h"
#include "loading/temp_files.h"

#if defined(__SANITIZE_ADDRESS__)
// Modules built in memory, or read from the demo file, are pushed through the public test, load,
// play and release calls, and the outcome is checked both by return code and by looking into the
// context. The built fixtures are gathered into one list that drives the parameterised tests,
// while other tests use the demo module alone and some skip when no loader takes it. File cases go
// through a scratch folder, and packed ones also redirect TMPDIR to see what is left behind. Under
// AddressSanitizer the function declared here supplies the heap figure for the memory limit.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using bytes = std::vector<uint8_t>;

// Lets a unique_ptr own a context, so it is freed even when a failed ASSERT leaves the test early.
struct context_free {
    void operator()(qel_context ctx) const { qel_free_context(ctx); }
};
using context_ptr = std::unique_ptr<qel_engine_context, context_free>;

context_ptr new_context() {
    return context_ptr(qel_create_context());
}

// The module every test here loads: the project's own demo module.
const bytes &demo_module() {
    // The file is read on the first call and shared afterwards. If it can't be opened the vector
    // stays empty, which REQUIRE_DEMO_LOADER turns into a skip.
    static const bytes data = [] {
        bytes out;
        FILE *f = fopen(QEL_SOURCE_DIR "/examples/demo.mod", "rb");
        if (!f) return out;
        // Kept as an int so that EOF stays distinct from the data byte 0xFF.
        int c;
        while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
        fclose(f);
        return out;
    }();
    return data;
}

// Values wrap at 256: index 85 gives 255 and index 86 gives 2. Neighbouring bytes always differ,
// so shifted sample data would not go unnoticed as it would in silence.
bytes ramp(size_t n) {
    bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(i * 3);
    return out;
}

// One small module of each family with a note and a sample, from the shared
// writers, and the demo module.
struct fixture {
    // The lambdas in the table capture nothing, so they convert to plain function pointers and no
    // module is built until all_fixtures calls them.
    const char *name;
    bytes (*build)();
};

const fixture own_fixtures[] = {
    {"demo_mod", [] { return demo_module(); }},
    {"mod",
     [] {
         mod_writer_spec spec;
         mod_writer_instrument ins;
         ins.name = "ramp";
         ins.length = 64;
         // The loop covers 16 to 32, well inside the 64 units of length.
         ins.loop_start = 16;
         ins.loop_length = 16;
         spec.instruments = {ins};
         spec.cells = {{0, 0, 0, 428, 1, 0x0C, 0x20}, {0, 63, 3, 856, 1, 0x0F, 3}};
         return write_mod(spec);
     }},
    {"xm",
     [] {
         xm_fixture::module m;
         // 64 rows of 4 channels; all but the first cell stay empty.
         std::vector<xm_fixture::cell> cells(64 * 4);
         cells[0] = {49, 1, 0x40, 0, 0};
         m.patterns[0].packed = xm_fixture::pack_cells(cells);
         xm_fixture::instrument ins;
         ins.name = "ramp";
         xm_fixture::sample smp;
         smp.length = 200;
         // The loop runs from 50 to 150, so 50 frames follow its end.
         smp.loop_start = 50;
         smp.loop_length = 100;
         smp.type = 2; // bidirectional
         smp.data = ramp(200);
         ins.samples = {smp};
         m.instruments = {ins};
         return xm_fixture::write(m);
     }},
    {"s3m",
     [] {
         s3m_fixture::module m;
         s3m_fixture::instrument ins;
         ins.length = 300;
         ins.loop_start = 100;
         // The loop ends exactly at the sample length, the largest end that needs no correction.
         ins.loop_end = 300;
         ins.flags = 1;
         ins.data = ramp(300);
         m.instruments = {ins};
         m.patterns[0].rows.resize(64);
         m.patterns[0].rows[0] = {s3m_fixture::entry{0, 0x40, 1, 32, 0x01, 6}};
         return s3m_fixture::write(m);
     }},
    {"it",
     [] {
         it_module_spec spec;
         it_sample_spec smp;
         smp.length = 256;
         smp.data = ramp(256);
         spec.samples = {smp};
         spec.instruments = {it_instrument_spec()};
         it_pattern_spec pat;
         it_packer packer;
         packer.entry(0, 0x03, 60, 1).end_row(64);
         pat.packed = packer.bytes;
         spec.patterns = {pat};
         return write_it(spec);
     }},
};

// The fixtures above, then the small module of every other format.
struct built_fixture {
    // Owns its name and bytes, because GoogleTest keeps the parameters long after the list that
    // produced them is gone.
    std::string name;
    bytes data;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// built_fixture. Without it a failure would dump the raw bytes of the object.
void PrintTo(const built_fixture &f, std::ostream *os) {
    *os << f.name;
}

// The shared list also has entries called mod, xm, s3m and it. They are left out because the
// richer ones above already use those names, and GoogleTest needs a unique name for each
// parameter.
std::vector<built_fixture> all_fixtures() {
    std::vector<built_fixture> list;
    for (const fixture &f : own_fixtures) list.push_back({f.name, f.build()});
    // The reference is not const, so the module bytes can be moved out instead of copied.
    for (named_module &m : small_format_modules())
        if (std::string(m.name) != "mod" && std::string(m.name) != "xm" &&
            std::string(m.name) != "s3m" && std::string(m.name) != "it")
            list.push_back({m.name, std::move(m.bytes)});
    return list;
}

// Gives each test its own copy of the fixture bytes and runs the body only for a fixture that some
// loader recognises.
class loaded_fixture : public ::testing::TestWithParam<built_fixture> {
  protected:
    // A skip raised here also prevents the test body from running, so the bodies may take
    // recognised, non-empty data for granted.
    void SetUp() override {
        data = GetParam().data;
        if (data.empty() || qel_test_module_from_memory(data.data(), data.size(), nullptr) != 0)
            GTEST_SKIP() << "no loader accepts the " << GetParam().name << " fixture";
    }
    bytes data;
};

// Skips the test when no built loader reads the demo module yet.
#define REQUIRE_DEMO_LOADER()                                                                      \
    do {                                                                                           \
        if (demo_module().empty() ||                                                               \
            qel_test_module_from_memory(demo_module().data(), demo_module().size(), nullptr) != 0) \
            GTEST_SKIP() << "no loader accepts the demo module yet";                               \
    } while (0)

// Only the difference between two readings means something, since the figure includes whatever the
// test program itself holds.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Counts bytes, not frames: 300 frames of 16 bits count as 600. Samples without data add nothing,
// even if their length is set. The cast comes before the multiplication so that a large length is
// doubled as a long.
long sample_bytes(const module_record &mod) {
    long total = 0;
    for (int i = 0; mod.samples && i < mod.num_samples; i++)
        if (mod.samples[i].data)
            total += static_cast<long>(mod.samples[i].length) *
                     ((mod.samples[i].flags & SAMPLE_16BIT) ? 2 : 1);
    return total;
}

TEST(pipeline, NothingBelow256BytesIsAModuleFile) {
    bytes head = demo_module();
    // One byte under the limit, with the real demo header still in place, so only the size can be
    // the reason for the refusal.
    head.resize(255, 0);
    std::string path = write_scratch("short.mod", head);
    qel_test_info info;
    // A marker that shows whether the call wrote to the info at all.
    strcpy(info.name, "untouched");
    EXPECT_EQ(qel_test_module(path.c_str(), &info), -ERR_FORMAT);
    EXPECT_STREQ(info.name, "untouched"); // rejected before the info was emptied
    context_ptr ctx = new_context();
    EXPECT_EQ(qel_load_module(ctx.get(), path.c_str()), -ERR_FORMAT);
    EXPECT_EQ(qel_get_player(ctx.get(), PARAM_STATE), STATE_UNLOADED);
}

TEST(pipeline, UnrecognisedDataAndBadArguments) {
    bytes noise(4096);
    // A fixed formula keeps the bytes the same on every run, so a rejection here can be repeated.
    for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<uint8_t>(i * 131 + 7);
    std::string path = write_scratch("noise.bin", noise);
    context_ptr ctx = new_context();
    qel_test_info info;
    // Filled without any terminator: the two empty strings below can only come from the call
    // itself. Unlike the short file, data that gets as far as recognition has its info cleared.
    memset(&info, 'x', sizeof info);
    EXPECT_EQ(qel_test_module(path.c_str(), &info), -ERR_FORMAT);
    EXPECT_STREQ(info.name, "");
    EXPECT_STREQ(info.type, "");
    EXPECT_EQ(qel_test_module_from_memory(noise.data(), noise.size(), nullptr), -ERR_FORMAT);
    EXPECT_EQ(qel_load_module(ctx.get(), path.c_str()), -ERR_FORMAT);
    EXPECT_EQ(qel_load_module_from_memory(ctx.get(), noise.data(), noise.size()), -ERR_FORMAT);
    EXPECT_EQ(ctx->module.dir_name, nullptr); // the failed load freed its names

    // Only regular files are opened: a folder or a named pipe (whose open
    // would wait for a writer) is refused at once.
    std::string fifo = loading_scratch_dir() + "pipe.mod";
    // mkfifo fails if the name already exists, so nothing may have left a pipe of this name in the
    // scratch folder.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(qel_test_module(fifo.c_str(), nullptr), -ERR_SYSTEM);
    EXPECT_EQ(qel_load_module(ctx.get(), fifo.c_str()), -ERR_SYSTEM);
    EXPECT_EQ(qel_load_module(ctx.get(), loading_scratch_dir().c_str()), -ERR_SYSTEM);

    std::string missing = loading_scratch_dir() + "missing.mod";
    EXPECT_EQ(qel_test_module(missing.c_str(), nullptr), -ERR_SYSTEM);
    EXPECT_EQ(qel_load_module(ctx.get(), missing.c_str()), -ERR_SYSTEM);
    EXPECT_EQ(qel_load_module(nullptr, path.c_str()), -ERR_INVALID);
    EXPECT_EQ(qel_load_module(ctx.get(), nullptr), -ERR_INVALID);
    EXPECT_EQ(qel_load_module_from_memory(ctx.get(), nullptr, 10), -ERR_INVALID);
    // A negative size is refused, whereas 0 is accepted elsewhere as "size unknown".
    EXPECT_EQ(qel_load_module_from_memory(ctx.get(), noise.data(), -1), -ERR_INVALID);
    EXPECT_EQ(qel_load_module_from_file(ctx.get(), nullptr), -ERR_INVALID);
    EXPECT_EQ(qel_test_module_from_memory(nullptr, 10, nullptr), -ERR_INVALID);
    // After this whole series of failures the context must still be in its initial state.
    EXPECT_EQ(qel_get_player(ctx.get(), PARAM_STATE), STATE_UNLOADED);
}

TEST(pipeline, ReleaseIsHarmlessTwiceAndWithoutAModule) {
    context_ptr ctx = new_context();
    qel_release_module(ctx.get());
    qel_release_module(ctx.get());
    qel_release_module(nullptr);
    qel_scan_module(ctx.get()); // nothing loaded: nothing to scan
    EXPECT_EQ(qel_get_player(ctx.get(), PARAM_STATE), STATE_UNLOADED);
    // The releases above are checked in any case; this part runs only if the demo module loads.
    if (qel_load_module_from_memory(ctx.get(), demo_module().data(), demo_module().size()) == 0) {
        qel_release_module(ctx.get());
        qel_release_module(ctx.get());
        // The second release must find the counts already cleared, or it would walk arrays that
        // the first one freed.
        EXPECT_EQ(ctx->module.mod.num_patterns, 0);
    }
}

TEST_P(loaded_fixture, PathStreamAndMemoryLoadsAgree) {
    const bytes &demo = data;
    // Named after the fixture, so that the stored base name can be checked against it further
    // down.
    std::string path = write_scratch(std::string(GetParam().name) + ".module", demo);
    uint8_t digest[16];
    md5_digest(demo.data(), demo.size(), digest);

    context_ptr from_path = new_context(), from_memory = new_context(), from_stream = new_context();
    ASSERT_EQ(qel_load_module(from_path.get(), path.c_str()), 0);
    ASSERT_EQ(qel_load_module_from_memory(from_memory.get(), demo.data(), demo.size()), 0);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Moved away from the start on purpose: the load has to read the whole file all the same and
    // then put the position back. The fixture must be longer than 100 bytes for the read of
    // demo[100] below.
    ASSERT_EQ(fseek(f, 100, SEEK_SET), 0);
    ASSERT_EQ(qel_load_module_from_file(from_stream.get(), f), 0);
    // The caller's stream is still open, at the same place.
    EXPECT_EQ(ftell(f), 100);
    EXPECT_EQ(fgetc(f), demo[100]);
    fclose(f);

    // The path load serves as the reference for names, counts and sample sizes; the digest and the
    // file size are checked against the bytes themselves.
    for (qel_context ctx : {from_path.get(), from_memory.get(), from_stream.get()}) {
        const loaded_module &m = ctx->module;
        EXPECT_EQ(qel_get_player(ctx, PARAM_STATE), STATE_LOADED);
        // A digest over the entire file, also for the stream that was handed over at offset 100.
        EXPECT_EQ(memcmp(m.md5, digest, 16), 0);
        EXPECT_EQ(m.file_size, static_cast<int>(demo.size()));
        EXPECT_STREQ(m.mod.type, from_path->module.mod.type);
        EXPECT_STREQ(m.mod.name, from_path->module.mod.name);
        EXPECT_EQ(m.mod.num_patterns, from_path->module.mod.num_patterns);
        EXPECT_EQ(sample_bytes(m.mod), sample_bytes(from_path->module.mod));
        EXPECT_EQ(m.file_name, nullptr); // the caller's string is not kept
    }
    EXPECT_EQ(from_path->module.dir_name, loading_scratch_dir());
    EXPECT_EQ(from_path->module.base_name, std::string(GetParam().name) + ".module");
    // Memory has no path, so no folder name is recorded.
    EXPECT_EQ(from_memory->module.dir_name, nullptr);

    // The same audio, tick by tick, whatever the source.
    for (qel_context ctx : {from_path.get(), from_memory.get(), from_stream.get()})
        ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
    for (int frame = 0; frame < 200; frame++) {
        qel_frame_info_record a, b, c;
        qel_play_frame(from_path.get());
        qel_play_frame(from_memory.get());
        qel_play_frame(from_stream.get());
        qel_get_frame_info(from_path.get(), &a);
        qel_get_frame_info(from_memory.get(), &b);
        qel_get_frame_info(from_stream.get(), &c);
        // Checked first, because comparing empty buffers would succeed without proving anything.
        ASSERT_GT(a.buffer_size, 0);
        ASSERT_EQ(a.buffer_size, b.buffer_size);
        ASSERT_EQ(a.buffer_size, c.buffer_size);
        ASSERT_EQ(memcmp(a.buffer, b.buffer, a.buffer_size), 0) << "frame " << frame;
        ASSERT_EQ(memcmp(a.buffer, c.buffer, a.buffer_size), 0) << "frame " << frame;
    }
}

// Depacked loads run in a private temporary folder, which must be empty again
// when the call returns, whatever its result.
struct private_temp_folder {
    // Points TMPDIR to a folder of its own for the lifetime of the object and then restores the
    // environment. It must be created before the load that is to be observed.
    std::string path, old;
    bool had;
    private_temp_folder() {
        path = loading_scratch_dir() + "temp";
        std::filesystem::create_directories(path);
        // The returned pointer may become invalid once setenv changes the variable, so the text is
        // copied into old beforehand.
        const char *v = getenv("TMPDIR");
        // Keeps an unset variable apart from an empty one; the destructor removes the first and
        // restores the second.
        had = v != nullptr;
        if (had) old = v;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~private_temp_folder() {
        if (had)
            setenv("TMPDIR", old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    bool empty() const { return std::filesystem::is_empty(path); }
};

// Wraps the module in one block with a single sub-block that starts at 0 and covers the full size,
// with the module bytes as the block's data.
bytes mmcmp_stored(const bytes &module) {
    mmcmp_fixture::block b;
    b.subs = {{0, static_cast<uint32_t>(module.size())}};
    b.data = module;
    return mmcmp_fixture::write_file({b}).bytes;
}

TEST(pipeline, PackedFileLoadsAsItsUnpackedModule) {
    REQUIRE_DEMO_LOADER();
    private_temp_folder temp;
    std::string path = write_scratch("demo.mmcmp", mmcmp_stored(demo_module()));
    qel_test_info info;
    ASSERT_EQ(qel_test_module(path.c_str(), &info), 0);
    // Looked at after the test call and again after the load, since each has to clean up for
    // itself.
    EXPECT_TRUE(temp.empty());
    context_ptr ctx = new_context();
    ASSERT_EQ(qel_load_module(ctx.get(), path.c_str()), 0);
    EXPECT_TRUE(temp.empty());
    uint8_t digest[16];
    md5_digest(demo_module().data(), demo_module().size(), digest);
    EXPECT_EQ(memcmp(ctx->module.md5, digest, 16), 0); // the digest of the unpacked data
    EXPECT_EQ(ctx->module.file_size, static_cast<int>(demo_module().size()));
    // The name remains that of the packed file on disk, although digest and size describe the
    // unpacked module.
    EXPECT_STREQ(ctx->module.base_name, "demo.mmcmp");
}

TEST(pipeline, FailedUnpackingLeavesNoTemporaryFile) {
    private_temp_folder temp;
    mmcmp_fixture::block b;
    b.subs = {{0, 2000}};
    b.data = bytes(2000, 0x11);
    // A well-formed file is written first and then damaged in one field, so the container is still
    // recognised and the error is a depacking one, not an unknown format.
    mmcmp_fixture::file_layout f = mmcmp_fixture::write_file({b});
    mmcmp_fixture::set32(f.bytes, f.block_offsets[0], 0); // a block that unpacks to nothing
    const bytes &packed = f.bytes;
    std::string path = write_scratch("broken.mmcmp", packed);
    context_ptr ctx = new_context();
    EXPECT_EQ(qel_test_module(path.c_str(), nullptr), -ERR_DEPACK);
    EXPECT_EQ(qel_load_module(ctx.get(), path.c_str()), -ERR_DEPACK);
    EXPECT_EQ(qel_get_player(ctx.get(), PARAM_STATE), STATE_UNLOADED);
    // Covers both failed calls above: an aborted unpacking must remove its output too.
    EXPECT_TRUE(temp.empty());
}

TEST(pipeline, TestReportsTitleAndFormatName) {
    REQUIRE_DEMO_LOADER();
    std::string path = write_scratch("demo_test.mod", demo_module());
    qel_test_info info;
    ASSERT_EQ(qel_test_module(path.c_str(), &info), 0);
    EXPECT_STRNE(info.type, "");
    // The info is optional; a caller may ask only whether the file is recognised.
    EXPECT_EQ(qel_test_module(path.c_str(), nullptr), 0);
    qel_test_info from_memory;
    ASSERT_EQ(qel_test_module_from_memory(demo_module().data(), demo_module().size(), &from_memory),
              0);
    EXPECT_STREQ(from_memory.name, info.name);
    EXPECT_STREQ(from_memory.type, info.type);
}

TEST(pipeline, UnknownSizeMemoryLoadHasNoDigest) {
    REQUIRE_DEMO_LOADER();
    context_ptr ctx = new_context();
    // Size 0 is accepted and means that the caller doesn't know the length. With no known end
    // there is nothing to digest, and the file size is reported as -1.
    ASSERT_EQ(qel_load_module_from_memory(ctx.get(), demo_module().data(), 0), 0);
    const uint8_t zero[16] = {};
    EXPECT_EQ(memcmp(ctx->module.md5, zero, 16), 0);
    EXPECT_EQ(ctx->module.file_size, -1);
}

TEST(pipeline, AFailedLoadLeavesNoModule) {
    REQUIRE_DEMO_LOADER();
    context_ptr ctx = new_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx.get(), demo_module().data(), demo_module().size()),
              0);
    // Well above the 256-byte minimum for files, so the refusal comes from the content.
    bytes noise(2048, 0x55);
    EXPECT_EQ(qel_load_module_from_memory(ctx.get(), noise.data(), noise.size()), -ERR_FORMAT);
    // The module loaded before is gone as well: a failed load does not bring the old one back.
    EXPECT_EQ(qel_get_player(ctx.get(), PARAM_STATE), STATE_UNLOADED);
    EXPECT_EQ(ctx->module.mod.patterns, nullptr);
}

// Every cut of the module loads or fails with a load or format error; none
// crashes, hangs or keeps sample data beyond the bytes it was given.
TEST_P(loaded_fixture, TruncatedModulesFailCleanly) {
    const bytes &demo = data;
    context_ptr ctx = new_context();
    // Taken after the context exists, so its own memory is not charged to the loads.
    size_t baseline = heap_in_use();
    // Every length up to 1200 is tried, where a cut is likely to fall inside a header, and every
    // seventh after that to keep the run short.
    for (size_t cut = 1; cut <= demo.size(); cut += (cut < 1200 ? 1 : 7)) {
        // Exactly sized, so a read past the cut is caught by the sanitizers.
        bytes part(demo.begin(), demo.begin() + cut);
        // Recognition alone has just two outcomes; a load error is possible only once a loader has
        // been chosen.
        int tested = qel_test_module_from_memory(part.data(), cut, nullptr);
        EXPECT_TRUE(tested == 0 || tested == -ERR_FORMAT) << cut;
        int result = qel_load_module_from_memory(ctx.get(), part.data(), cut);
        ASSERT_TRUE(result == 0 || result == -ERR_FORMAT || result == -ERR_LOAD)
            << "cut " << cut << ": " << result;
        // Writing a file for each cut would be slow. The steps of the loop meet this condition at
        // 500, 1000, 4000, 7500 and so on.
        if (cut % 500 == 0) { // the same cut as a file
            std::string path = write_scratch(std::string("cut_") + GetParam().name, part);
            int from_file = qel_load_module(ctx.get(), path.c_str());
            EXPECT_EQ(from_file, cut < 256 ? -ERR_FORMAT : result) << cut;
            // The file load has replaced the memory load in the context, so the checks below must
            // follow its result.
            result = from_file;
        }
        if (result == 0) {
            // A run-length coded image (Polly Tracker) legitimately holds more
            // sample bytes than the file; elsewhere samples are cut to the data.
            if (GetParam().name != "polly") {
                EXPECT_LE(sample_bytes(ctx->module.mod), static_cast<long>(cut)) << cut;
            }
            // Allows 4 MiB over the baseline, which leaves room for patterns and bookkeeping but
            // not for buffers sized from a damaged length field.
            EXPECT_LT(heap_in_use(), baseline + 4 * (1 << 20)) << cut;
        }
        // Released after each cut, so that memory from one round can't count against the next.
        qel_release_module(ctx.get());
    }
}

INSTANTIATE_TEST_SUITE_P(pipeline, loaded_fixture, ::testing::ValuesIn(all_fixtures()),
                         [](const ::testing::TestParamInfo<built_fixture> &info) {
                             // The fixture name becomes part of the test name, so it has to be
                             // unique and limited to letters, digits and underscores.
                             return info.param.name;
                         });

// Damaged sample lengths (all 0xFFFF words) either fail or load with the
// samples cut to the bytes really there.
TEST(pipeline, HugeSampleLengthsAreCutToTheData) {
    REQUIRE_DEMO_LOADER();
    bytes damaged = demo_module();
    // The sample entries start after the 20-byte title and take 30 bytes each, with the length at
    // offset 22. The last one, i = 30, is written at 942 and 943. A length of 0xFFFF words claims
    // 131070 bytes per sample.
    for (int i = 0; i < 31; i++) {
        damaged[20 + 30 * i + 22] = 0xFF;
        damaged[20 + 30 * i + 23] = 0xFF;
    }
    context_ptr ctx = new_context();
    int result = qel_load_module_from_memory(ctx.get(), damaged.data(), damaged.size());
    EXPECT_TRUE(result == 0 || result == -ERR_FORMAT || result == -ERR_LOAD) << result;
    // Either outcome is acceptable, but a successful load may not claim more sample bytes than the
    // file has.
    if (result == 0) {
        EXPECT_LE(sample_bytes(ctx->module.mod), static_cast<long>(damaged.size()));
    }
}

} // namespace
