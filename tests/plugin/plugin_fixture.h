// SPDX-License-Identifier: MIT
// Shared set-up of the plug-in tests: a fresh fake host and plug-in state
// for every test, the interface requested, and small modules written by code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "fixtures/mod_writer.h"
#include "plugin/platform_memory.h"
#include "plugin/plugin_state.h"

class plugin_test : public ::testing::Test {
  protected:
    const plugin_interface *pi = nullptr;

    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        plugin_shutdown();
        fake_host_reset();
        memory_boxes().clear();
        memory_set_dialog_script(nullptr);
    }

    // Requests the interface as the host does, with the store as it is now.
    const plugin_interface &request() {
        pi = XMPIN_GetInterface(4, fake_host_procedure());
        EXPECT_NE(pi, nullptr);
        return *pi;
    }

    // Catalogue number of a format (its index in format_ignored), -1 when absent.
    static int format_index(const char *name) { return format_number(plugin(), name); }
};

// A four-channel M.K. module: `patterns` patterns of 16 rows at speed 6, a
// note on row 0 of each; `loop_first` jumps from the end of pattern 0 back to
// order 0, so that order 1 starts a second subsong.
inline std::vector<uint8_t> small_mod(const std::string &title, int patterns = 1,
                                      bool loop_first = false) {
    mod_writer_spec spec;
    spec.title = title;
    spec.song_length = patterns;
    spec.orders.clear();
    for (int p = 0; p < patterns; p++) {
        spec.orders.push_back(static_cast<uint8_t>(p));
        spec.cells.push_back({p, 0, 0, 428, 1, 0, 0});
        spec.cells.push_back({p, 0, 1, 320, 1, 0, 0});
        spec.cells.push_back({p, 15, 3, 0, 0, 0xD, 0}); // 16 rows
    }
    if (loop_first) spec.cells.push_back({0, 15, 2, 0, 0, 0xB, 0});
    mod_writer_instrument ins;
    ins.name = "lead";
    ins.length = 200;
    ins.loop_start = 0;
    ins.loop_length = 200;
    spec.instruments.push_back(ins);
    return write_mod(spec);
}
