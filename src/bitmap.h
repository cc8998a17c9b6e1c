// The packed pixel map and its accessors, plus the process-lifetime pool that owns every
// pixel block and palette of the icon model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rgb.h"
#include "rows.h"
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

// The bytes_per_row bytes of row `row`, counted from 1 like get_bit's rows, for loops that walk
// a map a row at a time. Unlike get_bit, it does not test the row: callers keep it within
// 1 .. height.
inline uint8_t* row_bits(const icon_map& map, uint32_t row) {
  return map.bits + static_cast<size_t>(row - 1) * map.bytes_per_row;
}

// Within a row of b-bit pixels (b one of 1, 2, 4, 8), the pixel in column col, counted from 1:
// its first bit is k = (col - 1) * b, counted from the row's start; pixels are packed from the
// most significant end, so it sits 8 - b - k mod 8 bits above its byte's least significant bit.
struct pixel_place {
  uint32_t byte;   // offset of the pixel's byte within the row
  unsigned shift;  // where the pixel's low bit is in that byte
};
inline pixel_place place_in_row(uint32_t col, unsigned b) {
  const uint32_t k = (col - 1) * b;
  return {k >> 3, 8 - b - (k & 7)};
}

// The value of the pixel in column col (from 1) of a row of b-bit pixels, b one of 1, 2, 4, 8.
inline uint8_t row_pixel(const uint8_t* row, uint32_t col, unsigned b) {
  const pixel_place p = place_in_row(col, b);
  return static_cast<uint8_t>((row[p.byte] >> p.shift) & ((1u << b) - 1));
}

// Pixel value at (row, col), both counted from 1. Coordinates outside the map and depths that do
// not divide 8 read as 0. Inline: readers and writers call the accessors once per pixel.
inline uint8_t get_bit(icon_map map, uint32_t row, uint32_t col) {
  const int32_t b = map.bits_per_pixel;
  if (!map_depth_ok(b) || row - 1 >= map.height || col - 1 >= map.width) return 0;
  return row_pixel(row_bits(map, row), col, static_cast<unsigned>(b));
}

// Stores the low bits_per_pixel bits of value at (row, col); other pixels of the byte keep theirs.
// Out-of-range coordinates are ignored.
inline void set_bit(icon_map map, uint32_t row, uint32_t col, uint8_t value) {
  const int32_t b = map.bits_per_pixel;
  if (!map_depth_ok(b) || row - 1 >= map.height || col - 1 >= map.width) return;
  const pixel_place p = place_in_row(col, static_cast<unsigned>(b));
  const unsigned mask = ((1u << b) - 1) << p.shift;
  uint8_t& byte = row_bits(map, row)[p.byte];
  byte = static_cast<uint8_t>((byte & ~mask) | ((static_cast<unsigned>(value) << p.shift) & mask));
}

// What a new block of the model pool holds: zeros, or whatever the heap hands out, for a caller
// that writes every byte before anything reads it (fresh pages are zero anyway, but zeroing a
// block touches every page of it once more).
// `none`: no block at all (bits null), for a map whose rows are made where they are used; its
// size is checked and its pixels charged to the work budget as for any other.
enum class block_fill { zeroed, unzeroed, none };

// A map with the derived fields filled in, no palette and size bytes of pixels, zero unless
// `fill` says otherwise. Its pixels are charged to the run's memory budget, and at least one byte
// per row: a map without columns takes no memory, but every later step walks its rows. Its
// pixels are charged to the run's work budget as well, unless `charge_work` is false (the caller
// charged them before).
icon_map init_empty_map(uint32_t width, uint32_t height, int32_t bits_per_pixel,
                        block_fill fill = block_fill::zeroed, bool charge_work = true);

// Blocks that live until reset_model_pool(), i.e. for the whole run; each is charged to the
// run's memory budget before it is allocated. Zero-filled unless `fill` says otherwise.
uint8_t* alloc_bytes(size_t n, block_fill fill = block_fill::zeroed);
// What alloc_bytes(n) charges to the memory budget.
inline uint64_t block_charge(uint64_t n) { return (n + 15) / 16 * 16 + block_overhead; }
// From now on unzeroed blocks are filled with `byte` (0..255), or left as they come (-1, the
// default): tests run a reader with two fillings and compare, which shows every byte it leaves
// unwritten.
void fill_unzeroed_blocks(int byte);
rgb_triple* alloc_palette(size_t entries);
void reset_model_pool();

}  // namespace pemra
