// SPDX-License-Identifier: MIT
// OXM: the stream test and the rewrite into an ordinary XM, on modules from
// the XM writer whose samples are Ogg Vorbis streams made by libvorbis.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/ogg_writer.h"
#include "fixtures/xm_writer.h"
#include "load_ways.h"
#include "scratch.h"
#include "unpack_runner.h"

namespace {

using bytes = std::vector<uint8_t>;

// The step is the phase advance in radians per frame, and level scales the wave's peak. Tests call
// it again with the same arguments to get the wave a decoded sample should match.
std::vector<float> sine(size_t frames, double step, float level = 0.5f) {
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; i++) v[i] = level * float(std::sin(double(i) * step));
    return v;
}

// The 4 bytes of the sample's own before the stream.
xm_fixture::sample ogg_sample(const std::vector<std::vector<float>> &channels, bool wide) {
    xm_fixture::sample s;
    s.data = {1, 2, 3, 4};
    bytes ogg = ogg_fixture::encode(channels);
    s.data.insert(s.data.end(), ogg.begin(), ogg.end());
    // The length is set after the stream is appended, because it counts the stored bytes including
    // the 4-byte prefix. Type bit 0x10 marks the sample as 16-bit.
    s.length = uint32_t(s.data.size());
    s.type = wide ? 0x10 : 0;
    return s;
}

xm_fixture::sample plain_sample(size_t n) {
    xm_fixture::sample s;
    for (size_t i = 0; i < n; i++) s.data.push_back(uint8_t(i * 3));
    s.length = uint32_t(n);
    return s;
}

constexpr size_t FRAMES = 6000;

// The three samples cover the three outcomes of the rewrite: 16-bit from a mono stream, 8-bit from
// a stereo stream, and data that is not Ogg. Their order here is the order in which samples_of
// returns them.
xm_fixture::module oxm_module() {
    xm_fixture::module m;
    xm_fixture::instrument a, b;
    a.name = "ogg";
    // The two stereo channels differ in pitch and level, so decoding the wrong one or mixing them
    // would give a large error.
    a.samples = {ogg_sample({sine(FRAMES, 0.05)}, true),
                 ogg_sample({sine(FRAMES, 0.03), sine(FRAMES, 0.11, 0.9f)}, false)};
    b.name = "plain";
    b.samples = {plain_sample(300)};
    m.instruments = {a, b};
    return m;
}

struct rewritten_sample {
    uint32_t length;
    uint8_t type;
    bytes data;
};

// Walks an XM as the loader does and returns every sample.
std::vector<rewritten_sample> samples_of(const bytes &xm) {
    std::vector<rewritten_sample> out;
    byte_view v{xm.data(), long(xm.size())};
    // The header size at offset 60 counts from that offset, so their sum is where the patterns
    // start. Each pattern then takes its own header length plus the packed size found at offset 7.
    long at = 60 + long(v.le32(60));
    for (uint32_t p = 0; p < v.le16(70); p++) at += long(v.le32(at)) + long(v.le16(at + 7));
    for (uint32_t i = 0; i < v.le16(72); i++) {
        // The sample count is read before the position moves past the instrument header that holds
        // it.
        uint32_t n = v.le16(at + 27);
        at += long(v.le32(at));
        size_t first = out.size();
        // An instrument's 40-byte sample headers all come before its sample data, so one loop
        // collects lengths and types and a second reads the data in the same order.
        for (uint32_t s = 0; s < n; s++, at += 40) out.push_back({v.le32(at), v.at(at + 14), {}});
        for (size_t s = first; s < out.size(); s++) {
            out[s].data.resize(out[s].length);
            v.copy(at, out[s].data.data(), long(out[s].length));
            at += long(out[s].length);
        }
    }
    return out;
}

// The delta-coded values back as levels -1..1.
std::vector<float> undelta(const rewritten_sample &s) {
    std::vector<float> v;
    if (s.type & 0x10) {
        // The sum has to wrap at the sample's width, since deltas are stored modulo that range. In
        // the 8-bit branch, two deltas of 100 give 100 and then -56.
        int16_t level = 0;
        for (size_t i = 0; i + 1 < s.data.size(); i += 2) {
            level = int16_t(level + int16_t(s.data[i] | s.data[i + 1] << 8));
            v.push_back(float(level) / 32768.0f);
        }
    } else {
        int8_t level = 0;
        for (uint8_t d : s.data) {
            level = int8_t(level + int8_t(d));
            v.push_back(float(level) / 128.0f);
        }
    }
    return v;
}

// Compares just the part both have, so a short result would not show here. Callers check the
// sample lengths separately.
float worst_error(const std::vector<float> &got, const std::vector<float> &want) {
    float worst = 0;
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        worst = std::max(worst, std::fabs(got[i] - want[i]));
    return worst;
}

