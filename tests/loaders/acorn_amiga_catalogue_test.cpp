// SPDX-License-Identifier: MIT
// The eleven small Amiga and Acorn loaders as the library lists and finds
// them: the format list names them in registry order, and each fixture is
// recognised by the whole registry as its own format (from memory, or from
// a file for the formats that take files only) and loads with its type.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixtures/acorn_amiga_modules_writer.h"
#include "fixtures/companion_dir.h"
#include "fixtures/loader_checks.h"

namespace {

TEST(AcornAmigaFormats, FormatListNamesThemInRegistryOrder) {
    std::vector<std::string> list;
    for (const char *const *n = qel_get_format_list(); *n; n++) list.emplace_back(*n);
    size_t last = 0;
    for (const acorn_amiga_module &r : acorn_amiga_small_modules()) {
        auto at = std::find(list.begin(), list.end(), r.format);
        ASSERT_NE(at, list.end()) << r.format;
        size_t index = static_cast<size_t>(at - list.begin());
        EXPECT_GE(index, last) << r.format;
        last = index;
    }
}

TEST(AcornAmigaFormats, TheRegistryFindsEachFixture) {
    companion_dir d;
    testing::internal::CaptureStderr(); // the missing MFP sample file
    for (const acorn_amiga_module &r : acorn_amiga_small_modules()) {
        SCOPED_TRACE(r.format);
        const std::vector<uint8_t> &bytes = r.module.bytes;
        qel_test_info info{};
        if (!r.files_only) {
            ASSERT_EQ(qel_test_module_from_memory(bytes.data(), long(bytes.size()), &info), 0);
            EXPECT_STREQ(info.type, r.format);
        } else {
            // Not recognised as its own format from memory (a packer's test
            // may still name it).
            if (qel_test_module_from_memory(bytes.data(), long(bytes.size()), &info) == 0) {
                EXPECT_STRNE(info.type, r.format);
            }
        }
        const std::string path = d.write(r.module.name, bytes);
        ASSERT_EQ(qel_test_module(path.c_str(), &info), 0);
        EXPECT_STREQ(info.type, r.format);
        qel_context_owner c;
        ASSERT_EQ(qel_load_module(c.ctx, path.c_str()), 0);
        qel_module_info_record mi{};
        qel_get_module_info(c.ctx, &mi);
        EXPECT_STREQ(mi.mod->type, r.type);
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
