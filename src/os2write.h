// OS/2 icon file writers, versions 1.2 and 2.0: one chain of bitmap arrays, all header blocks
// first, then the pixel rows of every icon, bottom row first and padded to 4 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap.h"
#include "os2format.h"

namespace pemra {

// Write the whole table to `output` from its start.
void write_os2_file12();
void write_os2_file20();

// Write one entry's array header, mask header and colour header with their colour tables at
// the current position of `output`.
void write_os2_icon12(os2_array_header array, os2_bitmap_header12 mask, os2_bitmap_header12 color);
void write_os2_icon20(os2_array_header array, os2_bitmap_header20 mask, os2_bitmap_header20 color);

// Writes the map's rows at the current position, bottom row first, each padded with zero bytes
// to a multiple of 4.
void write_os2_map(icon_map map);

// Stored size of a bitmap: height times the row length rounded up to a multiple of 4.
uint64_t os2_map_size(uint32_t width, uint32_t height, uint32_t bits_per_pixel);

// The map's palette as version 2.0 colour entries: blue, green, red and a zero byte each.
std::vector<uint8_t> conv_palette(icon_map map);

}  // namespace pemra
