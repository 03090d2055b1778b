// SPDX-License-Identifier: MIT
// The depacking step: recognition, unpacking into a temporary file that
// replaces the handle, the external unmo3/unrar programs (stand-in scripts on
// a private PATH), and the load pipeline's results with no temporary file
// left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "depackers/depack.h"
#include "depackers/unpackers.h"
#include "fixtures/lha_writer.h"
#include "fixtures/lzw_writer.h"
#include "fixtures/lzx_writer.h"
#include "fixtures/mmcmp_writer.h"
#include "fixtures/powerpacker_writer.h"
#include "fixtures/s404_writer.h"
#include "fixtures/stream_writers.h"
#include "fixtures/xpk_sqsh_writer.h"
#include "loading/tempfile.h"
#include "qel.h"
#include "scratch.h"
#include "load_ways.h"
#include "unpack_runner.h"

namespace {

using bytes = std::vector<uint8_t>;

// The bytes come from slurp()'s string, converted one char at a time to unsigned, so values from
// 0x80 up compare equal to what the fixtures produce.
bytes file_bytes(const std::string &path) {
    std::string s = slurp(path);
    return bytes(s.begin(), s.end());
}

// The file is read on the first call only, and every later call returns a reference to the same
// buffer, so callers must not expect changes on disk to show. Tests treat an empty buffer as "no
// demo module here".
const bytes &demo_module() {
    static const bytes data = file_bytes(QEL_SOURCE_DIR "/examples/demo.mod");
    return data;
}

// The empty check comes first so that the loader is asked only when there is data. Tests that
// compare loaded modules skip on false, while those that compare only raw bytes do without this.
bool demo_loader_ready() {
    return !demo_module().empty() &&
           qel_test_module_from_memory(demo_module().data(), long(demo_module().size()), nullptr) ==
               0;
}

// Builds a file that has the right signature and nothing else: with_magic("MO3\x05", 400) is four
// magic bytes followed by 396 spaces. The length comes from strlen, so a magic cannot contain a
// zero byte, and `size` must be at least as long as the magic.
bytes with_magic(const char *magic, size_t size) {
    bytes b(size, 0x20);
    memcpy(b.data(), magic, strlen(magic));
    return b;
}

// Returns void because a fatal assertion needs a void function. When the open fails, the assertion
// leaves only this helper and the calling test carries on, with the failure recorded.
void write_bytes(const std::string &path, const bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// Stand-in programs log their arguments (NUL-separated) and print the
// payload file; a private folder of temporary files is checked for leftovers.
struct depack_env {
    // The folders must stay declared before the variables below, whose initialisers read their
    // paths. Members are destroyed in reverse order, so the variables go before the folders they
    // point into.
    scratch_folder bin, files, temps;
    scoped_env path{"PATH", (bin.path + ":/usr/bin:/bin").c_str()};
    scoped_env tmpdir{"TMPDIR", temps.path.c_str()};
    scoped_env args{"DEPACK_ARGS", files.file("args.log").c_str()};
    scoped_env payload{"DEPACK_PAYLOAD", files.file("payload").c_str()};

    depack_env() {
        const char *standin = "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$DEPACK_ARGS\"\n"
                              "cat \"$DEPACK_PAYLOAD\"";
        bin.script("unmo3", standin);
        bin.script("unrar", standin);
    }
    void set_payload(const bytes &b) { write_bytes(files.file("payload"), b); }
    std::vector<std::string> logged_args() const {
        std::string log = slurp(files.file("args.log"));
        std::vector<std::string> out;
        // Each argument ends in a NUL, which no argument can contain, so spaces and newlines
        // inside one survive. "-s\0a b\0STDOUT\0" splits into three entries, and text after the
        // last NUL would be dropped.
        for (size_t start = 0, end; (end = log.find('\0', start)) != std::string::npos;
             start = end + 1)
            out.push_back(log.substr(start, end - start));
        return out;
    }
    bool temps_empty() const { return std::filesystem::is_empty(temps.path); }
};

struct depack_outcome {
    // The result of depack_limited(), or -100 when the input could not even be opened, a value
    // kept apart from the results the tests expect.
    int status;
    bool replaced;
    bytes contents; // of the handle afterwards
    std::string temp_name;
};

// Runs the depacking step alone, without the loaders, and collects what is left in the handle. The
// handle is passed by address because the step may put another one in its place.
depack_outcome depack(const std::string &path, command_limits limits = DEFAULT_COMMAND_LIMITS) {
    depack_outcome r{};
    data_handle *h = handle_open_path(path.c_str());
    if (!h) return {-100, false, {}, {}};
    // Kept for comparing addresses only. Once depack_limited() has returned, the old handle may no
    // longer be the current one, so it is not read through this pointer.
    data_handle *original = h;
    {
        // Declared in an inner block so that it outlives the last read from the handle and is
        // destroyed before the caller looks for leftover temporary files.
        depacked_file temp;
        r.status = depack_limited(&h, path.c_str(), temp, limits);
        r.replaced = h != original;
        if (temp.output_name) r.temp_name = temp.output_name;
        if (h) {
            handle_seek(h, 0, SEEK_SET);
            // A negative size counts as zero. The second resize cuts the buffer to what was really
            // read, so a short read shows up as a content mismatch instead of as trailing zeros.
            r.contents.resize(size_t(handle_size(h) > 0 ? handle_size(h) : 0));
            r.contents.resize(handle_read(r.contents.data(), 1, r.contents.size(), h));
            handle_close(h);
        }
    }
    return r;
}

// Splits the data in two so that one file exercises both a stored and a compressed block. An odd
// length gives the extra byte to the second half: 3001 bytes become 1500 stored and 1501 packed.
bytes mmcmp_of(const bytes &data) {
    using namespace mmcmp_fixture;
    // First half stored, second half as an 8-bit delta block.
    uint32_t half = uint32_t(data.size() / 2), rest = uint32_t(data.size()) - half;
    block stored;
    // The pair is offset and length in the unpacked data. The second block starts at `half`, where
    // this one ends, so together they cover the data with no gap or overlap.
    stored.subs = {{0, half}};
    stored.data.assign(data.begin(), data.begin() + half);
    encoder e{false, 0, {}, {}};
    uint8_t sum = 0;
    bytes table = identity_table();
    // Must run before packed.data is taken below, since the encoder collects its output in e.bits.
    // The table given here is also the one stored in the block, and DELTA has to agree with the
    // block's flags.
    encode8(e, bytes(data.begin() + half, data.end()), table.data(), DELTA, sum);
    block packed;
    packed.flags = COMPRESSED | DELTA;
    packed.subs = {{half, rest}};
    packed.table = table;
    packed.data = e.bits.bytes;
    return write_file({stored, packed}).bytes;
}

} // namespace

TEST(Depack, UnpackersReplaceTheHandle) {
    depack_env env;
    // Only raw bytes are compared, so 3000 bytes of filler do as well when the demo module is
    // absent, and the test need not skip.
    bytes data = demo_module().empty() ? with_magic("data", 3000) : demo_module();
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"MMCMP", mmcmp_of(data)},
        {"PowerPacker", pp_fixture::compress(data)},
        {"XPK SQSH", sqsh_fixture::compress(data)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = env.files.file("packed");
        write_bytes(path, c.file);
        depack_outcome r = depack(path);
        EXPECT_EQ(r.status, 0);
        // Success alone is not enough: a file that is left alone also gives status 0, so the
        // changed handle is what shows that an unpacker ran.
        EXPECT_TRUE(r.replaced);
        EXPECT_EQ(r.contents, data);
        EXPECT_EQ(r.temp_name, ""); // unpacked in memory
        EXPECT_TRUE(env.temps_empty());
    }
}

