// SPDX-License-Identifier: MIT
// The one copy of the stb_vorbis decoder (Debian's libstb-dev header holds
// its implementation); everything else includes the header declarations
// only. Hostile streams make the decoder ask for absurd sizes (a 32-bit
// comment length plus one, wrapped), free pointers it never set after a
// failed allocation, and leak blocks on some error paths. So every block it
// gets is zeroed, sizes past a limit no real stream needs are refused, and
// each thread keeps a list of the decoder's live blocks, which
// vorbis_free_leftovers releases after a stream is closed. (The OXM
// unpacker also checks the comment lengths before the decoder sees them.)
#include <cstdlib>
#include <unordered_set>

#include "depackers/vorbis.h"

namespace {

constexpr size_t LARGEST_BLOCK = size_t(512) << 20;

thread_local std::unordered_set<void *> live_blocks;

void *tracked_block(size_t size) {
    if (size > LARGEST_BLOCK) return nullptr;
    void *p = calloc(1, size);
    if (p) live_blocks.insert(p);
    return p;
}

void release_block(void *p) {
    if (!p) return;
    live_blocks.erase(p);
    std::free(p);
}

void *tracked_resize(void *p, size_t size) {
    if (size > LARGEST_BLOCK) return nullptr;
    void *q = std::realloc(p, size);
    if (q) {
        live_blocks.erase(p);
        live_blocks.insert(q);
    }
    return q;
}

} // namespace

void vorbis_free_leftovers() {
    for (void *p : live_blocks) std::free(p);
    live_blocks.clear();
}

#define malloc(size) tracked_block(size)
#define free(p) release_block(p)
#define realloc(p, size) tracked_resize(p, size)

// Third-party code: its own warnings are not ours to fix.
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_vorbis.h>
