// SPDX-License-Identifier: MIT
// Exact seeking on real modules: after qel_seek_time_precise the audio
// equals a render from the start at the same frame (inside the first tick,
// inside an order, at an order boundary, just after a pattern-loop jump),
// a seek past the end reports the end; and the float output against the
// 16-bit output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 44100;
constexpr int LIMIT_MS = 150000; // the reference render stops here

struct ctx_holder {
    qel_context ctx = qel_create_context();
    ~ctx_holder() { qel_free_context(ctx); }
};

bool start(ctx_holder &h, const fs::path &file, int format = 0) {
    return qel_load_module(h.ctx, file.c_str()) == 0 && qel_start_player(h.ctx, RATE, format) == 0;
}

// A full render tick by tick, with the song position of each tick.
struct reference {
    std::vector<int16_t> pcm; // stereo
    int order_boundary_ms = -1;
    int pattern_loop_ms = -1;
    int length_ms = 0;
};

// `setup` changes the player's settings before the first tick.
reference render_reference(const fs::path &file, void (*setup)(qel_context) = nullptr) {
    reference r;
    ctx_holder h;
    if (!start(h, file)) return r;
    if (setup) setup(h.ctx);
    qel_frame_info_record fi;
    int last_position = -1, last_row = -1;
    long frames = 0;
    while (frames < long(LIMIT_MS) * RATE / 1000 && qel_play_frame(h.ctx) == 0) {
        qel_get_frame_info(h.ctx, &fi);
        if (fi.loop_count > 0) break;
        const int ms = int(frames * 1000 / RATE);
        if (fi.frame == 0 && last_position >= 0) {
            if (fi.position != last_position && r.order_boundary_ms < 0 && ms > 5000)
                r.order_boundary_ms = ms;
            if (fi.position == last_position && fi.row < last_row && r.pattern_loop_ms < 0)
                r.pattern_loop_ms = ms + 7; // a few ms into the repeated row
        }
        if (fi.frame == 0) last_position = fi.position, last_row = fi.row;
        const int16_t *b = static_cast<const int16_t *>(fi.buffer);
        r.pcm.insert(r.pcm.end(), b, b + fi.buffer_size / 2);
        frames += fi.buffer_size / 4;
    }
    r.length_ms = int(frames * 1000 / RATE);
    return r;
}

// The corpus files of a format, the largest first (the longest songs).
std::vector<fs::path> corpus_files(const std::string &format, size_t count) {
    std::vector<fs::path> files;
    fs::path dir = fs::path(QEL_CORPUS_DIR) / "files" / format;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end(), [](const fs::path &a, const fs::path &b) {
        return fs::file_size(a) > fs::file_size(b);
    });
    if (files.size() > count) files.resize(count);
    return files;
}

// Whether the module has a pattern loop (effect E6x with a count, which the
// S3M and IT loaders' SBx becomes too).
bool has_pattern_loop(const fs::path &file) {
    ctx_holder h;
    if (qel_load_module(h.ctx, file.c_str()) != 0) return false;
    qel_module_info_record mi;
    qel_get_module_info(h.ctx, &mi);
    for (int t = 0; t < mi.mod->num_tracks; t++) {
        const qel_track *tr = mi.mod->tracks[t];
        for (int r = 0; tr && r < tr->rows; r++) {
            const qel_note_event &e = tr->events[r];
            if ((e.fx_type == 0x0E && (e.fx_param >> 4) == 6 && (e.fx_param & 15)) ||
                (e.fx2_type == 0x0E && (e.fx2_param >> 4) == 6 && (e.fx2_param & 15)))
                return true;
        }
    }
    return false;
}

// Frames of `frames` from `ms` on after a precise seek in `ctx` that differ
// from the reference.
long differing_from(qel_context ctx, const reference &ref, int ms, long frames) {
    if (qel_seek_time_precise(ctx, ms) < 0) return -1;
    std::vector<int16_t> out(size_t(frames) * 2);
    qel_play_buffer(ctx, out.data(), int(out.size() * 2), 0);
    const size_t first = size_t(int64_t(ms) * RATE / 1000) * 2;
    long differing = 0;
    for (size_t i = 0; i < out.size() && first + i < ref.pcm.size(); i++)
        differing += out[i] != ref.pcm[first + i];
    return differing;
}

// The same on a player just started.
long differing_after_seek(const fs::path &file, const reference &ref, int ms, long frames) {
    ctx_holder h;
    if (!start(h, file)) return -1;
    return differing_from(h.ctx, ref, ms, frames);
}

// Plays `ms` milliseconds on from where the player stands.
void play_on(qel_context ctx, int ms) {
    std::vector<int16_t> out(size_t(ms) * RATE / 1000 * 2);
    qel_play_buffer(ctx, out.data(), int(out.size() * 2), 0);
}

