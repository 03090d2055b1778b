// SPDX-License-Identifier: MIT
// The procedure of settings dialog 101: shows the settings, and on OK stores
// them in the host's store.
#ifndef QEL_PLUGIN_SETTINGS_DIALOG_H
#define QEL_PLUGIN_SETTINGS_DIALOG_H

#include <vector>

#include "plugin/dialog_controls.h"
#include "plugin/settings.h"

struct settings_dialog_state {
    plugin_settings *settings;
    const std::vector<const char *> *format_names; // sorted list shown in the dialog
    const std::vector<int> *format_numbers;        // catalogue number of each shown name
    std::vector<int> *format_ignored;              // one flag per catalogue number
    const host_config_table *config;
};

// user points at a settings_dialog_state.
bool settings_dialog(const dialog_controls &controls, dialog_message_kind kind, int id, void *user);

#endif
