// SPDX-License-Identifier: MIT
// The packed sample codes (tree code, bit-packed delta code) and the
// Startrekker AM instruments built from a companion file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixtures/am_companion_writer.h"
#include "fixtures/sample_codes_writer.h"
#include "loaders/packed_samples.h"
#include "loading/loader_helpers.h"

namespace {

using bytes = std::vector<uint8_t>;

// A fixed seed makes the data repeatable: the C++ standard pins the output of mt19937, so a
// failing seed fails the same way everywhere. Each draw gives one byte, its low 8 bits.
bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes v(n);
    for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// ---- Bit-packed delta code ----

TEST(PackedSamples, BitPackedGoldenValue) {
    // sign 1, short form, value bits 0 1 1 (6): inverted, -7
    const uint8_t code[] = {0x1B, 0, 0, 0};
    // Bits are read from the lowest up: 0x1B gives 1, 1, 0, 1, 1, which is the sign, the
    // short-form mark and 2 + 4 = 6. Inverting 6 gives -7, stored as 0xF9. The zero bytes bring
    // the code to four, since three are refused outright.
    uint8_t out[2] = {0xAA, 0xAA};
    ASSERT_EQ(decode_packed_sample_8(code, sizeof code, out, 1), 0);
    EXPECT_EQ(out[0], 0xF9);
    EXPECT_EQ(out[1], 0xAA); // only `count` frames are written
}

// Random PCM jumps by large steps in both directions, so this reaches the longer code forms that
// the golden value leaves out.
TEST(PackedSamples, BitPackedRoundTrips) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        bytes pcm = random_bytes(3000, seed);
        bytes code = codes_fixture::encode_packed_8(pcm);
        bytes out(pcm.size());
        ASSERT_EQ(decode_packed_sample_8(code.data(), code.size(), out.data(), out.size()), 0);
        EXPECT_EQ(out, pcm) << seed;

        std::vector<int16_t> frames(1500);
        std::mt19937 rng(seed);
        for (int16_t &f : frames) f = static_cast<int16_t>(rng());
        code = codes_fixture::encode_packed_16(frames);
        bytes wide(frames.size() * 2);
        // The last argument counts frames, not bytes, so the buffer must hold twice that many
        // bytes.
        ASSERT_EQ(decode_packed_sample_16(code.data(), code.size(), wide.data(), frames.size()), 0);
        for (size_t i = 0; i < frames.size(); i++) {
            // The decoder writes the low byte first. The shift binds before the OR, so bytes 0x34,
            // 0x12 give 0x1234.
            int16_t v = static_cast<int16_t>(wide[2 * i] | wide[2 * i + 1] << 8);
            ASSERT_EQ(v, frames[i]) << "frame " << i;
        }
    }
}

