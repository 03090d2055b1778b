// SPDX-License-Identifier: MIT
// Routines every format loader builds the module with: allocation of the
// instrument, sample, pattern and track arrays, names and the type text,
// period/rate to note, and the sample loader.
#pragma once

#include <cstdint>

#include "core/model.h"
#include "loading/data_handle.h"

// Sample load flags: how the data is stored in the file
constexpr int LOAD_DELTA = 0x0001;
constexpr int LOAD_UNSIGNED = 0x0002;
constexpr int LOAD_DELTA_8BIT = 0x0004;
constexpr int LOAD_7BIT = 0x0008;
constexpr int LOAD_FROM_BUFFER = 0x0010;
constexpr int LOAD_BIG_ENDIAN = 0x0040;
constexpr int LOAD_VIDC = 0x0080;
constexpr int LOAD_FULL_REPEAT = 0x0200;
constexpr int LOAD_SYNTH = 0x1000;
constexpr int LOAD_SYNTH_SWAP = 0x2000;
constexpr int LOAD_ADPCM4 = 0x4000;

// Allocation (0, or -1 on an invalid argument or exhausted memory; zeroed)
int alloc_instruments_and_samples(module_record &mod);
int alloc_subs(module_record &mod, int instrument, int count);
int alloc_pattern_and_track_arrays(module_record &mod);
int alloc_pattern(module_record &mod, int index);
int alloc_track(module_record &mod, int index, int rows);
int alloc_pattern_tracks(module_record &mod, int pattern);
int alloc_pattern_with_tracks(module_record &mod, int pattern, int rows);

// Text
char *copy_clean_name(char *dst, const char *src, int length);
void set_instrument_name(module_record &mod, int instrument, const char *src, int length);
void read_title(data_handle *h, char *dst, int length);
void set_module_type(module_record &mod, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Pitch
int note_of_amiga_period(int period);
void note_and_finetune_of_rate(int rate, int *note_out, int *finetune_out, int *bend_out = nullptr);

// Sample data: reads, converts and guards one sample. `m` may be null.
int load_sample(loaded_module *m, data_handle *h, int load_flags, sample &s, const void *buffer);
// Moves to a sample's stored data at `offset`. A pointer before the start or
// past the end moves to the end instead, where load_sample() gives an empty
// sample, so one bad pointer does not fail a module that is otherwise
// sound; false then.
bool seek_sample_data(data_handle *h, long offset);

// Companion files (instrument or sample files beside a module): opens the
// final name component of `name` inside `dir` read-only; null when the name
// is empty, contains a separator, a drive prefix or is "." or "..".
FILE *open_companion_file(const char *dir, const char *name);
