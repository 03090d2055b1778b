// SPDX-License-Identifier: MIT
// The plug-in's state (one per loaded library) and the routines shared by
// its source files. Only the public library interface is used.
#ifndef QEL_PLUGIN_PLUGIN_STATE_H
#define QEL_PLUGIN_PLUGIN_STATE_H

#include <string>
#include <vector>

#include "qel.h"
#include "plugin/settings.h"
#include "plugin/xmp_host.h"

struct plugin_state {
    qel_context plugin_context = nullptr;
    const host_input_table *input = nullptr;
    const host_general_table *general = nullptr;
    const host_file_table *file = nullptr;
    const host_config_table *config = nullptr;
    plugin_settings settings;
    // Every format the library knows, sorted: an entry's index is its number
    // in "formats_ignored", so the numbers stay when a release reads more.
    std::vector<const char *> format_catalogue;
    std::vector<int> format_ignored; // one flag per catalogue entry
    // The formats this build reads, sorted, as the dialog shows them, and
    // the catalogue number of each.
    std::vector<const char *> format_names;
    std::vector<int> format_numbers;
    qel_module_info_record module_info{};
    qel_frame_info_record frame_info{};
    int current_subsong = 0;
    int single_subsong = 0;
    int tick_read_pos = 0;
    char format_text[64] = {};
    std::string file_type_text;
    bool version_warned = false;
};

plugin_state &plugin();

// Sets the catalogue, the shown list and their numbering from the library's
// null-terminated lists of known and readable format names; nothing is
// deselected. A readable name missing from the catalogue is numbered after it.
void set_format_lists(plugin_state &p, const char *const *known, const char *const *readable);
// Catalogue number of `name`, or -1.
int format_number(const plugin_state &p, const char *name);

inline constexpr const char *PLUGIN_PLAYER_TEXT = "qel-libqel v0.9.20 (libQEL " QEL_VERSION ")";

// Bounded copy: at most size - 1 bytes and a terminating zero.
void copy_text(char *dst, size_t size, const char *src);

// Upper-case extension of name without its dot; empty when absent or too long.
std::string extension_tag(const char *name);

// Tests the host file: from memory when the host holds it there, else by path.
int test_host_file(const char *name, xmp_host_file *file, qel_test_info &info);
// Loads the host file into ctx, from memory or by path under the load lock.
int load_host_file(qel_context ctx, const char *name, xmp_host_file *file);

// Tag text in host memory for one subsong (or -1: every subsong), or null.
char *build_tags(int subsong, const std::string &file_type, const qel_module_info_record &info);

// The routines of the record, by source file.
int XMP_CALL check_file(const char *name, xmp_host_file *file);
uint32_t XMP_CALL get_file_info(const char *name, xmp_host_file *file, float **lengths,
                                char **tags);
int XMP_CALL plugin_open(const char *name, xmp_host_file *file);
void XMP_CALL plugin_close();
void XMP_CALL set_format(xmp_format_record *format);
char *XMP_CALL get_tags();
void XMP_CALL get_format_text(char *buf, char *second);
void XMP_CALL get_general_info(char *buf);
void XMP_CALL get_comment(char *buf);
double XMP_CALL set_position(int32_t request);
double XMP_CALL get_granularity();
uint32_t XMP_CALL process(float *out, uint32_t count);
void XMP_CALL get_sample_list(char *buf);
uint32_t XMP_CALL get_subsongs(float *total);
void XMP_CALL about(void *owner);
void XMP_CALL configure(void *owner);

// The text get_general_info writes (before it is cut to the host buffer).
std::string general_info_text();

// Frees everything the plug-in holds (library unload).
void plugin_shutdown();

#endif
