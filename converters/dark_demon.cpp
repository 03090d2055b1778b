// SPDX-License-Identifier: MIT
// The Dark Demon: keeps its place in the table, takes no file.
// Recognised; the conversion is not built yet.
#include "converters/converters.h"

namespace {

// The packer's own files are recognised by the structure, but none is
// taken: the layout is too loose to tell them from other data.
int dark_demon_test(const byte_view &, char *) {
    return -1;
}

} // namespace

extern const module_converter dark_demon_converter = {"The Dark Demon", dark_demon_test, nullptr};
