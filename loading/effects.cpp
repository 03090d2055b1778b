// SPDX-License-Identifier: MIT
// Clean-up of Protracker-style effects: slides whose parameter is zero do
// nothing in Protracker, but would reuse the last parameter in the shared
// effect set, so they become their plain counterparts or no effect.
#include "loading/loader_helpers.h"

void clean_protracker_effect(note_event &event) {
    if (event.fx_param == 0) {
        switch (event.fx_type) {
        case 0x01:
        case 0x02:
        case 0x0A: event.fx_type = 0x00; break;
        case 0x05: event.fx_type = 0x03; break;
        case 0x06: event.fx_type = 0x04; break;
        default: break;
        }
    } else if (event.fx_type == 0x0E && (event.fx_param == 0xA0 || event.fx_param == 0xB0)) {
        event.fx_type = 0;
        event.fx_param = 0;
    }
}
