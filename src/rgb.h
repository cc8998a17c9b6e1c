// One palette entry, as the model and the OS/2 and Windows colour tables hold it.
#pragma once

#include <cstdint>

namespace pemra {

// One palette entry, in the byte order of the OS/2 and Windows colour tables: blue, green, red.
struct rgb_triple {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
};
static_assert(sizeof(rgb_triple) == 3, "palettes are packed arrays of 3-byte entries");

}  // namespace pemra
