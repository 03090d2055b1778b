// SPDX-License-Identifier: MIT
// The plug-in boundary with the XMPlay host: the routine record the plug-in
// hands out and the four tables of host routines it receives. Slots are laid
// out in the order the host uses; slots this plug-in never calls are plain
// pointers. Every routine on both sides uses the Windows API convention.
#ifndef QEL_PLUGIN_XMP_HOST_H
#define QEL_PLUGIN_XMP_HOST_H

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define XMP_CALL __stdcall
#else
#define XMP_CALL
#endif

// A file as the host hands it over; its layout belongs to the host.
struct xmp_host_file;

// Table code 11: length reporting.
struct host_input_table {
    void(XMP_CALL *set_length)(float seconds, int flag); // 0
};

// Table code 0: memory and text services.
struct host_general_table {
    void *unused0;
    void *unused1;
    void *(XMP_CALL *alloc)(uint32_t size);                // 2
    void *(XMP_CALL *realloc)(void *block, uint32_t size); // 3
    void *unused4[7];                                      // 4..10
    // Appends one entry (label or null, text) at pos; returns where the next goes.
    char *(XMP_CALL *append_entry)(char *pos, const char *label, const char *text); // 11
};

// Table code 2: file access.
struct host_file_table {
    void *unused0[3];
    uint32_t(XMP_CALL *kind)(xmp_host_file *file);       // 3: 0 = held in memory
    uint64_t(XMP_CALL *size)(xmp_host_file *file);       // 4
    const char *(XMP_CALL *path)(xmp_host_file *file);   // 5
    const void *(XMP_CALL *memory)(xmp_host_file *file); // 6
};

// Table code 1: stored settings.
struct host_config_table {
    void *unused0;
    // Copies a stored text into buf (size bytes); returns its length, 0 when
    // absent. A null buf asks for the length only.
    uint32_t(XMP_CALL *get_text)(const char *section, const char *key, char *buf,
                                 uint32_t size);                              // 1
    int(XMP_CALL *get_int)(const char *section, const char *key, int *value); // 2
    void *unused3;
    void(XMP_CALL *set_text)(const char *section, const char *key, const char *text); // 4
    void(XMP_CALL *set_int)(const char *section, const char *key, const int *value);  // 5
};

enum : uint32_t {
    HOST_TABLE_GENERAL = 0,
    HOST_TABLE_CONFIG = 1,
    HOST_TABLE_FILE = 2,
    HOST_TABLE_INPUT = 11,
};

using host_procedure = void *(XMP_CALL *)(uint32_t table_code);

// The host's output format record, filled by set_format.
struct xmp_format_record {
    uint32_t rate;
    uint32_t channels;
    uint32_t bytes_per_sample;
};

// Size the plug-in assumes for the host's information text buffer; the
// texts it writes there are cut to fit.
constexpr uint32_t HOST_INFO_TEXT_SIZE = 4096;
// Size of the host's format text buffer.
constexpr uint32_t HOST_FORMAT_TEXT_SIZE = 64;

// The record XMPIN_GetInterface returns, slot by slot.
struct plugin_interface {
    uint32_t flags;                                                   // 0
    const char *name;                                                 // 1
    const char *file_types;                                           // 2
    void(XMP_CALL *about)(void *owner);                               // 3
    void(XMP_CALL *configure)(void *owner);                           // 4
    int(XMP_CALL *check_file)(const char *name, xmp_host_file *file); // 5
    uint32_t(XMP_CALL *get_file_info)(const char *name, xmp_host_file *file, float **lengths,
                                      char **tags);             // 6
    int(XMP_CALL *open)(const char *name, xmp_host_file *file); // 7
    void(XMP_CALL *close)();                                    // 8
    void *unused9;                                              // 9
    void(XMP_CALL *set_format)(xmp_format_record *format);      // 10
    char *(XMP_CALL *get_tags)();                               // 11
    void(XMP_CALL *get_format_text)(char *buf, char *second);   // 12
    void(XMP_CALL *get_general_info)(char *buf);                // 13
    void(XMP_CALL *get_comment)(char *buf);                     // 14
    double(XMP_CALL *set_position)(int32_t request);            // 15
    double(XMP_CALL *get_granularity)();                        // 16
    void *unused17;                                             // 17
    uint32_t(XMP_CALL *process)(float *out, uint32_t count);    // 18
    void *unused19;                                             // 19
    void(XMP_CALL *get_sample_list)(char *buf);                 // 20
    uint32_t(XMP_CALL *get_subsongs)(float *total);             // 21
    void *unused22[10];                                         // 22 onward
};

extern "C" const plugin_interface *XMP_CALL XMPIN_GetInterface(uint32_t version,
                                                               host_procedure procedure);

#endif
