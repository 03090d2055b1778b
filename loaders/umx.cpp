// SPDX-License-Identifier: MIT
// Epic Games UMX: an Unreal engine package that carries one music module.
// The package tables are not read: the module is found by its signature in
// the first 1500 bytes and handed, at the offset where it starts, to the
// loader of its format.
#include <cstdint>
#include <cstring>

#include "loaders/registry.h"
#include "loading/byte_view.h"

extern const loader_entry xm_loader;
extern const loader_entry it_loader;
extern const loader_entry s3m_loader;
extern const loader_entry mod_loader;

namespace {

constexpr long UMX_SEARCH = 1500;
constexpr uint8_t UMX_MAGIC[4] = {0xC1, 0x83, 0x2A, 0x9E};

struct embedded_module {
    const loader_entry *loader;
    long start; // of the embedded module, from the package start
};

// What a signature found at a position means: the loader, and how far
// before the signature the module starts. A signature that would put the
// module's start at or before the package's start ("SCRM" at 44 or less,
// "M.K." at 1080 or less) is no module.
struct signature {
    const char *text;
    const loader_entry *loader;
    long offset;
};
const signature signatures[] = {
    {"Extended Module:", &xm_loader, 0},
    {"IMPM", &it_loader, 0},
    {"SCRM", &s3m_loader, 44},
    {"M.K.", &mod_loader, 1080},
};

// The first signature in the package's first bytes; a signature counts only
// where it lies wholly inside the bytes read.
bool find_module(byte_view v, embedded_module &found) {
    if (v.size < 4 || std::memcmp(v.data, UMX_MAGIC, 4) != 0) return false;
    for (long i = 0; i < v.size; i++) {
        for (const signature &s : signatures) {
            long length = static_cast<long>(std::strlen(s.text));
            if (i + length > v.size || (s.offset && i <= s.offset)) continue;
            if (!v.tag(i, s.text)) continue;
            found = {s.loader, i - s.offset};
            return true;
        }
    }
    return false;
}

int umx_test(data_handle *h, char *title, int start) {
    view_buffer b = read_view(h, start, UMX_SEARCH);
    embedded_module found;
    if (!find_module(b.view(), found)) return -1;
    if (title) title[0] = 0;
    return 0;
}

int umx_load(loaded_module &m, data_handle *h, int start) {
    view_buffer b = read_view(h, start, UMX_SEARCH);
    embedded_module found;
    if (!find_module(b.view(), found)) return -1;
    int at = start + static_cast<int>(found.start);
    if (handle_seek(h, at, SEEK_SET) != 0) return -1;
    return found.loader->load(m, h, at);
}

} // namespace

extern const loader_entry umx_loader = {"Epic Games UMX", umx_test, umx_load};
