// SPDX-License-Identifier: MIT
// Companion files: instrument or sample files that sit beside a module. The
// name comes from inside the module, so it is outside input: only a plain
// final name component is accepted, it must resolve (through any symbolic
// links) to a regular file inside the module's own folder, and it is opened
// as every path the library opens is (open_regular_file). A module without
// a folder (loaded from memory or an open stream) reaches no companion files.
#include <climits>
#include <cstdlib>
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

#ifndef _WIN32
// The absolute path `path` resolves to; empty when it does not resolve.
std::string resolved(const char *path) {
    char *real = realpath(path, nullptr);
    if (!real) return {};
    std::string out(real);
    free(real);
    return out;
}
#endif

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
#ifdef _WIN32
    return open_regular_file(path.c_str());
#else
    // A link may point to another file under the folder, never out of it.
    std::string folder = resolved(dir[0] ? dir : ".");
    std::string target = resolved(path.c_str());
    if (folder.empty() || target.empty()) return nullptr;
    if (folder.back() != '/') folder += '/';
    if (target.compare(0, folder.size(), folder) != 0) return nullptr;
    return open_regular_file(target.c_str());
#endif
}
