// SPDX-License-Identifier: MIT
// The heap counter the mutation test relies on sees allocations of every
// kind and their release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "robustness/heap_counter.h"

TEST(HeapCounter, SeesMallocNewAndTheirRelease) {
    if (!heap_counting()) GTEST_SKIP() << "this build cannot count heap bytes";
    constexpr int64_t MIB = int64_t(1) << 20;
    const int64_t before = heap_in_use();
    heap_reset_peak();
    void *block = std::malloc(MIB);
    ASSERT_NE(block, nullptr);
    static_cast<volatile char *>(block)[0] = 1;
    EXPECT_GE(heap_in_use() - before, MIB);
    {
        auto *numbers = new std::vector<int>(MIB); // 4 MiB through operator new
        EXPECT_GE(heap_in_use() - before, 5 * MIB);
        delete numbers;
    }
    std::free(block);
    EXPECT_GE(heap_peak() - before, 5 * MIB);
    EXPECT_LT(heap_in_use() - before, MIB / 2);
    void *grown = std::realloc(std::calloc(1, 1000), 3 * MIB);
    EXPECT_GE(heap_in_use() - before, 3 * MIB);
    std::free(grown);
    EXPECT_LT(heap_in_use() - before, MIB / 2);
}
