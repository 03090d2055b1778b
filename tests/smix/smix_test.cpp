// SPDX-License-Identifier: MIT
// Sound-effect channels: the slot table, WAVE loading (good and hostile
// headers), argument checks and sounds played beside a module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/module_builder.h"
#include "loading/loader_helpers.h"
#include "loading/temp_files.h"
#include "player/voices.h"

namespace {

// Builds WAVE files byte by byte in memory, writes them to scratch files and loads them into the
// effect slots of a small module, then compares return codes and engine state with what each case
// should give. The helpers up to `list_chunk` assemble the bytes, and `smix_fixture` supplies a
// loaded but not yet started module with its slot table. A test loads slots, calls `start()` when
// it needs playback, triggers a sound, and renders a frame so that the trigger takes effect.
// Effect channel n sits behind the module's own channels, so with four of those it is channel 4 +
// n.
void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Low half first, each half low byte first, which gives the little-endian order RIFF uses:
// 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void tag(std::vector<uint8_t> &b, const char *t) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
}
// Appends with push_back: GCC 12 misreads vector::insert into an empty
// vector as an overflow.
void append(std::vector<uint8_t> &b, const std::vector<uint8_t> &more) {
    for (uint8_t x : more) b.push_back(x);
}

// A RIFF WAVE file; fields default to a mono 8-bit 8363 Hz file.
struct wave {
    uint16_t format = 1, channels = 1, bits = 8;
    uint32_t rate = 8363;
    std::vector<uint8_t> data = std::vector<uint8_t>(100, 128);
    // 64 bits wide so that a size such as 0xFFFFFFF0 stays positive and is not mistaken for the -1
    // marker.
    int64_t declared_size = -1;       // -1 = the real size
    std::vector<uint8_t> extra_chunk; // written before "fmt "
    bool data_before_format = false;
    bool no_data = false;
    // Builds the two chunks separately, so that they can be joined in either order or with the
    // data chunk left out. Nothing is validated: odd field values go into the header as they are,
    // which the refusal cases rely on.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> fmt, dat, b;
        tag(fmt, "fmt ");
        put32(fmt, 16);
        put16(fmt, format);
        put16(fmt, channels);
        put32(fmt, rate);
        put32(fmt, rate * channels * bits / 8);
        put16(fmt, uint16_t(channels * bits / 8));
        put16(fmt, bits);
        tag(dat, "data");
        put32(dat, declared_size < 0 ? uint32_t(data.size()) : uint32_t(declared_size));
        append(dat, data);
        // RIFF chunks start on even offsets, so an odd payload gets a pad byte that its size field
        // does not count.
        if (data.size() & 1) dat.push_back(0);
        tag(b, "RIFF");
        put32(b, 0);
        tag(b, "WAVE");
        append(b, extra_chunk);
        if (data_before_format && !no_data) append(b, dat);
        append(b, fmt);
        if (!data_before_format && !no_data) append(b, dat);
        // The size field at offset 4 was written as 0 and is filled in once the length is known;
        // it leaves out the first eight bytes. The default file has 12 + 24 + 108 = 144 bytes, so
        // the field holds 136.
        const uint32_t riff = uint32_t(b.size() - 8);
        std::memcpy(&b[4], &riff, 4);
        return b;
    }
};

std::string write_wave(const std::string &name, const std::vector<uint8_t> &bytes) {
    return write_scratch("smix_" + name + ".wav", bytes);
}

// `size` is what the header claims and `real` is how many bytes follow, so the two can disagree.
// No pad byte is added; a caller with an odd `real` appends it.
std::vector<uint8_t> list_chunk(uint32_t size, size_t real) {
    std::vector<uint8_t> c;
    tag(c, "LIST");
    put32(c, size);
    c.resize(c.size() + real, 'x');
    return c;
}

