// SPDX-License-Identifier: MIT
// The packed-module front end of the loader registry: asks the converters in
// table order whether they recognise the data, growing the buffer they see
// when one needs more bytes to decide, then converts the file into a
// temporary file and reads that back as a four-channel Protracker module.
#include <cstring>
#include <memory>
#include <vector>

#include "converters/converters.h"
#include "converters/packed_modules.h"
#include "loaders/mod_converted.h"
#include "loading/tempfile.h"

namespace {

constexpr long FIRST_READ = 65536;
// No test of the table asks for more than about 2 MiB; a bigger request
// comes from a hostile header and is refused before any allocation.
constexpr long TEST_BUFFER_LIMIT = 16L << 20;
constexpr int MIN_LOAD_SIZE = 2048;
// Largest converted module: 129 patterns and 31 samples of 128 KiB fit well.
constexpr uint64_t CONVERTED_LIMIT = uint64_t(16) << 20;
constexpr int TITLE_SIZE = 64;

// Appends up to `count` bytes read from `h`; false when fewer were there.
bool read_more(data_handle *h, std::vector<uint8_t> &buffer, long count) {
    size_t old = buffer.size();
    buffer.resize(old + static_cast<size_t>(count));
    size_t got = handle_read(buffer.data() + old, 1, static_cast<size_t>(count), h);
    buffer.resize(old + got);
    return got == static_cast<size_t>(count);
}

// The growing-buffer pass, the same at test and at load time: index of the
// first live converter whose test accepts, or -1. `title` (TITLE_SIZE
// bytes) receives the accepting test's title when not null.
int recognise(data_handle *h, char *title) {
    std::vector<uint8_t> buffer;
    if (handle_seek(h, 0, SEEK_SET) < 0) return -1;
    read_more(h, buffer, FIRST_READ);
    handle_error(h); // a short first read is normal
    char scratch[TITLE_SIZE];
    for (;;) {
        byte_view view{buffer.data(), static_cast<long>(buffer.size())};
        long more = 0;
        for (int i = 0; module_converters[i] && more == 0; i++) {
            const module_converter &c = *module_converters[i];
            if (!converter_live(c)) continue;
            memset(scratch, 0, sizeof scratch);
            int result = c.test(view, scratch);
            if (result == 0) {
                if (title) memcpy(title, scratch, TITLE_SIZE);
                return i;
            }
            if (result > 0) more = result;
        }
        if (more == 0) return -1;
        if (more > TEST_BUFFER_LIMIT - view.size) return -1;
        if (handle_seek(h, view.size, SEEK_SET) < 0) return -1;
        if (!read_more(h, buffer, more)) return -1;
    }
}

// A packed module shorter than this cannot load, so the test refuses it
// too: what the test accepts is what loads.
bool long_enough(data_handle *h) {
    return handle_size(h) >= MIN_LOAD_SIZE;
}

int packed_modules_test(data_handle *h, char *title, int start) {
    if (start != 0) return -1; // packed modules are only read from the file's start
    if (!long_enough(h)) return -1;
    char found[TITLE_SIZE];
    if (recognise(h, found) < 0) return -1;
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

int convert_file(const module_converter &c, data_handle *h, FILE *stream) {
    converter_output out{};
    output_init(out.stream, stream, CONVERTED_LIMIT);
    if (handle_seek(h, 0, SEEK_SET) < 0) return -1;
    handle_error(h);
    int result = c.convert(h, out);
    if (handle_error(h) != 0) result = -1;
    if (out.failed || output_flush(out.stream) != 0) result = -1;
    return result < 0 ? -1 : 0;
}

int packed_modules_load(loaded_module &m, data_handle *h, int start) {
    if (start != 0 || !long_enough(h)) return -1;
    int index = recognise(h, nullptr);
    if (index < 0) return -1;
    const module_converter &c = *module_converters[index];
    temporary_output temp;
    temp.stream = create_temporary_file(&temp.name);
    if (!temp.stream) return -1;
    if (convert_file(c, h, temp.stream) < 0) return -1;
    if (fseek(temp.stream, 0, SEEK_SET) != 0) return -1;
    temp.reader = handle_open_stream(temp.stream);
    if (!temp.reader) return -1;
    return mod_load_converted(m, temp.reader, c.name);
}

} // namespace

int packed_modules_test_info(data_handle *h, qel_test_info *info) {
    if (!long_enough(h)) return -1;
    char title[TITLE_SIZE];
    int index = recognise(h, title);
    if (index < 0) return -1;
    if (info) {
        memset(info, 0, sizeof *info);
        memcpy(info->name, title, strnlen(title, 21));
        const char *name = module_converters[index]->name;
        memcpy(info->type, name, strnlen(name, sizeof info->type - 1));
    }
    return 0;
}

const char *const *live_converter_names() {
    static const std::vector<const char *> names = [] {
        std::vector<const char *> list;
        for (int i = 0; module_converters[i]; i++)
            if (converter_live(*module_converters[i])) list.push_back(module_converters[i]->name);
        list.push_back(nullptr);
        return list;
    }();
    return names.data();
}

extern const loader_entry packed_modules_loader = {"packed_modules", packed_modules_test,
                                                   packed_modules_load};
