// Builds OS/2 icon files for the tests: bitmap-array chains or a single entry, in either
// version, with every header field under the test's control.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace pemra_test {

// A pixel value at (row, col), both counted from 1, row 1 the top row (the model's order).
using pixel_fn = std::function<unsigned(uint32_t row, uint32_t col)>;

// Packs an image into stored OS/2 rows: bottom row first, leftmost pixel in the most significant
// bits, each row padded to a multiple of 4 bytes with pad_byte.
bytes os2_rows(uint32_t width, uint32_t height, unsigned bits, const pixel_fn& pixel,
               uint8_t pad_byte = 0);

using bgr = std::array<uint8_t, 3>;  // blue, green, red

// A palette of n distinct entries that the tests can recompute: entry i is
// (3i + 1, 255 - i, 7i + 2), all modulo 256.
std::vector<bgr> test_palette(unsigned n);

// One bitmap header as it is to be written.
struct os2_bitmap {
  std::string type = "CI";
  uint32_t header_size = 0;  // 0: 26 in version 1.2, 78 in version 2.0
  uint32_t width = 0;
  uint32_t height = 0;  // rows of the bitmap (twice the icon's height in a mask)
  unsigned planes = 1;
  unsigned bit_count = 1;
  uint32_t compression = 0;  // version 2.0 only
  uint32_t colors_used = 0;  // version 2.0 only
  // Colour table entries written: -1 writes 2^bit_count * planes in version 1.2 (none beyond
  // 8 bits), and in version 2.0 colors_used when that is neither 0 nor more than 2^bit_count.
  int table_entries = -1;
  std::vector<bgr> palette;  // entry i of the table; entries it lacks are written as test_palette
};

// One chain entry: its headers and its stored pixel rows.
struct os2_entry {
  int version = 12;  // 12 or 20
  os2_bitmap mask;
  os2_bitmap color;
  bool mono = false;  // only the mask header ("IC", "PT")
  bytes mask_rows;    // stored rows of the mask bitmap (XOR mask first)
  bytes color_rows;
};

// A colour icon entry of the given version and size from three pixel functions. The mask
// bitmap's palette is black and white, the colour palette test_palette.
os2_entry os2_icon(int version, uint32_t width, uint32_t height, unsigned bits,
                   const pixel_fn& xor_px, const pixel_fn& and_px, const pixel_fn& clr_px,
                   uint8_t pad_byte = 0);

// A built file and where its parts landed.
struct os2_file {
  bytes data;
  std::vector<size_t> array_at;   // array header of each entry (chains only)
  std::vector<size_t> header_at;  // first bitmap header of each entry
  std::vector<size_t> color_header_at;
  std::vector<size_t> mask_rows_at;
  std::vector<size_t> color_rows_at;
};

// A chain: every entry's header block in order (array header, mask header and table, colour
// header and table), then every entry's mask rows and colour rows. next_offset links the
// entries; the last one's is 0. With chain false, the one entry stands at offset 0 without an
// array header.
os2_file os2_build(const std::vector<os2_entry>& entries, bool chain = true);

// Overwrites four bytes at `at` with a little-endian value.
void put_le32(bytes& b, size_t at, uint32_t v);

}  // namespace pemra_test
