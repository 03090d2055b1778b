// SPDX-License-Identifier: MIT
// The Galaxy Music System, Real Tracker and Liquid Tracker formats as the
// public API sees them: their small modules load through the pipeline with
// their type texts and titles, and the format list names them in registry
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixtures/galaxy_rtm_liquid_modules_writer.h"
#include "fixtures/loader_checks.h"

namespace {

// Takes the small modules of the three formats from a shared fixture and checks them from outside
// the loaders. Each file is played to its end and then tested from memory, and the results are
// matched with a table by position. The second test looks up the format names in the public list
// and compares their positions.
TEST(GalaxyRtmLiquid, SmallModulesLoadWithTheirTypesAndTitles) {
    // The loaded type and the format name differ for most files: both Liquid versions share one
    // format, for instance.
    struct want {
        const char *type, *format, *title;
    } wants[] = {
        {"Galaxy Music System 5.0", "Galaxy Music System 5.0 (J2B)", "galaxy fixture"},
        {"Galaxy Music System 4.0", "Galaxy Music System 4.0", "galaxy fixture"},
        {"Real Tracker RTM 1.12", "Real Tracker", "rtm fixture"},
        {"Liquid Tracker LIQ 1.00", "Liquid Tracker", "liquid fixture"},
        {"Liquid Tracker LIQ 0.00", "Liquid Tracker", "liquid fixture"},
        {"Liquid Tracker", "Liquid Tracker NO", "no fixture 20 chars!"},
    };
    std::vector<named_module> modules = galaxy_rtm_liquid_small_modules();
    // Pairing is by index, so a fixture added without a table row must stop the test here.
    ASSERT_EQ(modules.size(), std::size(wants));
    for (size_t i = 0; i < modules.size(); i++) {
        SCOPED_TRACE(modules[i].name);
        const std::vector<uint8_t> &file = modules[i].bytes;
        expect_plays_to_end(file, wants[i].type);
        qel_test_info info{};
        ASSERT_EQ(qel_test_module_from_memory(file.data(), static_cast<long>(file.size()), &info),
                  0);
        EXPECT_STREQ(info.name, wants[i].title);
        EXPECT_STREQ(info.type, wants[i].format);
    }
}

TEST(GalaxyRtmLiquid, FormatListNamesThemInRegistryOrder) {
    const char *const expected[] = {"Liquid Tracker", "Liquid Tracker NO",
                                    "Galaxy Music System 5.0 (J2B)", "Galaxy Music System 4.0",
                                    "Real Tracker"};
    std::vector<std::string> list;
    // The list ends with a null pointer.
    for (const char *const *n = qel_get_format_list(); *n; n++) list.emplace_back(*n);
    size_t last = 0;
    for (const char *name : expected) {
        auto at = std::find(list.begin(), list.end(), name);
        ASSERT_NE(at, list.end()) << name;
        size_t index = static_cast<size_t>(at - list.begin());
        // Other formats may stand in between, as just the relative order counts.
        EXPECT_GE(index, last) << name;
        last = index;
    }
}

} // namespace
