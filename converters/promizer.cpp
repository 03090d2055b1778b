// SPDX-License-Identifier: MIT
// Promizer 1.8a and 1.0c: the module follows the packer's 68000 replay
// code, recognised by its first instructions and its version byte.
// Recognised; the conversion is not built yet.
#include <algorithm>

#include "converters/converters.h"

namespace {

constexpr uint8_t promizer_start[16] = {0x60, 0x38, 0x60, 0x00, 0x00, 0xA0, 0x60, 0x00,
                                        0x01, 0x3E, 0x60, 0x00, 0x01, 0x0C, 0x48, 0xE7};

// The two versions differ in the replay code's version byte at 21 and two
// bytes of it at 36 and 37.
struct promizer_variant {
    int id, at36, at37;
};

constexpr promizer_variant promizer18a = {0xD2, 0x11, 0x00};
constexpr promizer_variant promizer10c = {0xCE, 0x10, 0xFC};

int promizer_test(const byte_view &b, char *, const promizer_variant &v) {
    if (int more = needs_answer(b, 22)) return more;
    if (!std::equal(promizer_start, promizer_start + 16, b.data) || b.at(21) != v.id) return -1;
    if (int more = needs_answer(b, 4714)) return more;
    if (b.at(4713) % 4 || b.at(36) != v.at36 || b.at(37) != v.at37) return -1;
    return 0;
}

} // namespace

extern const module_converter promizer18a_converter = {
    "Promizer 1.8a", variant_test<promizer18a, promizer_test>, nullptr};
extern const module_converter promizer10c_converter = {
    "Promizer 1.0c", variant_test<promizer10c, promizer_test>, nullptr};
