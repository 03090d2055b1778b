// SPDX-License-Identifier: MIT
// The ordered registry of format loaders and the format list. The order
// decides which loader wins when several would accept a file, so it is fixed:
// a file always loads with the same loader. The last entry is the front end
// of the packed-module converters.
// A format whose loader is not built yet keeps its place with no routines;
// the pipeline skips it and the format list leaves it out. Building a loader
// replaces its `&pending<...>` line by `&xxx_loader` and declares it below.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "loaders/packed_modules.h"
#include "loaders/registry.h"
#include "loading/packed_modules.h"

// Built loaders (each defined in loaders/<family>.cpp), one declaration a line.
extern const loader_entry xm_loader;
extern const loader_entry mod_loader;
extern const loader_entry it_loader;
extern const loader_entry s3m_loader;
extern const loader_entry mmd01_loader;
extern const loader_entry mmd23_loader;
extern const loader_entry med2_loader;
extern const loader_entry med3_loader;
extern const loader_entry med4_loader;
extern const loader_entry okt_loader;
extern const loader_entry dtm_loader;
extern const loader_entry umx_loader;
extern const loader_entry far_loader;
extern const loader_entry dbm_loader;
extern const loader_entry emod_loader;
extern const loader_entry pt3_loader;
extern const loader_entry ptstudio_loader;
extern const loader_entry mtm_loader;
extern const loader_entry composer669_loader;
extern const loader_entry ult_loader;
extern const loader_entry stm_loader;
extern const loader_entry stx_loader;
extern const loader_entry imf_loader;
extern const loader_entry ptm_loader;
extern const loader_entry dmf_loader;
extern const loader_entry mdl_loader;
extern const loader_entry masi_loader;
extern const loader_entry amf_loader;
extern const loader_entry gdm_loader;
extern const loader_entry amd_loader;
extern const loader_entry rad_loader;
extern const loader_entry hsc_loader;
extern const loader_entry gtk_loader;
extern const loader_entry gms5_loader;
extern const loader_entry gms4_loader;
extern const loader_entry rtm_loader;
extern const loader_entry liquid_loader;
extern const loader_entry liquid_no_loader;
extern const loader_entry tcb_loader;
extern const loader_entry ims_loader;
extern const loader_entry slamtilt_loader;
extern const loader_entry coconizer_loader;
extern const loader_entry desktop_tracker_loader;
extern const loader_entry polly_loader;
extern const loader_entry archimedes_tracker_loader;
extern const loader_entry amos_loader;
extern const loader_entry mfp_loader;
extern const loader_entry aley_loader;
extern const loader_entry digital_symphony_loader;
extern const loader_entry soundtracker_loader;
extern const loader_entry startrekker_loader;
extern const loader_entry hmn_loader;
extern const loader_entry chiptracker_loader;
extern const loader_entry ice_tracker_loader;
extern const loader_entry digi_loader;
extern const loader_entry soundfx_loader;
extern const loader_entry asylum_loader;
extern const loader_entry funktracker_loader;

namespace {

template <size_t N> struct entry_name {
    char text[N];
    constexpr entry_name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// A registry entry without routines: the format is known, not yet readable.
template <entry_name S> constexpr loader_entry pending = {S.text, nullptr, nullptr};

} // namespace

// One entry per line, in registry order.
const loader_entry *const loader_registry[] = {
    &xm_loader,
    &mod_loader,
    &startrekker_loader,
    &soundtracker_loader,
    &it_loader,
    &s3m_loader,
    &stm_loader,
    &stx_loader,
    &mtm_loader,
    &ice_tracker_loader,
    &imf_loader,
    &ptm_loader,
    &mdl_loader,
    &ult_loader,
    &liquid_loader,
    &liquid_no_loader,
    &masi_loader,
    &gms5_loader,
    &gms4_loader,
    &ptstudio_loader,
    &amf_loader,
    &asylum_loader,
    &gdm_loader,
    &mmd01_loader,
    &mmd23_loader,
    &med2_loader,
    &med3_loader,
    &med4_loader,
    &dmf_loader,
    &chiptracker_loader,
    &rtm_loader,
    &pt3_loader,
    &tcb_loader,
    &dtm_loader,
    &gtk_loader,
    &desktop_tracker_loader,
    &pending<"Megatracker">,
    &archimedes_tracker_loader,
    &digital_symphony_loader,
    &digi_loader,
    &dbm_loader,
    &emod_loader,
    &okt_loader,
    &soundfx_loader,
    &far_loader,
    &umx_loader,
    &hmn_loader,
    &slamtilt_loader,
    &coconizer_loader,
    &pending<"Soundsmith/MegaTracker (MTP)">,
    &ims_loader,
    &composer669_loader,
    &funktracker_loader,
    &amd_loader,
    &rad_loader,
    &hsc_loader,
    &mfp_loader,
    &amos_loader,
    &aley_loader,
    &polly_loader,
    &packed_modules_loader,
    nullptr,
};

static_assert(sizeof loader_registry / sizeof loader_registry[0] == LOADER_COUNT + 1,
              "the registry holds LOADER_COUNT entries and a terminator");

// Built once (thread-safe static initialisation) and kept for the life of
// the process: the names of the entries that have routines, in registry
// order; the packed-module entry stands for the names of the converters that
// can load, in their table order.
const char *const *qel_get_format_list(void) {
    static const std::vector<const char *> names = [] {
        std::vector<const char *> list;
        for (int i = 0; loader_registry[i]; i++) {
            const loader_entry *e = loader_registry[i];
            if (!e->test || !e->load) continue;
            if (e != &packed_modules_loader) {
                list.push_back(e->name);
                continue;
            }
            for (const char *const *n = converter_names(true); *n; n++) list.push_back(*n);
        }
        list.push_back(nullptr);
        return list;
    }();
    return names.data();
}
