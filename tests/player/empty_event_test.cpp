// SPDX-License-Identifier: MIT
// The short way of reading an empty cell (read_empty_event) against the
// family's full rules (read_event with an empty event): on the channel
// states real songs of every big family pass through, both must leave the
// channel, the player and the voices byte for byte the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "player/player.h"
#include "qel.h"

namespace fs = std::filesystem;

namespace {

struct context_closer {
    void operator()(qel_context c) const { qel_free_context(c); }
};

// The largest corpus files of a format.
std::vector<fs::path> largest(const std::string &format, size_t count) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fs::path(QEL_CORPUS_DIR) / "files" / format, ec))
        files.push_back(e.path());
    std::sort(files.begin(), files.end(), [](const fs::path &a, const fs::path &b) {
        return fs::file_size(a) > fs::file_size(b);
    });
    if (files.size() > count) files.resize(count);
    return files;
}

// A copy of everything an event read may write: the channel, the player
// record and the voices.
struct snapshot {
    std::vector<unsigned char> channel, player, voices;
    bool operator==(const snapshot &) const = default;
};

snapshot take(const engine_context &ctx, int c) {
    snapshot s;
    auto bytes = [](const void *p, size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        return std::vector<unsigned char>(b, b + n);
    };
    s.channel = bytes(&ctx.player.channel_states[c], sizeof(channel_state));
    s.player = bytes(&ctx.player, sizeof(player_state));
    s.voices = bytes(ctx.mixer.voices, sizeof(virtual_voice) * size_t(ctx.mixer.voice_count));
    return s;
}

void put_back(engine_context &ctx, int c, const snapshot &s) {
    std::memcpy(&ctx.player.channel_states[c], s.channel.data(), s.channel.size());
    std::memcpy(ctx.mixer.voices, s.voices.data(), s.voices.size());
}

class EmptyEvent : public ::testing::TestWithParam<const char *> {};

TEST_P(EmptyEvent, ShortReadEqualsTheFamilysRules) {
    const auto files = largest(GetParam(), 2);
    if (files.empty()) GTEST_SKIP() << "no corpus files of this format";
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::unique_ptr<qel_engine_context, context_closer> owner{qel_create_context()};
        engine_context &ctx = *owner;
        ASSERT_EQ(qel_load_module(owner.get(), file.c_str()), 0);
        ASSERT_EQ(qel_start_player(owner.get(), 44100, 0), 0);
        const int channels = std::min(ctx.module.mod.num_channels, ctx.player.track_channels);
        long compared = 0;
        // A minute of ticks: notes starting, sliding, released, fading, ended.
        for (int tick = 0; tick < 3000 && qel_play_frame(owner.get()) == 0; tick++) {
            for (int c = 0; c < channels; c++) {
                const snapshot before = take(ctx, c);
                read_event(ctx, note_event{}, c);
                const snapshot full = take(ctx, c);
                put_back(ctx, c, before);
                read_empty_event(ctx, c);
                const snapshot quick = take(ctx, c);
                put_back(ctx, c, before);
                ASSERT_TRUE(full == quick) << "tick " << tick << " channel " << c;
                compared++;
            }
        }
        EXPECT_GT(compared, 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, EmptyEvent,
                         ::testing::Values("mod", "xm", "s3m", "it", "med_mmd", "mtm", "okt",
                                           "dtm"));

} // namespace
