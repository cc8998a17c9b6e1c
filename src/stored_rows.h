// Stored bitmaps of OS/2 and Windows files: reading their bottom-up rows from `input`, writing a
// map's rows to `output`, and the colour tables of a map. Row geometry is in rows.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "bitmap.h"

namespace pemra {

// Reads map.height stored rows (each padded to a multiple of 4 bytes) from the current position
// into map.bits in file order: the bottom row lands first, as row 1 (reverse_rows turns them).
void read_stored_rows_in_file_order(const icon_map& map);
// Reads map.height stored rows from the current position into map.bits, each at its place: the
// first stored row becomes the bottom row. Leaves the position behind the rows.
void read_stored_rows(const icon_map& map);
// A new map of the given size and depth whose stored rows are read from the current position
// (read_stored_rows). Ends the run with require_input's message, naming `what`, when the rows lie
// past the end of the file. The map is charged to the run's memory budget as it is made.
icon_map read_stored_bitmap(uint32_t width, uint32_t height, int32_t bits_per_pixel,
                            std::string_view what);
// Reverses the order of the map's rows.
void reverse_rows(const icon_map& map);

// Writes the map's rows at the current position of `output`, bottom row first, each padded with
// zero bytes to a multiple of 4. A map whose rows hold no bytes stores nothing.
void write_stored_rows(const icon_map& map);
// The same for a map of that shape whose rows are not stored: `row(r)` gives row r (from 1),
// map.bytes_per_row bytes, valid until the next call.
void write_stored_rows(const icon_map& map, const std::function<const uint8_t*(uint32_t)>& row);

// Colour table entries stored for a map: 2^bits_per_pixel, which the model keeps equal to
// `colors`, and which is the count a reader takes from the stored depth.
uint32_t table_entries(const icon_map& m);

// `entries` colour table entries of entry_size bytes (blue, green, red, then zeros) from the
// map's palette. Entries the palette does not have are written black.
std::vector<uint8_t> stored_color_table(const icon_map& m, uint32_t entries, uint32_t entry_size);

}  // namespace pemra