TEST(Depack, FilesLeftAlone) {
    depack_env env;
    // Files that must pass through unchanged, with status 0: nothing to unpack is not an error.
    // Some carry a packer's signature but are under 100 bytes, such as the 99-byte MMCMP header,
    // and others are long enough but are not packed.
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"99 bytes of MMCMP header", with_magic("ziRCONia", 99)},
        {"a module", with_magic("M.K.", 2000)},
        {"99 bytes of gzip", with_magic("\x1f\x8b\x08", 99)},
        {"an XM header without Ogg samples", with_magic("Extended Module: ", 2000)},
        {"MO3 shorter than 100 bytes", with_magic("MO3", 50)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = env.files.file("plain");
        write_bytes(path, c.file);
        depack_outcome r = depack(path);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.replaced);
        // The whole content is compared from the start, so bytes lost or altered while the
        // signatures were examined would be noticed.
        EXPECT_EQ(r.contents, c.file);
        EXPECT_EQ(r.temp_name, "");
    }
    EXPECT_FALSE(std::filesystem::exists(env.files.file("args.log"))); // nothing ran
}

TEST(Depack, ExternalProgramsGetThePathAsOneArgument) {
    depack_env env;
    env.set_payload(with_magic("unpacked", 300));
    // Makes the relative names below resolve, and gives any stray "touch" a known folder in which
    // to leave its marker.
    scoped_cwd cwd(env.files.path);
    // Each name has characters that a shell would split, expand or run. If a command line were
    // built as text, the touch commands would create marker files; the last name adds a pipe,
    // redirections, wildcards and a newline.
    const std::string names[] = {
        "with space",      "quote's \"double\"", "semi;touch marker1;", "$(touch marker2)",
        "`touch marker3`", "-leading dash",      "a|b&c>d<e*?[x]\n",
    };
    for (const std::string &name : names) {
        for (bool rar : {false, true}) {
            SCOPED_TRACE(name + (rar ? " (rar)" : " (mo3)"));
            std::string file = name + (rar ? ".rar" : ".mo3");
            write_bytes(env.files.file(file), with_magic(rar ? "Rar!\x1a\x07" : "MO3\x05", 400));
            // Leading-dash names are passed relative, as a caller might.
            std::string path = name[0] == '-' ? file : env.files.file(file);
            // A relative name with a leading dash is expected to arrive with "./" in front, so
            // that the program cannot take it for an option: "-leading dash.mo3" becomes
            // "./-leading dash.mo3". Absolute paths arrive as given.
            std::string arrives = name[0] == '-' ? "./" + file : path;
            depack_outcome r = depack(path);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.contents, with_magic("unpacked", 300));
            // The full argument list is compared, in order. For unrar, "p" prints the files'
            // contents, the -x masks leave out texts and programs, and "--" ends the options
            // before the path. The unmo3 list has no such separator.
            std::vector<std::string> want =
                rar ? std::vector<std::string>{"p",       "-inul",   "-xreadme", "-x*.diz",
                                               "-x*.nfo", "-x*.txt", "-x*.exe",  "-x*.com",
                                               "--",      arrives}
                    : std::vector<std::string>{"-s", arrives, "STDOUT"};
            EXPECT_EQ(env.logged_args(), want);
        }
    }
    for (const char *marker : {"marker1", "marker2", "marker3"}) {
        EXPECT_FALSE(env.files.exists(marker));
        EXPECT_FALSE(env.bin.exists(marker));
    }
    EXPECT_TRUE(env.temps_empty());
}

