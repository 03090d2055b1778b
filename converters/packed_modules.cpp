// SPDX-License-Identifier: MIT
// The converters seen from outside: asks the converters in table order
// whether they recognise the data, growing the buffer they see when one
// needs more bytes to decide, converts a recognised file into a capped
// output, and lists the converters' names.
#include "loading/packed_modules.h"

#include <cstring>
#include <vector>

#include "converters/converters.h"

namespace {

constexpr long FIRST_READ = 65536;
// No test of the table asks for more than about 2 MiB; a bigger request
// comes from a hostile header and is refused before any allocation.
constexpr long TEST_BUFFER_LIMIT = 16L << 20;
// Largest converted module: 129 patterns and 31 samples of 128 KiB fit well.
constexpr uint64_t CONVERTED_LIMIT = uint64_t(16) << 20;

// Appends up to `count` bytes read from `h`; false when fewer were there.
bool read_more(data_handle *h, std::vector<uint8_t> &buffer, long count) {
    size_t old = buffer.size();
    buffer.resize(old + static_cast<size_t>(count));
    size_t got = handle_read(buffer.data() + old, 1, static_cast<size_t>(count), h);
    buffer.resize(old + got);
    return got == static_cast<size_t>(count);
}

std::vector<const char *> names_of(bool live_only) {
    std::vector<const char *> list;
    for (int i = 0; module_converters[i]; i++)
        if (!live_only || converter_live(*module_converters[i]))
            list.push_back(module_converters[i]->name);
    list.push_back(nullptr);
    return list;
}

} // namespace

// The growing-buffer pass, the same at test and at load time. Every test
// runs in table order, those whose conversion is not built included: the
// first to accept names the packer. Once the buffer holds the whole file, a
// test asking for more cannot accept and the pass goes on past it, so a
// small file is judged by the tests whose bytes it holds.
int converter_recognise(data_handle *h, char *title) {
    std::vector<uint8_t> buffer;
    if (handle_seek(h, 0, SEEK_SET) < 0) return -1;
    bool whole = !read_more(h, buffer, FIRST_READ);
    handle_error(h); // a short first read is normal
    char scratch[CONVERTER_TITLE_SIZE];
    for (;;) {
        byte_view view{buffer.data(), static_cast<long>(buffer.size())};
        long more = 0;
        for (int i = 0; module_converters[i] && more == 0; i++) {
            const module_converter &c = *module_converters[i];
            memset(scratch, 0, sizeof scratch);
            int result = c.test(view, scratch);
            if (result == 0) {
                if (title) memcpy(title, scratch, sizeof scratch);
                return i;
            }
            if (result > 0 && !whole) more = result;
        }
        if (more == 0) return -1;
        if (more > TEST_BUFFER_LIMIT - view.size) return -1;
        if (handle_seek(h, view.size, SEEK_SET) < 0) return -1;
        whole = !read_more(h, buffer, more);
        handle_error(h); // the end of the file is no failure
    }
}

int converter_convert(int index, data_handle *h, FILE *stream, const char *dir_name,
                      const char *base_name) {
    if (index < 0 || index >= CONVERTER_COUNT || !converter_live(*module_converters[index]))
        return -1;
    converter_output out{};
    output_init(out.stream, stream, CONVERTED_LIMIT);
    out.dir_name = dir_name;
    out.base_name = base_name;
    if (handle_seek(h, 0, SEEK_SET) < 0) return -1;
    handle_error(h);
    int result = module_converters[index]->convert(h, out);
    if (handle_error(h) != 0) result = -1;
    if (out.failed || output_flush(out.stream) != 0) result = -1;
    return result < 0 ? -1 : 0;
}

const char *converter_name(int index) {
    return index >= 0 && index < CONVERTER_COUNT ? module_converters[index]->name : nullptr;
}

// Built once (thread-safe static initialisation) and kept for the life of
// the process.
const char *const *converter_names(bool live_only) {
    static const std::vector<const char *> live = names_of(true), every = names_of(false);
    return live_only ? live.data() : every.data();
}