// Two outcomes must stay apart: a code under four bytes returns -1 and leaves the buffer alone,
// while one that runs out midway returns 0 and leaves zeros in the frames it could not supply.
TEST(PackedSamples, BitPackedEndsWithItsBits) {
    // Too short to start: the output is not touched.
    const uint8_t three[] = {1, 2, 3};
    uint8_t out[64];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(decode_packed_sample_8(three, 3, out, 8), -1);
    EXPECT_EQ(decode_packed_sample_16(three, 3, out, 4), -1);
    EXPECT_EQ(out[0], 0x55);

    // No frames asked for: nothing is written, not even into no buffer.
    const uint8_t four[] = {1, 2, 3, 4};
    EXPECT_EQ(decode_packed_sample_8(four, 4, nullptr, 0), 0);
    EXPECT_EQ(decode_packed_sample_16(four, 4, nullptr, 0), 0);

    // All zero bits: one endless zero run, ended by the end of the data.
    const uint8_t zeros[16] = {};
    // 16 bytes hold 128 bits and no finished code. The buffer still holds 0x55 from above, so the
    // zeros checked next must have been written by this call.
    EXPECT_EQ(decode_packed_sample_8(zeros, sizeof zeros, out, sizeof out), 0);
    for (uint8_t b : out) EXPECT_EQ(b, 0);

    // A cut code: the frames that were whole decode, the rest stay 0.
    bytes pcm = random_bytes(400, 9);
    bytes code = codes_fixture::encode_packed_8(pcm);
    bytes cut(code.begin(), code.begin() + long(code.size() / 2));
    // The 0x77 fill makes a tail that the decoder skipped differ from one that it cleared.
    bytes got(pcm.size(), 0x77);
    ASSERT_EQ(decode_packed_sample_8(cut.data(), cut.size(), got.data(), got.size()), 0);
    size_t same = 0;
    while (same < pcm.size() && got[same] == pcm[same]) same++;
    EXPECT_GT(same, 10u);
    // Starts one past the first mismatch: that frame is where the bits ran out, and its value is
    // left open.
    for (size_t i = same + 1; i < got.size(); i++) EXPECT_EQ(got[i], 0) << i;

    // Four bytes hold exactly six short codes (30 bits) and nothing more.
    bytes six = codes_fixture::encode_packed_8({1, 2, 3, 4, 5, 6});
    ASSERT_EQ(six.size(), 4u);
    bytes wide(32, 0x55);
    // These bytes were not written as a 16-bit code, so only the return value is checked: running
    // out of bits early is no error at this width either.
    ASSERT_EQ(decode_packed_sample_16(six.data(), six.size(), wide.data(), 16), 0);
    // Ten frames are asked for and six exist. The two bits left of the 32 must not turn into a
    // seventh frame, so it reads 0.
    ASSERT_EQ(decode_packed_sample_8(six.data(), 4, got.data(), 10), 0);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 7), bytes({1, 2, 3, 4, 5, 6, 0}));
}

TEST(PackedSamples, LengthCapsCoverTheDensestCodes) {
    // The shortest codes (5 bits a frame, 13 for 16-bit) fill the caps.
    for (size_t frames : {6u, 100u, 1001u}) {
        // Constant PCM has zero deltas, which take the short form. 1001 frames need 5005 bits, or
        // 626 whole bytes. A cap below the real count would cut valid samples; the upper bound
        // keeps it from growing far beyond what the data can hold, with some slack for padding
        // bits.
        bytes code = codes_fixture::encode_packed_8(bytes(frames, 0));
        EXPECT_GE(packed_sample_max_frames(code.size(), false), frames);
        EXPECT_LT(packed_sample_max_frames(code.size(), false), frames + 8);
        code = codes_fixture::encode_packed_16(std::vector<int16_t>(frames, 0x12));
        EXPECT_GE(packed_sample_max_frames(code.size(), true), frames);
        EXPECT_LT(packed_sample_max_frames(code.size(), true), frames + 4);
    }
    // A tree code spends at least one bit on each output byte, so 8 bytes give at most 8 * 8 = 64.
    EXPECT_EQ(tree_sample_max_bytes(8), 64u);
}

// ---- Tree code ----

TEST(PackedSamples, TreeCodeRoundTripsAndStartsAtZero) {
    for (uint32_t seed : {0u, 5u, 6u}) {
        bytes pcm = random_bytes(2000, seed + 40);
        // The decoder puts out 0 first regardless of the code, so a random first byte could not
        // survive the round trip.
        pcm[0] = 0;
        bytes code = codes_fixture::encode_tree(pcm, seed);
        bytes out(pcm.size());
        size_t used =
            decode_tree_sample(out.data(), out.size(), code.data(), code.data() + code.size());
        EXPECT_EQ(out, pcm) << seed;
        // The return value counts the input bytes consumed, not the bytes written.
        EXPECT_EQ(used, code.size());
    }
    // Whatever the first code says, the first byte is 0.
    bytes pcm = {0, 90, 10};
    bytes code = codes_fixture::encode_tree(pcm);
    code.push_back(0);
    bytes out(3, 0xEE);
    decode_tree_sample(out.data(), out.size(), code.data(), code.data() + code.size());
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 90);
}