TEST(Depack, ExternalProgramFailuresAndMisbehaviour) {
    depack_env env;
    std::string path = env.files.file("song.mo3");
    write_bytes(path, with_magic("MO3\x05", 400));
    // The exit status decides, not the output: the first case prints the whole payload and still
    // fails. Flooding standard error must neither block the program nor count as output, and the
    // script that reads its input finishes only if that input ends.
    struct {
        const char *what;
        const char *script; // null: no program at all
        int status;
        double max_seconds;
    } cases[] = {
        {"exits non-zero", "cat \"$DEPACK_PAYLOAD\"; exit 1", -1, 10},
        {"missing", nullptr, DEPACK_NEEDS_PROGRAM, 10},
        {"floods standard error", "head -c 20000000 /dev/zero >&2; cat \"$DEPACK_PAYLOAD\"", 0, 10},
        {"waits for input", "cat >/dev/null; cat \"$DEPACK_PAYLOAD\"", 0, 10},
        {"never ends", "sleep 300", -1, 5},
        {"writes forever", "exec yes", -1, 10},
    };
    env.set_payload(with_magic("out", 500));
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the previous case's script, so that the "missing" case really has no unmo3 in
        // the private folder.
        std::filesystem::remove(env.bin.file("unmo3"));
        if (c.script) env.bin.script("unmo3", c.script);
        auto start = std::chrono::steady_clock::now();
        // Output is capped at 1 MiB and running time at 1000 ms. "never ends" can stop only
        // through the time limit, while "writes forever" may hit either one.
        depack_outcome r = depack(path, {1 << 20, 1000});
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, c.status);
        EXPECT_LT(seconds, c.max_seconds);
        if (c.status == 0) {
            EXPECT_EQ(r.contents, with_magic("out", 500));
        }
        EXPECT_TRUE(env.temps_empty());
    }
}

