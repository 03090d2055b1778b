// SPDX-License-Identifier: MIT
// Settings dialog 101. Initialisation brings an unlisted rate or amplification
// back to an offered one at once; Cancel keeps that but stores nothing.
#include "plugin/settings_dialog.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/resource.h"

namespace {

// Entry 0 is also the fallback: init_dialog selects it when the stored rate is not listed.
constexpr const char *rates[] = {"44100", "22050", "11025"};
// The position in this list is the stored amplify value, so reordering the entries would change
// what saved settings mean.
constexpr const char *amplifications[] = {"Normal", "x2", "x4", "x8"};

struct check_setting {
    int id;
    int plugin_settings::*field;
};

// init_dialog and confirm both walk this table, so a check box added here is shown and stored
// without further code.
constexpr check_setting checks[] = {
    {IDC_LOOP, &plugin_settings::loop},
    {IDC_MONO, &plugin_settings::force_mono},
    {IDC_INTERPOLATION, &plugin_settings::interpolation},
    {IDC_FILTER, &plugin_settings::filter},
};

// Reads the number back from the text of the chosen entry. With nothing selected, or when the text
// cannot be fetched, the rate is 44100.
int selected_rate(const dialog_controls &c) {
    char text[16];
    const int index = c.combo_get(c.self, IDC_RATE);
    if (index < 0 || !c.combo_text(c.self, IDC_RATE, index, text, sizeof text)) return 44100;
    return std::atoi(text);
}

void init_dialog(const dialog_controls &c, settings_dialog_state &st) {
    plugin_settings &s = *st.settings;
    for (const check_setting &k : checks) c.set_check(c.self, k.id, s.*k.field != 0);

    c.trackbar_range(c.self, IDC_PAN, 0, 10);
    // The bar has eleven steps of ten: a stored 50 shows as 5, and confirm multiplies by ten
    // again. A stored 55 also shows as 5 and becomes 50 on OK.
    c.trackbar_set(c.self, IDC_PAN, s.pan_amplitude / 10);

    c.combo_clear(c.self, IDC_RATE);
    const std::string current = std::to_string(s.mixing_freq);
    int rate_index = 0;
    for (int i = 0; i < 3; i++) {
        c.combo_add(c.self, IDC_RATE, rates[i]);
        if (current == rates[i]) rate_index = i;
    }
    c.combo_set(c.self, IDC_RATE, rate_index);
    // Taken from the control and not from the old value, so a stored 48000, which matches no
    // entry, becomes 44100 here.
    s.mixing_freq = selected_rate(c);

    c.combo_clear(c.self, IDC_AMPLIFY);
    for (const char *a : amplifications) c.combo_add(c.self, IDC_AMPLIFY, a);
    if (s.amplify < 0 || s.amplify > 3) s.amplify = 0;
    c.combo_set(c.self, IDC_AMPLIFY, s.amplify);

    const std::vector<const char *> &names = *st.format_names;
    const std::vector<int> &numbers = *st.format_numbers;
    // List row j, names[j] and numbers[j] belong together, and confirm relies on the same row
    // order. A selected row means the format is in use, the reverse of the ignored flag.
    for (size_t j = 0; j < names.size(); j++) {
        c.list_add(c.self, IDC_FORMATS, names[j]);
        if (!(*st.format_ignored)[static_cast<size_t>(numbers[j])])
            c.list_select(c.self, IDC_FORMATS, static_cast<int>(j), true);
    }
    c.list_caret(c.self, IDC_FORMATS, 0);
}

// Copies the controls into the live settings, stores them, then rebuilds the ignored list from the
// rows and stores that as text before the dialog ends.
void confirm(const dialog_controls &c, settings_dialog_state &st) {
    plugin_settings &s = *st.settings;
    s.mixing_freq = selected_rate(c);
    const int amp = c.combo_get(c.self, IDC_AMPLIFY);
    s.amplify = amp >= 0 && amp <= 3 ? amp : 0;
    for (const check_setting &k : checks) s.*k.field = c.get_check(c.self, k.id) ? 1 : 0;
    s.pan_amplitude = c.trackbar_get(c.self, IDC_PAN) * 10;
    settings_write(*st.config, s);

    // Only the shown formats change; a deselected format this build cannot
    // read keeps its flag.
    std::vector<int> &ignored = *st.format_ignored;
    const std::vector<int> &numbers = *st.format_numbers;
    const int shown = c.list_count(c.self, IDC_FORMATS);
    for (size_t j = 0; j < numbers.size(); j++) {
        // A row past the list's count is taken as not selected, and the control is not asked about
        // it.
        const bool on = static_cast<int>(j) < shown &&
                        c.list_selected(c.self, IDC_FORMATS, static_cast<int>(j));
        ignored[static_cast<size_t>(numbers[j])] = on ? 0 : 1;
    }
    const std::string text = formats_ignored_text(ignored);
    st.config->set_text(SETTINGS_SECTION, "formats_ignored", text.c_str());
    c.end(c.self, 1);
}

} // namespace

bool settings_dialog(const dialog_controls &c, dialog_message_kind kind, int id, void *user) {
    settings_dialog_state &st = *static_cast<settings_dialog_state *>(user);
    switch (kind) {
    case DIALOG_INIT: init_dialog(c, st); return true;
    case DIALOG_CLOSE: c.end(c.self, 1); return true;
    case DIALOG_COMMAND: break;
    }
    switch (id) {
    case 1: // OK
        confirm(c, st);
        return true;
    case 2: // Cancel
        c.end(c.self, 1);
        return true;
    case IDC_SELECT_ALL:
    case IDC_DESELECT_ALL:
        // Index -1 addresses all rows at once. Only the control changes here; the flags follow
        // when confirm runs.
        c.list_select(c.self, IDC_FORMATS, -1, id == IDC_SELECT_ALL);
        return true;
    default: return false;
    }
}
