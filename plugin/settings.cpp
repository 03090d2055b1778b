// SPDX-License-Identifier: MIT
// Settings in the host's store. Stored integers are taken as they stand; the
// format list is parsed defensively since the store is text the user can edit.
#include "plugin/settings.h"

#include <cstdint>

namespace {

struct int_key {
    const char *key;
    int plugin_settings::*field;
};

// The order in which the integers are written.
constexpr int_key int_keys[] = {
    {"mixing_freq", &plugin_settings::mixing_freq},
    {"amplify", &plugin_settings::amplify},
    {"loop", &plugin_settings::loop},
    {"force_mono", &plugin_settings::force_mono},
    {"interpolation", &plugin_settings::interpolation},
    {"filter", &plugin_settings::filter},
    {"pan_amplitude", &plugin_settings::pan_amplitude},
};

// Longest "formats_ignored" text read back; a real list is far shorter.
constexpr uint32_t MAX_LIST_TEXT = 1 << 16;

} // namespace

void settings_read(const host_config_table &config, plugin_settings &settings) {
    for (const int_key &k : int_keys) {
        int value = 0;
        if (config.get_int(SETTINGS_SECTION, k.key, &value)) settings.*k.field = value;
    }
}

void settings_write(const host_config_table &config, const plugin_settings &settings) {
    for (const int_key &k : int_keys) config.set_int(SETTINGS_SECTION, k.key, &(settings.*k.field));
}

void formats_ignored_parse(const std::string &text, std::vector<int> &ignored) {
    size_t i = 0;
    while (i <= text.size()) {
        size_t end = text.find(';', i);
        if (end == std::string::npos) end = text.size();
        // An item counts only when it is all digits and names an entry.
        bool digits = end > i;
        uint64_t n = 0;
        for (size_t j = i; j < end && digits; j++) {
            const char c = text[j];
            if (c < '0' || c > '9')
                digits = false;
            else if (n <= ignored.size())
                n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        if (digits && n < ignored.size()) ignored[static_cast<size_t>(n)] = 1;
        i = end + 1;
    }
}

void formats_ignored_read(const host_config_table &config, std::vector<int> &ignored) {
    const uint32_t length = config.get_text(SETTINGS_SECTION, "formats_ignored", nullptr, 0);
    if (length == 0 || length > MAX_LIST_TEXT) return;
    std::vector<char> buf(length + 1, '\0');
    const uint32_t got = config.get_text(SETTINGS_SECTION, "formats_ignored", buf.data(),
                                         static_cast<uint32_t>(buf.size()));
    buf.back() = '\0';
    std::string text(buf.data(), got < length ? got : length);
    formats_ignored_parse(std::string(text.c_str()), ignored);
}

std::string formats_ignored_text(const std::vector<int> &ignored) {
    std::string text;
    for (size_t j = 0; j < ignored.size(); j++) {
        if (!ignored[j]) continue;
        if (!text.empty()) text += ';';
        text += std::to_string(j);
    }
    return text;
}
