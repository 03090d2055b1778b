// The loader registry keeps the 61 formats in their fixed order, and the
// format list is built once and names exactly the loaders that are built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "loaders/registry.h"

namespace {

TEST(registry, SixtyOneEntriesInTheirFixedOrder) {
    int count = 0;
    while (loader_registry[count]) count++;
    ASSERT_EQ(count, LOADER_COUNT);
    EXPECT_STREQ(loader_registry[0]->name, "Fast Tracker II");
    EXPECT_STREQ(loader_registry[1]->name, "Amiga Protracker/Compatible");
    EXPECT_STREQ(loader_registry[4]->name, "Impulse Tracker");
    EXPECT_STREQ(loader_registry[5]->name, "Scream Tracker 3");
    EXPECT_STREQ(loader_registry[23]->name, "MED 2.10/OctaMED");
    EXPECT_STREQ(loader_registry[46]->name, "His Master's Noise");
    EXPECT_STREQ(loader_registry[59]->name, "Polly Tracker");
    EXPECT_STREQ(loader_registry[60]->name, "packed_modules");
    for (int i = 0; i < count; i++) {
        const loader_entry *e = loader_registry[i];
        EXPECT_EQ(e->test == nullptr, e->load == nullptr) << e->name << ": both routines or none";
    }
}

TEST(registry, FormatListNamesTheBuiltLoadersInRegistryOrder) {
    const char *const *list = qel_get_format_list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(qel_get_format_list(), list);
    std::vector<std::string> want;
    for (int i = 0; loader_registry[i]; i++)
        if (loader_registry[i]->test && strcmp(loader_registry[i]->name, "packed_modules") != 0)
            want.push_back(loader_registry[i]->name);
    size_t n = 0;
    for (; list[n] && n < want.size(); n++) EXPECT_EQ(want[n], list[n]) << "entry " << n;
    EXPECT_EQ(n, want.size());
    for (size_t i = 0; list[i]; i++) EXPECT_STRNE(list[i], "packed_modules");
}

TEST(registry, FormatListIsTheSameFromEveryThread) {
    std::vector<const char *const *> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++)
        threads.emplace_back([&seen, i] { seen[i] = qel_get_format_list(); });
    for (std::thread &t : threads) t.join();
    for (const char *const *list : seen) EXPECT_EQ(list, qel_get_format_list());
}

} // namespace
