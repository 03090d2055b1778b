// SPDX-License-Identifier: MIT
// A stand-in for the XMPlay host, built from what the plug-in expects of it:
// a settings store, host memory, a recorder of appended text entries and of
// reported lengths, and host files held in memory or named by a path.
// Shared by the native tests and the host program run under wine.
#ifndef QEL_TESTS_PLUGIN_FAKE_HOST_H
#define QEL_TESTS_PLUGIN_FAKE_HOST_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugin/xmp_host.h"

struct xmp_host_file {
    uint32_t kind = 1; // 0: held in memory
    std::string path;
    std::vector<uint8_t> bytes;
};

struct fake_entry {
    std::string label; // empty when none was given
    std::string text;
};

struct fake_host {
    std::map<std::string, int> ints;          // "SECTION/key"
    std::map<std::string, std::string> texts; // "SECTION/key"
    std::vector<std::string> writes;          // keys in the order they were stored
    std::vector<fake_entry> entries;          // appended text entries
    std::vector<std::pair<float, int>> lengths;
    std::vector<void *> blocks;
    int table_requests[4] = {}; // order in which tables were asked for
    int table_request_count = 0;
};

// The one host (the plug-in's procedure takes no context).
fake_host &host();
// Forgets everything and frees host memory.
void fake_host_reset();
host_procedure fake_host_procedure();

xmp_host_file memory_file(std::vector<uint8_t> bytes);
xmp_host_file path_file(const std::string &path);

#endif
