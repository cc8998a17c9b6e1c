// Windows icon file writer: every generic icon becomes one image of an icon file, in table
// order (layout in winread.h).
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap.h"
#include "winformat.h"

namespace pemra {

// Writes the whole table to `output` from offset 0.
void write_win_file();

// The colour table of a palette: one entry per palette entry (blue, green, red, 0). A map
// without a palette gives black entries.
std::vector<win_rgb> convert_palette(const rgb_triple* palette, int32_t count);

// Bytes the map's bitmap takes in the file: height rows padded to a multiple of 4 bytes.
uint64_t win_map_size(const icon_map& map);

// Writes the map bottom row first, each row padded with zeros to a multiple of 4 bytes.
void write_win_map(const icon_map& map);

// Writes one 16-byte directory entry.
void write_win_direntry(const win_direntry& entry);

// Writes the 40-byte info header and 2^biBitCount colour table entries (missing entries of a
// short table are written as zeros).
void write_win_icon(const win_bitinfo& info);

}  // namespace pemra
