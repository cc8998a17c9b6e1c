// Palette entries and the three fixed palettes every reader without a colour table maps into.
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

extern rgb_triple* pc_palette;   // 16 entries: the standard PC/OS/2 palette
extern rgb_triple* mac_palette;  // 16 entries: the Macintosh 4-bit palette
extern rgb_triple* bw_palette;   // 2 entries: black, white
// 256 entries: the Macintosh 8-bit system palette of icl8, ics8, ich8 and icm8 icons. Entries
// 0 to 214 are the 6 x 6 x 6 cube of FF, CC, 99, 66, 33, 00 without black (red slowest, blue
// fastest), then ramps of ten values from EE down to 11 in red, green, blue and grey, and
// black last.
extern rgb_triple* mac_palette_256;

// Returns the entry whose bytes, in memory order, are the arguments as given (blue, green, red).
rgb_triple palette_color(uint8_t blue, uint8_t green, uint8_t red);

// Builds the fixed palettes. Called once by the driver before the options are parsed.
void init_palettes();

}  // namespace pemra