// A context with a loaded module (4 channels, one instrument with a square
// sample) and sound-effect channels and slots.
struct smix_fixture {
    test_module t;
    explicit smix_fixture(int channels = 4, int smix_channels = 2, int slots = 2,
                          int instruments = 1)
        : t(channels) {
        const int s = t.add_sample(2000, 0, 0, 2000);
        t.mod().samples[s].flags = SAMPLE_LOOP;
        auto *d = static_cast<int8_t *>(t.mod().samples[s].data);
        // Twenty samples at -100, then twenty at 100, so one period is 40 samples and the
        // 2000-sample loop holds 50 whole periods.
        for (int i = 0; i < 2000; ++i) d[i] = (i / 20) % 2 ? 100 : -100;
        // Every instrument shares the one sample; raising the count only moves the number at which
        // effect instruments begin.
        for (int i = 0; i < instruments; ++i) t.add_instrument(s);
        const int p = t.add_pattern(64);
        (void)p;
        t.set_orders({0});
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor. The player is left stopped, so tests can load slots and check the
        // state before playback.
        EXPECT_EQ(t.load(), 0);
        EXPECT_EQ(qel_start_smix(t.get(), smix_channels, slots), 0);
    }
    engine_context &ctx() { return *t.get(); }
    channel_state &channel(int c) { return ctx().player.channel_states[c]; }
    // Output of one frame: the largest absolute sample value.
    int frame_peak() {
        EXPECT_EQ(qel_play_frame(t.get()), 0);
        qel_frame_info_record fi{};
        qel_get_frame_info(t.get(), &fi);
        const auto *s = static_cast<const int16_t *>(fi.buffer);
        int p = 0;
        for (int i = 0; i < fi.buffer_size / 2; ++i) p = std::max(p, std::abs(int(s[i])));
        return p;
    }
    // Returns null when no voice is assigned to the channel. Look it up again after rendering or
    // triggering, since the channel may then have another voice or none.
    const virtual_voice *voice_on(int c) {
        const int v = vchan_lookup(ctx(), c);
        return v < 0 ? nullptr : &ctx().mixer.voices[v];
    }
};

TEST(SmixWave, LoadsMonoPcm) {
    struct c {
        const char *name;
        wave w;
        int frames, flags;
    };
    wave silence8;
    wave pcm16;
    pcm16.bits = 16;
    pcm16.data.assign(4000, 0);
    // Low and high bytes follow different patterns, so swapped bytes or a lost sign would show.
    // For i = 100 the bytes are 0xBC and 0xFA, which read as -1348.
    for (int i = 0; i < 2000; ++i) {
        pcm16.data[2 * i] = uint8_t(i * 7);
        pcm16.data[2 * i + 1] = uint8_t(-(i >> 4));
    }
    wave odd16 = pcm16;
    odd16.data.push_back(0x55); // 4001 bytes: the last half frame is dropped
    wave chunked = pcm16;
    chunked.extra_chunk = list_chunk(5, 5); // odd size, padded: fmt moves off its usual offset
    // The pad byte makes the chunk 8 + 5 + 1 = 14 bytes long, so "fmt " starts at offset 26
    // instead of 12. A loader that ignored padding would look for it at 25.
    chunked.extra_chunk.push_back(0);
    wave data_first = silence8;
    data_first.data_before_format = true;
    for (const c &t :
         {c{"silence8", silence8, 100, 0}, c{"pcm16", pcm16, 2000, SAMPLE_16BIT},
          c{"odd16", odd16, 2000, SAMPLE_16BIT}, c{"chunked", chunked, 2000, SAMPLE_16BIT},
          c{"data_first", data_first, 100, 0}}) {
        // A new fixture for each case, so nothing from an earlier load can be left in slot 1.
        smix_fixture f;
        ASSERT_EQ(qel_smix_load_sample(f.t.get(), 1, write_wave(t.name, t.w.bytes()).c_str()), 0)
            << t.name;
        const sample &s = f.ctx().smix.smix_samples[1];
        const instrument &ins = f.ctx().smix.smix_instruments[1];
        EXPECT_EQ(s.length, t.frames) << t.name;
        EXPECT_EQ(s.flags, t.flags) << t.name;
        ASSERT_NE(s.data, nullptr);
        if (t.flags & SAMPLE_16BIT) {
            const auto *d = static_cast<const int16_t *>(s.data);
            for (int i = 0; i < 2000; ++i)
                ASSERT_EQ(d[i], int16_t(uint16_t(t.w.data[2 * i] | t.w.data[2 * i + 1] << 8)));
        } else {
            const auto *d = static_cast<const int8_t *>(s.data);
            for (int i = 0; i < t.frames; ++i) ASSERT_EQ(d[i], 0) << "128 is silence";
        }
        ASSERT_EQ(ins.num_subs, 1);
        EXPECT_EQ(ins.volume, f.ctx().module.volume_base);
        // The sub-instrument refers to its sample by slot number here; the offset past the
        // module's own samples appears only in the playing voice.
        EXPECT_EQ(ins.subs[0].sample, 1);
        EXPECT_EQ(ins.subs[0].pan, 128);
    }
}

