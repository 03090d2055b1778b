// SPDX-License-Identifier: MIT
// Hand-made hostile inputs, each built here: every one must load (or fail)
// in bounded time with a sound result, and give the same answer whether it
// comes from a path, a memory block or an open stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "fixtures/hostile_modules_writer.h"
#include "depackers/unpack_runner.h"
#include "fixtures/it_writer.h"
#include "fixtures/mmcmp_writer.h"
#include "fixtures/mod_writer.h"
#include "fixtures/s3m_writer.h"
#include "fixtures/xm_writer.h"
#include "loading/data_handle.h"
#include "loading/external_command.h"
#include "qel.h"
#include "robustness/case_watch.h"
#include "robustness/three_loads.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int CASE_SECONDS = 60; // sanitizer builds are slow

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

// The scan stops at its budget: the load and each rescan take bounded time,
// and no duration or order start time is negative.
TEST(Hostile, SceneWithEndlessLoopsScansInBoundedTime) {
    const bytes file = endless_loops_it();
    ASSERT_LT(file.size(), 64u * 1024);
    watch_case("endless loops", CASE_SECONDS);
    qel_context ctx = qel_create_context();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0);
    const double load_ms = milliseconds_since(start);
    start = std::chrono::steady_clock::now();
    qel_scan_module(ctx);
    const double rescan_ms = milliseconds_since(start);
    end_case();
    // Well under 100 ms in an optimised build; sanitizer builds get room.
    EXPECT_LT(load_ms, 2000);
    EXPECT_LT(rescan_ms, 2000);
    const engine_context &e = *ctx;
    EXPECT_TRUE(e.module.scan_cut);
    qel_module_info_record info{};
    qel_get_module_info(ctx, &info);
    EXPECT_EQ(info.scan_cut, 1);
    ASSERT_GE(info.num_sequences, 1);
    for (int s = 0; s < info.num_sequences; ++s) EXPECT_GE(info.sequences[s].duration, 0) << s;
    for (int o = 0; o < 255; ++o) EXPECT_GE(e.module.order_info[o].start_time, 0) << o;
    qel_release_module(ctx);
    qel_free_context(ctx);
    std::printf("endless loops: load %.1f ms, rescan %.1f ms\n", load_ms, rescan_ms);
}

// Inputs whose path, memory and stream loads once gave different answers.
struct agreement_case {
    const char *name;
    std::function<bytes()> build;
    int expected; // the result all three loads give
};

const agreement_case agreement_cases[] = {
    {"s3m sample pointer past the end", [] { return s3m_sample_past_end(false); }, 0},
    {"s3m sample pointer past the end, then a sound one", [] { return s3m_sample_past_end(true); },
     0},
    {"it sample pointer past the end", it_sample_past_end, 0},
    {"xm instrument header size 0xFFFFFFFF", xm_huge_instrument_header, -QEL_ERR_LOAD},
    {"xm envelope of 255 points", xm_envelope_count_255, 0},
    {"endless loops", endless_loops_it, 0},
};

TEST(Hostile, PathMemoryAndStreamLoadsAgree) {
    for (const agreement_case &c : agreement_cases) {
        watch_case(c.name, CASE_SECONDS);
        const load_outcome memory = expect_three_loads_agree(c.name, c.build());
        end_case();
        EXPECT_EQ(memory.result, c.expected) << c.name;
        EXPECT_GE(memory.duration, 0) << c.name;
    }
}

// A sample pointer past the end gives an empty sample; the rest loads.
TEST(Hostile, SamplePointerPastTheEndGivesAnEmptySample) {
    const bytes file = s3m_sample_past_end(true);
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0);
    qel_module_info_record info{};
    qel_get_module_info(ctx, &info);
    ASSERT_EQ(info.mod->num_samples, 2);
    EXPECT_EQ(info.mod->samples[0].length, 0);
    EXPECT_EQ(info.mod->samples[1].length, 400);
    qel_release_module(ctx);
    qel_free_context(ctx);
}

