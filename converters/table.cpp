// The converter table, in the order the tests are tried: the first test that
// accepts decides the converter, so the order is fixed. A packer whose test
// or conversion is not built keeps its place as a pending record (skipped,
// and left out of the format list) until its family source defines it.
#include <algorithm>
#include <cstddef>

#include "converters/converters.h"

// Built converters and tests (each defined in converters/<family>.cpp).
extern const module_converter noisepacker2_converter;
extern const module_converter noisepacker1_converter;
extern const module_converter player61a_converter;
extern const module_converter prorunner1_converter;
extern const module_converter prorunner2_converter;
extern const module_converter hornet_converter;
extern const module_converter tracker_packer3_converter;
extern const module_converter tracker_packer2_converter;
extern const module_converter propacker21_converter;
extern const module_converter propacker30_converter;
extern const module_converter unic_converter;
extern const module_converter unic_id0_converter;
extern const module_converter unic_noid_converter;

namespace {

template <size_t N> struct converter_name {
    char text[N];
    constexpr converter_name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <converter_name S> constexpr module_converter pending = {S.text, nullptr, nullptr};

} // namespace

const module_converter *const module_converters[] = {
    &pending<"AC1D Packer">,
    &pending<"Fuchs Tracker">,
    &pending<"FC-M Packer">,
    &pending<"Fuzzac Packer">,
    &hornet_converter,
    &pending<"Kefrens Sound Machine">,
    &pending<"Module Protector">,
    &pending<"Novotrade Packer">,
    &pending<"Promizer 1.8a">,
    &pending<"Promizer 1.0c">,
    &prorunner1_converter,
    &prorunner2_converter,
    &pending<"Pha Packer">,
    &pending<"Wanton Packer">,
    &unic_converter,
    &tracker_packer3_converter,
    &tracker_packer2_converter,
    &pending<"Tracker Packer v1">,
    &pending<"SKYT Packer">,
    &pending<"XANN Packer">,
    &pending<"Module Protector noID">,
    &pending<"Digital Illusions">,
    &pending<"Eureka Packer">,
    &pending<"The Player 4.x">,
    &propacker21_converter,
    &propacker30_converter,
    &pending<"ProPacker 1.0">,
    &pending<"The Player 5.0a">,
    &pending<"The Player 6.0a">,
    &player61a_converter,
    &pending<"NoiseRunner">,
    &noisepacker2_converter,
    &noisepacker1_converter,
    &pending<"NoisePacker v3">,
    &pending<"Zen Packer">,
    &unic_id0_converter,
    &unic_noid_converter,
    &pending<"Unic Tracker 2">,
    &pending<"Heatseeker 1.0">,
    &pending<"The Dark Demon">,
    &pending<"Startrekker Packer">,
    &pending<"Game Music Creator">,
    &pending<"Titanics Player">,
    nullptr,
};

static_assert(sizeof module_converters / sizeof module_converters[0] == CONVERTER_COUNT + 1,
              "the table holds CONVERTER_COUNT converters and a terminator");
