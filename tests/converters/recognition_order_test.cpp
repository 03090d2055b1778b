// SPDX-License-Identifier: MIT
// One recognition order: every converter's test runs in table order, and a
// file that a recognise-only entry claims first is named after that packer
// and fails to load, never converted by a later packer.
#include <gtest/gtest.h>

#include <cstring>

#include "converters/helpers.h"
#include "core/context.h"
#include "fixtures/mod_writer.h"
#include "fixtures/packed_writer.h"
#include "qel.h"

namespace {

// A NoisePacker v2 module whose sample data holds, at 950..951 and 1080,
// what the Wanton Packer test looks for.
bytes wanton_looking_noisepacker() {
    mod_writer_spec s;
    s.title = "";
    mod_writer_instrument ins;
    ins.length = 1500;
    ins.data.assign(3000, 0);
    s.instruments.push_back(ins);
    bytes packed = pack_noisepacker2(write_mod(s), 1);
    packed[950] = 1;
    packed[951] = 0x7F;
    memcpy(&packed[1080], "WN", 2);
    return packed;
}

TEST(RecognitionOrder, ARecogniseOnlyWinnerIsNamedAndDoesNotLoad) {
    bytes packed = wanton_looking_noisepacker();
    ASSERT_LT(packed.size() - 3000, 950u) << "the marks lie in the sample data";
    ASSERT_EQ(run_test("NoisePacker v2", packed), 0);
    ASSERT_EQ(run_test("Wanton Packer", packed), 0);
    qel_test_info info{};
    ASSERT_EQ(qel_test_module_from_memory(packed.data(), static_cast<long>(packed.size()), &info),
              0);
    EXPECT_STREQ(info.type, "Wanton Packer");
    qel_context ctx = qel_create_context();
    EXPECT_EQ(qel_load_module_from_memory(ctx, packed.data(), static_cast<long>(packed.size())),
              -QEL_ERR_LOAD)
        << "the format is known, its conversion is not";
    qel_free_context(ctx);

    // Without the marks the same file is NoisePacker v2 again.
    packed[1080] = 0;
    ASSERT_EQ(qel_test_module_from_memory(packed.data(), static_cast<long>(packed.size()), &info),
              0);
    EXPECT_STREQ(info.type, "NoisePacker v2");
}

} // namespace