TEST(PackedSamples, TreeCodeOnDamagedInputEnds) {
    // Empty, zero and tiny inputs, and a cut code, fill the output and stop.
    bytes out(5000, 0xEE);
    // Two null pointers form an empty range, so nothing may be read, yet the output still has to
    // be cleared of its 0xEE fill.
    EXPECT_EQ(decode_tree_sample(out.data(), out.size(), nullptr, nullptr), 0u);
    EXPECT_EQ(out[0], 0);
    const uint8_t zeros[4] = {};
    // 32 bits cannot yield 5000 bytes. The input counts as used up and the rest of the output is
    // zero.
    EXPECT_EQ(decode_tree_sample(out.data(), out.size(), zeros, zeros + 4), 4u);
    for (uint8_t b : out) ASSERT_EQ(b, 0);
    // All ones: every node claims two children until 256 nodes exist; the
    // walk then ends at nodes whose children are missing.
    bytes ones(600, 0xFF);
    size_t used = decode_tree_sample(out.data(), out.size(), ones.data(), ones.data() + 600);
    EXPECT_EQ(used, 600u);
    bytes pcm = random_bytes(3000, 3);
    pcm[0] = 0;
    bytes code = codes_fixture::encode_tree(pcm, 7);
    // The bytes after the cut are still valid memory, so reading past the end pointer would not
    // crash; it would show as a count above 100.
    used = decode_tree_sample(out.data(), out.size(), code.data(), code.data() + 100);
    EXPECT_EQ(used, 100u);
}

// ---- AM instruments ----

struct am_module {
    std::unique_ptr<loaded_module> m = std::make_unique<loaded_module>();
    explicit am_module(int slots) {
        // Wipes raw storage, so it has to come before module_init, whose settings it would
        // otherwise erase.
        std::memset(static_cast<void *>(m.get()), 0, sizeof *m);
        module_init(*m);
        // Both counts must be set before the allocation, which gets nothing but the module. They
        // are equal because an AM instrument in slot i plays sample i.
        m->mod.num_instruments = m->mod.num_samples = slots;
        // EXPECT rather than ASSERT: a fatal gtest assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_EQ(alloc_instruments_and_samples(m->mod), 0);
    }
    ~am_module() { module_free(*m); }
    const instrument &ins(int i) const { return m->mod.instruments[i]; }
    const sample &smp(int i) const { return m->mod.samples[i]; }
};

// The handle reads from the bytes held here, so the pointer is taken from the member after the
// move. Members are destroyed in reverse order, so the handle closes before its bytes are freed.
struct memory_file {
    bytes data;
    std::unique_ptr<data_handle, handle_closer> h;
    explicit memory_file(bytes b) : data(std::move(b)) {
        h.reset(handle_open_memory(data.data(), static_cast<int>(data.size())));
    }
};

TEST(AmInstruments, RecordsAreRecognisedByLettersAndWaveform) {
    am_fixture::file f;
    f.records.resize(5);
    // 3 is the highest waveform accepted; 4 is the first refused, and am_waveform returns length 0
    // for it.
    f.records[1].waveform = 3;
    f.records[2].waveform = 4;
    f.records[3].am = false;
    f.sampled = {4};
    memory_file file(am_fixture::write(f));
    EXPECT_TRUE(is_am_instrument(file.h.get(), 0));
    EXPECT_TRUE(is_am_instrument(file.h.get(), 1));
    EXPECT_FALSE(is_am_instrument(file.h.get(), 2));
    EXPECT_FALSE(is_am_instrument(file.h.get(), 3));
    EXPECT_FALSE(is_am_instrument(file.h.get(), 4));
    EXPECT_FALSE(is_am_instrument(file.h.get(), 31)); // past the file
    EXPECT_FALSE(is_am_instrument(nullptr, 0));
}

