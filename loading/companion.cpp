// SPDX-License-Identifier: MIT
// Companion files: instrument or sample files that sit beside a module. The
// name comes from inside the module, so it is outside input: only a plain
// final name component is accepted, and it is opened read-only in the
// module's own folder. A module without a folder (loaded from memory or an
// open stream) reaches no companion files.
#include <cstring>
#include <string>

#include "loading/loader_helpers.h"

namespace {

// A plain file name: not empty, not "." or "..", no separator of any
// platform and no drive or volume prefix.
bool plain_name(const char *name) {
    if (!name || !*name) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    return strpbrk(name, "/\\:") == nullptr;
}

} // namespace

FILE *open_companion_file(const char *dir, const char *name) {
    if (!dir || !plain_name(name)) return nullptr;
    std::string path(dir);
    if (!path.empty() && path.back() != '/'
#ifdef _WIN32
        && path.back() != '\\'
#endif
    )
        path += '/';
    path += name;
    return fopen(path.c_str(), "rb");
}
