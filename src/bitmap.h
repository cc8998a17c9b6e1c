// The packed pixel map and its accessors, plus the process-lifetime pool that owns every
// pixel block and palette of the icon model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "palette.h"
#include "run_limits.h"

namespace pemra {

// One packed pixel map. Row 1 is the top row; rows follow each other without padding beyond
// whole bytes; within a row the leftmost pixel takes the most significant bits. Copies share
// `bits` and `palette`.
struct icon_map {
  uint32_t width;
  uint32_t height;
  int32_t bits_per_pixel;  // 1, 2, 4 or 8
  uint32_t size;           // height * bytes_per_row
  uint32_t bytes_per_row;  // (width * bits_per_pixel + 7) / 8
  int32_t colors;          // 2 ^ bits_per_pixel
  rgb_triple* palette;
  uint8_t* bits;
};

inline bool map_depth_ok(int32_t b) { return b == 1 || b == 2 || b == 4 || b == 8; }

// Pixel value at (row, col), both counted from 1. Coordinates outside the map and depths that do
// not divide 8 read as 0. Inline: readers and writers call the accessors once per pixel.
inline uint8_t get_bit(icon_map map, uint32_t row, uint32_t col) {
  const int32_t b = map.bits_per_pixel;
  if (!map_depth_ok(b) || row - 1 >= map.height || col - 1 >= map.width) return 0;
  // The pixel's first bit within its row is k; pixels are packed from the most significant end,
  // so it sits (8 - b - k mod 8) bits above the byte's least significant bit.
  const uint32_t k = (col - 1) * static_cast<uint32_t>(b);
  const unsigned shift = 8 - static_cast<unsigned>(b) - (k & 7);
  const uint8_t byte = map.bits[static_cast<size_t>(row - 1) * map.bytes_per_row + (k >> 3)];
  return static_cast<uint8_t>((byte >> shift) & ((1u << b) - 1));
}

// Stores the low bits_per_pixel bits of value at (row, col); other pixels of the byte keep theirs.
// Out-of-range coordinates are ignored.
inline void set_bit(icon_map map, uint32_t row, uint32_t col, uint8_t value) {
  const int32_t b = map.bits_per_pixel;
  if (!map_depth_ok(b) || row - 1 >= map.height || col - 1 >= map.width) return;
  const uint32_t k = (col - 1) * static_cast<uint32_t>(b);
  const unsigned shift = 8 - static_cast<unsigned>(b) - (k & 7);
  const unsigned mask = ((1u << b) - 1) << shift;
  uint8_t& byte = map.bits[static_cast<size_t>(row - 1) * map.bytes_per_row + (k >> 3)];
  byte = static_cast<uint8_t>((byte & ~mask) | ((static_cast<unsigned>(value) << shift) & mask));
}

// A map with the derived fields filled in, no palette and size zero bytes of pixels. Its pixels
// are charged to the run's memory budget, and at least one byte per row: a map without columns
// takes no memory, but every later step walks its rows.
icon_map init_empty_map(uint32_t width, uint32_t height, int32_t bits_per_pixel);

// Bytes per row and size for the given geometry, in 64 bits so callers can check them first.
uint64_t map_bytes_per_row(uint64_t width, uint64_t bits_per_pixel);

// Prints the map to standard output: a newline, then one line per row of hexadecimal digits.
// Maps of more than 4 bits per pixel print two digits per pixel.
void printmap(icon_map map);

// Zero-filled blocks that live until reset_model_pool(), i.e. for the whole run; each is charged
// to the run's memory budget before it is allocated.
uint8_t* alloc_bytes(size_t n);
rgb_triple* alloc_palette(size_t entries);
void reset_model_pool();

}  // namespace pemra
