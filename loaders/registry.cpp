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
    &pending<"Startrekker">,
    &pending<"Soundtracker">,
    &it_loader,
    &s3m_loader,
    &stm_loader,
    &stx_loader,
    &mtm_loader,
    &pending<"Soundtracker 2.6/Ice Tracker">,
    &imf_loader,
    &ptm_loader,
    &pending<"Digitrakker">,
    &ult_loader,
    &pending<"Liquid Tracker">,
    &pending<"Liquid Tracker NO">,
    &pending<"Epic MegaGames MASI">,
    &pending<"Galaxy Music System 5.0 (J2B)">,
    &pending<"Galaxy Music System 4.0">,
    &ptstudio_loader,
    &pending<"DSMI Advanced Module Format">,
    &pending<"Asylum Music Format v1.0">,
    &pending<"Generic Digital Music">,
    &mmd01_loader,
    &mmd23_loader,
    &med2_loader,
    &med3_loader,
    &med4_loader,
    &pending<"X-Tracker">,
    &pending<"Chiptracker">,
    &pending<"Real Tracker">,
    &pt3_loader,
    &pending<"TCB Tracker">,
    &dtm_loader,
    &pending<"Graoumf Tracker">,
    &pending<"Desktop Tracker">,
    &pending<"Megatracker">,
    &pending<"Archimedes Tracker">,
    &pending<"Digital Symphony">,
    &pending<"DIGI Booster">,
    &dbm_loader,
    &emod_loader,
    &okt_loader,
    &pending<"SoundFX v1.3/2.0">,
    &far_loader,
    &umx_loader,
    &pending<"His Master's Noise">,
    &pending<"Slamtilt">,
    &pending<"Coconizer">,
    &pending<"Soundsmith/MegaTracker (MTP)">,
    &pending<"Images Music System">,
    &composer669_loader,
    &pending<"Funktracker">,
    &pending<"Amusic Adlib Tracker">,
    &pending<"Reality Adlib Tracker">,
    &pending<"HSC-Tracker">,
    &pending<"Magnetic Fields Packer">,
    &pending<"AMOS Music Bank">,
    &pending<"Aley Keptr (ALM)">,
    &pending<"Polly Tracker">,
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
