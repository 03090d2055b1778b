// SPDX-License-Identifier: MIT
// The converter table, in the order the tests are tried: the first test that
// accepts decides the converter, so the order is fixed. A packer whose
// conversion is not built has a record without one: its test still runs in
// its place (a file it claims is named but not loaded), and its name is left
// out of the format list.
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
extern const module_converter noisepacker3_converter;
extern const module_converter ac1d_converter;
extern const module_converter fuchs_converter;
extern const module_converter fcm_converter;
extern const module_converter fuzzac_converter;
extern const module_converter kefrens_converter;
extern const module_converter module_protector_converter;
extern const module_converter novotrade_converter;
extern const module_converter promizer18a_converter;
extern const module_converter promizer10c_converter;
extern const module_converter pha_converter;
extern const module_converter wanton_converter;
extern const module_converter tracker_packer1_converter;
extern const module_converter skyt_converter;
extern const module_converter xann_converter;
extern const module_converter module_protector_noid_converter;
extern const module_converter digital_illusions_converter;
extern const module_converter eureka_converter;
extern const module_converter player4_converter;
extern const module_converter propacker10_converter;
extern const module_converter player50a_converter;
extern const module_converter player60a_converter;
extern const module_converter noiserunner_converter;
extern const module_converter zen_converter;
extern const module_converter unic2_converter;
extern const module_converter heatseeker_converter;
extern const module_converter dark_demon_converter;
extern const module_converter startrekker_packer_converter;
extern const module_converter gmc_converter;
extern const module_converter titanics_converter;

const module_converter *const module_converters[] = {
    &ac1d_converter,
    &fuchs_converter,
    &fcm_converter,
    &fuzzac_converter,
    &hornet_converter,
    &kefrens_converter,
    &module_protector_converter,
    &novotrade_converter,
    &promizer18a_converter,
    &promizer10c_converter,
    &prorunner1_converter,
    &prorunner2_converter,
    &pha_converter,
    &wanton_converter,
    &unic_converter,
    &tracker_packer3_converter,
    &tracker_packer2_converter,
    &tracker_packer1_converter,
    &skyt_converter,
    &xann_converter,
    &module_protector_noid_converter,
    &digital_illusions_converter,
    &eureka_converter,
    &player4_converter,
    &propacker21_converter,
    &propacker30_converter,
    &propacker10_converter,
    &player50a_converter,
    &player60a_converter,
    &player61a_converter,
    &noiserunner_converter,
    &noisepacker2_converter,
    &noisepacker1_converter,
    &noisepacker3_converter,
    &zen_converter,
    &unic_id0_converter,
    &unic_noid_converter,
    &unic2_converter,
    &heatseeker_converter,
    &dark_demon_converter,
    &startrekker_packer_converter,
    &gmc_converter,
    &titanics_converter,
    nullptr,
};

static_assert(sizeof module_converters / sizeof module_converters[0] == CONVERTER_COUNT + 1,
              "the table holds CONVERTER_COUNT converters and a terminator");