TEST(AmInstruments, SquareAtOctaveOneFromACompanionFile) {
    am_fixture::file f;
    f.records.resize(3);
    f.records[2].waveform = 2;
    f.records[2].octave = 1;
    f.records[2].vibrato_depth = 3;
    f.records[2].vibrato_rate = 5;
    // The companion file as a loader opens it: beside the module, by name.
    char dir[] = "/tmp/qel-am-XXXXXX";
    // mkdtemp replaces the X letters in place, which is why dir is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/song.mod.NT";
    bytes image = am_fixture::write(f);
    FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
    FILE *in = open_companion_file(dir, "song.mod.NT");
    ASSERT_NE(in, nullptr);
    std::unique_ptr<data_handle, handle_closer> h(handle_open_stream(in));
    ASSERT_TRUE(is_am_instrument(h.get(), 2));

    am_module a(3);
    // The build copies what it needs into the module, so the stream can be closed and the file
    // removed before the results are checked.
    ASSERT_EQ(build_am_instrument(*a.m, h.get(), 2), 0);
    h.reset(); // closes the stream
    std::remove(path.c_str());
    // rmdir works on empty directories only, so the file has to be removed first.
    rmdir(dir);

    const sample &s = a.smp(2);
    ASSERT_EQ(s.length, 32);
    EXPECT_EQ(s.loop_start, 0);
    EXPECT_EQ(s.loop_end, 32);
    EXPECT_TRUE(s.flags & SAMPLE_LOOP);
    const int8_t *pcm = static_cast<const int8_t *>(s.data);
    for (int k = 0; k < 32; k++) EXPECT_EQ(pcm[k], k < 16 ? -128 : 127) << k;
    const instrument &ins = a.ins(2);
    ASSERT_EQ(ins.num_subs, 1);
    EXPECT_EQ(ins.subs[0].sample, 2);
    EXPECT_EQ(ins.subs[0].volume, 64);
    // One octave becomes -12 in transpose. Below, the vibrato depth is scaled by four, 3 to 12,
    // while the rate stays 5.
    EXPECT_EQ(ins.subs[0].transpose, -12);
    EXPECT_EQ(ins.subs[0].vibrato_wave, 0);
    EXPECT_EQ(ins.subs[0].vibrato_depth, 12);
    EXPECT_EQ(ins.subs[0].vibrato_rate, 5);
    EXPECT_FALSE(ins.pitch_envelope.flags & ENV_ON);
    EXPECT_EQ(a.ins(0).num_subs, 0); // other slots untouched
}

TEST(AmInstruments, WaveformsAreTheirFormulas) {
    // The buffer is sized for the noise, the longest waveform; the others fill 32 bytes of it.
    int8_t w[AM_NOISE_LENGTH];
    ASSERT_EQ(am_waveform(0, w), 32);
    // The sine peaks at 127 for k = 8 and at -127 for k = 24, so -128 does not occur. Between them
    // it is rounded: k = 4 gives 89.8, stored as 90.
    for (int k = 0; k < 32; k++)
        EXPECT_EQ(w[k], std::lround(127 * std::sin(2 * M_PI * k / 32))) << k;
    ASSERT_EQ(am_waveform(1, w), 32);
    for (int k = 0; k < 32; k++) EXPECT_EQ(w[k], -128 + 8 * k);
    EXPECT_EQ(am_waveform(4, w), 0);

    // Noise is the same bytes on every load.
    am_fixture::file f;
    f.records.resize(1);
    f.records[0].waveform = 3;
    memory_file file(am_fixture::write(f));
    // Two modules, because a slot that already holds sample data refuses a second build.
    am_module a(1), b(1);
    ASSERT_EQ(build_am_instrument(*a.m, file.h.get(), 0), 0);
    ASSERT_EQ(build_am_instrument(*b.m, file.h.get(), 0), 0);
    ASSERT_EQ(a.smp(0).length, AM_NOISE_LENGTH);
    EXPECT_EQ(a.smp(0).loop_end, AM_NOISE_LENGTH);
    EXPECT_EQ(std::memcmp(a.smp(0).data, b.smp(0).data, AM_NOISE_LENGTH), 0);
    // Counts neighbours that differ. Two equal buffers of silence would pass the comparison above,
    // but not this.
    int distinct = 0;
    const int8_t *noise = static_cast<const int8_t *>(a.smp(0).data);
    for (int k = 1; k < AM_NOISE_LENGTH; k++) distinct += noise[k] != noise[k - 1];
    EXPECT_GT(distinct, 900);
}

