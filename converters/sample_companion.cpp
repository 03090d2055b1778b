// SPDX-License-Identifier: MIT
// Songs of The Player family are often saved as two files, "P60.name" with
// the patterns and "SMP.name" with the raw sample data. The sample file's
// name is made from the song's own name and opened only in its folder,
// through the companion-file routine that refuses anything but a plain name.
#include <cstring>
#include <string>

#include "converters/converters.h"
#include "loading/loader_helpers.h"

namespace {

// "P60." or "P61." in either case.
bool player_prefix(const char *name) {
    if (!name || strlen(name) < 5) return false;
    return (name[0] == 'P' || name[0] == 'p') && name[1] == '6' &&
           (name[2] == '0' || name[2] == '1') && name[3] == '.';
}

} // namespace

data_handle *open_sample_companion(const converter_output &out, long bytes) {
    if (!out.dir_name || !player_prefix(out.base_name) || bytes <= 0) return nullptr;
    std::string name = std::string("SMP.") + (out.base_name + 4);
    FILE *f = open_companion_file(out.dir_name, name.c_str());
    if (!f) return nullptr;
    data_handle *h = handle_open_stream(f);
    if (!h) {
        fclose(f);
        return nullptr;
    }
    if (handle_size(h) != bytes) {
        handle_close(h);
        return nullptr;
    }
    return h;
}
