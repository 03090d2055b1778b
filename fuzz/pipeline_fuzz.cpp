// SPDX-License-Identifier: MIT
// The whole path a caller takes with a module in memory: test, load, start
// at 22050 Hz, render about a second in odd-sized buffers, seek by time and
// by order, render again, release. A load that succeeds after the test
// refused the data is a fault of its own.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "qel.h"

namespace {

constexpr int RATE = 22050;
constexpr int BUFFER_BYTES = 4099; // odd: not a whole number of frames

uint8_t buffer[BUFFER_BYTES];

void render(qel_context ctx, int bytes) {
    for (int done = 0; done < bytes; done += BUFFER_BYTES)
        if (qel_play_buffer(ctx, buffer, BUFFER_BYTES, 0) < 0) return;
}

// Output format and interpolation come from a byte of the input, so every
// mixing path sees hostile modules too.
void choose_mix(qel_context ctx, uint8_t selector, int &format) {
    format = selector & (QEL_FORMAT_8BIT | QEL_FORMAT_UNSIGNED | QEL_FORMAT_MONO);
    if ((selector & 0x83) == 0x80) format |= QEL_FORMAT_FLOAT; // float has no 8-bit/unsigned form
    qel_set_player(ctx, QEL_PARAM_INTERPOLATION, (selector >> 3) % 3);
    qel_set_player(ctx, QEL_PARAM_DSP, (selector >> 5) & QEL_DSP_LOWPASS);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Size 0 means "unknown size" to the memory loader; never pass it.
    if (size == 0 || size > INT_MAX / 2) return 0;
    const long length = static_cast<long>(size);
    qel_test_info info;
    const int tested = qel_test_module_from_memory(data, length, &info);
    qel_context ctx = qel_create_context();
    if (!ctx) return 0;
    const int loaded = qel_load_module_from_memory(ctx, data, length);
    if (loaded == 0 && tested != 0) std::abort(); // loaded what the test refused
    if (loaded == 0) {
        int format = 0;
        choose_mix(ctx, data[size / 2], format);
        if (qel_start_player(ctx, RATE, format) == 0) {
            render(ctx, RATE * 4);
            qel_frame_info_record frame;
            qel_get_frame_info(ctx, &frame);
            qel_seek_time(ctx, (data[size - 1] * 1000) % (frame.total_time + 1));
            render(ctx, RATE);
            qel_seek_time_precise(ctx, (data[0] * 997) % (frame.total_time + 1000));
            render(ctx, RATE);
            qel_module_info_record mi;
            qel_get_module_info(ctx, &mi);
            const int orders = mi.mod ? mi.mod->length : 1;
            qel_set_position(ctx, data[0] % (orders + 1));
            render(ctx, RATE * 2);
            qel_end_player(ctx);
        }
        qel_release_module(ctx);
    }
    qel_free_context(ctx);
    return 0;
}
