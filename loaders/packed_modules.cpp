// SPDX-License-Identifier: MIT
// The packed-module front end of the loader registry: the converters
// recognise the file, convert it into a temporary file, and that is read
// back as a four-channel Protracker module.
#include "loaders/packed_modules.h"

#include <cstring>

#include "loaders/mod_converted.h"
#include "loading/packed_modules.h"
#include "loading/tempfile.h"

namespace {

int packed_modules_test(data_handle *h, char *title, int start) {
    if (start != 0) return -1; // packed modules are only read from the file's start
    char found[CONVERTER_TITLE_SIZE];
    if (converter_recognise(h, found) < 0) return -1;
    if (title) {
        memcpy(title, found, 21);
        title[21] = 0;
    }
    return 0;
}

// Closes and removes the temporary file on every way out.
struct temporary_output {
    char *name = nullptr;
    FILE *stream = nullptr;
    data_handle *reader = nullptr; // owns `stream` once opened
    ~temporary_output() {
        if (reader)
            handle_close(reader);
        else if (stream)
            fclose(stream);
        remove_temporary_file(name);
    }
};

int packed_modules_load(loaded_module &m, data_handle *h, int start) {
    if (start != 0) return -1;
    int index = converter_recognise(h, nullptr);
    if (index < 0) return -1;
    temporary_output temp;
    temp.stream = create_temporary_file(&temp.name);
    if (!temp.stream) return -1;
    if (converter_convert(index, h, temp.stream, m.dir_name, m.base_name) < 0) return -1;
    if (fseek(temp.stream, 0, SEEK_SET) != 0) return -1;
    temp.reader = handle_open_stream(temp.stream);
    if (!temp.reader) return -1;
    return mod_load_converted(m, temp.reader, converter_name(index));
}

} // namespace

int packed_modules_test_info(data_handle *h, qel_test_info *info) {
    char title[CONVERTER_TITLE_SIZE];
    int index = converter_recognise(h, title);
    if (index < 0) return -1;
    if (info) {
        memset(info, 0, sizeof *info);
        memcpy(info->name, title, strnlen(title, 21));
        const char *name = converter_name(index);
        memcpy(info->type, name, strnlen(name, sizeof info->type - 1));
    }
    return 0;
}

extern const loader_entry packed_modules_loader = {"packed_modules", packed_modules_test,
                                                   packed_modules_load};