TEST(Depack, PipelineResultsLeaveNoTemporaryFile) {
    depack_env env;
    // The first two programs run well but yield nothing loadable, which is a format error; 255
    // bytes is one short of the 256 named in the case. The last two have a valid signature over a
    // meaningless body, which is a depacking error.
    struct {
        const char *what;
        bytes file;
        bytes payload;
        int status;
    } cases[] = {
        {"depacked file under 256 bytes", with_magic("Rar!\x1a\x07", 400), with_magic("x", 255),
         -QEL_ERR_FORMAT},
        {"program output no loader knows", with_magic("MO3\x05", 400), with_magic("x", 4000),
         -QEL_ERR_FORMAT},
        {"corrupt MMCMP", with_magic("ziRCONia\x0d", 400), {}, -QEL_ERR_DEPACK},
        {"truncated PowerPacker", with_magic("PP20\x09\x09\x09\x09", 400), {}, -QEL_ERR_DEPACK},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = env.files.file("input");
        write_bytes(path, c.file);
        env.set_payload(c.payload);
        qel_test_info info;
        // Testing and loading must give the same code for the same file, and the temporary folder
        // is checked after each.
        EXPECT_EQ(qel_test_module(path.c_str(), &info), c.status);
        EXPECT_TRUE(env.temps_empty());
        qel_context ctx = qel_create_context();
        EXPECT_EQ(qel_load_module(ctx, path.c_str()), c.status);
        qel_free_context(ctx);
        EXPECT_TRUE(env.temps_empty());
    }
    // A failing program fails the depack.
    env.bin.script("unrar", "exit 2");
    std::string path = env.files.file("input.rar");
    write_bytes(path, with_magic("Rar!\x1a\x07", 400));
    EXPECT_EQ(qel_test_module(path.c_str(), nullptr), -QEL_ERR_DEPACK);
    EXPECT_TRUE(env.temps_empty());
}

// A context that forbids external programs never starts one, and a missing
// program is told apart from a failing one.
TEST(Depack, ForbiddenOrMissingProgramsHaveTheirOwnResult) {
    depack_env env;
    env.set_payload(with_magic("x", 4000));
    std::string path = env.files.file("song.mo3");
    write_bytes(path, with_magic("MO3\x05", 400));
    qel_context ctx = qel_create_context();
    EXPECT_EQ(qel_get_player(ctx, QEL_PARAM_NO_EXTERNAL), 0);
    // The switch takes 0 or 1 only; any other value is refused with an error.
    EXPECT_EQ(qel_set_player(ctx, QEL_PARAM_NO_EXTERNAL, 2), -QEL_ERR_INVALID);
    ASSERT_EQ(qel_set_player(ctx, QEL_PARAM_NO_EXTERNAL, 1), 0);
    EXPECT_EQ(qel_get_player(ctx, QEL_PARAM_NO_EXTERNAL), 1);
    EXPECT_EQ(qel_load_module(ctx, path.c_str()), -QEL_ERR_EXTERNAL);
    EXPECT_FALSE(env.files.exists("args.log")) << "the program was started";
    // Now the cause is swapped: programs are allowed again but unmo3 is gone. The result code is
    // the same one, and qel_test_module(), which takes no context, gives it too.
    std::filesystem::remove(env.bin.file("unmo3"));
    ASSERT_EQ(qel_set_player(ctx, QEL_PARAM_NO_EXTERNAL, 0), 0);
    EXPECT_EQ(qel_load_module(ctx, path.c_str()), -QEL_ERR_EXTERNAL);
    EXPECT_EQ(qel_test_module(path.c_str(), nullptr), -QEL_ERR_EXTERNAL);
    EXPECT_STRNE(qel_error_string(-QEL_ERR_EXTERNAL), qel_error_string(-QEL_ERR_DEPACK));
    EXPECT_NE(std::string(qel_error_string(-QEL_ERR_EXTERNAL)).find("external program"),
              std::string::npos);
    qel_free_context(ctx);
    EXPECT_TRUE(env.temps_empty());
}

