// SPDX-License-Identifier: MIT
// Damaged files for every unpacker: a fixture of each format with bytes
// changed, inserted or cut at random. Whatever the result, the unpacker
// returns, stays inside its input (the address sanitizer watches) and
// writes no more than the cap.
#include <gtest/gtest.h>

#include "depackers/bzip2_decoder.h"
#include "fixtures/lha_writer.h"
#include "fixtures/lzw_writer.h"
#include "fixtures/lzx_writer.h"
#include "fixtures/ogg_writer.h"
#include "fixtures/s404_writer.h"
#include "fixtures/stream_writers.h"
#include "fixtures/xm_writer.h"
#include "unpack_runner.h"

namespace {

using bytes = std::vector<uint8_t>;
using unpacker = int (*)(byte_view, bounded_output &);

// Packs generated data in each format, confirms that the intact file unpacks, then runs 300
// mutated copies through the same unpacker. The status of a mutated copy is not checked, since a
// change may land on a byte that does not matter; the output size is checked against the cap.
// Fixed seeds drive both tune and mutate, so a failing round comes back in the same place.
bytes tune(size_t n) {
    bytes b(n);
    uint32_t x = 99;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        b[i] = i % 700 < 300 ? uint8_t(x >> 25) : uint8_t(i / 5);
    }
    return b;
}

bytes oxm_file() {
    xm_fixture::module m;
    xm_fixture::instrument in;
    xm_fixture::sample s;
    std::vector<float> wave(3000);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = float(i % 50) / 60.0f - 0.4f;
    // Four bytes stand in front of the Ogg stream, and the sample length below counts them too.
    s.data = {0, 0, 0, 0};
    bytes ogg = ogg_fixture::encode({wave});
    s.data.insert(s.data.end(), ogg.begin(), ogg.end());
    s.length = uint32_t(s.data.size());
    s.type = 0x10;
    in.samples = {s};
    m.instruments = {in};
    return xm_fixture::write(m);
}

// x is the generator state and is passed by reference, so each call carries on from the last and
// gives different damage.
bytes mutate(const bytes &b, uint32_t &x) {
    bytes m = b;
    auto next = [&] { return x = x * 1664525 + 1013904223; };
    // The top three bits give 0 to 7, hence 1 to 8 changes. A cut at position 0 empties the file
    // and ends the loop early, which also avoids a modulo by zero.
    int changes = 1 + int(next() >> 29);
    for (int i = 0; i < changes && !m.empty(); i++) {
        size_t at = next() % m.size();
        // The top two bits choose: 0 cuts, 1 inserts, and 2 or 3 alter a byte.
        switch (next() >> 30) {
        case 0: m.resize(at); break;
        case 1: m.insert(m.begin() + long(at), uint8_t(next() >> 24)); break;
        // The mask runs from 1 to 128 and is never 0, so the byte does change.
        default: m[at] ^= uint8_t(1 + (next() >> 25));
        }
    }
    return m;
}

TEST(UnpackerMutations, DamagedFilesStayInBounds) {
    bytes data = tune(12000);
    struct {
        const char *what;
        unpacker unpack;
        bytes file;
    } cases[] = {
        {"ZIP", unpack_zip, stream_fixture::zip_bytes({{"readme", tune(40)}, {"a.mod", data}})},
        {"gzip", unpack_gzip, stream_fixture::gzip_with_fields(data)},
        {"MUSE", unpack_muse, stream_fixture::muse_bytes(data)},
        {"bzip2", unpack_bzip2, stream_fixture::bzip2_bytes(data)},
        {"our own bzip2 decoder",
         [](byte_view in, bounded_output &out) {
             return bzip2_decode(in.data, size_t(in.size), out);
         },
         stream_fixture::bzip2_bytes(data)},
        {"xz", unpack_xz, stream_fixture::xz_bytes(data)},
        {"compress", unpack_compress, lzw_fixture::compress_file(data, 12, true, 500)},
        {"ARC", unpack_arc, lzw_fixture::arc_file(data, 8)},
        {"ArcFS", unpack_arcfs, lzw_fixture::arcfs_file({{"Song", data, 127, 13}})},
        {"LHA", unpack_lha, lha_fixture::archive({{"readme", tune(30)}, {"a.mod", data}})},
        {"LZX", unpack_lzx, lzx_fixture::archive({{"a.mod", data}})},
        {"LZX merged", unpack_lzx, lzx_fixture::archive({{"a.mod", data}, {"b", data}}, true)},
        {"S404", unpack_s404, s404_fixture::compress(data)},
        {"OXM", unpack_oxm, oxm_file()},
    };
    constexpr uint64_t cap = 4 << 20;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Restarted for each format, so adding or removing a row leaves the damage done to the
        // others unchanged.
        uint32_t x = 12345;
        // If the intact file were rejected, its mutations would mostly test that early exit.
        ASSERT_EQ(run_unpacker(c.unpack, c.file).status, 0);
        for (int round = 0; round < 300; round++) {
            bytes m = mutate(c.file, x);
            unpack_result r = run_unpacker(c.unpack, m, cap);
            EXPECT_LE(r.output.size(), cap);
        }
    }
}

} // namespace
