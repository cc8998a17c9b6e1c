// Windows icon files whose directory entries all name one image (a PNG image of 1024 x 1024
// pixels, sound or damaged at the end, or one bitmap), and large images of many colours: the
// files that make a reader decode or reduce images many times.
#pragma once

#include <cstddef>
#include <cstdint>

#include "test_support.h"

namespace pemra_test {

enum class png_damage {
  none,
  late_crc,    // the IEND chunk's CRC is wrong: found only after every row is decoded
  short_data,  // the image data inflates to one byte less than the rows
  long_data,   // ... to one byte more
};

// A 1024 x 1024 RGBA PNG stream of one grey, 8 or 16 bits a sample (each filtered row is a
// filter byte 0 and the samples 0x80), with the damage asked for.
bytes grey_png_1024(int bit_depth, png_damage damage);

// An .ico of `entries` directory entries that all point at the one PNG stream after them.
bytes shared_png_ico(size_t entries, int bit_depth, png_damage damage);

// A 1024 x 1024 8-bit RGBA PNG stream of a smooth gradient of many colours, which compresses to a
// small file: red (r + shift) / 4, green c / 4, blue (r + c + shift) / 8, each modulo 256; with
// `holes`, the squares of 64 x 64 pixels whose (row + column) / 64 is a multiple of 5 transparent.
bytes gradient_png_1024(uint32_t shift, bool holes);

// An .ico of `entries` directory entries, each with a bitmap header of its own (so none can share
// a decoding), whose pixels are all the one 32 x 32 24-bit bitmap of 1024 colours at the end of
// the file: every entry is quantised anew.
bytes distinct_headers_ico(uint32_t entries);

}  // namespace pemra_test
