// SPDX-License-Identifier: MIT
// The plug-in's eight settings, kept in the host's store under "LIBQEL":
// reading with defaults, writing, and the "formats_ignored" list.
#ifndef QEL_PLUGIN_SETTINGS_H
#define QEL_PLUGIN_SETTINGS_H

#include <string>
#include <vector>

#include "plugin/xmp_host.h"

struct plugin_settings {
    int mixing_freq = 44100;
    int amplify = 0;
    int loop = 0;
    int force_mono = 0;
    int interpolation = 1;
    int filter = 1;
    int pan_amplitude = 50;
};

inline constexpr const char *SETTINGS_SECTION = "LIBQEL";

// Reads the seven integers, keeping the defaults for absent keys.
void settings_read(const host_config_table &config, plugin_settings &settings);
// Writes the seven integers in their fixed order.
void settings_write(const host_config_table &config, const plugin_settings &settings);

// Reads "formats_ignored" and sets ignored[n] for each listed n in range.
void formats_ignored_read(const host_config_table &config, std::vector<int> &ignored);
// Parses a ";"-separated list of decimal numbers into ignored.
void formats_ignored_parse(const std::string &text, std::vector<int> &ignored);
// The list text of the set flags: ascending numbers separated by ";".
std::string formats_ignored_text(const std::vector<int> &ignored);

#endif
