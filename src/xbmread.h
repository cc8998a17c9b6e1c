// XBM image (and optional XBM mask) to one generic icon.
#pragma once

#include <cstdint>

namespace pemra {

// Reads `input` (and `maskfile` when it is open) and leaves one icon in the table: a 4-bit
// colour map over pc_palette and the AND and XOR masks. The colours of the set and clear bits
// come from XBMforg and XBMback (0..15 a colour, -1 transparent, -2 reverse of the screen).
// An unreadable image, or one whose maps would exceed the run's memory limit, ends the run with
// status 1;
// an unusable mask is reported and ignored.
void read_xbm_file();

// The byte with its bit order reversed (bit 7 becomes bit 0 and so on).
uint8_t revbits(uint8_t byte);

}  // namespace pemra