TEST(SmixWave, RateGivesTransposeAndFinetune) {
    smix_fixture f;
    wave w;
    w.rate = 22050;
    ASSERT_EQ(qel_smix_load_sample(f.t.get(), 0, write_wave("rate", w.bytes()).c_str()), 0);
    int note = 0, fine = 0;
    note_and_finetune_of_rate(22050, &note, &fine);
    EXPECT_EQ(f.ctx().smix.smix_instruments[0].subs[0].transpose, note);
    EXPECT_EQ(f.ctx().smix.smix_instruments[0].subs[0].finetune, fine);
    // The checks above use the same conversion helper for the expected values, so this one adds a
    // bound of its own: 22050 Hz is about 2.6 times 8363 Hz, which is more than an octave.
    EXPECT_GT(note, 12);
}

TEST(SmixWave, HostileHeadersAreRefused) {
    struct c {
        const char *name;
        std::vector<uint8_t> bytes;
        int result;
    };
    // Applies one change to an otherwise valid default file, so a refusal can only come from that
    // change.
    auto with = [](auto change) {
        wave w;
        change(w);
        return w.bytes();
    };
    std::vector<uint8_t> not_riff = wave{}.bytes();
    not_riff[0] = 'X';
    std::vector<uint8_t> not_wave = wave{}.bytes();
    not_wave[8] = 'X';
    // Cut to 20 bytes, this ends right after the "fmt " chunk's size, before any of its fields;
    // cut to 4, only "RIFF" is left.
    const std::vector<uint8_t> full = wave{}.bytes();
    // Data that ends before its declared size gives the system error: "beyond" claims 101 bytes
    // where 100 exist. The other refusals here are format errors. In "huge_chunk", 0xFFFFFFF7 plus
    // one pad byte and the 8-byte chunk header is exactly 2^32, so a skip computed in 32 bits
    // would come to 0 and never move on.
    const std::vector<c> cases = {
        {"bits24", with([](wave &w) { w.bits = 24; }), -ERR_FORMAT},
        {"bits32", with([](wave &w) { w.bits = 32; }), -ERR_FORMAT},
        {"bits0", with([](wave &w) { w.bits = 0; }), -ERR_FORMAT},
        {"float", with([](wave &w) { w.format = 3; }), -ERR_FORMAT},
        {"stereo", with([](wave &w) { w.channels = 2; }), -ERR_FORMAT},
        {"rate0", with([](wave &w) { w.rate = 0; }), -ERR_FORMAT},
        {"empty", with([](wave &w) { w.data.clear(); }), -ERR_FORMAT},
        {"one_byte16", with([](wave &w) {
             // One byte is half a 16-bit frame, so no whole frame remains and the file counts as
             // empty.
             w.bits = 16;
             w.data.resize(1);
         }),
         -ERR_FORMAT},
        {"beyond", with([](wave &w) { w.declared_size = 101; }), -ERR_SYSTEM},
        {"far_beyond", with([](wave &w) { w.declared_size = 0xFFFFFFF0u; }), -ERR_SYSTEM},
        {"no_data", with([](wave &w) { w.no_data = true; }), -ERR_FORMAT},
        {"huge_chunk", with([](wave &w) { w.extra_chunk = list_chunk(0xFFFFFFF7u, 4); }),
         -ERR_FORMAT},
        {"not_riff", not_riff, -ERR_FORMAT},
        {"not_wave", not_wave, -ERR_FORMAT},
        {"header_only", std::vector<uint8_t>(full.begin(), full.begin() + 20), -ERR_FORMAT},
        {"four_bytes", std::vector<uint8_t>(full.begin(), full.begin() + 4), -ERR_FORMAT},
        {"zero_bytes", {}, -ERR_FORMAT},
    };
    for (const c &t : cases) {
        smix_fixture f;
        EXPECT_EQ(qel_smix_load_sample(f.t.get(), 0, write_wave(t.name, t.bytes).c_str()), t.result)
            << t.name;
        // A refused load must leave the slot empty, with no half-built instrument behind.
        const instrument &ins = f.ctx().smix.smix_instruments[0];
        EXPECT_EQ(ins.subs, nullptr) << t.name;
        EXPECT_EQ(ins.num_subs, 0) << t.name;
    }
    smix_fixture f;
    EXPECT_EQ(qel_smix_load_sample(f.t.get(), 0, (loading_scratch_dir() + "missing.wav").c_str()),
              -ERR_SYSTEM);
    EXPECT_EQ(qel_smix_load_sample(f.t.get(), 0, nullptr), -ERR_SYSTEM);
}