class PreciseSeek : public ::testing::TestWithParam<const char *> {};

TEST_P(PreciseSeek, AudioAfterTheSeekEqualsTheFullRender) {
    auto files = corpus_files(GetParam(), 2);
    if (files.empty()) GTEST_SKIP() << "no corpus files of this format";
    for (const fs::path &f : corpus_files(GetParam(), 100)) {
        if (std::find(files.begin(), files.end(), f) == files.end() && has_pattern_loop(f)) {
            files.push_back(f);
            break;
        }
    }
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        const reference ref = render_reference(file);
        ASSERT_GT(ref.length_ms, 3000);
        // Inside the first tick, a few ticks in, inside an order, halfway.
        std::vector<int> times = {5, 250, 1234, ref.length_ms / 2 + 17};
        if (ref.order_boundary_ms > 0) times.push_back(ref.order_boundary_ms);
        if (ref.pattern_loop_ms > 0 && ref.pattern_loop_ms + 1000 < ref.length_ms)
            times.push_back(ref.pattern_loop_ms);
        for (int ms : times) {
            SCOPED_TRACE("seek to " + std::to_string(ms) + " ms");
            const long frames = std::min<long>(RATE, long(ref.length_ms - ms) * RATE / 1000);
            EXPECT_EQ(differing_after_seek(file, ref, ms, frames), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PreciseSeek,
                         ::testing::Values("mod", "xm", "s3m", "it", "hsc", "rad"));

// Seeks after the first resume from the checkpoints a seek or playback left,
// or from the current state when the target lies ahead: backwards, forwards,
// twice to one time, just past a checkpoint, and after playing from the start.
class PreciseSeekAgain : public ::testing::TestWithParam<const char *> {};

TEST_P(PreciseSeekAgain, EverySeekInOneContextEqualsTheFullRender) {
    // A format's longest file, or the file named.
    const std::string param = GetParam();
    const fs::path named = fs::path(QEL_CORPUS_DIR) / "files" / param;
    const auto files = param.find('/') == std::string::npos ? corpus_files(param, 1)
                       : fs::exists(named)                  ? std::vector<fs::path>{named}
                                                            : std::vector<fs::path>{};
    if (files.empty()) GTEST_SKIP() << "no corpus file for " << param;
    SCOPED_TRACE(files[0].filename().string());
    const reference ref = render_reference(files[0]);
    const int length = ref.length_ms;
    ASSERT_GT(length, 30000);
    const long frames = RATE / 2;
    {
        ctx_holder h;
        ASSERT_TRUE(start(h, files[0]));
        // Checkpoints lie 2 s apart at first: 4003 is just past one.
        for (int ms : {length * 3 / 4, length / 4 + 11, length / 4 + 5000, length * 3 / 4 - 7, 1234,
                       1234, 4003, length / 2, length - 1500}) {
            SCOPED_TRACE("seek to " + std::to_string(ms) + " ms");
            EXPECT_EQ(differing_from(h.ctx, ref, ms, frames), 0);
        }
    }
    // Checkpoints taken while playing from the start, then a seek ahead.
    ctx_holder h;
    ASSERT_TRUE(start(h, files[0]));
    play_on(h.ctx, 20000);
    for (int ms : {7000, 15321, 25000, 19999}) {
        SCOPED_TRACE("seek after playing to " + std::to_string(ms) + " ms");
        EXPECT_EQ(differing_from(h.ctx, ref, ms, frames), 0);
    }
}

// The OctaMED song plays a section list longer than its order list, whose
// position the player keeps with the module's extras.
INSTANTIATE_TEST_SUITE_P(Corpus, PreciseSeekAgain,
                         ::testing::Values("mod", "xm", "it", "hsc",
                                           "med_mmd/koney-dsr_vhs__SYNTECHNO.med",
                                           "it/pingus-data__pingus-2.it",
                                           "it/pingus-data__sorcerer.it", "it/cuyo-data__cuyo.it",
                                           "it/madbomber-data__bizjung.it", "s3m/bb__bb2.s3m"));

void mute_two_channels(qel_context ctx) {
    qel_channel_mute(ctx, 0, 1);
    qel_channel_mute(ctx, 1, 1);
}

// A setting changed since the checkpoints were taken, a position move, an
// injected event: none of them leaks into a later seek, which plays what a
// render from the start with the settings in force gives.
TEST(PreciseSeekAgain, ChangesAndInterruptionsDoNotReachLaterSeeks) {
    const auto files = corpus_files("it", 1);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    const reference plain = render_reference(files[0]);
    const reference muted = render_reference(files[0], mute_two_channels);
    const int length = plain.length_ms;
    ASSERT_GT(length, 30000);
    const long frames = RATE / 2;
    ASSERT_TRUE(
        std::mismatch(plain.pcm.begin() + RATE * 20, plain.pcm.end(), muted.pcm.begin() + RATE * 20)
            .first != plain.pcm.end());
    {
        ctx_holder h;
        ASSERT_TRUE(start(h, files[0]));
        ASSERT_EQ(differing_from(h.ctx, plain, length / 2, frames), 0);
        mute_two_channels(h.ctx);
        EXPECT_EQ(differing_from(h.ctx, muted, length / 2 + 3000, frames), 0); // ahead
        EXPECT_EQ(differing_from(h.ctx, muted, length / 4, frames), 0);        // back
        play_on(h.ctx, 2000);
        qel_channel_mute(h.ctx, 0, 0);
        qel_channel_mute(h.ctx, 1, 0);
        play_on(h.ctx, 2000);
        EXPECT_EQ(differing_from(h.ctx, plain, length / 4 + 6000, frames), 0);
        EXPECT_EQ(differing_from(h.ctx, plain, 3000, frames), 0);
    }
    ctx_holder h;
    ASSERT_TRUE(start(h, files[0]));
    play_on(h.ctx, 3000);
    // A note with a lasting global volume and tempo: the song sounds
    // different from here on.
    qel_note_event note{49, 1, 0, 0x10, 0x08, 0x0F, 0x50, 0};
    qel_inject_event(h.ctx, 0, &note);
    play_on(h.ctx, 4000);
    EXPECT_EQ(differing_from(h.ctx, plain, 9000, frames), 0);
    qel_module_info_record mi;
    qel_get_module_info(h.ctx, &mi);
    qel_set_position(h.ctx, mi.mod->length * 2 / 3); // far from where it plays
    play_on(h.ctx, 3000);
    EXPECT_EQ(differing_from(h.ctx, plain, 12000, frames), 0);
}

TEST(PreciseSeekCalls, PastTheEndStatesAndTheFramePlayed) {
    const auto files = corpus_files("mod", 1);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    ctx_holder h;
    EXPECT_EQ(qel_seek_time_precise(h.ctx, 0), -QEL_ERR_STATE);
    ASSERT_TRUE(start(h, files[0]));
    EXPECT_EQ(qel_seek_time_precise(h.ctx, -1), -QEL_ERR_INVALID);
    qel_module_info_record mi;
    qel_get_module_info(h.ctx, &mi);
    EXPECT_EQ(qel_seek_time_precise(h.ctx, mi.sequences[0].duration + 5000), -QEL_ERR_END);
    int16_t buffer[256];
    EXPECT_EQ(qel_play_buffer(h.ctx, buffer, sizeof buffer, 1), -QEL_ERR_END);
    // Back inside the song: the frame returned lies in the tick shown.
    const int first = qel_seek_time_precise(h.ctx, 10000);
    qel_frame_info_record fi;
    qel_get_frame_info(h.ctx, &fi);
    ASSERT_GE(first, 0);
    EXPECT_LT(first, fi.buffer_size / 4);
    EXPECT_EQ(fi.loop_count, 0);
    EXPECT_NEAR(fi.time, 10000, fi.frame_time / 1000 + 1);
}

// The frame position counts the frames of every tick played, is the clock
// of the exact seek, and after a move goes on from the order's start time.
TEST(PreciseSeekCalls, FramePositionIsTheSeeksClock) {
    const auto files = corpus_files("xm", 1);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    ctx_holder h;
    EXPECT_EQ(qel_get_frame_position(h.ctx), -QEL_ERR_STATE);
    ASSERT_TRUE(start(h, files[0]));
    EXPECT_EQ(qel_get_frame_position(h.ctx), 0);
    qel_frame_info_record fi;
    int64_t sum = 0;
    for (int tick = 0; tick < 3000; tick++) {
        ASSERT_EQ(qel_play_frame(h.ctx), 0);
        qel_get_frame_info(h.ctx, &fi);
        sum += fi.buffer_size / 4;
    }
    EXPECT_EQ(qel_get_frame_position(h.ctx), sum);
    // The song clock runs ahead of the frames: each tick's frames are whole.
    EXPECT_GE(int64_t(fi.time) * RATE / 1000 + 1, sum);
    for (int ms : {61234, 5000, 5000 + 40}) {
        const int first = qel_seek_time_precise(h.ctx, ms);
        ASSERT_GE(first, 0);
        qel_get_frame_info(h.ctx, &fi);
        EXPECT_EQ(qel_get_frame_position(h.ctx),
                  int64_t(ms) * RATE / 1000 - first + fi.buffer_size / 4);
    }
    qel_module_info_record mi;
    qel_get_module_info(h.ctx, &mi);
    const int order = mi.mod->length / 2;
    qel_set_position(h.ctx, order);
    ASSERT_EQ(qel_play_frame(h.ctx), 0);
    qel_get_frame_info(h.ctx, &fi);
    ASSERT_EQ(fi.position, order);
    // (The frame info's times are whole milliseconds and microseconds.)
    EXPECT_NEAR(double(qel_get_frame_position(h.ctx)),
                (fi.time - fi.frame_time / 1000.0) * RATE / 1000 + fi.buffer_size / 4,
                RATE / 1000 + 2);
}

// In a subsong other than the first the seek replays that subsong from its
// own entry order.
TEST(PreciseSeekCalls, InsideASecondSubsong) {
    const fs::path file = fs::path(QEL_CORPUS_DIR) / "files/xm/tecnoballz-data__area1-game2.mod";
    if (!fs::exists(file)) GTEST_SKIP() << "no corpus";
    auto render_subsong = [&](int seek_ms, std::vector<int16_t> &out) {
        ctx_holder h;
        ASSERT_TRUE(start(h, file));
        qel_module_info_record mi;
        qel_get_module_info(h.ctx, &mi);
        ASSERT_GT(mi.num_sequences, 1);
        qel_set_position(h.ctx, mi.sequences[1].entry_order);
        if (seek_ms > 0) {
            ASSERT_GE(qel_seek_time_precise(h.ctx, seek_ms), 0);
        }
        out.assign(size_t(RATE) * 2 * 4, 0);
        ASSERT_EQ(qel_play_buffer(h.ctx, out.data(), int(out.size() * 2), 1), 0);
    };
    std::vector<int16_t> full, seeked;
    render_subsong(0, full);
    render_subsong(2500, seeked);
    const size_t first = size_t(2500) * RATE / 1000 * 2;
    ASSERT_TRUE(std::any_of(full.begin() + first, full.end(), [](int16_t v) { return v != 0; }));
    ASSERT_TRUE(std::equal(full.begin() + first, full.end(), seeked.begin()));
}

// The float output is the 16-bit output before its rounding down and its
// clipping: within one step of it where it did not clip, beyond full scale
// where it did.
TEST(FloatOutput, MatchesSixteenBitsAndKeepsThePeaks) {
    const auto files = corpus_files("xm", 3);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    long clipped = 0, compared = 0;
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        ctx_holder a, b;
        ASSERT_TRUE(start(a, file, 0));
        ASSERT_TRUE(start(b, file, QEL_FORMAT_FLOAT));
        // Amplified, so that loud passages clip in 16 bits.
        qel_set_player(a.ctx, QEL_PARAM_AMPLIFY, 3);
        qel_set_player(b.ctx, QEL_PARAM_AMPLIFY, 3);
        std::vector<int16_t> s(RATE * 2);
        std::vector<float> f(RATE * 2);
        for (int second = 0; second < 20; second++) {
            if (qel_play_buffer(a.ctx, s.data(), int(s.size() * 2), 1) < 0) break;
            ASSERT_EQ(qel_play_buffer(b.ctx, f.data(), int(f.size() * 4), 1), 0);
            for (size_t i = 0; i < s.size(); i++) {
                const double scaled = f[i] * 32768.0;
                if (s[i] == 32767 || s[i] == -32768) {
                    if (std::fabs(scaled) >= 32767) clipped++;
                    EXPECT_GE(std::fabs(scaled), 32767.0) << i;
                } else {
                    ASSERT_NEAR(scaled, s[i], 1.0) << i;
                    compared++;
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
    EXPECT_GT(clipped, 0) << "no file clipped: the peaks were not tested";
}

TEST(FloatOutput, RejectsEightBitAndUnsignedForms) {
    const auto files = corpus_files("mod", 1);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    ctx_holder h;
    ASSERT_EQ(qel_load_module(h.ctx, files[0].c_str()), 0);
    EXPECT_EQ(qel_start_player(h.ctx, RATE, QEL_FORMAT_FLOAT | QEL_FORMAT_8BIT), -QEL_ERR_INVALID);
    EXPECT_EQ(qel_start_player(h.ctx, RATE, QEL_FORMAT_FLOAT | QEL_FORMAT_UNSIGNED),
              -QEL_ERR_INVALID);
    ASSERT_EQ(qel_start_player(h.ctx, RATE, QEL_FORMAT_FLOAT | QEL_FORMAT_MONO), 0);
    ASSERT_EQ(qel_play_frame(h.ctx), 0);
    qel_frame_info_record fi;
    qel_get_frame_info(h.ctx, &fi);
    EXPECT_GT(fi.buffer_size, 0);
    EXPECT_EQ(fi.buffer_size % 4, 0); // one float per mono frame
}

} // namespace
