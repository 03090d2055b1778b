// SPDX-License-Identifier: MIT
// Every format name the library knows, readable in this build or not: the
// loader registry's entries (without the packed-module front end, which is
// no format of its own) followed by the converter table's packers. The list
// is fixed, so a number taken from it (the plug-in's stored deselections)
// names the same format in every release.
#include <vector>

#include "loaders/registry.h"
#include "loading/packed_modules.h"

const char *const *qel_get_known_formats(void) {
    static const std::vector<const char *> names = [] {
        std::vector<const char *> list;
        // The registry's last entry is the packed-module front end.
        for (int i = 0; i < LOADER_COUNT - 1 && loader_registry[i]; i++)
            list.push_back(loader_registry[i]->name);
        for (const char *const *n = converter_names(false); *n; n++) list.push_back(*n);
        list.push_back(nullptr);
        return list;
    }();
    return names.data();
}
