// SPDX-License-Identifier: MIT
// An S3M module with an AdLib instrument played through the public calls:
// the loader installs the FM table and the OPL2 voice sounds in the output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/context.h"
#include "fixtures/s3m_writer.h"
#include "mixer/synth.h"

namespace {

// Sustained sine carrier, silent modulator (attack rate 0).
s3m_fixture::instrument sine_instrument() {
    s3m_fixture::instrument fm;
    fm.type = 2;
    fm.name = "sine";
    fm.volume = 64;
    fm.registers = {0x01, 0x21, 0x3F, 0x00, 0x00, 0xF0, 0x00, 0x00, 0, 0, 0x00, 0};
    return fm;
}

std::vector<int16_t> render(qel_context ctx, int frames) {
    std::vector<int16_t> out;
    while (int(out.size()) < frames * 2 && qel_play_frame(ctx) == 0) {
        qel_frame_info_record fi{};
        qel_get_frame_info(ctx, &fi);
        const auto *s = static_cast<const int16_t *>(fi.buffer);
        out.insert(out.end(), s, s + fi.buffer_size / 2);
    }
    return out;
}

TEST(S3mAdlib, FmInstrumentSoundsAtItsPitch) {
    s3m_fixture::module x;
    x.instruments = {sine_instrument()};
    x.patterns[0].rows = {{s3m_fixture::entry{0, 0x40, 1}}}; // C-4 on channel 0
    const std::vector<uint8_t> file = s3m_fixture::write(x);
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0);
    EXPECT_EQ(ctx->module.synth_kind, SYNTH_OPL2);
    ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
    EXPECT_EQ(ctx->mixer.synth, &fm_synth_ops);
    const std::vector<int16_t> out = render(ctx, 44100);
    int peak = 0, rising = 0, first = -1, last = -1;
    for (size_t i = 2; i < out.size(); i += 2) {
        peak = std::max(peak, std::abs(int(out[i])));
        if (out[i - 2] < 0 && out[i] >= 0) {
            if (first < 0) first = int(i / 2);
            last = int(i / 2);
            ++rising;
        }
    }
    EXPECT_GT(peak, 1000);
    ASSERT_GT(rising, 10);
    const double hz = (rising - 1) * 44100.0 / (last - first);
    // Scream Tracker's C-4 is F-number 343 in block 4
    EXPECT_NEAR(hz, 260.2, 0.5);
    qel_end_player(ctx);
    EXPECT_EQ(ctx->mixer.synth_state, nullptr);
    qel_free_context(ctx);
}

TEST(S3mAdlib, SampledModuleKeepsTheNullTable) {
    s3m_fixture::module x;
    s3m_fixture::instrument pcm;
    pcm.length = 100;
    pcm.data.assign(100, 0x80);
    x.instruments = {pcm};
    const std::vector<uint8_t> file = s3m_fixture::write(x);
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0);
    EXPECT_EQ(ctx->module.synth_kind, SYNTH_NONE);
    ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
    EXPECT_EQ(ctx->mixer.synth, &null_synth_ops);
    qel_free_context(ctx);
}

} // namespace

namespace {

// A key-off (^^) on an additive AdLib note silences it. The mixer scales all
// FM output by the first FM voice (channel 0, kept at volume 64 with a patch
// that never attacks); the released note on channel 1 gets volume 0, and an
// additive patch sounds its modulator on its own, so lowering the carrier
// alone would leave it audible.
TEST(S3mAdlib, KeyOffSilencesAnAdditivePatch) {
    s3m_fixture::instrument additive = sine_instrument();
    additive.registers = {0x21, 0x21, 0x00, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0, 0, 0x01, 0};
    s3m_fixture::instrument mute = sine_instrument();
    mute.registers = {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0x00, 0};
    s3m_fixture::module x;
    x.instruments = {mute, additive};
    x.patterns[0].rows.resize(64);
    x.patterns[0].rows[0] = {s3m_fixture::entry{0, 0x40, 1}, s3m_fixture::entry{1, 0x40, 2}};
    x.patterns[0].rows[4] = {s3m_fixture::entry{1, 254, 0}};
    const std::vector<uint8_t> file = s3m_fixture::write(x);
    qel_context ctx = qel_create_context();
    ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), long(file.size())), 0);
    ASSERT_EQ(qel_start_player(ctx, 44100, 0), 0);
    std::vector<int> peaks; // per row
    for (int row = 0; row < 8; ++row) {
        int p = 0;
        for (int tick = 0; tick < 6; ++tick) {
            ASSERT_EQ(qel_play_frame(ctx), 0);
            qel_frame_info_record fi{};
            qel_get_frame_info(ctx, &fi);
            const auto *s = static_cast<const int16_t *>(fi.buffer);
            for (int i = 0; i < fi.buffer_size / 2; ++i) p = std::max(p, std::abs(int(s[i])));
        }
        peaks.push_back(p);
    }
    EXPECT_GT(peaks[1], 1000);
    EXPECT_GT(peaks[3], 1000);
    EXPECT_LT(peaks[6], 60) << "rows 6 and 7 follow the key-off of row 4";
    EXPECT_LT(peaks[7], 60);
    qel_free_context(ctx);
}

} // namespace
