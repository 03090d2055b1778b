// SPDX-License-Identifier: MIT
// The qel command-line player end to end: it is run as a program on the demo
// module and on corpus files, and what it writes is checked against what the
// library itself reports.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "qel.h"

namespace fs = std::filesystem;

namespace {

// status is the exit status, or -1 when the command did not exit normally, a value that no
// expected status equals.
struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Wraps the text in single quotes, where the shell leaves everything but a quote alone. A quote
// inside closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
// Spaces and line breaks pass through unchanged.
std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Binary mode keeps raw audio bytes as they are. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs qel with the arguments (each quoted), an optional environment prefix,
// and collects its exit status and both output streams.
run_result run_qel(const std::string &args, const std::string &env = "") {
    // mkdtemp writes the unique name into this array, so it has to be a writable buffer. Each run
    // gets its own folder, and tests running side by side do not mix their output.
    char dir_template[] = "/tmp/qel_cli_test_XXXXXX";
    const char *dir = mkdtemp(dir_template);
    fs::path out = fs::path(dir) / "out", err = fs::path(dir) / "err";
    // args is inserted as it stands, so callers quote each file name themselves. The prefix env
    // sets variables for this one command only. Input comes from /dev/null, so the program cannot
    // wait on the terminal of whoever runs the tests.
    std::string cmd = env + " " + shell_quote(QEL_CLI_PATH) + " " + args + " </dev/null >" +
                      shell_quote(out) + " 2>" + shell_quote(err);
    int raw = std::system(cmd.c_str());
    // Both streams are read into the result here, before the folder that holds them is removed.
    run_result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    fs::remove_all(dir);
    return r;
}

const std::string demo = std::string(QEL_SOURCE_DIR) + "/examples/demo.mod";

// The sound libraries behind SDL keep some allocations until exit; the leak
// checker of sanitizer builds is told to ignore those (and only those).
const std::string sound_env = "LSAN_OPTIONS=suppressions=" +
                              shell_quote(std::string(QEL_SOURCE_DIR) + "/tests/cli/lsan.supp");

// A folder that lives as long as the test's scope, so it is also removed when an ASSERT returns
// early. The destructor uses the error_code form of remove_all because an exception leaving a
// destructor would end the whole test program.
struct temp_dir {
    fs::path path;
    temp_dir() {
        char t[] = "/tmp/qel_cli_out_XXXXXX";
        path = mkdtemp(t);
    }
    ~temp_dir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// What the library says about a file: duration of subsong 0 and the title.
struct library_view {
    // Stays -1 when the file does not load, which differs from the 0 that a module without
    // sequences gets. The corpus test uses this to skip formats the library does not read.
    int duration_ms = -1;
    int sequences = 0;
    std::string title;
    int channels = 0;
};

// Loads the file in this process through the library, as the reference for what the program prints
// or renders. The title is copied into a string before the context that owns the module is freed.
library_view ask_library(const std::string &path) {
    library_view v;
    qel_context ctx = qel_create_context();
    if (qel_load_module(ctx, path.c_str()) == 0) {
        qel_module_info_record info;
        qel_get_module_info(ctx, &info);
        v.duration_ms = info.num_sequences > 0 ? info.sequences[0].duration : 0;
        v.sequences = info.num_sequences;
        v.title = info.mod->name;
        v.channels = info.mod->num_channels;
    }
    qel_free_context(ctx);
    return v;
}

// Opening the file is enough to fill in its header fields, so no audio is read. On failure the
// result is -1 and the two outputs are left untouched.
sf_count_t wav_frames(const fs::path &p, int *rate, int *channels) {
    SF_INFO info{};
    SNDFILE *f = sf_open(p.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    *rate = info.samplerate;
    *channels = info.channels;
    return info.frames;
}

// Longest tick at the default tempo range, in frames at `rate`: a rendered
// length may differ from the scanned one by less than one tick.
double one_tick_frames(int rate) {
    // 2500 / 32 is a tick of 78.125 ms at tempo 32, which makes about 3445 frames at 44100 Hz and
    // 625 at 8000 Hz.
    return rate * 2500.0 / 32 / 1000;
}

} // namespace

TEST(Cli, RenderedLengthMatchesScannedDuration) {
    temp_dir t;
    for (int rate : {44100, 22050}) {
        fs::path wav = t.path / ("demo-" + std::to_string(rate) + ".wav");
        auto r = run_qel("render " + shell_quote(demo) + " -o " + shell_quote(wav) + " --rate " +
                         std::to_string(rate));
        ASSERT_EQ(r.status, 0) << r.err;
        int got_rate = 0, channels = 0;
        sf_count_t frames = wav_frames(wav, &got_rate, &channels);
        EXPECT_EQ(got_rate, rate);
        EXPECT_EQ(channels, 2);
        library_view v = ask_library(demo);
        ASSERT_GT(v.duration_ms, 0);
        // The product is formed in double because it can outgrow an int: 60000 ms times 44100 is
        // already over 2.6 billion.
        EXPECT_NEAR((double)frames, v.duration_ms * (double)rate / 1000, one_tick_frames(rate));
    }
}

TEST(Cli, RawOutputMonoAndEightBit) {
    // The late start keeps the amount of audio small, as the whole output is held in memory.
    auto stereo16 = run_qel("render " + shell_quote(demo) + " -o - --raw --start 30");
    auto mono8 = run_qel("render " + shell_quote(demo) + " -o - --raw --start 30 --mono --8bit");
    ASSERT_EQ(stereo16.status, 0) << stereo16.err;
    ASSERT_EQ(mono8.status, 0) << mono8.err;
    // Without this check two empty outputs would satisfy the comparison below, since 0 equals 0
    // times 4.
    ASSERT_GT(stereo16.out.size(), 0u);
    // Same ticks, a quarter of the bytes per frame.
    EXPECT_EQ(stereo16.out.size(), mono8.out.size() * 4);
}

TEST(Cli, InfoJsonAgreesWithTheLibrary) {
    auto r = run_qel("info --json " + shell_quote(demo));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    library_view v = ask_library(demo);
    EXPECT_EQ(j["title"], v.title);
    // The line above only shows that program and library agree. This one also pins the title, so
    // both being wrong in the same way does not pass.
    EXPECT_EQ(j["title"], "qel demo song");
    EXPECT_EQ(j["format"], "Amiga Protracker/Compatible");
    EXPECT_EQ(j["channels"], v.channels);
    EXPECT_EQ(j["duration_ms"], v.duration_ms);
    // Has to stop the test on a mismatch, because the next line reads element 0.
    ASSERT_EQ(j["sequences"].size(), (size_t)v.sequences);
    EXPECT_EQ(j["sequences"][0]["entry_order"], 0);
    // An MD5 digest is 16 bytes, hence 32 hexadecimal digits.
    EXPECT_EQ(j["md5"].get<std::string>().size(), 32u);
    for (const char *key : {"patterns", "instruments", "samples", "length", "comment"})
        EXPECT_TRUE(j.contains(key)) << key;
}

TEST(Cli, InfoTextAndFormats) {
    auto info = run_qel("info " + shell_quote(demo));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("qel demo song"), std::string::npos);
    EXPECT_NE(info.out.find("qel demo drum (noise)"), std::string::npos);
    auto formats = run_qel("formats");
    ASSERT_EQ(formats.status, 0);
    std::string expected;
    // The library's list ends with a null pointer. The program has to print every name on its own
    // line in the same order, with nothing before or after.
    for (const char *const *n = qel_get_format_list(); *n; n++) expected += std::string(*n) + "\n";
    EXPECT_EQ(formats.out, expected);
}

// The table separates two kinds of failure: status 1 for a file that cannot be handled, and 2 for
// a command line that is wrong in itself.
TEST(Cli, ErrorsAreOneLineWithTheRightStatus) {
    temp_dir t;
    fs::path junk = t.path / "not a module.txt";
    // 400 equal bytes stand for a file that exists and can be read but is no module, unlike the
    // missing file and the folder in the other cases.
    std::ofstream(junk) << std::string(400, 'x');
    struct {
        std::string args;
        int status;
        std::string needle;
    } cases[] = {
        {"info " + shell_quote((t.path / "missing.mod").string()), 1, "missing.mod"},
        {"info " + shell_quote(junk.string()), 1, "unknown"},
        {"info " + shell_quote(t.path.string()), 1, "directory"},
        // A control character in a name is shown escaped: no forged second line.
        {"info " + shell_quote((t.path / "two\nlines.mod").string()), 1, "two\\x0Alines"},
        {"render " + shell_quote(demo) + " -o x.wav --amplify 7", 2, "amplify"},
        {"render " + shell_quote(demo) + " -o x.wav --interp cubic", 2, "interp"},
        {"render " + shell_quote(demo) + " -o " + shell_quote((t.path / "x.mp3").string()), 2,
         "x.mp3"},
        {"play", 2, ""},
        {"frobnicate", 2, ""},
    };
    for (const auto &c : cases) {
        auto r = run_qel(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        // An empty needle is found in any text, so the last two cases check the status alone.
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << c.args << "\n" << r.err;
        // Only file errors are held to a single line; for usage errors the number of lines is left
        // open.
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// A start far past any song is no overflow: it is reported as past the
// end, and nothing is written. An interrupted render leaves neither the
// output nor its temporary file behind.
TEST(Cli, RenderStartsFarOutAndStopsCleanlyWhenInterrupted) {
    temp_dir t;
    const fs::path out = t.path / "far.wav";
    // 1e300 fits no integer type, and converting such a double to one is undefined in C++. The
    // program has to compare the start with the song's length before it turns it into a frame or
    // millisecond count.
    auto r = run_qel("render " + shell_quote(demo) + " -o " + shell_quote(out.string()) +
                     " --start 1e300");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("past the end"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".partial"));

    const fs::path stopped = t.path / "stopped.wav";
    // The shell starts the render in the background, notes its process id, interrupts it after a
    // second and then waits, so the status of the render becomes that of the whole command. A
    // non-interactive shell starts background commands with SIGINT ignored, so the 130 expected
    // below needs the program to install its own handler. The 1000 loops keep the render from
    // finishing within the second.
    const std::string command = shell_quote(QEL_CLI_PATH) + " render " + shell_quote(demo) +
                                " -o " + shell_quote(stopped.string()) +
                                " --loops 1000 </dev/null >/dev/null 2>&1 & pid=$!; sleep 1; "
                                "kill -INT $pid; wait $pid";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 130);
    EXPECT_FALSE(fs::exists(stopped));
    EXPECT_FALSE(fs::exists(stopped.string() + ".partial"));
}

TEST(Cli, AllSubsongsWritesNumberedFiles) {
    temp_dir t;
    auto r = run_qel("render " + shell_quote(demo) + " --all-subsongs -o " +
                     shell_quote((t.path / "song.wav").string()));
    ASSERT_EQ(r.status, 0) << r.err;
    library_view v = ask_library(demo);
    // The number goes between the stem and the extension, starting from 0: song.wav becomes
    // song-0.wav, song-1.wav and so on, one for each sequence the library reports.
    for (int i = 0; i < v.sequences; i++)
        EXPECT_TRUE(fs::exists(t.path / ("song-" + std::to_string(i) + ".wav"))) << i;
}

TEST(Cli, VersionAndHelp) {
    auto v = run_qel("--version");
    EXPECT_EQ(v.status, 0);
    // QEL_VERSION comes from the header these tests are built with, so a program built from
    // another release fails here.
    EXPECT_NE(v.out.find(QEL_VERSION), std::string::npos);
    auto h = run_qel("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("render"), std::string::npos);
}

TEST(Cli, CorpusFilesRenderToTheirScannedLength) {
    const char *picks[] = {"mod", "xm", "s3m", "it"};
    fs::path corpus = fs::path(QEL_CORPUS_DIR) / "files";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    temp_dir t;
    for (const char *kind : picks) {
        // directory_iterator gives entries in no fixed order. Keeping the smallest path picks the
        // same file on every run.
        fs::path first;
        for (const auto &e : fs::directory_iterator(corpus / kind))
            if (first.empty() || e.path() < first) first = e.path();
        if (first.empty()) continue;
        library_view v = ask_library(first.string());
        if (v.duration_ms < 0) continue; // format not built
        fs::path wav = t.path / (std::string(kind) + ".wav");
        auto r = run_qel("render " + shell_quote(first.string()) + " --rate 8000 -o " +
                         shell_quote(wav.string()));
        ASSERT_EQ(r.status, 0) << first << "\n" << r.err;
        int rate = 0, channels = 0;
        sf_count_t frames = wav_frames(wav, &rate, &channels);
        // Every tick renders a whole number of frames (the fraction is
        // dropped), so the file may fall short of the song clock by up to one
        // frame per tick: at most 102 ticks a second at tempo 255.
        double drift = v.duration_ms / 1000.0 * 102;
        // At 8000 Hz a millisecond is 8 frames. A song of 60 s should give 480000 frames; the
        // upper limit is one tick more, 480625, and the lower one allows for a tick and a drift of
        // 6120, which is 473255.
        EXPECT_LE((double)frames, v.duration_ms * 8.0 + one_tick_frames(8000)) << first;
        EXPECT_GE((double)frames, v.duration_ms * 8.0 - one_tick_frames(8000) - drift) << first;
    }
}

// Real-time playback into a PulseAudio server with a null sink, started
// here; and the one-line error when no sound server or device is there.
TEST(Cli, PlaysInRealTimeThroughASoundServer) {
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pulseaudio is not installed";
    temp_dir t;
    std::string sock = (t.path / "native").string();
    // HOME and XDG_RUNTIME_DIR point into the temporary folder and -n skips the default start-up
    // script, so this server stays apart from one the user may be running. It stays in the
    // foreground as a background job of the shell, which makes $! its real process id.
    std::string start = "HOME=" + shell_quote(t.path) + " XDG_RUNTIME_DIR=" + shell_quote(t.path) +
                        " pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no"
                        " --load='module-null-sink sink_name=qel_test'"
                        " --load='module-native-protocol-unix auth-anonymous=1 socket=" +
                        sock + "' >/dev/null 2>&1 & echo $! > " + shell_quote(t.path / "pid");
    ASSERT_EQ(std::system(start.c_str()), 0);
    // Waits up to 5 seconds, 100 times 50 ms, for the socket to appear. Playing before that would
    // find no server.
    for (int i = 0; i < 100 && !fs::exists(sock); i++) usleep(50000);
    ASSERT_TRUE(fs::exists(sock)) << "the test's PulseAudio server did not start";
    // The result is only checked after the server has been stopped, so a failed playback does not
    // leave the server running. The start at 35 s keeps the real-time wait short.
    auto r = run_qel("play --start 35 " + shell_quote(demo),
                     sound_env + " PULSE_SERVER=unix:" + shell_quote(sock) +
                         " SDL_AUDIODRIVER=pulseaudio");
    // Stop the server and wait until it is gone before its folder is removed.
    std::string pid = slurp(t.path / "pid");
    while (!pid.empty() && std::isspace((unsigned char)pid.back())) pid.pop_back();
    // The process id was written by echo with a line break after it, which is stripped above
    // because it would split this command in two. kill -0 sends no signal and only tells whether
    // the process still exists; the loop asks up to 100 times, 0.05 s apart.
    std::string stop = "kill " + pid + " 2>/dev/null; for i in $(seq 100); do kill -0 " + pid +
                       " 2>/dev/null || break; sleep 0.05; done";
    EXPECT_EQ(std::system(stop.c_str()), 0) << "stopping the test's PulseAudio server";
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Cli, NoAudioDeviceIsOneClearLine) {
    // The driver is forced and the socket does not exist, so a working sound card on the test
    // machine cannot turn this into a successful playback.
    auto r =
        run_qel("play " + shell_quote(demo),
                sound_env + " PULSE_SERVER=unix:/nonexistent/socket SDL_AUDIODRIVER=pulseaudio");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no usable audio device"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

namespace {

// The first corpus files of the big formats (none when there is no corpus).
std::vector<fs::path> corpus_picks(size_t per_format) {
    // The result is sorted within each format but keeps the order of the formats. Once the corpus
    // folder exists, each of the four subfolders has to be there too, because directory_iterator
    // throws on a missing one.
    std::vector<fs::path> out;
    fs::path corpus = fs::path(QEL_CORPUS_DIR) / "files";
    if (!fs::exists(corpus)) return out;
    for (const char *kind : {"mod", "xm", "s3m", "it"}) {
        std::vector<fs::path> files;
        for (const auto &e : fs::directory_iterator(corpus / kind)) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (size_t i = 0; i < files.size() && i < per_format; i++) out.push_back(files[i]);
    }
    return out;
}

// Every name gets a space in front, so the list can be appended straight to a command, and an
// empty list adds nothing.
std::string quoted_list(const std::vector<fs::path> &files) {
    std::string s;
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap for
    // " " + temporary.
    for (const auto &f : files) {
        s += ' ';
        s += shell_quote(f.string());
    }
    return s;
}

// Bare names without the folder, sorted so that two folders, or a folder and a written list, can
// be compared with ==.
std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The command line's outcomes: exit status, what standard error says, and
// what the output folder holds afterwards.
TEST(Cli, RunsOfManyFiles) {
    // The cases share this folder and run in order, each starting from the files the one before
    // left behind. demo.flac from the second case is what the third must refuse to overwrite and
    // the fourth replaces. Moving or removing a case changes what the later ones find.
    temp_dir t;
    const std::string dir = shell_quote(t.path.string());
    const std::string bad = shell_quote((t.path / "bad.mod").string());
    std::ofstream(t.path / "bad.mod") << std::string(400, 'x');
    const std::string d = shell_quote(demo);
    // The dummy driver lets the play case run without a sound device.
    const std::string play_env = sound_env + " SDL_AUDIODRIVER=dummy";
    struct {
        std::string what, args, env;
        int status;
        std::string needle;             // in standard error
        int error_lines;                // lines on standard error, -1 any
        // To be written in sorted order, as names_in returns it. The comparison is exact, so a
        // temporary file left behind fails the case as well.
        std::vector<std::string> files; // the folder afterwards
    } cases[] = {
        {"a bad file in a play list is skipped",
         "play --start 37.5 " + d + " " + bad + " " + d,
         play_env,
         1,
         "bad.mod",
         1,
         {"bad.mod"}},
        {"render into a folder",
         "render -d " + dir + " " + d + " " + bad + " -t flac --end-time 2",
         "",
         1,
         "bad.mod",
         1,
         {"bad.mod", "demo.flac"}},
        {"an existing file is kept",
         "render -d " + dir + " " + d + " -t flac --end-time 1",
         "",
         1,
         "--force",
         1,
         {"bad.mod", "demo.flac"}},
        {"--force replaces it",
         "render --force -d " + dir + " " + d + " -t flac --end-time 1",
         "",
         0,
         "",
         0,
         {"bad.mod", "demo.flac"}},
        {"two inputs with one output name",
         "render -d " + dir + " " + d + " " + d,
         "",
         1,
         "same output name",
         1,
         {"bad.mod", "demo.flac", "demo.wav"}},
        {"-o with many files",
         "render -o x.wav " + d + " " + d,
         "",
         2,
         "-d",
         1,
         {"bad.mod", "demo.flac", "demo.wav"}},
        {"end before start",
         "render -d " + dir + " " + d + " --start 3 --end-time 2",
         "",
         2,
         "--end-time",
         1,
         {"bad.mod", "demo.flac", "demo.wav"}},
        {"Opus at a rate it lacks",
         "render -d " + dir + " " + d + " -t opus --rate 44100",
         "",
         2,
         "Opus",
         1,
         {"bad.mod", "demo.flac", "demo.wav"}},
        {"--float with --8bit",
         "render -d " + dir + " " + d + " --float --8bit",
         "",
         2,
         "--float",
         1,
         {"bad.mod", "demo.flac", "demo.wav"}},
        {"start past the end",
         "render --force -d " + dir + " " + d + " --start 100",
         "",
         1,
         "past the end",
         1,
         {"bad.mod", "demo.flac", "demo.wav"}},
    };
    for (const auto &c : cases) {
        // Adds the case's description to each failure message; the checks below do not say which
        // entry of the table they belong to.
        SCOPED_TRACE(c.what);
        auto r = run_qel(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
        if (c.error_lines >= 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.error_lines) << r.err;
        }
        // Checked after failing runs too. With two inputs of one output name, for instance, the
        // first is still rendered, so demo.wav joins the folder although the status is 1.
        EXPECT_EQ(names_in(t.path), c.files);
    }
}

TEST(Cli, ParallelRenderGivesTheSameBytesAsOneAtATime) {
    // One file for each of up to four formats, so with -j 4 there is a worker for every input.
    auto files = corpus_picks(1);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    temp_dir one, many;
    auto a = run_qel("render -j 1 --rate 8000 -d " + shell_quote(one.path.string()) +
                     quoted_list(files));
    auto b = run_qel("render -j 4 --rate 8000 -d " + shell_quote(many.path.string()) +
                     quoted_list(files));
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // Ensures that each input gave an output of its own. Without it, files missing from both
    // folders would go unnoticed in the comparisons that follow.
    ASSERT_EQ(names_in(one.path).size(), files.size());
    ASSERT_EQ(names_in(one.path), names_in(many.path));
    for (const auto &name : names_in(one.path))
        EXPECT_EQ(slurp(one.path / name), slurp(many.path / name)) << name;
}

TEST(Cli, StartEndAndFloatOutput) {
    temp_dir t;
    auto full = run_qel("render " + shell_quote(demo) + " -o " +
                        shell_quote((t.path / "full.wav").string()));
    auto part = run_qel("render " + shell_quote(demo) + " --start 12.5 --end-time 15 -o " +
                        shell_quote((t.path / "part.wav").string()));
    auto flt = run_qel("render " + shell_quote(demo) + " --float --amplify 3 --end-time 4 -o " +
                       shell_quote((t.path / "float.wav").string()));
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(part.status, 0) << part.err;
    ASSERT_EQ(flt.status, 0) << flt.err;
    // The exact start: the part is the full render from 12.5 s, 2.5 s long.
    SF_INFO fi{}, pi{}, li{};
    SNDFILE *f = sf_open((t.path / "full.wav").c_str(), SFM_READ, &fi);
    SNDFILE *p = sf_open((t.path / "part.wav").c_str(), SFM_READ, &pi);
    SNDFILE *l = sf_open((t.path / "float.wav").c_str(), SFM_READ, &li);
    ASSERT_TRUE(f && p && l);
    // 2.5 s at 44100 Hz is 110250 frames. The length is exact, so the cut falls inside a tick
    // where necessary and not at the nearest tick border.
    EXPECT_EQ(pi.frames, 44100 * 5 / 2);
    // Two shorts per frame, as the renders are stereo.
    std::vector<short> want(size_t(pi.frames) * 2), got(want.size());
    // 12.5 s is frame 551250. Multiplying before dividing keeps the calculation in whole numbers
    // without losing the half second.
    sf_seek(f, 44100 * 25 / 2, SEEK_SET);
    EXPECT_EQ(sf_readf_short(f, want.data(), pi.frames), pi.frames);
    EXPECT_EQ(sf_readf_short(p, got.data(), pi.frames), pi.frames);
    // Compared sample for sample with no tolerance: starting in mid-song has to bring back the
    // same voices, effects and mixing state as playing up to that point.
    EXPECT_EQ(want, got);
    EXPECT_EQ(li.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // 4 s make 176400 frames, so --end-time is just as exact for float output.
    EXPECT_EQ(li.frames, 44100 * 4);
    sf_close(f);
    sf_close(p);
    sf_close(l);
    // FLAC and Ogg files carry the title as a tag.
    for (const char *type : {"flac", "ogg"}) {
        auto r = run_qel("render " + shell_quote(demo) + " --end-time 1 -t " + type + " -d " +
                         shell_quote(t.path.string()));
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        SNDFILE *tagged =
            sf_open((t.path / (std::string("demo.") + type)).c_str(), SFM_READ, &info);
        ASSERT_TRUE(tagged) << type;
        // The string belongs to the open file, so it is compared before sf_close. A missing tag
        // gives null, which is turned into an empty text for the comparison.
        const char *title = sf_get_string(tagged, SF_STR_TITLE);
        EXPECT_STREQ(title ? title : "", "qel demo song") << type;
        sf_close(tagged);
    }
}

TEST(Cli, InfoOnManyFilesAsJsonLines) {
    auto files = corpus_picks(1);
    // The demo goes first, so the test has a good file to report even without a corpus, and the
    // bad file is added last. The output lines then match files[0], files[1] and so on without a
    // gap.
    files.insert(files.begin(), demo);
    temp_dir t;
    fs::path bad = t.path / "bad.mod";
    std::ofstream(bad) << std::string(400, 'x');
    files.push_back(bad);
    auto r = run_qel("info --json" + quoted_list(files));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.mod"), std::string::npos);
    std::istringstream lines(r.out);
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) {
        auto j = nlohmann::json::parse(line);
        // Stops before files[n] is read out of range if the program prints more lines than it was
        // given files.
        ASSERT_LT(n, files.size());
        EXPECT_EQ(j["file"], files[n].string());
        EXPECT_EQ(j["duration_ms"], ask_library(files[n].string()).duration_ms);
        n++;
    }
    // One line fewer than the inputs: the bad file is reported on standard error only, and the
    // good ones are still printed.
    EXPECT_EQ(n, files.size() - 1);
    auto text = run_qel("info " + shell_quote(demo) + " " + shell_quote(demo));
    EXPECT_EQ(text.status, 0);
    size_t blocks = 0;
    // at++ moves past the start of the last match so that the next search does not find it again.
    // Naming the demo twice must give two blocks, not one.
    for (size_t at = 0; (at = text.out.find("File:        ", at)) != std::string::npos; at++)
        blocks++;
    EXPECT_EQ(blocks, 2u);
}

// Ctrl-C in the middle of a render: status 130, and the folder holds no file
// under the finished name and no temporary file either.
TEST(Cli, InterruptedRenderLeavesNoFile) {
    temp_dir t;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child replaces itself with the player directly, with no shell in between, so the signal
    // sent to pid reaches the player itself.
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        // Keeps the message about the interruption out of the test log.
        dup2(null_fd, 2);
        execl(QEL_CLI_PATH, "qel", "render", "--loops", "0", "-o", (t.path / "song.wav").c_str(),
              demo.c_str(), (char *)nullptr);
        // Reached only if execl fails. _exit leaves without running the exit handlers copied from
        // the test program, and 127 cannot be mistaken for the expected 130.
        _exit(127);
    }
    // Wait until the temporary file is there: the render is under way.
    for (int i = 0; i < 200 && names_in(t.path).empty(); i++) usleep(10000);
    usleep(100000);
    kill(pid, SIGINT);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    // The player has to catch the signal and exit by itself; being killed by SIGINT counts as a
    // failure here.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    // names_in(...)[0] is evaluated only when the check fails, and then the folder holds at least
    // one entry.
    EXPECT_TRUE(names_in(t.path).empty()) << names_in(t.path)[0];
}

// Keys on a terminal (a pseudo-terminal here, with SDL's dummy output):
// each way out gives its status and puts the terminal settings back.
TEST(Cli, KeysOnATerminalAndTheTerminalRestored) {
    // "\x1b[C" and "\x1b[D" are what a terminal sends for the right and left arrow keys, and
    // "\x03" is the byte for Ctrl-C. The space pauses, so the seek back and the quit after it are
    // tried on a paused player.
    struct {
        const char *what;
        std::vector<std::string> keys;
        int status;
    } cases[] = {
        {"q quits", {"q"}, 0},
        {"Ctrl-C", {"\x03"}, 130},
        {"seek, next, pause, seek back, quit", {"\x1b[C", "n", " ", "\x1b[D", "q"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int master = -1;
        // The child gets the new terminal as its standard input, output and error, while the
        // parent types and reads through master.
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            const std::string supp =
                std::string("suppressions=") + QEL_SOURCE_DIR + "/tests/cli/lsan.supp";
            // Set directly in the child's environment, so the path needs none of the shell quoting
            // that sound_env has.
            setenv("LSAN_OPTIONS", supp.c_str(), 1);
            // The demo is given twice so that the "n" key has a next file to go to.
            execl(QEL_CLI_PATH, "qel", "play", "--start", "20", demo.c_str(), demo.c_str(),
                  (char *)nullptr);
            _exit(127);
        }
        termios before{};
        // Gives the player time to switch the terminal to its own mode. Despite its name, before
        // therefore holds the settings during playback, before the keys are sent.
        usleep(300000);
        ASSERT_EQ(tcgetattr(master, &before), 0);
        for (const auto &k : c.keys) {
            // A whole key goes out in one write, so the three bytes of an arrow arrive together;
            // the pause afterwards keeps two keys from running into one.
            ASSERT_EQ(write(master, k.data(), k.size()), (ssize_t)k.size());
            usleep(200000);
        }
        // Drain the output until the player has gone.
        char buf[4096];
        // The terminal's buffer is small, and a player blocked on writing to it would never exit,
        // so this has to come before waitpid. The read fails or returns 0 once the player has
        // closed its side, which ends the loop.
        while (read(master, buf, sizeof buf) > 0) {
        }
        int raw = 0;
        ASSERT_EQ(waitpid(pid, &raw, 0), pid);
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
        // While playing the terminal was without echo; afterwards it is back.
        EXPECT_FALSE(before.c_lflag & ECHO);
        termios after{};
        // The settings belong to the terminal and not to the process, so they can still be read
        // through master after the player has gone, as long as master is open.
        ASSERT_EQ(tcgetattr(master, &after), 0);
        EXPECT_TRUE(after.c_lflag & ECHO);
        EXPECT_TRUE(after.c_lflag & ICANON);
        close(master);
    }
}
