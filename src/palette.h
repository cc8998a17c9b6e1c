// The fixed palettes every reader without a colour table maps into, made in the model's pool.
#pragma once

#include <cstdint>

#include "rgb.h"

namespace pemra {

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