TEST(SmixArguments, RangesAndStates) {
    smix_fixture f;
    engine_context *ctx = f.t.get();
    const std::string path = write_wave("args", wave{}.bytes());
    // Not playing yet
    EXPECT_EQ(qel_smix_play_sample(ctx, 0, 0, 64, 0), -ERR_STATE);
    EXPECT_EQ(qel_smix_play_instrument(ctx, 0, 0, 64, 0), -ERR_STATE);
    // Besides the values just outside the two slots, this tries a huge index and the most negative
    // int, which would overflow if scaled before being checked.
    for (int slot : {-1, 2, 1 << 30, int(0x80000000u)}) {
        EXPECT_EQ(qel_smix_load_sample(ctx, slot, path.c_str()), -ERR_INVALID) << slot;
        EXPECT_EQ(qel_smix_release_sample(ctx, slot), -ERR_INVALID) << slot;
    }
    EXPECT_EQ(qel_smix_channel_pan(ctx, 0, 64), 0) << "no channel records yet, nothing happens";
    ASSERT_EQ(qel_smix_load_sample(ctx, 0, path.c_str()), 0);
    ASSERT_EQ(f.t.start(), 0);
    // Resizing the table is refused during playback, and the old counts must survive the refusal.
    EXPECT_EQ(qel_start_smix(ctx, 1, 1), -ERR_STATE);
    EXPECT_EQ(ctx->smix.smix_channels, 2) << "unchanged while playing";
    struct c {
        int slot_or_instrument, note, volume, channel;
    };
    // Each row breaks one argument and keeps the others valid: slot, channel, note, then volume.
    // The fixture has two slots and two effect channels, so 2 is the first bad index for both.
    for (const c &t : {c{-1, 0, 64, 0}, c{2, 0, 64, 0}, c{0, 0, 64, -1}, c{0, 0, 64, 2},
                       c{0, -1, 64, 0}, c{0, 121, 64, 0}, c{0, 0, -1, 0}, c{0, 0, 255, 0}}) {
        EXPECT_EQ(qel_smix_play_sample(ctx, t.slot_or_instrument, t.note, t.volume, t.channel),
                  -ERR_INVALID)
            << t.slot_or_instrument << " " << t.note << " " << t.volume << " " << t.channel;
    }
    // Here the first number indexes the module's instruments rather than the slots. The module has
    // one, so 1 is already out of range.
    for (const c &t : {c{-1, 0, 64, 0}, c{1, 0, 64, 0}, c{0, 0, 64, -5}, c{0, 0, 64, 2}}) {
        EXPECT_EQ(qel_smix_play_instrument(ctx, t.slot_or_instrument, t.note, t.volume, t.channel),
                  -ERR_INVALID);
    }
    for (int pan : {-1, 256, 1 << 20}) EXPECT_EQ(qel_smix_channel_pan(ctx, 0, pan), -ERR_INVALID);
    EXPECT_EQ(qel_smix_channel_pan(ctx, -1, 0), -ERR_INVALID);
    EXPECT_EQ(qel_smix_channel_pan(ctx, 2, 0), -ERR_INVALID);
    EXPECT_EQ(qel_smix_channel_pan(ctx, 1, 255), 0);
    EXPECT_EQ(f.channel(5).pan, 255);
    // none of the refused calls left an event behind
    for (int k = 0; k < 2; ++k) EXPECT_EQ(ctx->player.injected_events[4 + k].pending, 0);
}

