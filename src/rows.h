// Row geometry: how long a row of packed pixels is, in a map and in an OS/2 or Windows bitmap,
// and in which order those bitmaps store their rows. Everything is 64-bit so that callers can
// check a size before they allocate it.
#pragma once

#include <cstdint>

namespace pemra {

// Depths a packed map holds: pixel widths that divide a byte, so that no pixel straddles two.
constexpr bool map_depth_ok(int64_t bits_per_pixel) {
  return bits_per_pixel == 1 || bits_per_pixel == 2 || bits_per_pixel == 4 || bits_per_pixel == 8;
}

// Depths of the bitmaps that store colours rather than palette indices: 16 (5-5-5), 24 and 32
// bits per pixel. They have no colour table; their colours become a palette of their own.
constexpr bool truecolor_depth(int64_t bits_per_pixel) {
  return bits_per_pixel == 16 || bits_per_pixel == 24 || bits_per_pixel == 32;
}

// Bytes of one row of a map: whole bytes, not padded any further.
constexpr uint64_t map_bytes_per_row(uint64_t width, uint64_t bits_per_pixel) {
  return (width * bits_per_pixel + 7) / 8;
}

// OS/2 and Windows bitmaps follow each row with zero to three padding bytes, so that every
// stored row is a multiple of 4 bytes long. Padding is written as 0 and skipped when read.
constexpr uint64_t stored_row_padding(uint64_t row_bytes) { return (4 - row_bytes % 4) % 4; }

// Bytes of one stored row of `width` pixels: the row's bytes and its padding.
constexpr uint64_t stored_row_bytes(uint64_t width, uint64_t bits_per_pixel) {
  const uint64_t row = map_bytes_per_row(width, bits_per_pixel);
  return row + stored_row_padding(row);
}

// Bytes of a stored bitmap: `height` padded rows.
constexpr uint64_t stored_bitmap_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel) {
  return height * stored_row_bytes(width, bits_per_pixel);
}

// The bitmaps store their rows bottom-up, while row 1 of a map is its top row: stored row i,
// counted from 0 in file order (0 .. height - 1), is map row height - i, counted from 1. Readers
// use it to place the rows they read, writers to pick the row they write next.
constexpr uint32_t map_row_of_stored(uint32_t height, uint32_t stored) { return height - stored; }

}  // namespace pemra
