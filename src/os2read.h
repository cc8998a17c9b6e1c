// OS/2 icon file reader: bitmap-array chains and single icons of version 1.2 and 2.0 into
// generic icons (the on-disk records are in os2format.h).
#pragma once

#include <cstdint>

#include "generic.h"
#include "os2format.h"

namespace pemra {

// The reader fills at most this many icons; further chain entries end the walk with a message.
inline constexpr int32_t os2_max_icons = 99;

// The reader's cursor: the table entry that the next icon fills.
extern generic_icon* g;

// Reads the whole of `input` into `generic` and `generic_count`.
void read_os2_icon_file();

// Reads the 14-byte array header at the current position.
os2_array_header read_os2_arr_hdr();
// Read a bitmap header at the current position and, when the model can hold such a bitmap
// (planes 1, bit_count 1, 2, 4 or 8, and for version 2.0 no compression), its colour table into
// a block of 2^bit_count entries. Otherwise color_table is null and the position is left just
// behind the fixed fields. The version 2.0 table holds colors_used entries in the file when that
// is neither 0 nor more than 2^bit_count; the rest of the block stays black.
os2_bitmap_header12 read_os2_12_bitmap_info();
os2_bitmap_header20 read_os2_20_bitmap_info();

// Build the icon at `g` from an entry's mask and colour headers, read its pixel rows and move
// `g` on.
void add_os2_12_generic_bitmap(os2_bitmap_header12 mask, os2_bitmap_header12 color);
void add_os2_20_generic_bitmap(os2_bitmap_header20 mask, os2_bitmap_header20 color);

// Reads map.height stored rows (each padded to a multiple of 4 bytes) from the current position
// into map.bits.
void read_generic_bitmap(icon_map map);
// Reverses the order of the map's rows.
void flip_a_map(icon_map* map);
// Reverses the rows of the three maps of the icon at `g`.
void flip_generic_map();

}  // namespace pemra
