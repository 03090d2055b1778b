// Neutral format-extras hooks: a module without extras records plays as if
// the hooks were absent. The MED and HMN behaviour replaces these bodies.
#include "player/extras.h"

void extras_effect(engine_context &, int, int, int) {}
void extras_play(engine_context &, int) {}
int extras_volume(engine_context &, int, int volume) {
    return volume;
}
double extras_vibrato(engine_context &, int) {
    return 0.0;
}
int extras_bend(engine_context &, int) {
    return 0;
}
void extras_clear_synth_counters(engine_context &, int) {}
bool extras_multi_sample(const engine_context &, int) {
    return false;
}
