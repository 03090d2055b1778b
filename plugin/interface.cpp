// SPDX-License-Identifier: MIT
// XMPIN_GetInterface and the routine record it returns; the about box and the
// settings dialog; release of everything at library unload.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

#include "plugin/platform.h"
#include "plugin/plugin_state.h"
#include "plugin/resource.h"
#include "plugin/settings_dialog.h"

namespace {

// Gives the host the plug-in's routine table and sets up the state those routines share.
// XMPIN_GetInterface fetches the host tables, creates the context, reads the settings and builds
// the format lists in that order, because the later steps use the earlier ones. Formats are known
// by their index in format_catalogue, which also indexes the ignore flags. plugin_shutdown undoes
// the setup and leaves a blank state.
constexpr uint32_t SUPPORTED_VERSION = 4;

// The name followed by an empty extension list: two terminating zeros.
constexpr char file_types[] = "Kelvora Library\0";

// The entries are positional and must follow the member order of plugin_interface; a nullptr
// leaves that slot without a routine.
const plugin_interface interface_record = {
    0,
    "Kelvora Library (rev.20) (libQEL " QEL_VERSION ")",
    file_types,
    about,
    configure,
    check_file,
    get_file_info,
    plugin_open,
    plugin_close,
    nullptr,
    set_format,
    get_tags,
    get_format_text,
    get_general_info,
    get_comment,
    set_position,
    get_granularity,
    nullptr,
    process,
    nullptr,
    get_sample_list,
    get_subsongs,
    {},
};

bool name_less(const char *a, const char *b) {
    return strcasecmp(a, b) < 0;
}

// Reads up to the null that ends the list; a null list gives an empty result. Only the pointers
// are copied, so the strings must outlive the plug-in state.
std::vector<const char *> sorted_names(const char *const *list) {
    std::vector<const char *> names;
    for (size_t i = 0; list && list[i]; i++) names.push_back(list[i]);
    // The stable sort keeps names that differ only in case in the library's order.
    std::stable_sort(names.begin(), names.end(), name_less);
    return names;
}

} // namespace

// The library's lists stay in their order; the plug-in keeps sorted copies.
void set_format_lists(plugin_state &p, const char *const *known, const char *const *readable) {
    // The catalogue must be filled before format_number searches it below.
    p.format_catalogue = sorted_names(known);
    p.format_names = sorted_names(readable);
    p.format_numbers.clear();
    for (const char *name : p.format_names) {
        int n = format_number(p, name);
        // A readable format missing from the known ones is added at the end. Known "XM" and "IT"
        // sort to IT 0 and XM 1, and a readable "MOD" then gets number 2.
        if (n < 0) {
            n = static_cast<int>(p.format_catalogue.size());
            p.format_catalogue.push_back(name);
        }
        p.format_numbers.push_back(n);
    }
    // Sized after the additions, so every catalogue number has a flag.
    p.format_ignored.assign(p.format_catalogue.size(), 0);
}

// Compares exactly, case included. The search is linear because names added at the end leave the
// catalogue unsorted.
int format_number(const plugin_state &p, const char *name) {
    for (size_t j = 0; j < p.format_catalogue.size(); j++)
        if (std::strcmp(p.format_catalogue[j], name) == 0) return static_cast<int>(j);
    return -1;
}

plugin_state &plugin() {
    static plugin_state state;
    return state;
}

extern "C" const plugin_interface *XMP_CALL XMPIN_GetInterface(uint32_t version,
                                                               host_procedure procedure) {
    plugin_state &p = plugin();
    // An older host gets the warning once and null each time; a newer version gets null without a
    // message.
    if (version < SUPPORTED_VERSION) {
        if (!p.version_warned) {
            p.version_warned = true;
            platform_message_box(nullptr, "The qel-libqel plugin requires XMPlay 3.8 or above",
                                 nullptr, BOX_WARNING);
        }
        return nullptr;
    }
    if (version > SUPPORTED_VERSION || !procedure) return nullptr;
    p.input = static_cast<const host_input_table *>(procedure(HOST_TABLE_INPUT));
    p.general = static_cast<const host_general_table *>(procedure(HOST_TABLE_GENERAL));
    p.file = static_cast<const host_file_table *>(procedure(HOST_TABLE_FILE));
    p.config = static_cast<const host_config_table *>(procedure(HOST_TABLE_CONFIG));
    if (!p.input || !p.general || !p.file || !p.config) return nullptr;
    // A repeated call keeps the existing context, while the settings and format lists are built
    // afresh.
    if (!p.plugin_context) {
        p.plugin_context = qel_create_context();
        if (!p.plugin_context) return nullptr;
    }
    // Starting from the defaults keeps values of an earlier call from surviving the read.
    p.settings = plugin_settings{};
    settings_read(*p.config, p.settings);
    set_format_lists(p, qel_get_known_formats(), qel_get_format_list());
    // Needs the flags already sized by set_format_lists.
    formats_ignored_read(*p.config, p.format_ignored);
    return &interface_record;
}

void XMP_CALL about(void *owner) {
    std::string text = "qel-libqel version 0.9.20 (";
    text += platform_build_date();
    text += ")\n\nUsing Kelvora Library libQEL " QEL_VERSION;
    platform_message_box(owner, text.c_str(), "About qel-libqel", BOX_INFO);
}

void XMP_CALL configure(void *owner) {
    plugin_state &p = plugin();
    if (!p.config) return;
    // The dialog gets pointers into the live state. st can be a local because the dialog is modal
    // and ends before this function returns.
    settings_dialog_state st{&p.settings, &p.format_names, &p.format_numbers, &p.format_ignored,
                             p.config};
    platform_run_dialog(owner, IDD_SETTINGS, settings_dialog, &st);
}

void plugin_shutdown() {
    plugin_state &p = plugin();
    if (p.plugin_context) {
        // A loaded module is released before its context is freed.
        if (qel_get_player(p.plugin_context, QEL_PARAM_STATE) > QEL_STATE_UNLOADED)
            qel_release_module(p.plugin_context);
        qel_free_context(p.plugin_context);
    }
    // Clears the context pointer too, so a later XMPIN_GetInterface creates a new one.
    p = plugin_state{};
}
