// SPDX-License-Identifier: MIT
// Names and texts of the module: cleaned copies of stored names, the title
// reader the format tests share, and the bounded formatter of the type text.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "loading/loader_helpers.h"

namespace {

bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

} // namespace

// Writes exactly length + 1 bytes of dst, never more: stored names are often
// not terminated, and bytes outside plain ASCII become '.'.
char *copy_clean_name(char *dst, const char *src, int length) {
    if (!dst) return dst;
    if (length < 0) length = 0;
    memset(dst, 0, static_cast<size_t>(length) + 1);
    int n = 0;
    if (src) {
        for (; n < length && src[n]; n++) {
            unsigned char c = static_cast<unsigned char>(src[n]);
            dst[n] = printable(c) ? static_cast<char>(c) : '.';
        }
    }
    while (n > 0 && dst[n - 1] == ' ') dst[--n] = 0;
    return dst;
}

void set_instrument_name(module_record &mod, int index, const char *src, int length) {
    if (!mod.instruments || index < 0 || index >= mod.num_instruments) return;
    copy_clean_name(mod.instruments[index].name, src, std::clamp(length, 0, 31));
}

void read_title(data_handle *h, char *dst, int length) {
    if (!dst) return;
    char raw[64] = {};
    int n = std::clamp(length, 0, 63);
    if (h) handle_read(raw, 1, static_cast<size_t>(n), h);
    copy_clean_name(dst, raw, n);
}

void set_module_type(module_record &mod, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(mod.type, sizeof mod.type, format, args);
    va_end(args);
}
