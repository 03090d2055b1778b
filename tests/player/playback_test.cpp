// SPDX-License-Identifier: MIT
// Event reading and the tick step inside the frame loop: modules built in
// memory are played with qel_play_frame and the channel state is checked
// after given frames (note delays, retrigger of a delayed note, slides).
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
