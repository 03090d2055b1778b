// SPDX-License-Identifier: MIT
// What The Player 4.x, 5.0a and 6.0a share: the pattern a song's tracks are
// decoded into and the placing of one cell with its packing byte. The cell
// is three bytes (note index × 2 with the instrument's bit 4, then the
// instrument's low bits with the effect, then the parameter); effect 8 is
// arpeggio and slides up of effects 5, 6 and A are stored as negative
// numbers. Defined in the_player_50a.cpp.
#pragma once

#include <cstdint>

struct player_pattern {
    uint8_t cells[64][4][4] = {};
    int limit = 63; // a break or jump in an earlier channel ends the later ones
};

// One stored cell: its three bytes and the packing byte that follows it
// (0x80: none; below: that many empty rows follow; above: the cell repeats
// 0x100 − packing more times).
struct player_cell {
    int first, second, param, packing;
};

// Writes the cell at `row` and what its packing byte repeats, and moves
// `row` past them; false when the channel ends there (a break or a jump).
bool place_player_cell(player_pattern &pat, int ch, int &row, const player_cell &c);
