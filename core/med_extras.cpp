// SPDX-License-Identifier: MIT
// Creation and release of the MED module extras record.
#include "core/med_extras.h"

#include <cstdlib>
#include <cstring>

uint32_t extras_tag(const void *record) {
    if (!record) return 0;
    uint32_t tag;
    std::memcpy(&tag, record, sizeof tag);
    return tag;
}

med_module_extras *med_extras_create(int count) {
    if (count < 0 || count > MAX_INSTRUMENTS) return nullptr;
    auto *x = static_cast<med_module_extras *>(std::calloc(1, sizeof(med_module_extras)));
    if (!x) return nullptr;
    x->tag = MED_EXTRAS_TAG;
    size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    x->volume_tables = static_cast<uint8_t **>(std::calloc(n, sizeof(uint8_t *)));
    x->waveform_tables = static_cast<uint8_t **>(std::calloc(n, sizeof(uint8_t *)));
    x->count = count;
    if (!x->volume_tables || !x->waveform_tables) {
        med_extras_free(x);
        return nullptr;
    }
    return x;
}

void med_extras_free(med_module_extras *x) {
    if (!x) return;
    for (int i = 0; i < x->count; i++) {
        if (x->volume_tables) std::free(x->volume_tables[i]);
        if (x->waveform_tables) std::free(x->waveform_tables[i]);
    }
    std::free(x->volume_tables);
    std::free(x->waveform_tables);
    std::free(x);
}

void module_extras_free(void *extras) {
    if (extras_tag(extras) == MED_EXTRAS_TAG)
        med_extras_free(static_cast<med_module_extras *>(extras));
    else
        std::free(extras);
}
