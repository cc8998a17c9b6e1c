// The classic Macintosh icon kinds (ICN#, icl4, icl8, ich#, ... and ICON, SICN; their records in
// macformat.h), which resource forks and .icns containers store alike: building an icon of the
// model from one. Used by both readers.
#pragma once

#include <cstdint>

#include "generic.h"
#include "macformat.h"

namespace pemra {

// Builds `icon` from an image of the kind and the stored mask bits (1 = opaque) that go with it:
// its own for the 1-bit kinds that carry one, the 1-bit family member's for colour kinds, none
// (an opaque icon) when `mask` is null. The colour map keeps the Macintosh indices with -p or at
// 8 bits (mac_palette_256), else maps them to pc_palette; 1-bit images are inverted onto
// bw_palette (1 = white); transparent pixels get all ones; an ics# moves its white pixels into
// its mask. With -d the three maps are printed before the colour steps.
void build_mac_kind_icon(generic_icon& icon, int kind, const uint8_t* image, const uint8_t* mask);

// Bytes the three maps of an icon of w x h at the given depth take, as the budget counts them.
uint64_t mac_icon_bytes(uint32_t width, uint32_t height, int32_t depth);

}  // namespace pemra