TEST(AmInstruments, EnvelopePointsFromTheWords) {
    am_fixture::record r;
    r.start_amplitude = 0;
    r.attack1_level = 256; // rising from 0: 256 * 256 / (256 * 2) = 128 ticks
    r.attack1_speed = 2;
    r.attack2_level = 128; // falling from 256: 128 * 256 / (256 * 4) = 32
    r.attack2_speed = 4;
    r.sustain_level = 64; // falling from 128: 64 * 256 / (128 * 1) = 128
    r.decay_speed = 0;    // counts as 1
    r.sustain_time = 100;
    r.release_speed = 8; // 256 / 8 = 32
    r.pitch_fall = 4;    // q = -4: 1024 / 4 ticks down to -2560
    am_fixture::file f;
    f.records = {r};
    memory_file file(am_fixture::write(f));
    am_module a(1);
    ASSERT_EQ(build_am_instrument(*a.m, file.h.get(), 0), 0);
    const envelope &v = a.ins(0).volume_envelope;
    // Tested for equality, so no flag besides ENV_ON may be set.
    EXPECT_EQ(v.flags, ENV_ON);
    ASSERT_EQ(v.num_points, 6);
    // x adds up the phase lengths: 128, + 32 = 160, + 128 = 288, + 100 held = 388, + 32 = 420. y
    // is the level divided by four, so 256 becomes 64.
    const int want[6][2] = {{0, 0}, {128, 64}, {160, 32}, {288, 16}, {388, 16}, {420, 0}};
    for (int p = 0; p < 6; p++) {
        EXPECT_EQ(v.points[p].x, want[p][0]) << p;
        EXPECT_EQ(v.points[p].y, want[p][1]) << p;
    }
    const envelope &pitch = a.ins(0).pitch_envelope;
    EXPECT_EQ(pitch.flags, ENV_ON);
    ASSERT_EQ(pitch.num_points, 2);
    EXPECT_EQ(pitch.points[1].x, 256);
    EXPECT_EQ(pitch.points[1].y, -2560);
}

TEST(AmInstruments, HostileWordsKeepTheEnvelopeInOrder) {
    const am_record cases[] = {
        // start, attack 1, attack 2, sustain, time, unused, release, wave, fall...
        {0x7FFF, 0x7FFF, 1, 300, 1, 0x7FFF, 1, 0x7FFF, 0, 1, 0, -32768, 0, 0, 0},
        {0, 256, -1, 0, -100, 200, -3, -50, 0, -1, 1, 1, 0, 0, 0},
        {-200, 0x7FFF, 0, -0x7FFF, 0, 0x7FFF, 0, 0x7FFF, 0, 0, 2, 0, 0, 0, 0},
    };
    for (const am_record &r : cases) {
        envelope env;
        am_volume_envelope(r, env);
        // Equal x values are allowed, as a phase may last no ticks. The first case holds for 32767
        // ticks and then releases for 256 / 1, so x would pass 32767 without a limit.
        for (int p = 1; p < env.num_points; p++) {
            EXPECT_GE(env.points[p].x, env.points[p - 1].x) << p;
            EXPECT_LE(env.points[p].x, 32767);
        }
        am_module a(1);
        EXPECT_EQ(build_am_instrument(*a.m, r, 0), 0);
        const envelope &pitch = a.ins(0).pitch_envelope;
        // The falls tried are -32768, 1 and 0. Negating the first gives 32768, which 16 bits
        // cannot hold; the last has no pitch points to check.
        if (r.pitch_fall) {
            EXPECT_GE(pitch.points[1].x, 0);
        }
    }
}

TEST(AmInstruments, BuildRefusesSlotsItCannotFill) {
    am_fixture::file f;
    f.records.resize(2);
    f.records[1].am = false;
    memory_file file(am_fixture::write(f));
    am_module a(1);
    EXPECT_EQ(build_am_instrument(*a.m, file.h.get(), 1), -1); // no such slot, no record
    EXPECT_EQ(build_am_instrument(*a.m, file.h.get(), 0), 0);
    // The order matters: the successful build just above is what fills the slot. Refusing here
    // keeps the first sample's data from being replaced.
    EXPECT_EQ(build_am_instrument(*a.m, file.h.get(), 0), -1); // the sample has data now
}

} // namespace