// Every count of the public record stays within its array.
TEST(Hostile, EnvelopeCountStaysWithinItsPoints) {
    const bytes file = xm_envelope_count_255();
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0);
    qel_module_info_record info{};
    qel_get_module_info(ctx, &info);
    for (int i = 0; i < info.mod->num_instruments; ++i) {
        const qel_instrument &ins = info.mod->instruments[i];
        for (const qel_envelope *env :
             {&ins.volume_envelope, &ins.pan_envelope, &ins.pitch_envelope}) {
            EXPECT_GE(env->num_points, 0);
            EXPECT_LE(env->num_points, QEL_MAX_ENVELOPE_POINTS);
        }
    }
    qel_release_module(ctx);
    qel_free_context(ctx);
}

// One rule for the three handle kinds at and past the end: a refused seek
// keeps the position and latches nothing; short reads give all-ones.
TEST(Hostile, HandlesBehaveAlikeAtAndPastTheEnd) {
    const bytes data = {1, 2, 3, 4, 5};
    char name[] = "/tmp/qel_handle_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);
    FILE *stream = fopen(name, "rb");
    ASSERT_TRUE(stream);
    data_handle *handles[] = {handle_open_path(name), handle_open_stream(stream),
                              handle_open_memory(data.data(), int(data.size()))};
    for (data_handle *h : handles) {
        ASSERT_TRUE(h);
        EXPECT_EQ(handle_size(h), 5);
        EXPECT_EQ(handle_seek(h, 2, SEEK_SET), 0);
        EXPECT_EQ(handle_seek(h, 10, SEEK_SET), -1);
        EXPECT_EQ(handle_seek(h, -1, SEEK_SET), -1);
        EXPECT_EQ(handle_seek(h, 4, SEEK_CUR), -1);
        EXPECT_EQ(handle_seek(h, 1, SEEK_END), -1);
        EXPECT_EQ(handle_error(h), 0) << "a refused seek latches nothing";
        EXPECT_EQ(handle_tell(h), 2);
        EXPECT_EQ(handle_eof(h), 0);
        EXPECT_EQ(handle_read32l(h), 0xFFFFFFFFu);
        EXPECT_EQ(handle_error(h), -1);
        EXPECT_EQ(handle_tell(h), 5);
        EXPECT_EQ(handle_eof(h), 1);
        EXPECT_EQ(handle_read8s(h), -1);
        EXPECT_EQ(handle_read24l(h), 0x00FFFFFFu);
        EXPECT_EQ(handle_error(h), -1);
        EXPECT_EQ(handle_seek(h, 0, SEEK_END), 0);
        EXPECT_EQ(handle_seek(h, -5, SEEK_CUR), 0);
        uint8_t buffer[8];
        EXPECT_EQ(handle_read(buffer, 2, 4, h), 2u); // two whole elements, one byte left over
        EXPECT_EQ(handle_tell(h), 5);
        EXPECT_EQ(handle_error(h), -1);
    }
    handle_close(handles[0]);
    handle_close(handles[2]);
    delete handles[1]; // the stream is the test's: closed below
    fclose(stream);
    unlink(name);
}