TEST(Depack, PackedModulesLoadLikeTheOriginal) {
    if (!demo_loader_ready()) GTEST_SKIP() << "no loader reads the demo module yet";
    depack_env env;
    qel_context plain = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(plain, demo_module().data(), long(demo_module().size())),
              0);
    qel_module_info_record want;
    qel_get_module_info(plain, &want);
    env.set_payload(demo_module());
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"MMCMP", mmcmp_of(demo_module())},
        {"PowerPacker", pp_fixture::compress(demo_module())},
        {"XPK SQSH", sqsh_fixture::compress(demo_module())},
        {"RAR through unrar", with_magic("Rar!\x1a\x07", 400)},
        {"MO3 through unmo3", with_magic("MO3\x05", 400)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = env.files.file("packed");
        write_bytes(path, c.file);
        qel_test_info info;
        EXPECT_EQ(qel_test_module(path.c_str(), &info), 0);
        EXPECT_STRNE(info.type, "");
        qel_context ctx = qel_create_context();
        EXPECT_EQ(qel_load_module(ctx, path.c_str()), 0);
        qel_module_info_record got;
        qel_get_module_info(ctx, &got);
        // The digest has 16 bytes. Equality with the plain load shows that the loader was given
        // the same module, not merely one that it could read.
        EXPECT_EQ(memcmp(got.md5, want.md5, 16), 0);
        qel_free_context(ctx);
        EXPECT_TRUE(env.temps_empty());
    }
    qel_free_context(plain);
}

TEST(Depack, ConcurrentLoadsThroughExternalPrograms) {
    if (!demo_loader_ready()) GTEST_SKIP() << "no loader reads the demo module yet";
    depack_env env;
    env.set_payload(demo_module());
    // The short sleep keeps the six runs overlapping, so that clashes over temporary files or
    // output would have a chance to show.
    env.bin.script("unrar", "sleep 0.1; cat \"$DEPACK_PAYLOAD\"");
    std::string path = env.files.file("song.rar");
    write_bytes(path, with_magic("Rar!\x1a\x07", 400));
    // Each thread writes its own element, so no lock is needed. The -100 start value would expose
    // a thread that stored nothing, and the checks wait until all threads have been joined.
    std::vector<int> results(6, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; i++)
        threads.emplace_back([&, i] {
            // Every thread has its own context; the input path and the environment are what they
            // share.
            qel_context ctx = qel_create_context();
            results[i] = qel_load_module(ctx, path.c_str());
            qel_free_context(ctx);
        });
    for (auto &t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, 0);
    EXPECT_TRUE(env.temps_empty());
}

