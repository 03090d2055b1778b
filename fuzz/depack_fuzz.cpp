// SPDX-License-Identifier: MIT
// One unpacker (chosen at build time by QEL_FUZZ_UNPACKER) on hostile
// input, writing through the capped memory writer.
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
    // The cap of the library, lowered so bombs cost little time here.
    output_init_memory(writer, uint64_t(64) << 20);
    QEL_FUZZ_UNPACKER(byte_view{data, long(size)}, writer);
    writer.memory = {};
    return 0;
}
