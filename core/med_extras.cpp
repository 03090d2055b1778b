// SPDX-License-Identifier: MIT
// Creation and release of the MED module extras record and its section
// flow.
#include "core/med_extras.h"

#include <cstdlib>
#include <cstring>

// Builds, looks up and releases the extras record that hangs off a loaded module as an untyped
// pointer. The first 32-bit word tells the record kinds apart, so a non-null record must have at
// least four readable bytes. A flow is attached only after its record exists, and the record then
// owns it.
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
    // With no instruments one slot is still allocated, so a null table can only mean failure.
    size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    x->volume_tables = static_cast<uint8_t **>(std::calloc(n, sizeof(uint8_t *)));
    x->waveform_tables = static_cast<uint8_t **>(std::calloc(n, sizeof(uint8_t *)));
    x->count = count;
    // The release accepts a half-built record: it checks each table before indexing it.
    if (!x->volume_tables || !x->waveform_tables) {
        med_extras_free(x);
        return nullptr;
    }
    return x;
}

bool med_flow_attach(med_module_extras *x, int count) {
    // A second attach is refused, so an existing flow is never overwritten and leaked.
    if (!x || x->flow || count <= 0 || count > MED_MAX_POSITIONS) return false;
    auto *f = static_cast<med_section_flow *>(std::calloc(1, sizeof(med_section_flow)));
    if (!f) return false;
    f->row_counts = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(count), MAX_ROWS));
    if (!f->row_counts) {
        std::free(f);
        return false;
    }
    f->count = count;
    // Zero is a valid position, so calloc's zeros would read as already entered.
    for (int &p : f->first_position) p = -1;
    x->flow = f;
    return true;
}

med_section_flow *med_flow_of(const loaded_module &m) {
    if (extras_tag(m.extras) != MED_EXTRAS_TAG) return nullptr;
    return static_cast<const med_module_extras *>(m.extras)->flow;
}

int med_flow_position_of(const med_section_flow &f, int order) {
    if (order < 0 || order >= MAX_ORDERS) return 0;
    const int first = f.first_position[order];
    // With orders 3, 5, 3 and nothing recorded, order 5 gives 1 and order 3 gives 0.
    if (first >= 0 && first < f.count) return first;
    for (int p = 0; p < f.count; p++)
        if (f.orders[p] == order) return p;
    return 0;
}

void med_extras_free(med_module_extras *x) {
    if (!x) return;
    // The counters go first, as their pointer lives inside the flow.
    if (x->flow) std::free(x->flow->row_counts);
    std::free(x->flow);
    for (int i = 0; i < x->count; i++) {
        if (x->volume_tables) std::free(x->volume_tables[i]);
        if (x->waveform_tables) std::free(x->waveform_tables[i]);
    }
    std::free(x->volume_tables);
    std::free(x->waveform_tables);
    std::free(x);
}

// Null has tag 0 and reaches std::free, which ignores it.
void module_extras_free(void *extras) {
    if (extras_tag(extras) == MED_EXTRAS_TAG)
        med_extras_free(static_cast<med_module_extras *>(extras));
    else
        std::free(extras);
}
