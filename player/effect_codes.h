// The shared effect codes: the one vocabulary between the loaders and the
// player. Loaders translate each format's own commands into these codes; no
// format's command numbers reach the player. Codes without a handler in the
// player (0xB1, 0xB2 and the unnamed ones) go to the format-extras hook.
#pragma once

#include <cstdint>

// Gives names to one-byte effect values so that a loader and the player agree on what a stored
// effect means. A loader writes one of these values and the player picks its handling by it, so
// changing a number means rebuilding both sides together. The numbering has gaps, and nearby
// values are not always related. These are plain constants rather than an enum, so the compiler
// accepts two names with the same value; check that a number is free before adding one.
constexpr uint8_t EFFECT_ARPEGGIO = 0x00;
constexpr uint8_t EFFECT_PITCH_SLIDE_UP = 0x01;
constexpr uint8_t EFFECT_PITCH_SLIDE_DOWN = 0x02;
constexpr uint8_t EFFECT_TONE_PORTAMENTO = 0x03;
constexpr uint8_t EFFECT_VIBRATO = 0x04;
constexpr uint8_t EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE = 0x05;
constexpr uint8_t EFFECT_VIBRATO_VOLUME_SLIDE = 0x06;
constexpr uint8_t EFFECT_TREMOLO = 0x07;
constexpr uint8_t EFFECT_SET_PAN = 0x08;
constexpr uint8_t EFFECT_SAMPLE_OFFSET = 0x09;
constexpr uint8_t EFFECT_VOLUME_SLIDE = 0x0A;
constexpr uint8_t EFFECT_ORDER_JUMP = 0x0B;
constexpr uint8_t EFFECT_SET_VOLUME = 0x0C;
// Kept apart from 0x8E because the parameter can be read two ways: 0x12 is row 12 when its digits
// are decimal and row 18 when they are hexadecimal.
constexpr uint8_t EFFECT_PATTERN_BREAK = 0x0D;
constexpr uint8_t EFFECT_EXTENDED = 0x0E;
constexpr uint8_t EFFECT_SET_SPEED_OR_TEMPO = 0x0F;
// Up to 0x21 the values match the XM effect letters counted on from 9: A is 10, G is 16 (0x10), K
// is 20 (0x14).
constexpr uint8_t EFFECT_SET_GLOBAL_VOLUME = 0x10;
constexpr uint8_t EFFECT_GLOBAL_VOLUME_SLIDE = 0x11;
constexpr uint8_t EFFECT_KEY_OFF = 0x14;
constexpr uint8_t EFFECT_SET_ENVELOPE_POSITION = 0x15;
constexpr uint8_t EFFECT_PAN_SLIDE = 0x19;
constexpr uint8_t EFFECT_MULTI_RETRIGGER = 0x1B;
constexpr uint8_t EFFECT_TREMOR = 0x1D;
constexpr uint8_t EFFECT_EXTRA_FINE_PITCH_SLIDE = 0x21;
// The names jump from 0x21 to here; a value between them, such as 0x30, is one of the unnamed
// codes.
constexpr uint8_t EFFECT_ARPEGGIO_DOWN_UP = 0x70;
constexpr uint8_t EFFECT_ARPEGGIO_UP_DOWN = 0x71;
constexpr uint8_t EFFECT_ARPEGGIO_REPEAT = 0x72;
// Down comes before up here, the reverse of 0x01 and 0x02, so direction cannot be worked out from
// odd or even values.
constexpr uint8_t EFFECT_NOTE_SLIDE_DOWN = 0x73;
constexpr uint8_t EFFECT_NOTE_SLIDE_UP = 0x74;
constexpr uint8_t EFFECT_FINE_NOTE_SLIDE_DOWN = 0x75;
constexpr uint8_t EFFECT_FINE_NOTE_SLIDE_UP = 0x76;
constexpr uint8_t EFFECT_PERSISTENT_SLIDE_DOWN = 0x78;
constexpr uint8_t EFFECT_PERSISTENT_SLIDE_UP = 0x79;
constexpr uint8_t EFFECT_PERSISTENT_TONE_PORTAMENTO = 0x7A;
constexpr uint8_t EFFECT_PERSISTENT_VIBRATO = 0x7B;
constexpr uint8_t EFFECT_PERSISTENT_VOLUME_SLIDE_UP = 0x7C;
constexpr uint8_t EFFECT_PERSISTENT_VOLUME_SLIDE_DOWN = 0x7D;
constexpr uint8_t EFFECT_SET_SPEED_CANCEL_PERSISTENT = 0x7E;
constexpr uint8_t EFFECT_CANCEL_PERSISTENT = 0x7F;
// From here on the values need an unsigned byte: 0x80 kept in an int8_t becomes -128 and no longer
// equals this constant.
constexpr uint8_t EFFECT_SET_CHANNEL_VOLUME = 0x80;
constexpr uint8_t EFFECT_CHANNEL_VOLUME_SLIDE = 0x81;
constexpr uint8_t EFFECT_FINE_CHANNEL_VOLUME_SLIDE = 0x82;
constexpr uint8_t EFFECT_INSTRUMENT_CONTROL = 0x83;
constexpr uint8_t EFFECT_SET_FILTER_CUTOFF = 0x84;
constexpr uint8_t EFFECT_SET_FILTER_RESONANCE = 0x85;
constexpr uint8_t EFFECT_SET_TEMPO_OR_SLIDE = 0x87;
constexpr uint8_t EFFECT_ROW_DELAY = 0x88;
constexpr uint8_t EFFECT_PAN_SLIDE_FINE_AWARE = 0x89;
constexpr uint8_t EFFECT_PANBRELLO = 0x8A;
constexpr uint8_t EFFECT_PANBRELLO_WAVEFORM = 0x8B;
constexpr uint8_t EFFECT_HIGH_OFFSET = 0x8C;
constexpr uint8_t EFFECT_SURROUND = 0x8D;
constexpr uint8_t EFFECT_PATTERN_BREAK_HEX = 0x8E;
constexpr uint8_t EFFECT_DEEP_VIBRATO = 0x92;
constexpr uint8_t EFFECT_NOTE_SLIDE_DOWN_TIMED = 0x9C;
constexpr uint8_t EFFECT_NOTE_SLIDE_UP_TIMED = 0x9D;
constexpr uint8_t EFFECT_NOTE_SLIDE_UP_RETRIGGER = 0x9E;
constexpr uint8_t EFFECT_NOTE_SLIDE_DOWN_RETRIGGER = 0x9F;
constexpr uint8_t EFFECT_VOLUME_SLIDE_UP = 0xA0;
constexpr uint8_t EFFECT_VOLUME_SLIDE_DOWN = 0xA1;
constexpr uint8_t EFFECT_ALTERNATING_SPEED = 0xA2;
constexpr uint8_t EFFECT_SET_SPEED = 0xA3;
constexpr uint8_t EFFECT_SECOND_VOLUME_SLIDE = 0xA4;
constexpr uint8_t EFFECT_FINE_VOLUME_SLIDE = 0xA5;
constexpr uint8_t EFFECT_SET_FINETUNE = 0xA6;
constexpr uint8_t EFFECT_SET_TEMPO = 0xAB;
constexpr uint8_t EFFECT_FINE_VIBRATO = 0xAC;
constexpr uint8_t EFFECT_FINE_VOLUME_SLIDE_UP = 0xAD;
constexpr uint8_t EFFECT_FINE_VOLUME_SLIDE_DOWN = 0xAE;
constexpr uint8_t EFFECT_FINE_PITCH_SLIDE_UP = 0xAF;
constexpr uint8_t EFFECT_FINE_PITCH_SLIDE_DOWN = 0xB0;
// This code and the next lie below EFFECT_LAST_HANDLED yet have no handler, so a comparison with
// that limit alone does not tell whether the player handles a code.
constexpr uint8_t EFFECT_MED_HOLD = 0xB1;
constexpr uint8_t EFFECT_HMN_ARPEGGIO_TABLE = 0xB2;
constexpr uint8_t EFFECT_PATTERN_DELAY = 0xB3;
constexpr uint8_t EFFECT_ARPEGGIO_WITH_MEMORY = 0xB4;
constexpr uint8_t EFFECT_PAN_SLIDE_NO_MEMORY = 0xB5;
constexpr uint8_t EFFECT_VOLUME_FROM_DEFAULT_UP = 0xB6;
constexpr uint8_t EFFECT_VOLUME_FROM_DEFAULT_DOWN = 0xB7;
constexpr uint8_t EFFECT_PITCH_FALL = 0xB8;
constexpr uint8_t EFFECT_PITCH_RISE = 0xB9;
constexpr uint8_t EFFECT_SECOND_VOLUME_SLIDE_UP = 0xC0;
constexpr uint8_t EFFECT_SECOND_VOLUME_SLIDE_DOWN = 0xC1;
constexpr uint8_t EFFECT_SECOND_FINE_VOLUME_SLIDE_UP = 0xC2;
// Shares its value with EFFECT_LAST_HANDLED; a handled code added above it, such as 0xC4, needs
// that limit raised too.
constexpr uint8_t EFFECT_SECOND_FINE_VOLUME_SLIDE_DOWN = 0xC3;

// Highest code with a handler in the player; higher codes go to the extras hook.
constexpr uint8_t EFFECT_LAST_HANDLED = 0xC3;
