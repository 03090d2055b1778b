// SPDX-License-Identifier: MIT
// Ogg Vorbis streams decoded to 16-bit PCM by stb_vorbis (compiled once in
// stb_vorbis.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the stream in `data` and keeps the first channel's values, at most
// `max_values` of them. 0; -1 when the stream cannot be decoded or holds
// more values than allowed.
int vorbis_first_channel(const uint8_t *data, size_t length, size_t max_values,
                         std::vector<int16_t> &values);

// Frees whatever the decoder left allocated on this thread (it leaks on some
// error paths). Called once no stream is open on the thread.
void vorbis_free_leftovers();