TEST(SmixArguments, StartRefusesNegativeAndUnaddressableCounts) {
    test_module t(4);
    // 256 slots are refused while 255 are accepted below, and the huge channel count is refused
    // rather than attempted.
    for (auto [channels, slots] : {std::pair{-1, 1}, {1, -1}, {1, 256}, {1 << 30, 1}})
        EXPECT_EQ(qel_start_smix(t.get(), channels, slots), -ERR_INVALID);
    EXPECT_EQ(qel_start_smix(t.get(), 0, 0), 0);
    EXPECT_EQ(qel_start_smix(t.get(), 3, 255), 0) << "a second start replaces the table";
    EXPECT_EQ(t.get()->smix.smix_instrument_count, 255);
    qel_end_smix(t.get());
    // Ending twice must be harmless, with the pointer null and the counts zero afterwards.
    qel_end_smix(t.get());
    EXPECT_EQ(t.get()->smix.smix_instruments, nullptr);
    EXPECT_EQ(t.get()->smix.smix_channels, 0);
}

TEST(SmixArguments, SlotPastTheEightBitInstrumentByteIsRefused) {
    // With 254 module instruments, slot n is sent as 254 + n + 1: slot 0 gives 255, the largest
    // value a byte holds, and slot 1 would need 256. Both slots still load; the limit applies when
    // they are played.
    smix_fixture f(4, 1, 2, 254);
    const std::string path = write_wave("byte", wave{}.bytes());
    ASSERT_EQ(qel_smix_load_sample(f.t.get(), 0, path.c_str()), 0);
    ASSERT_EQ(qel_smix_load_sample(f.t.get(), 1, path.c_str()), 0);
    ASSERT_EQ(f.t.start(), 0);
    EXPECT_EQ(qel_smix_play_sample(f.t.get(), 0, 0, 64, 0), 0); // byte 255
    EXPECT_EQ(f.ctx().player.injected_events[4].instrument, 255);
    EXPECT_EQ(qel_smix_play_sample(f.t.get(), 1, 0, 64, 0), -ERR_INVALID); // would be 256
}

TEST(SmixPlay, SampleAndInstrumentSoundBesideTheModule) {
    smix_fixture f;
    wave w;
    w.data.resize(20000);
    // Stored as signed samples, 200 and 56 become 72 and -72, a square wave that is clearly
    // audible.
    for (size_t i = 0; i < w.data.size(); ++i) w.data[i] = (i / 16) % 2 ? 200 : 56;
    ASSERT_EQ(qel_smix_load_sample(f.t.get(), 1, write_wave("play", w.bytes()).c_str()), 0);
    ASSERT_EQ(f.t.start(), 0);
    EXPECT_EQ(f.frame_peak(), 0) << "the module's pattern is empty";
    ASSERT_EQ(qel_smix_play_sample(f.t.get(), 1, 0, 64, 0), 0);
    EXPECT_GT(f.frame_peak(), 500);
    const virtual_voice *v = f.voice_on(4);
    ASSERT_NE(v, nullptr);
    // Effect samples are numbered after the module's own, so slot 1 is the module's sample count
    // plus 1. Instruments follow the same scheme.
    EXPECT_EQ(v->sample, f.ctx().module.mod.num_samples + 1);
    EXPECT_EQ(f.channel(4).key, 60) << "note 0 stands for 60";
    EXPECT_EQ(f.channel(4).instrument, f.ctx().module.mod.num_instruments + 1);

    ASSERT_EQ(qel_smix_play_instrument(f.t.get(), 0, 48, 40, 1), 0);
    f.frame_peak();
    v = f.voice_on(5);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->sample, 0) << "the module's instrument plays its own sample";
    EXPECT_EQ(f.channel(5).key, 48);
    EXPECT_EQ(f.channel(5).volume, 40);
}

