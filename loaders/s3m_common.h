// SPDX-License-Identifier: MIT
// Effect translation of the S3M family, for every loader of a format that
// stores Scream Tracker style command letters (S3M itself, Scream Tracker 2,
// STMIK, Ultra Tracker, Poly Tracker, Imago Orpheus, GDM, AMF...) and for the
// volume columns of XM and IT.
//
// One table type says how a stored value becomes an effect of the shared
// set: `effect_rule {effect, base, scale}` turns a number x (a nibble, or a
// value's distance from the start of its range) into the effect `effect`
// with parameter base + x * scale. `effect_range` gives a rule to a range of
// stored values, which is how volume columns are laid out.
//
//     // Sxy: the rule of x applied to y.
//     apply_rule(s3m_extended_rules[param >> 4], param & 0x0F, e.fx_type, e.fx_param);
//
//     // A volume column value 0x60..0xFF.
//     const effect_range *r = find_range(volume_ranges, v);
//     if (r) { e.fx2_type = r->rule.effect; e.fx2_param = uint8_t(range_param(*r, v)); }
//
// `s3m_translate_command` is the whole S3M command translation (letters A..Z
// with the S sub-commands), for the formats that store S3M commands as is.
#pragma once

#include <cstdint>

#include "core/model.h"

// The effect of a rule that makes no effect: the stored value is dropped.
constexpr uint8_t NO_EFFECT = 0xFF;

struct effect_rule {
    uint8_t effect; // shared effect code, or NO_EFFECT
    uint8_t base;
    uint8_t scale;
};

// The parameter the rule makes of x.
constexpr int rule_param(const effect_rule &r, int x) {
    return r.base + x * r.scale;
}

// Sets `type` and `param` from the rule and x; false (both untouched) when
// the rule makes no effect.
inline bool apply_rule(const effect_rule &r, int x, uint8_t &type, uint8_t &param) {
    if (r.effect == NO_EFFECT) return false;
    type = r.effect;
    param = static_cast<uint8_t>(rule_param(r, x));
    return true;
}

// Stored values first..last (inclusive) follow `rule`, with x = value - first.
struct effect_range {
    int first, last;
    effect_rule rule;
};

// The range of `table` holding `value`, or null.
template <int N> const effect_range *find_range(const effect_range (&table)[N], int value) {
    for (const effect_range &r : table)
        if (value >= r.first && value <= r.last) return &r;
    return nullptr;
}

constexpr int range_param(const effect_range &r, int value) {
    return rule_param(r.rule, value - r.first);
}

// S3M command letters A (1) .. Z (26) to shared effect codes (index 0 is no
// command); NO_EFFECT where the player has no use for the command.
extern const uint8_t s3m_command_effects[27];

// Sxy by x: the rule applied to y. S8x (pan) is y x 16; Sx dropped by
// Scream Tracker 3 make no effect.
extern const effect_rule s3m_extended_rules[16];

// Translates S3M command `letter` (1..26; 0 is none) with `param` into the
// event's effect slot as Scream Tracker 3 plays it: tempo below 32 and SC0
// are ignored. False for a letter above 26 (no S3M command); the slot is
// left alone whenever no effect results.
bool s3m_translate_command(note_event &e, int letter, int param);
