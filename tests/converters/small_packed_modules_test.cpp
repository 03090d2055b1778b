// SPDX-License-Identifier: MIT
// The packed modules of the shared fixture list: each is claimed by the
// converter it was packed for (not by an earlier entry of the table) and
// loads, so the mutation, agreement and truncation sweeps that walk the list
// reach every live converter with a fixture packer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "converters/converters.h"
#include "fixtures/packed_small_modules_writer.h"
#include "qel.h"

namespace {

TEST(SmallPackedModules, EachLoadsThroughItsOwnConverter) {
    std::set<std::string> live;
    for (int i = 0; module_converters[i]; i++)
        if (converter_live(*module_converters[i])) live.insert(module_converters[i]->name);
    for (const packed_module &p : packed_small_modules()) {
        const named_module &m = p.module;
        EXPECT_TRUE(live.count(p.converter)) << p.converter << " is not a live converter";
        qel_test_info info{};
        ASSERT_EQ(
            qel_test_module_from_memory(m.bytes.data(), static_cast<long>(m.bytes.size()), &info),
            0)
            << m.name;
        EXPECT_STREQ(info.type, p.converter) << m.name;
        qel_context ctx = qel_create_context();
        EXPECT_EQ(
            qel_load_module_from_memory(ctx, m.bytes.data(), static_cast<long>(m.bytes.size())), 0)
            << m.name;
        qel_free_context(ctx);
    }
}

} // namespace
