// SPDX-License-Identifier: MIT
// Every built converter of packed modules: its test on the first bytes,
// and when the test accepts, the conversion into a stream that discards.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "converters/converters.h"
#include "fuzz_common.h"
#include "loading/data_handle.h"

namespace {
converter_output output; // large; one input at a time
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 30)) return 0;
    const byte_view view{data, static_cast<long>(size)};
    for (int i = 0; module_converters[i]; ++i) {
        const module_converter &c = *module_converters[i];
        if (!converter_live(c)) continue;
        char title[64];
        std::memset(title, 0, sizeof title);
        if (c.test(view, title) != 0) continue;
        data_handle *in = handle_open_memory(data, static_cast<int>(size));
        FILE *out = open_null_stream();
        if (in && out) {
            output_init(output.stream, out, uint64_t(16) << 20);
            output.failed = false;
            if (c.convert(in, output) >= 0) output_flush(output.stream);
        }
        if (in) handle_close(in);
        if (out) fclose(out);
    }
    return 0;
}
