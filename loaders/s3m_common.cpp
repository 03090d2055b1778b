// SPDX-License-Identifier: MIT
// The S3M command letters and S sub-commands in the shared effect set.
#include "loaders/s3m_common.h"

#include "player/effect_codes.h"

const uint8_t s3m_command_effects[27] = {
    NO_EFFECT,                           // no command
    EFFECT_SET_SPEED,                    // A
    EFFECT_ORDER_JUMP,                   // B
    EFFECT_PATTERN_BREAK,                // C
    EFFECT_VOLUME_SLIDE,                 // D
    EFFECT_PITCH_SLIDE_DOWN,             // E
    EFFECT_PITCH_SLIDE_UP,               // F
    EFFECT_TONE_PORTAMENTO,              // G
    EFFECT_VIBRATO,                      // H
    EFFECT_TREMOR,                       // I
    EFFECT_ARPEGGIO_WITH_MEMORY,         // J
    EFFECT_VIBRATO_VOLUME_SLIDE,         // K
    EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, // L
    NO_EFFECT,                           // M
    NO_EFFECT,                           // N
    EFFECT_SAMPLE_OFFSET,                // O
    NO_EFFECT,                           // P
    EFFECT_MULTI_RETRIGGER,              // Q
    EFFECT_TREMOLO,                      // R
    EFFECT_EXTENDED,                     // S (sub-command below)
    EFFECT_SET_TEMPO,                    // T
    EFFECT_FINE_VIBRATO,                 // U
    EFFECT_SET_GLOBAL_VOLUME,            // V
    NO_EFFECT,                           // W
    NO_EFFECT,                           // X
    NO_EFFECT,                           // Y
    NO_EFFECT,                           // Z
};

constexpr effect_rule DROP = {NO_EFFECT, 0, 0};

const effect_rule s3m_extended_rules[16] = {
    {EFFECT_EXTENDED, 0x00, 1}, // S0x: filter
    {EFFECT_EXTENDED, 0x30, 1}, // S1x: glissando
    {EFFECT_EXTENDED, 0x50, 1}, // S2x: finetune
    {EFFECT_EXTENDED, 0x40, 1}, // S3x: vibrato waveform
    {EFFECT_EXTENDED, 0x70, 1}, // S4x: tremolo waveform
    DROP,
    DROP,
    DROP,
    {EFFECT_SET_PAN, 0, 16}, // S8x: pan
    DROP,
    DROP,
    {EFFECT_EXTENDED, 0x60, 1}, // SBx: pattern loop
    {EFFECT_EXTENDED, 0xC0, 1}, // SCx: note cut
    {EFFECT_EXTENDED, 0xD0, 1}, // SDx: note delay
    {EFFECT_EXTENDED, 0xE0, 1}, // SEx: pattern delay
    {EFFECT_EXTENDED, 0xF0, 1}, // SFx: funk repeat
};

bool s3m_translate_command(note_event &e, int letter, int param) {
    if (letter < 0 || letter > 26) return false;
    uint8_t effect = s3m_command_effects[letter];
    if (effect == EFFECT_SET_TEMPO && param < 32) return true;
    if (effect == EFFECT_EXTENDED) {
        int x = param >> 4, y = param & 0x0F;
        if (x == 0xC && y == 0) return true;
        apply_rule(s3m_extended_rules[x], y, e.fx_type, e.fx_param);
        return true;
    }
    if (effect == NO_EFFECT) return true;
    e.fx_type = effect;
    e.fx_param = static_cast<uint8_t>(param);
    return true;
}
