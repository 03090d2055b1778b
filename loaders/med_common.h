// SPDX-License-Identifier: MIT
// Pieces the MED and OctaMED loaders share: the command translations, the
// 8-channel tempo, and the instrument readers (sampled, multi-octave,
// synthetic, hybrid) with the extras record the synthesizer reads.
#pragma once

#include <cstdint>

#include "core/model.h"
#include "loading/data_handle.h"

// The song's entry for one instrument and the expansion's extras for it.
struct med_instrument_setup {
    int loop_start;  // words
    int loop_length; // words
    int volume;
    int transpose;
    int hold;
    int decay;
    int finetune; // signed
    int default_pitch;
};

enum med_family { MED_MMD01, MED_MMD23, MED_OLD };

int med_eight_channel_tempo(int t);
// MMD commands, translated in the event's first slot.
void med_translate_command(note_event &ev, bool eight_channel);
// MED 2.00 / 2.10 commands.
void med_old_translate_command(note_event &ev);
// A note after the transposes: 0 when outside 1..121.
uint8_t med_note(int note);

// Reads `in.tag`-style bytes at `offset`; false on a short read or bad seek.
bool med_read_at(data_handle *h, long offset, void *buffer, int bytes);

// Samples instrument `type` adds (synth: its waveform count, read at
// `offset`, the instrument start); -1 for a bad count.
int med_samples_of_type(data_handle *h, long offset, int type);
// Reads instrument `ins` of `type` whose header (length, type) lies at
// `offset`; its samples start at `next_sample`, which advances. 0 or -1.
int med_read_instrument(loaded_module &m, data_handle *h, long offset, int ins, int type,
                        const med_instrument_setup &setup, med_family family, int &next_sample);
