// SPDX-License-Identifier: MIT
// Event reading and the tick step inside the frame loop: modules built in
// memory are played with qel_play_frame and the channel state is checked
// after given frames (note delays, retrigger of a delayed note, slides).
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/effect_codes.h"
#include "fixtures/module_builder.h"
#include "player/pitch.h"

namespace {
constexpr int C4 = 49;

test_module one_channel(int rows = 4) {
    test_module t(1);
    t.add_pattern(rows);
    t.set_orders({0});
    t.add_instrument(t.add_sample(4000), 40);
    return t;
}

const channel_state &channel(const test_module &t, int c = 0) {
    return t.get()->player.channel_states[c];
}
} // namespace

TEST(Playback, NoteDelayStartsTheNoteLater) {
    test_module t = one_channel();
    t.cell(0, 0, 0) = {C4, 1, 0, EFFECT_EXTENDED, 0xD2, 0, 0, 0};
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(channel(t).instrument, -1);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(channel(t).instrument, 0);
    EXPECT_EQ(channel(t).note, 48);
    EXPECT_EQ(channel(t).volume, 40);
}

TEST(Playback, VolumeSlideAcrossRows) {
    test_module t = one_channel();
    t.cell(0, 0, 0) = {C4, 1, 0, EFFECT_VOLUME_SLIDE, 0x02, 0, 0, 0};
    t.cell(0, 1, 0) = {0, 0, 0, EFFECT_VOLUME_SLIDE, 0x00, 0, 0, 0};
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    for (int i = 0; i < 12; i++) ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_EQ(channel(t).volume, 40 - 2 * 10);
}

TEST(Playback, PortamentoReachesItsTarget) {
    test_module t = one_channel(8);
    t.cell(0, 0, 0) = {C4, 1, 0, 0, 0, 0, 0, 0};
    t.cell(0, 1, 0) = {C4 + 1, 0, 0, EFFECT_TONE_PORTAMENTO, 0xFF, 0, 0, 0};
    ASSERT_EQ(t.load(), 0);
    ASSERT_EQ(t.start(), 0);
    for (int i = 0; i < 8; i++) ASSERT_EQ(qel_play_frame(t.get()), 0);
    EXPECT_DOUBLE_EQ(channel(t).period, period_of_note(49, false));
    EXPECT_EQ(channel(t).porta_direction, 0);
}

// A channel playing on with nothing running skips its ticks during an exact
// seek; another channel's global volume slide still reaches its voice: the
// audio after the seek equals a full render there.
TEST(Playback, SeekPastAnIdleChannelKeepsTheGlobalVolumeSlide) {
    auto song = [] {
        test_module t(2);
        t.add_pattern(32);
        t.set_orders({0});
        const int s = t.add_sample(4000, SAMPLE_LOOP, 0, 4000);
        auto *data = static_cast<int8_t *>(t.mod().samples[s].data);
        for (int i = 0; i < 4000; i++) data[i] = static_cast<int8_t>((i * 7) % 200 - 100);
        t.add_instrument(s, 64);
        t.cell(0, 0, 0) = {C4, 1, 0, EFFECT_SET_SPEED_OR_TEMPO, 5, 0, 0, 0};
        for (int row = 8; row < 24; row++)
            t.cell(0, row, 1) = {0, 0, 0, EFFECT_GLOBAL_VOLUME_SLIDE, 0x01, 0, 0, 0};
        return t;
    };
    std::vector<int16_t> full;
    {
        test_module t = song();
        ASSERT_EQ(t.load(), 0);
        ASSERT_EQ(t.start(44100), 0);
        qel_frame_info_record fi;
        while (qel_play_frame(t.get()) == 0) {
            qel_get_frame_info(t.get(), &fi);
            if (fi.loop_count > 0) break;
            const int16_t *b = static_cast<const int16_t *>(fi.buffer);
            full.insert(full.end(), b, b + fi.buffer_size / 2);
        }
    }
    for (int ms : {700, 870, 1010}) {
        test_module t = song();
        ASSERT_EQ(t.load(), 0);
        ASSERT_EQ(t.start(44100), 0);
        ASSERT_GE(qel_seek_time_precise(t.get(), ms), 0);
        std::vector<int16_t> out(4410 * 2);
        qel_play_buffer(t.get(), out.data(), static_cast<int>(out.size() * 2), 0);
        const size_t first = static_cast<size_t>(ms) * 44100 / 1000 * 2;
        ASSERT_LE(first + out.size(), full.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), full.begin() + first)) << ms;
    }
}
