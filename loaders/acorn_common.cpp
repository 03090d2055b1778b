// SPDX-License-Identifier: MIT
// The Archimedes volume curve and stereo layout used by the Acorn loaders.
// The table is built once from runs of equal values and single steps: a
// quiet end where many stored volumes round to the same output, then a
// steeper rise up to full volume at 255.
#include "loaders/acorn_common.h"

namespace {

struct volume_run {
    int value, count;
};

constexpr volume_run RUNS[] = {{0, 33}, {1, 15}, {2, 16}, {3, 8}, {4, 8}, {5, 8}, {6, 8}};
constexpr int SINGLES[] = {64,  65,  67,  69,  71,  73,  75,  77,  79,  81,  83,  85,  87,
                           89,  91,  93,  96,  98,  100, 102, 104, 106, 108, 110, 112, 114,
                           116, 118, 120, 122, 124, 126, 129, 131, 135, 139, 143, 147, 151,
                           155, 160, 164, 168, 172, 176, 180, 184, 188, 193, 197, 201, 205,
                           209, 213, 217, 221, 226, 230, 234, 238, 242, 246, 250, 255};

struct built_table {
    int v[256] = {};
    int count = 0;
    constexpr built_table() {
        int i = 0;
        for (const volume_run &r : RUNS)
            for (int k = 0; k < r.count; k++) v[i++] = r.value;
        for (int x = 7; x <= 14; x++)
            for (int k = 0; k < 4; k++) v[i++] = x;
        for (int x = 15; x <= 30; x++)
            for (int k = 0; k < 2; k++) v[i++] = x;
        for (int x = 31; x <= 62; x++) v[i++] = x;
        for (int x : SINGLES) v[i++] = x;
        count = i;
    }
};

constexpr built_table TABLE{};
static_assert(TABLE.count == 256 && TABLE.v[255] == 255 && TABLE.v[32] == 0 && TABLE.v[33] == 1);

} // namespace

const int *const acorn_volume_table = TABLE.v;

void use_acorn_volumes(loaded_module &m) {
    // The player only reads the table; the module never owns or frees it.
    m.volume_table = const_cast<int *>(acorn_volume_table);
    m.volume_base = 255;
}

void set_acorn_pans(loaded_module &m) {
    for (int c = 0; c < MAX_CHANNELS; c++) {
        int s = ((c + 3) / 2) % 2;
        m.mod.channels[c].pan = 128 + ((s * 255 - 128) * m.default_pan) / 100;
    }
}