TEST(SmixPlay, SecondTriggerBeforeTheFrameWins) {
    smix_fixture f;
    ASSERT_EQ(qel_smix_load_sample(f.t.get(), 0, write_wave("twice", wave{}.bytes()).c_str()), 0);
    ASSERT_EQ(f.t.start(), 0);
    ASSERT_EQ(qel_smix_play_sample(f.t.get(), 0, 30, 10, 1), 0);
    ASSERT_EQ(qel_smix_play_sample(f.t.get(), 0, 70, 20, 1), 0);
    // A channel holds one pending event, so the second trigger overwrites the first, and rendering
    // the frame consumes it.
    f.frame_peak();
    EXPECT_EQ(f.channel(5).key, 70);
    EXPECT_EQ(f.channel(5).volume, 20);
    EXPECT_EQ(f.ctx().player.injected_events[5].pending, 0);
}

TEST(SmixPlay, SixtyFourChannelModuleWithEffectChannels) {
    smix_fixture f(64, 3, 1);
    wave w;
    w.data.assign(30000, 0);
    for (size_t i = 0; i < w.data.size(); ++i) w.data[i] = (i / 10) % 2 ? 220 : 36;
    ASSERT_EQ(qel_smix_load_sample(f.t.get(), 0, write_wave("64", w.bytes()).c_str()), 0);
    ASSERT_EQ(f.t.start(), 0);
    // 64 module channels plus 3 effect channels; effect channel 2 is therefore channel 66, the
    // last one.
    EXPECT_EQ(f.ctx().player.track_channels, 67);
    ASSERT_EQ(qel_smix_play_sample(f.t.get(), 0, 60, 64, 2), 0);
    // Set between the trigger and the frame that starts the note, so the check below also shows
    // that starting the note does not put the pan back to the sample's own 128.
    ASSERT_EQ(qel_smix_channel_pan(f.t.get(), 2, 0), 0);
    EXPECT_GT(f.frame_peak(), 500);
    EXPECT_NE(f.voice_on(66), nullptr);
    EXPECT_EQ(f.channel(66).pan, 0);
}

TEST(SmixPlay, ReleasingAPlayingSlotStopsItsVoice) {
    smix_fixture f;
    wave w;
    // A constant loud level, long enough to be still sounding when the slot is released.
    w.data.assign(40000, 250);
    const std::string path = write_wave("release", w.bytes());
    ASSERT_EQ(qel_smix_load_sample(f.t.get(), 0, path.c_str()), 0);
    ASSERT_EQ(f.t.start(), 0);
    ASSERT_EQ(qel_smix_play_sample(f.t.get(), 0, 60, 64, 0), 0);
    EXPECT_GT(f.frame_peak(), 500);
    EXPECT_EQ(qel_smix_release_sample(f.t.get(), 0), 0);
    // The voice must be gone as soon as the release returns, before another frame is mixed,
    // because its sample data no longer exists.
    EXPECT_EQ(f.voice_on(4), nullptr);
    f.frame_peak(); // nothing reads the freed data
    // a trigger of the emptied slot plays nothing
    ASSERT_EQ(qel_smix_play_sample(f.t.get(), 0, 60, 64, 0), 0);
    f.frame_peak();
    EXPECT_EQ(f.voice_on(4), nullptr);
    // loading again while playing, then ending the table while it sounds
    ASSERT_EQ(qel_smix_load_sample(f.t.get(), 0, path.c_str()), 0);
    ASSERT_EQ(qel_smix_play_sample(f.t.get(), 0, 60, 64, 0), 0);
    f.frame_peak();
    qel_end_smix(f.t.get());
    f.frame_peak();
    // The player is still running, so this is not a state error: with the table gone there are no
    // slots or effect channels left to be in range.
    EXPECT_EQ(qel_smix_play_sample(f.t.get(), 0, 60, 64, 0), -ERR_INVALID);
}

} // namespace
