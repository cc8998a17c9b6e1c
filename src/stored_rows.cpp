/*
 * Moves pixel rows between maps and the bitmaps stored in input and output, and builds colour
 * tables from palettes. The writer and read_stored_rows take padding and row order from the same
 * helpers, so a bitmap written by one is laid out as the other expects. read_stored_bitmap checks
 * the file range before it makes the map and reads; the plain row readers leave that check to
 * their caller.
 */
#include "stored_rows.h"

#include <algorithm>

#include "iconio.h"
#include "rows.h"

namespace pemra {

void read_stored_rows_in_file_order(const icon_map& map) {
  const uint64_t padding = stored_row_padding(map.bytes_per_row);
  for (uint32_t r = 1; r <= map.height; ++r) {
    input.read(row_bits(map, r), map.bytes_per_row);
    input.seek(input.tell() + padding);
  }
}

void read_stored_rows(const icon_map& map) {
  if (map.bytes_per_row == 0 || map.height == 0) return;
  // A row of 33 one-bit pixels has 5 bytes and 3 of padding, so its rows start 8 bytes apart.
  const uint64_t padded = map.bytes_per_row + stored_row_padding(map.bytes_per_row);
  const uint64_t start = input.tell();
  for (uint32_t i = 0; i < map.height; ++i) {
    input.seek(start + padded * i);
    input.read(row_bits(map, map_row_of_stored(map.height, i)), map.bytes_per_row);
  }
  input.seek(start + padded * map.height);
}

icon_map read_stored_bitmap(uint32_t width, uint32_t height, int32_t bits_per_pixel,
                            std::string_view what) {
  const uint64_t padded = stored_row_bytes(width, static_cast<uint64_t>(bits_per_pixel));
  // Checked before the map is made, so that a size the file cannot hold ends the run before memory
  // is taken for it.
  require_input(input.tell(), padded * height, what);
  icon_map m = init_empty_map(width, height, bits_per_pixel);
  read_stored_rows(m);  // checked to lie in the file above
  return m;
}

// With height 5, rows 1 and 5 trade, then 2 and 4; the loop ends at 3, leaving the middle row in
// place.
void reverse_rows(const icon_map& map) {
  // Rows r and height + 1 - r trade places.
  for (uint32_t r = 1, mirror = map.height; r < mirror; ++r, --mirror) {
    uint8_t* top = row_bits(map, r);
    std::swap_ranges(top, top + map.bytes_per_row, row_bits(map, mirror));
  }
}

void write_stored_rows(const icon_map& map, const std::function<const uint8_t*(uint32_t)>& row) {
  // A row of no bytes has no padding either, so such a map stores nothing.
  if (map.bytes_per_row == 0) return;
  // Three bytes are enough, as padding is at most 3.
  static const uint8_t zeros[3] = {0, 0, 0};
  const uint64_t padding = stored_row_padding(map.bytes_per_row);
  for (uint32_t i = 0; i < map.height; ++i) {
    output.write(row(map_row_of_stored(map.height, i)), map.bytes_per_row);
    output.write(zeros, padding);
  }
}

void write_stored_rows(const icon_map& map) {
  if (!map.bits) return;
  write_stored_rows(map, [&map](uint32_t r) -> const uint8_t* { return row_bits(map, r); });
}

uint32_t table_entries(const icon_map& m) {
  // Depth 4 gives 16 entries; a depth outside 0 to 8 gives 0, which also keeps the shift in range.
  return m.bits_per_pixel >= 0 && m.bits_per_pixel <= 8 ? 1u << m.bits_per_pixel : 0;
}

std::vector<uint8_t> stored_color_table(const icon_map& m, uint32_t entries, uint32_t entry_size) {
  std::vector<uint8_t> t(static_cast<size_t>(entries) * entry_size, 0);
  if (!m.palette) return t;
  const uint32_t have = m.colors > 0 ? static_cast<uint32_t>(m.colors) : 0;
  // Stops at the smaller count: with 16 entries and 2 colours, entries 2 to 15 keep their zeros.
  for (uint32_t i = 0; i < entries && i < have; ++i) {
    t[i * entry_size] = m.palette[i].blue;
    t[i * entry_size + 1] = m.palette[i].green;
    t[i * entry_size + 2] = m.palette[i].red;
  }
  return t;
}

}  // namespace pemra