TEST(Oxm, StreamTest) {
    bytes oxm = xm_fixture::write(oxm_module());
    EXPECT_EQ(oxm_test(byte_view{oxm.data(), long(oxm.size())}), 0);
    xm_fixture::module plain;
    xm_fixture::instrument in;
    in.samples = {plain_sample(500)};
    plain.instruments = {in};
    bytes xm = xm_fixture::write(plain);
    EXPECT_LT(oxm_test(byte_view{xm.data(), long(xm.size())}), 0);
    // 400 bytes end 55 bytes past the header and the pattern, less than the first instrument's two
    // 40-byte sample headers need, so no stream can be found.
    bytes cut(oxm.begin(), oxm.begin() + 400);
    EXPECT_LT(oxm_test(byte_view{cut.data(), long(cut.size())}), 0);
}

TEST(Oxm, RewriteDecodesEachSample) {
    bytes oxm = xm_fixture::write(oxm_module());
    unpack_result r = run_unpacker(unpack_oxm, oxm);
    ASSERT_EQ(r.status, 0);
    // Header and patterns unchanged.
    size_t prefix = 60 + 276 + 9;
    ASSERT_GE(r.output.size(), prefix);
    EXPECT_TRUE(std::equal(oxm.begin(), oxm.begin() + long(prefix), r.output.begin()));
    std::vector<rewritten_sample> s = samples_of(r.output);
    ASSERT_EQ(s.size(), 3u);
    // 16-bit: frames x 2 bytes of deltas.
    EXPECT_EQ(s[0].length, FRAMES * 2);
    // Vorbis is lossy, so the wave is matched within a tolerance. The 8-bit sample gets a little
    // more because its steps are 1/128.
    EXPECT_LT(worst_error(undelta(s[0]), sine(FRAMES, 0.05)), 0.05f);
    // 8-bit stereo: the first channel only, one byte a frame.
    EXPECT_EQ(s[1].length, FRAMES);
    EXPECT_LT(worst_error(undelta(s[1]), sine(FRAMES, 0.03)), 0.06f);
    // Not Ogg: the bytes after the 4-byte prefix, then 4 zeros.
    bytes want = plain_sample(300).data;
    // Dropping 4 bytes and adding 4 zeros keeps the length at 300, in line with the sample header.
    want.erase(want.begin(), want.begin() + 4);
    want.insert(want.end(), 4, 0);
    EXPECT_EQ(s[2].data, want);
    // The rewritten file must no longer be recognised as OXM.
    EXPECT_FALSE(oxm_test(byte_view{r.output.data(), long(r.output.size())}) == 0);
}

TEST(Oxm, LoadsAsAnXmEveryWay) {
    bytes oxm = xm_fixture::write(oxm_module());
    scratch_folder folder;
    folder.write("song.oxm", std::string(oxm.begin(), oxm.end()));
    // The load by path is the reference, and the other two ways must give the same module digest
    // and the same sound.
    load_outcome want = load_one_way(folder.file("song.oxm"), load_way::path);
    ASSERT_EQ(want.status, 0);
    EXPECT_NE(want.type.find("XM"), std::string::npos) << want.type;
    for (load_way way : {load_way::memory, load_way::stream}) {
        load_outcome got = load_one_way(folder.file("song.oxm"), way);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.md5, want.md5);
        EXPECT_EQ(got.pcm, want.pcm);
    }
}

TEST(Oxm, LimitsFail) {
    auto with = [](auto change) {
        xm_fixture::module m = oxm_module();
        change(m);
        return xm_fixture::write(m);
    };
    bytes seventeen =
        with([](xm_fixture::module &m) { m.instruments[1].samples.assign(17, plain_sample(10)); });
    bytes cut = xm_fixture::write(oxm_module());
    // The last sample in the file is the plain one of 300 bytes, so the cut takes its final 100
    // bytes and leaves both Ogg streams whole.
    cut.resize(cut.size() - 100);
    bytes broken = with([](xm_fixture::module &m) {
        auto &d = m.instruments[0].samples[0].data;
        // The first 60 bytes stay, which keeps the prefix and the stream's opening mark. The
        // sample still looks like Ogg, but its contents are overwritten.
        for (size_t i = 60; i < d.size(); i++) d[i] = uint8_t(i * 13);
    });
    bytes long_header = with([](xm_fixture::module &m) { m.instruments[1].header_size = 1100; });
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"17 samples in an instrument", seventeen},
        {"sample data past the end", cut},
        {"a stream that does not decode", broken},
        {"an instrument header over 1024 bytes", long_header},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(run_unpacker(unpack_oxm, c.file).status, 0);
    }
}

// A minute of silence is a small stream but 2.6 MB of 16-bit PCM.
TEST(Oxm, LongSilentStreamStopsAtTheCap) {
    xm_fixture::module m;
    xm_fixture::instrument in;
    // 22050 * 60 frames at 2 bytes each make 2646000 bytes, above the 1 MiB cap and below the 8
    // MiB one.
    in.samples = {ogg_sample({std::vector<float>(22050 * 60, 0.0f)}, true)};
    m.instruments = {in};
    bytes oxm = xm_fixture::write(m);
    // Shows that the input itself is far smaller than either cap, so the failure below is due to
    // the decoded size.
    EXPECT_LT(oxm.size(), size_t(100000));
    EXPECT_LT(run_unpacker(unpack_oxm, oxm, 1 << 20).status, 0);
    EXPECT_EQ(run_unpacker(unpack_oxm, oxm, 8 << 20).status, 0);
}

} // namespace