namespace {

// A folder for one test, removed with what it holds.
struct temp_folder {
    std::string path;
    temp_folder() {
        char name[] = "/tmp/qel_folder_XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~temp_folder() {
        if (path.empty()) return;
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string at(const std::string &name) const { return path + "/" + name; }
};

void write_bytes(const std::string &path, const bytes &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// A module saved without its samples: each is looked for beside it, under
// the name of its instrument.
bytes mod_with_companions(const std::vector<std::string> &names) {
    mod_writer_spec spec;
    for (const std::string &n : names) {
        mod_writer_instrument ins;
        ins.name = n;
        ins.length = 100;
        spec.instruments.push_back(ins);
    }
    spec.write_samples = false;
    spec.cells = {{0, 0, 0, 428, 1, 0, 0}};
    return write_mod(spec);
}

} // namespace

// Companions that are a named pipe or a link out of the module's folder
// neither hang the load nor become sample data; the sound one loads.
TEST(Hostile, CompanionFilesAreRegularFilesInsideTheFolder) {
    temp_folder dir;
    ASSERT_FALSE(dir.path.empty());
    write_bytes(dir.at("outside.raw"), bytes(200, 0x55));
    temp_folder inner;
    ASSERT_EQ(mkfifo(dir.at("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink(inner.path.c_str(), dir.at("folder").c_str()), 0);
    write_bytes(inner.at("secret"), bytes(200, 0x66));
    ASSERT_EQ(symlink(inner.at("secret").c_str(), dir.at("leak").c_str()), 0);
    ASSERT_EQ(symlink("outside.raw", dir.at("inside").c_str()), 0);
    write_bytes(dir.at("plain"), bytes(200, 0x11));
    write_bytes(dir.at("m.mod"),
                mod_with_companions({"pipe", "leak", "inside", "plain", "folder"}));

    watch_case("companions", CASE_SECONDS);
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module(ctx, dir.at("m.mod").c_str()), 0);
    end_case();
    qel_module_info_record info{};
    qel_get_module_info(ctx, &info);
    EXPECT_EQ(info.mod->samples[0].length, 0) << "a named pipe";
    EXPECT_EQ(info.mod->samples[1].length, 0) << "a link out of the folder";
    EXPECT_EQ(info.mod->samples[2].length, 200) << "a link inside the folder";
    EXPECT_EQ(info.mod->samples[3].length, 200) << "a plain file";
    EXPECT_EQ(info.mod->samples[4].length, 0) << "a folder";
    qel_release_module(ctx);
    qel_free_context(ctx);

    // The sound-effect loader opens paths by the same rule.
    ctx = qel_create_context();
    ASSERT_EQ(qel_start_smix(ctx, 1, 1), 0);
    watch_case("smix pipe", CASE_SECONDS);
    EXPECT_LT(qel_smix_load_sample(ctx, 0, dir.at("pipe").c_str()), 0);
    end_case();
    qel_end_smix(ctx);
    qel_free_context(ctx);
}

// Small ones: undefined format bits, the size-0 block, pipes as streams.
TEST(Hostile, SmallApiRules) {
    const bytes file = s3m_fixture::write(s3m_playing_sample_1());
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0);
    EXPECT_EQ(qel_start_player(ctx, 44100, 0x10), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_start_player(ctx, 44100, 1 << 30), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_start_player(ctx, 44100, QEL_FORMAT_8BIT | QEL_FORMAT_MONO), 0);
    qel_end_player(ctx);

    // Size 0 is "unknown" for the test and the load alike: the caller
    // vouches for the block, here the module followed by zeros.
    bytes padded = file;
    padded.resize(file.size() + 65536, 0);
    qel_test_info info{};
    EXPECT_EQ(qel_test_module_from_memory(padded.data(), 0, &info), 0);
    EXPECT_STREQ(info.type, "Scream Tracker 3");
    EXPECT_EQ(qel_load_module_from_memory(ctx, padded.data(), 0), 0);

    // A pipe handed over as a stream is read whole and loads as a block does.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const load_outcome memory = load_outcome_of(file, load_way::memory);
    if (fork() == 0) {
        close(fds[0]);
        size_t done = 0;
        while (done < file.size()) {
            ssize_t n = write(fds[1], file.data() + done, file.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    FILE *pipe_stream = fdopen(fds[0], "rb");
    watch_case("pipe stream", CASE_SECONDS);
    EXPECT_EQ(qel_load_module_from_file(ctx, pipe_stream), 0);
    end_case();
    fclose(pipe_stream);
    qel_module_info_record record{};
    qel_get_module_info(ctx, &record);
    EXPECT_EQ(record.sequences[0].duration, memory.duration);

    // One size limit: a file above 2 GiB is refused by path and as a stream.
    temp_folder dir;
    const std::string huge = dir.at("huge.mod");
    write_bytes(huge, file);
    ASSERT_EQ(truncate(huge.c_str(), 0x80000000L), 0); // sparse: no disk space used
    EXPECT_LT(qel_load_module(ctx, huge.c_str()), 0);
    FILE *huge_stream = std::fopen(huge.c_str(), "rb");
    ASSERT_TRUE(huge_stream);
    EXPECT_LT(qel_load_module_from_file(ctx, huge_stream), 0);
    std::fclose(huge_stream);
    qel_release_module(ctx);
    qel_free_context(ctx);
}

namespace {

std::string output_of(FILE *f) {
    std::string text;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF) text += char(c);
    return text;
}

// True while the process exists and is not a zombie.
bool running(int pid) {
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char *state = read ? std::strrchr(line, ')') : nullptr;
    return state && state[1] == ' ' && state[2] != 'Z' && state[2] != 'X';
}

} // namespace

// A decoder that leaves a process holding its output: the read ends when
// the decoder exits, and what it left behind is killed with its group.
TEST(Hostile, ExternalCommandEndsAtTheChildsExit) {
    temp_folder dir;
    const std::string pid_file = dir.at("pid");
    const std::string script = "printf done; sleep 30 & echo $! > " + pid_file;
    const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
    FILE *out = tmpfile();
    ASSERT_TRUE(out);
    watch_case("grandchild", CASE_SECONDS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_command_to_file(argv, out), 0);
    const double ms = milliseconds_since(start);
    end_case();
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(output_of(out), "done");
    std::fclose(out);
    FILE *f = std::fopen(pid_file.c_str(), "r");
    ASSERT_TRUE(f);
    int pid = 0;
    EXPECT_EQ(std::fscanf(f, "%d", &pid), 1);
    std::fclose(f);
    for (int i = 0; i < 100 && running(pid); ++i) usleep(10000);
    EXPECT_FALSE(running(pid)) << "the decoder's child outlived it";
}

// Files the library opens are not inherited by the decoders it starts.
TEST(Hostile, OpenedFilesAreClosedOnExec) {
    const bytes file = s3m_fixture::write(s3m_playing_sample_1());
    temp_folder dir;
    write_bytes(dir.at("m.s3m"), file);
    data_handle *h = handle_open_path(dir.at("m.s3m").c_str());
    ASSERT_TRUE(h);
    const int fd = fileno(static_cast<FILE *>(h->source));
    const std::string script =
        "test -e /proc/self/fd/" + std::to_string(fd) + " && printf open || printf closed";
    const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
    FILE *out = tmpfile();
    ASSERT_TRUE(out);
    EXPECT_EQ(run_command_to_file(argv, out), 0);
    EXPECT_EQ(output_of(out), "closed");
    std::fclose(out);
    handle_close(h);
}

// A stored sub-block placed near the output cap: a few hundred bytes of
// input may not ask for a quarter of a gigabyte of output. The same
// layout at offset 0 unpacks.
TEST(Hostile, MmcmpOutputIsBoundedByThePackedData) {
    for (uint32_t offset : {0u, 0x0FFFFF00u}) {
        mmcmp_fixture::block stored;
        stored.subs = {{offset, 64}};
        stored.data.assign(64, 0x42);
        const bytes file = mmcmp_fixture::write_file({stored}).bytes;
        watch_case("mmcmp far offset", CASE_SECONDS);
        const unpack_result r = run_unpacker(unpack_mmcmp, file);
        end_case();
        if (offset == 0) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.output, bytes(64, 0x42));
        } else {
            EXPECT_LT(r.status, 0);
            EXPECT_LE(r.output.size(), 16 * file.size());
        }
    }
}
