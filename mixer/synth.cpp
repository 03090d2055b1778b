// SPDX-License-Identifier: MIT
// The synthesizer table whose operations do nothing, used by every module
// without FM instruments.
#include "mixer/synth.h"

#include "mixer/mixer_state.h"

namespace {
int null_init(mixer_state &, int) {
    return 0;
}
void null_deinit(mixer_state &) {}
int null_reset(mixer_state &) {
    return 0;
}
void null_set_patch(mixer_state &, int, const uint8_t *) {}
void null_set_note(mixer_state &, int, int, int) {}
void null_set_volume(mixer_state &, int, int) {}
void null_render(mixer_state &, int32_t *, const mix_tick &, int, int, bool) {}
} // namespace

const synth_ops null_synth_ops = {null_init,     null_deinit,     null_reset, null_set_patch,
                                  null_set_note, null_set_volume, null_render};
