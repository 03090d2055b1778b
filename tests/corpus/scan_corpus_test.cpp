// SPDX-License-Identifier: MIT
// Real modules written by others: the scanned duration of the first sequence
// equals the time the player takes to come back to the loop point, within one
// tick (and the rounding of the reported tick lengths), and seeking to a
// quarter, half and three quarters of it leaves the rest of the duration to
// play. This ties the scan to the player: a mismatch is a fault in one of the
// two. Files no built loader accepts are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corpus/corpus_files.h"
#include "qel.h"

namespace {

namespace fs = std::filesystem;

// Timing does not depend on the output rate; a low one keeps the test fast.
constexpr int RATE = 8000;
constexpr int FORMAT = QEL_FORMAT_MONO | QEL_FORMAT_8BIT;
constexpr double SLACK_MS = 10000; // rendering this far past the duration is a failure

struct rendered {
    double ms = 0;       // song time rendered before the loop
    double first_ms = 0; // song position after the first tick, minus that tick
    double tick_ms = 0;  // longest tick seen
    long ticks = 0;
    bool looped = false;

    // The frame information gives tick lengths in whole microseconds,
    // truncated: each tick is counted as the middle of its microsecond, so
    // the sum is off by at most half a microsecond per tick.
    double rounding_ms() const { return ticks * 0.0005; }
};

// Plays from the current position until the module comes back to its loop
// point (or `limit_ms` of song time have been rendered).
rendered play_until_loop(qel_context ctx, double limit_ms) {
    rendered r;
    qel_frame_info_record fi{};
    for (bool first = true; qel_play_frame(ctx) == 0; first = false) {
        qel_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) {
            r.looped = true;
            break;
        }
        double tick = (fi.frame_time + 0.5) / 1000.0;
        if (first) r.first_ms = fi.time - tick;
        r.ms += tick;
        r.ticks++;
        r.tick_ms = std::max(r.tick_ms, tick);
        if (r.ms > limit_ms) break;
    }
    return r;
}

class CorpusScan : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusScan, DurationMatchesPlaybackAndSeeking) {
    if (GetParam().empty())
        GTEST_SKIP() << "corpus folder " << QEL_CORPUS_DIR << "/files not found";
    std::string path = (fs::path(QEL_CORPUS_DIR) / "files" / GetParam()).string();
    qel_test_info info{};
    if (qel_test_module(path.c_str(), &info) < 0) GTEST_SKIP() << "no loader built for this file";

    std::unique_ptr<qel_engine_context, context_closer> ctx(qel_create_context());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(qel_load_module(ctx.get(), path.c_str()), 0);
    qel_module_info_record mi{};
    qel_get_module_info(ctx.get(), &mi);
    ASSERT_GE(mi.num_sequences, 1);
    const double duration = mi.sequences[0].duration;

    ASSERT_EQ(qel_start_player(ctx.get(), RATE, FORMAT), 0);
    rendered whole = play_until_loop(ctx.get(), duration + SLACK_MS);
    ASSERT_TRUE(whole.looped) << "no loop within " << SLACK_MS << " ms past the scanned "
                              << duration << " ms";
    EXPECT_NEAR(whole.ms, duration, whole.tick_ms + 1 + whole.rounding_ms())
        << "scanned vs rendered";

    for (double fraction : {0.25, 0.5, 0.75}) {
        ASSERT_EQ(qel_start_player(ctx.get(), RATE, FORMAT), 0);
        qel_seek_time(ctx.get(), static_cast<int>(duration * fraction));
        rendered rest = play_until_loop(ctx.get(), duration + SLACK_MS);
        ASSERT_TRUE(rest.looped) << "after seeking to " << fraction;
        // Song positions are whole milliseconds: one more of slack.
        EXPECT_NEAR(rest.ms, duration - rest.first_ms, rest.tick_ms + 2 + rest.rounding_ms())
            << "rest after seeking to " << fraction << " (order start at " << rest.first_ms
            << " ms)";
        EXPECT_LE(rest.first_ms, duration * fraction + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusScan, ::testing::ValuesIn(corpus_files()), corpus_test_name);

} // namespace
