// Windows icon files whose directory entries all name one PNG image of 1024 x 1024 pixels: the
// files that make a reader decode one image many times, sound or damaged at the end.
#pragma once

#include <cstddef>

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

}  // namespace pemra_test