TEST(Depack, PathMemoryAndStreamLoadsAgree) {
    if (!demo_loader_ready()) GTEST_SKIP() << "no loader reads the demo module yet";
    depack_env env;
    std::string plain_path = env.files.file("plain.mod");
    write_bytes(plain_path, demo_module());
    // The reference is the unpacked module loaded from memory. Each case is then loaded in three
    // ways, and status, digest and rendered sound must all match it.
    load_outcome want = load_one_way(plain_path, load_way::memory);
    ASSERT_EQ(want.status, 0);
    env.set_payload(demo_module());
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"MMCMP", mmcmp_of(demo_module())},
        {"PowerPacker", pp_fixture::compress(demo_module())},
        {"XPK SQSH", sqsh_fixture::compress(demo_module())},
        {"MO3 through unmo3", with_magic("MO3\x05", 400)},
        {"gzip", stream_fixture::gzip_bytes(demo_module())},
        {"bzip2", stream_fixture::bzip2_bytes(demo_module())},
        {"xz", stream_fixture::xz_bytes(demo_module())},
        {"MUSE", stream_fixture::muse_bytes(demo_module())},
        {"ZIP after a read-me",
         stream_fixture::zip_bytes({{"README", bytes(200, 'r')}, {"demo.mod", demo_module()}})},
        {"compress", lzw_fixture::compress_file(demo_module())},
        {"ARC", lzw_fixture::arc_file(demo_module(), 8)},
        {"ArcFS", lzw_fixture::arcfs_file({{"Demo", demo_module()}})},
        {"LHA", lha_fixture::archive({{"demo.mod", demo_module()}})},
        {"S404", s404_fixture::compress(demo_module())},
        {"LZX", lzx_fixture::archive({{"demo.mod", demo_module()}})},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = env.files.file("packed");
        write_bytes(path, c.file);
        // For a single container, a difference between the ways points to how the input is
        // delivered rather than to the unpacker.
        for (load_way way : {load_way::path, load_way::memory, load_way::stream}) {
            SCOPED_TRACE(int(way));
            load_outcome got = load_one_way(path, way);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.md5, want.md5);
            EXPECT_EQ(got.pcm, want.pcm);
            EXPECT_TRUE(env.temps_empty());
        }
        qel_test_info info;
        EXPECT_EQ(qel_test_module_from_memory(c.file.data(), long(c.file.size()), &info), 0);
    }
}

TEST(Depack, MemoryLoadsOfExternalFormatsUsePrivateFiles) {
    depack_env env;
    env.set_payload(with_magic("x", 4000));
    env.bin.script("unrar", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$DEPACK_ARGS\"\n"
                            "stat -c %a \"$(eval echo \\${$#})\" > \"$DEPACK_ARGS.mode\"\n"
                            "cat \"$DEPACK_PAYLOAD\"");
    bytes rar = with_magic("Rar!\x1a\x07", 400);
    qel_context ctx = qel_create_context();
    // The format error means that the program ran and its output was then recognised by no loader.
    // A refusal to run it would have given another code.
    EXPECT_EQ(qel_load_module_from_memory(ctx, rar.data(), long(rar.size())), -QEL_ERR_FORMAT);
    qel_free_context(ctx);
    std::vector<std::string> args = env.logged_args();
    ASSERT_FALSE(args.empty());
    // rfind with position 0 can match only at the very start, so this is a prefix test: the data
    // was written to a file inside the private temporary folder.
    EXPECT_EQ(args.back().rfind(env.temps.path + "/qel_", 0), 0u) << args.back();
    EXPECT_EQ(slurp(env.files.file("args.log") + ".mode"), "600\n");
    EXPECT_TRUE(env.temps_empty());
}

