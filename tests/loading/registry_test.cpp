// SPDX-License-Identifier: MIT
// The loader registry keeps the 61 formats in their fixed order, and the
// format list is built once and names exactly the loaders that are built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "loaders/registry.h"

namespace {

// The display names, in the order that decides which loader wins; built
// loaders replace entries and must keep both.
const char *const registry_names[LOADER_COUNT] = {
    "Fast Tracker II",
    "Amiga Protracker/Compatible",
    "Startrekker",
    "Soundtracker",
    "Impulse Tracker",
    "Scream Tracker 3",
    "Scream Tracker 2",
    "STMIK 0.2",
    "Multitracker",
    "Soundtracker 2.6/Ice Tracker",
    "Imago Orpheus v1.0",
    "Poly Tracker",
    "Digitrakker",
    "Ultra Tracker",
    "Liquid Tracker",
    "Liquid Tracker NO",
    "Epic MegaGames MASI",
    "Galaxy Music System 5.0 (J2B)",
    "Galaxy Music System 4.0",
    "Protracker Studio",
    "DSMI Advanced Module Format",
    "Asylum Music Format v1.0",
    "Generic Digital Music",
    "MED 2.10/OctaMED",
    "OctaMED",
    "MED 1.12 MED2",
    "MED 2.00 MED3",
    "MED 2.10 MED4",
    "X-Tracker",
    "Chiptracker",
    "Real Tracker",
    "Protracker 3",
    "TCB Tracker",
    "Digital Tracker",
    "Graoumf Tracker",
    "Desktop Tracker",
    "Megatracker",
    "Archimedes Tracker",
    "Digital Symphony",
    "DIGI Booster",
    "DigiBooster Pro",
    "Quadra Composer",
    "Oktalyzer",
    "SoundFX v1.3/2.0",
    "Farandole Composer",
    "Epic Games UMX",
    "His Master's Noise",
    "Slamtilt",
    "Coconizer",
    "Soundsmith/MegaTracker (MTP)",
    "Images Music System",
    "Composer 669",
    "Funktracker",
    "Amusic Adlib Tracker",
    "Reality Adlib Tracker",
    "HSC-Tracker",
    "Magnetic Fields Packer",
    "AMOS Music Bank",
    "Aley Keptr (ALM)",
    "Polly Tracker",
    "packed_modules",
};

// Compares the registry with registry_names position by position, so an entry that is moved,
// renamed, added or dropped fails here.
TEST(registry, SixtyOneEntriesInTheirFixedOrder) {
    // The registry ends with a null pointer, which is not counted.
    int count = 0;
    while (loader_registry[count]) count++;
    // Fatal on purpose: with another count the loop below could index past registry_names.
    ASSERT_EQ(count, LOADER_COUNT);
    for (int i = 0; i < count; i++) {
        const loader_entry *e = loader_registry[i];
        EXPECT_STREQ(e->name, registry_names[i]) << "entry " << i;
        // An entry without routines is a placeholder that only holds its position. One with a
        // single routine could be recognised but not loaded, or the reverse.
        EXPECT_EQ(e->test == nullptr, e->load == nullptr) << e->name << ": both routines or none";
    }
}

TEST(registry, FormatListNamesTheBuiltLoadersInRegistryOrder) {
    const char *const *list = qel_get_format_list();
    ASSERT_NE(list, nullptr);
    // The second call must return the same pointer, so callers can keep the list without freeing
    // it.
    EXPECT_EQ(qel_get_format_list(), list);
    // The expected list is derived from the registry itself, so it follows along when a
    // placeholder gains its routines. The packed_modules entry is left out even if it has them, as
    // it names no format.
    std::vector<std::string> want;
    for (int i = 0; loader_registry[i]; i++)
        if (loader_registry[i]->test && strcmp(loader_registry[i]->name, "packed_modules") != 0)
            want.push_back(loader_registry[i]->name);
    size_t n = 0;
    // Stops at the end of the shorter list; the count checked afterwards reveals a format list
    // that ended too early.
    for (; list[n] && n < want.size(); n++) EXPECT_EQ(want[n], list[n]) << "entry " << n;
    EXPECT_EQ(n, want.size());
    for (size_t i = 0; list[i]; i++) EXPECT_STRNE(list[i], "packed_modules");
}

TEST(registry, FormatListIsTheSameFromEveryThread) {
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed.
    std::vector<const char *const *> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++)
        threads.emplace_back([&seen, i] { seen[i] = qel_get_format_list(); });
    // All threads must have finished before their slots are read.
    for (std::thread &t : threads) t.join();
    for (const char *const *list : seen) EXPECT_EQ(list, qel_get_format_list());
}

} // namespace
