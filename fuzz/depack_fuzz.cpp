// SPDX-License-Identifier: MIT
// One unpacker (chosen at build time by QEL_FUZZ_UNPACKER) on hostile
// input, writing through the capped output into a stream that discards.
#include <cstdint>
#include <cstdio>

#include "depackers/unpackers.h"
#include "fuzz_common.h"

#ifndef QEL_FUZZ_UNPACKER
#error "QEL_FUZZ_UNPACKER names the unpack routine"
#endif

namespace {
bounded_output writer; // large; one input at a time
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    FILE *in = open_input_stream(data, size);
    FILE *out = open_null_stream();
    if (in && out) {
        // The cap of the library, lowered so bombs cost little time here.
        output_init(writer, out, uint64_t(64) << 20);
        if (QEL_FUZZ_UNPACKER(in, writer) >= 0) output_flush(writer);
    }
    if (in) fclose(in);
    if (out) fclose(out);
    return 0;
}