namespace {

// Every mended fault fails the load with -5, quickly, leaving no file.
TEST(Depack, HostileContainersFailTheLoad) {
    depack_env env;
    bytes tune(3000);
    // A repeatable pattern that shifts by one every 64 bytes: index 63 gives 441, stored as 185,
    // and index 64 gives 449, stored as 193.
    for (size_t i = 0; i < tune.size(); i++) tune[i] = uint8_t(i * 7 + (i >> 6));
    // Writes the low byte first: 8 << 8 at offset 120 stores 0, 8, 0, 0, so the 8 lands at offset
    // 121. The at() call throws if a patch would fall outside the file.
    auto put32le = [](bytes &b, size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; i++) b.at(at + i) = uint8_t(v >> (8 * i));
    };
    bytes s404_huge = s404_fixture::compress(tune);
    // Read with the high byte first, these four bytes are 0x7FFFFFFF, one less than 2 GiB, for a
    // tune of 3000 bytes.
    s404_huge[8] = 0x7F, s404_huge[9] = s404_huge[10] = s404_huge[11] = 0xFF;
    bytes s404_eff = s404_fixture::compress(tune);
    s404_eff[s404_eff.size() - 5] = 17;
    bytes arcfs_width = lzw_fixture::arcfs_file({{"Song", tune, 9, 12}});
    put32le(arcfs_width, 96 + 24, 8 << 8);
    bytes arc_width = lzw_fixture::arc_file(tune, 127);
    arc_width[29] = 31; // 1 << 31 codes
    bytes arc_huge = lzw_fixture::arc_file(tune, 9);
    put32le(arc_huge, 25, 0xFFFFFFFF);
    bytes compress_width = lzw_fixture::compress_file(tune);
    // In a compress header this byte holds the block-mode flag in its top bit and the largest code
    // width in its low five bits. 0x80 | 17 keeps the flag and asks for 17 bits, where the format
    // stops at 16.
    compress_width[2] = 0x80 | 17;
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"S404 claiming 2 GiB", s404_huge},
        {"S404 eff 17", s404_eff},
        {"ArcFS width 8", arcfs_width},
        {"ARC method 127 width byte 31", arc_width},
        {"ARC claiming 4 GiB", arc_huge},
        {"compress width 17", compress_width},
        {"ZIP wrong CRC", stream_fixture::zip_bytes({{"song.mod", tune, false, 1}})},
        {"ZIP only a read-me", stream_fixture::zip_bytes({{"readme.txt", tune}})},
        {"gzip size field",
         [&] {
             bytes g = stream_fixture::gzip_bytes(tune);
             // The last four bytes of a gzip file are the unpacked size, low byte first. 3000 is
             // 0x0BB8, so flipping the lowest bit claims 3001, while the checksum before it still
             // matches.
             g[g.size() - 4] ^= 1;
             return g;
         }()},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = env.files.file("hostile");
        write_bytes(path, c.file);
        auto started = std::chrono::steady_clock::now();
        qel_context ctx = qel_create_context();
        EXPECT_EQ(qel_load_module(ctx, path.c_str()), -QEL_ERR_DEPACK);
        EXPECT_EQ(qel_load_module_from_memory(ctx, c.file.data(), long(c.file.size())),
                  -QEL_ERR_DEPACK);
        qel_free_context(ctx);
        EXPECT_EQ(qel_test_module(path.c_str(), nullptr), -QEL_ERR_DEPACK);
        // One limit covers all three calls together, so a huge claimed size must be turned down
        // without doing work in proportion to it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_TRUE(env.temps_empty());
    }
}

// Zeros far past a lowered cap: the step fails and nothing grows past it.
TEST(Depack, BombsStopAtALoweredCap) {
    depack_env env;
    bytes zeros(32 << 20, 0);
    // A little noise first: bzip2 codes the zeros alone in under 100 bytes,
    // which the step would not look at.
    for (size_t i = 0; i < 300; i++) zeros[i] = uint8_t(i * 97 % 251);
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"gzip", stream_fixture::gzip_bytes(zeros)},
        {"bzip2", stream_fixture::bzip2_bytes(zeros)},
        {"xz", stream_fixture::xz_bytes(zeros)},
        {"compress", lzw_fixture::compress_file(zeros)},
    };
    zeros = {};
    command_limits limits = DEFAULT_COMMAND_LIMITS;
    // The data unpacks to 32 MiB, 32 times this cap, so each unpacker has to notice the limit
    // while it is still writing.
    limits.max_output = 1 << 20;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The packed file itself is under the cap, so the failure below must come from the
        // unpacked size and not from the input.
        EXPECT_LT(c.file.size(), size_t(1) << 20);
        std::string path = env.files.file("bomb");
        write_bytes(path, c.file);
        EXPECT_EQ(depack(path, limits).status, -1);
        EXPECT_TRUE(env.temps_empty());
    }
}

} // namespace
