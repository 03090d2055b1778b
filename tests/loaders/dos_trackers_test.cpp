// SPDX-License-Identifier: MIT
// The seven DOS tracker loaders as users see them: listed in the format list
// in registry order, and each small fixture recognised by the whole registry
// as its own format (no earlier entry claims it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/small_modules_writer.h"
#include "qel.h"

namespace {

// Checks the loaders through the public calls, as a program using the library would meet them. The
// first test filters the library's format list down to these names and compares the order; the
// second sends one small module per format through recognition and then a full load. The names
// here must stand in registry order, because the comparison goes position by position.
const char *const dos_formats[] = {"Scream Tracker 2",   "STMIK 0.2",    "Multitracker",
                                   "Imago Orpheus v1.0", "Poly Tracker", "Ultra Tracker",
                                   "Composer 669"};

TEST(DosTrackers, ListedInRegistryOrder) {
    std::vector<std::string> listed;
    // The list ends with a null pointer. Matches are collected in the order the library gives
    // them.
    for (const char *const *n = qel_get_format_list(); *n; n++)
        for (const char *f : dos_formats)
            if (std::strcmp(*n, f) == 0) listed.push_back(*n);
    // Catches a missing or doubled name, and must come first because the loop below uses the same
    // index for both lists.
    ASSERT_EQ(listed.size(), std::size(dos_formats));
    for (size_t i = 0; i < listed.size(); i++) EXPECT_EQ(listed[i], dos_formats[i]);
}

TEST(DosTrackers, EachFixtureIsTakenByItsOwnLoader) {
    // format is the name recognition gives, type the often longer text in the loaded record.
    struct row {
        std::vector<uint8_t> (*build)();
        const char *format, *type;
    } rows[] = {
        {small_stm_module, "Scream Tracker 2", "Scream Tracker 2.21 STM"},
        {small_stx_module, "STMIK 0.2", "STM2STX 1.0"},
        {small_mtm_module, "Multitracker", "MultiTracker 1.00 MTM"},
        {small_imf_module, "Imago Orpheus v1.0", "Imago Orpheus 1.0 IMF"},
        {small_ptm_module, "Poly Tracker", "Poly Tracker PTM 2.03"},
        {small_ult_module, "Ultra Tracker", "Ultra Tracker 1.6 ULT V0004"},
        {small_669_module, "Composer 669", "Composer 669"},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> file = r.build();
        qel_test_info info{};
        ASSERT_EQ(qel_test_module_from_memory(file.data(), static_cast<long>(file.size()), &info),
                  0)
            << r.type;
        EXPECT_STREQ(info.type, r.format);
        // A new context per fixture keeps one module's state from reaching the next.
        qel_context ctx = qel_create_context();
        ASSERT_EQ(qel_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())), 0)
            << r.type;
        qel_module_info_record mi{};
        qel_get_module_info(ctx, &mi);
        EXPECT_STREQ(mi.mod->type, r.type);
        qel_free_context(ctx);
    }
}

} // namespace
