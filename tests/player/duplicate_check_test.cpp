// SPDX-License-Identifier: MIT
// Duplicate checks on a rendered IT module: a held note (a looped wave, a
// volume envelope that holds at its sustain point and falls to silence after
// it, a slow fadeout) is repeated at volume 0, so what sounds after the
// repeat is the old note alone. The duplicate action adds to the new-note
// action: note off plus fade releases the envelope and falls silent at once,
// where the fade alone would keep the note audible for most of a second.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fixtures/it_writer.h"
#include "qel.h"

namespace {

constexpr int RATE = 44100;
constexpr double REPEAT = 16 * 0.12; // row 16 at speed 6, tempo 125

std::vector<uint8_t> module(int nna, int dct, int dca) {
    it_module_spec m;
    it_instrument_spec in;
    in.nna = static_cast<uint8_t>(nna);
    in.dct = static_cast<uint8_t>(dct);
    in.dca = static_cast<uint8_t>(dca);
    in.fadeout = 20; // about a second from full volume
    it_envelope_spec &v = in.envelopes[0];
    v.flags = 0x05; // on, sustain loop
    v.nodes = {{0, 64}, {2, 64}, {6, 0}};
    v.sustain_start = v.sustain_end = 1;
    m.instruments.push_back(in);
    it_sample_spec s;
    s.flags = 0x11; // present, looped
    s.length = s.loop_end = 32;
    for (int i = 0; i < 32; i++) s.data.push_back(static_cast<uint8_t>(i < 16 ? 100 : -100));
    m.samples.push_back(s);
    it_packer p;
    p.entry(0, 0x03, 60, 1).end_row(16);
    p.entry(0, 0x07, 60, 1, 0).end_row(48); // the repeat, at volume 0
    m.patterns.push_back({64, p.bytes, false});
    return write_it(m);
}

// RMS of the mono render from `from` to `to` seconds.
double level(const std::vector<int16_t> &pcm, double from, double to) {
    double sum = 0.0;
    const size_t a = static_cast<size_t>(from * RATE), b = static_cast<size_t>(to * RATE);
    for (size_t i = a; i < b && i < pcm.size(); i++) sum += double(pcm[i]) * pcm[i];
    return std::sqrt(sum / double(b - a));
}

std::vector<int16_t> render(const std::vector<uint8_t> &file) {
    std::vector<int16_t> pcm(static_cast<size_t>(RATE) * 3);
    qel_context ctx = qel_create_context();
    EXPECT_EQ(qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())), 0);
    EXPECT_EQ(qel_start_player(ctx, RATE, QEL_FORMAT_MONO), 0);
    qel_play_buffer(ctx, pcm.data(), static_cast<int>(pcm.size() * 2), 0);
    qel_end_player(ctx);
    qel_release_module(ctx);
    qel_free_context(ctx);
    return pcm;
}

} // namespace

TEST(DuplicateCheck, TheDuplicateActionAddsToTheNewNoteAction) {
    // IT codes: new-note action 1 continue, 2 note off; check 1 note; action 2 fade.
    const std::vector<int16_t> off_and_fade = render(module(2, 1, 2));
    const std::vector<int16_t> fade_only = render(module(1, 1, 2));
    const std::vector<int16_t> unchecked = render(module(1, 0, 2));
    const double held = level(unchecked, REPEAT - 0.2, REPEAT - 0.1);
    ASSERT_GT(held, 1000.0);
    for (const auto *pcm : {&off_and_fade, &fade_only})
        EXPECT_NEAR(level(*pcm, REPEAT - 0.2, REPEAT - 0.1), held, 1.0);
    // Note off and fade: released, silent within 0.4 s of the repeat.
    EXPECT_LT(level(off_and_fade, REPEAT + 0.4, REPEAT + 0.5), 1.0);
    // Fade alone holds the sustain level while it fades.
    EXPECT_GT(level(fade_only, REPEAT + 0.4, REPEAT + 0.5), held / 4);
    EXPECT_LT(level(fade_only, REPEAT + 0.4, REPEAT + 0.5), held * 0.8);
    // Without the check the old note goes on as it was.
    EXPECT_NEAR(level(unchecked, REPEAT + 0.4, REPEAT + 0.5), held, held * 0.01);
}
