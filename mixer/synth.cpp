// SPDX-License-Identifier: MIT
// The synthesizer table whose operations do nothing, used by every module
// without FM instruments.
#include "mixer/synth.h"

#include "mixer/mixer_state.h"

namespace {
int null_init(qel_engine_context &, int) {
    return 0;
}
void null_deinit(qel_engine_context &) {}
int null_reset(qel_engine_context &) {
    return 0;
}
void null_set_patch(qel_engine_context &, int, const uint8_t *) {}
void null_set_note(qel_engine_context &, int, int, int) {}
void null_set_volume(qel_engine_context &, int, int) {}
void null_render(qel_engine_context &, int32_t *, const mix_tick &, int, int, bool) {}
} // namespace

const synth_ops null_synth_ops = {null_init,     null_deinit,     null_reset, null_set_patch,
                                  null_set_note, null_set_volume, null_render};
