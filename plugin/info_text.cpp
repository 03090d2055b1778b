// SPDX-License-Identifier: MIT
// The information texts of the playing module: tags, format text, the general
// information lines, the comment and the instrument and sample lists.
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/plugin_state.h"

namespace {

// Formats what is known about the playing module into text for the host's buffers. Each entry
// point reads the shared plug-in state and copes with no module being loaded. General information
// is built as a string and then cut to the host's buffer size, whereas the comment and the sample
// list are written in place through the host's append_entry. Whether any sample has a name
// decides, in both the general text and the list, if instruments are presented as samples.
constexpr size_t NAME_LIMIT = 32;

// A name may fill all 32 bytes without a terminator, so the length search stops at the array's
// end.
std::string bounded_name(const char (&name)[NAME_LIMIT]) {
    return std::string(name, strnlen(name, NAME_LIMIT));
}

// Looks at the first character only, so a name made of spaces counts as a name. A null sample
// array gives false.
bool any_sample_named(const qel_module_record &mod) {
    for (int j = 0; mod.samples && j < mod.num_samples; j++) {
        if (mod.samples[j].name[0]) return true;
    }
    return false;
}

std::string type_text(const qel_module_record &mod) {
    return std::string(mod.type, strnlen(mod.type, sizeof mod.type));
}

// The tab separates label from value and the carriage return ends the line.
void add_line(std::string &text, const char *label, const std::string &value) {
    text += label;
    text += '\t';
    text += value;
    text += '\r';
}

// "h:m:ss" without padding of hours or minutes, e.g. 1:05 and 1:2:03.
std::string duration_text(int milliseconds) {
    const int s = milliseconds / 1000;
    const int h = s / 3600;
    // m counts all minutes, hours included, so s - 60 * m leaves the seconds. For 3723000 ms, s is
    // 3723, h is 1 and m is 62, which prints 1:2:03.
    const int m = s / 60;
    char buf[48];
    if (h != 0)
        std::snprintf(buf, sizeof buf, "%d:%d:%02d", h, m % 60, s - 60 * m);
    else
        std::snprintf(buf, sizeof buf, "%d:%02d", m % 60, s - 60 * m);
    return buf;
}

void add_subsongs(std::string &text, const plugin_state &p, const qel_module_record &mod) {
    const qel_module_info_record &mi = p.module_info;
    text += '\r';
    for (int i = 0; i < mi.num_sequences; i++) {
        // Appended piece by piece: each piece goes straight into `text`, with
        // no temporary strings joined in between.
        if (i == 0) text += "Subsongs";
        text += '\t';
        text += std::to_string(i + 1);
        text += ". ";
        text += duration_text(mi.sequences[i].duration);
        // A subsong is taken to run up to the next one's entry, and the last one to the end of the
        // order list. Entries 0 and 10 in a module of 25 orders give 10 and 15.
        const int next = i + 1 < mi.num_sequences ? mi.sequences[i + 1].entry_order : mod.length;
        text += " - ";
        text += std::to_string(next - mi.sequences[i].entry_order);
        text += " orders";
        if (i == p.current_subsong) text += " [playing]";
        text += '\r';
    }
}

} // namespace

std::string general_info_text() {
    const plugin_state &p = plugin();
    const qel_module_record *mod = p.module_info.mod;
    std::string text = "\r";
    add_line(text, "Player", PLUGIN_PLAYER_TEXT);
    add_line(text, "Format", p.format_text);
    // Without a module the text stops after the player and format lines.
    if (!mod) return text + "\r";
    const std::string type = type_text(*mod);
    // The module's own type is shown only when it says something other than the format line.
    if (type != p.format_text) add_line(text, "Tracker", type);
    text += '\r';
    add_line(text, "Channels", std::to_string(mod->num_channels));
    add_line(text, "Orders", std::to_string(mod->length));
    add_line(text, "Patterns", std::to_string(mod->num_patterns));
    // Without sample names the instrument count is shown under the label "Samples".
    if (!any_sample_named(*mod)) {
        add_line(text, "Samples", std::to_string(mod->num_instruments));
    } else {
        add_line(text, "Instruments", std::to_string(mod->num_instruments));
        add_line(text, "Samples", std::to_string(mod->num_samples));
    }
    // The subsong table is left out when single_subsong is set or when there is just one sequence.
    if (p.single_subsong == 0 && p.module_info.num_sequences > 1) add_subsongs(text, p, *mod);
    text += '\r';
    return text;
}

void XMP_CALL get_general_info(char *buf) {
    if (!buf) return;
    copy_text(buf, HOST_INFO_TEXT_SIZE, general_info_text().c_str());
}

char *XMP_CALL get_tags() {
    const plugin_state &p = plugin();
    if (!p.module_info.mod) return nullptr;
    // A current_subsong of 0 or more yields one tag group, unlike the -1 that get_file_info
    // passes.
    return build_tags(p.current_subsong, p.file_type_text, p.module_info);
}

void XMP_CALL get_format_text(char *buf, char * /*second*/) {
    const qel_module_record *mod = plugin().module_info.mod;
    if (!buf) return;
    // The temporary string lives until copy_text returns, so its c_str() can be passed directly.
    copy_text(buf, HOST_FORMAT_TEXT_SIZE, mod ? type_text(*mod).c_str() : "");
}

void XMP_CALL get_comment(char *buf) {
    const plugin_state &p = plugin();
    // Without a comment buf is left untouched.
    if (buf && p.module_info.comment) p.general->append_entry(buf, nullptr, p.module_info.comment);
}

// Writes the instrument names and, if any sample is named, the sample names after them. pos
// carries the write position from one append_entry call to the next, and a null result stops the
// writing.
void XMP_CALL get_sample_list(char *buf) {
    const plugin_state &p = plugin();
    const qel_module_record *mod = p.module_info.mod;
    if (!buf || !mod) return;
    const bool named = any_sample_named(*mod);
    char label[16];
    char *pos =
        p.general->append_entry(buf, nullptr, named ? "Instrument List:\r" : "Sample List:\r");
    for (int i = 0; mod->instruments && i < mod->num_instruments && pos; i++) {
        std::snprintf(label, sizeof label, "%03d", i + 1);
        const std::string name = bounded_name(mod->instruments[i].name);
        // An empty name is passed as a single space, so its numbered entry is still written.
        pos = p.general->append_entry(pos, label, name.empty() ? " " : name.c_str());
    }
    if (!pos) return;
    // Moves one byte past the returned position. The second list starts there, or a zero byte is
    // put there when no second list follows.
    pos++;
    if (!named) {
        *pos = '\0';
        return;
    }
    pos = p.general->append_entry(pos, nullptr, "Sample List:\r");
    for (int j = 0; j < mod->num_samples && pos; j++) {
        std::snprintf(label, sizeof label, "%03d", j + 1);
        const std::string name = bounded_name(mod->samples[j].name);
        pos = p.general->append_entry(pos, label, name.empty() ? " " : name.c_str());
    }
}
