// SPDX-License-Identifier: MIT
// Archive members that are never taken as the module: read-me and text
// files and DOS programs. One matcher for every platform (Windows has no
// fnmatch); the patterns use only `*` and literal characters.
#include "depackers/unpackers.h"

namespace {

constexpr const char *excluded[] = {
    "README", "readme", "*.DIZ",    "*.diz",    "*.NFO",    "*.nfo",    "*.DOC", "*.Doc",
    "*.doc",  "*.INFO", "*.info",   "*.Info",   "*.TXT",    "*.txt",    "*.EXE", "*.exe",
    "*.COM",  "*.com",  "*.README", "*.readme", "*.Readme", "*.ReadMe",
};

} // namespace

// Greedy match with one backtrack point per `*`: linear in practice and
// bounded by pattern length × name length.
bool wildcard_match(const char *pattern, const char *name) {
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == *name) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') pattern++;
    return *pattern == 0;
}

bool member_excluded(const char *name) {
    for (const char *p : excluded)
        if (wildcard_match(p, name)) return true;
    return false;
}
