#include "mackinds.h"

#include <cstring>

#include "bitmap.h"
#include "dump.h"
#include "palette.h"
#include "run_limits.h"
#include "settings.h"

namespace pemra {

uint64_t mac_icon_bytes(uint32_t width, uint32_t height, int32_t depth) {
  return map_bytes_per_row(width, 1) * height * 2 +
         map_bytes_per_row(width, static_cast<uint64_t>(depth)) * height + 3 * block_overhead +
         table_entry_overhead;
}

namespace {

// Maps each mac_palette index to the pc_palette index of like colour.
constexpr uint8_t pc_of_mac[16] = {0, 14, 12, 12, 13, 1, 9, 3, 10, 2, 4, 6, 8, 8, 7, 15};

icon_map bw_map(uint32_t width, uint32_t height) {
  icon_map m = init_empty_map(width, height, 1);
  m.palette = bw_palette;
  return m;
}

}  // namespace

void build_mac_kind_icon(generic_icon& icon, int kind, const uint8_t* image, const uint8_t* mask) {
  const mac_icon_kind& k = mac_icon_kinds[kind];
  const uint32_t w = k.width, h = k.height;
  // The and_map holds the mask complemented: 1 = transparent.
  icon.and_map = bw_map(w, h);
  if (mask)
    for (uint32_t i = 0; i < icon.and_map.size; ++i)
      icon.and_map.bits[i] = static_cast<uint8_t>(~mask[i]);
  icon.xor_map = bw_map(w, h);
  icon.clr_map = init_empty_map(w, h, k.depth);
  icon.clr_map.palette = k.depth == 1   ? bw_palette
                         : k.depth == 8 ? mac_palette_256
                         : MacPalette   ? mac_palette
                                        : pc_palette;
  std::memcpy(icon.clr_map.bits, image, icon.clr_map.size);
  if (dump_input) dump_maps(icon);

  icon_map& clr = icon.clr_map;
  if (k.depth == 1) {
    // The Mac image has 1 for black; bw_palette has black at 0.
    for (uint32_t i = 0; i < clr.size; ++i) clr.bits[i] = static_cast<uint8_t>(~clr.bits[i]);
  } else if (k.depth == 4 && !MacPalette) {
    for (uint32_t i = 0; i < clr.size; ++i)
      clr.bits[i] =
          static_cast<uint8_t>(pc_of_mac[clr.bits[i] >> 4] << 4 | pc_of_mac[clr.bits[i] & 15]);
  }
  // Transparent pixels are all ones in the colour map.
  for (uint32_t r = 1; r <= h; ++r)
    for (uint32_t c = 1; c <= w; ++c)
      if (get_bit(icon.and_map, r, c)) set_bit(clr, r, c, 255);
  // The small 1-bit icon moves its white pixels into its mask and leaves its colour map all 0.
  if (kind == kind_icsp)
    for (uint32_t i = 0; i < clr.size; ++i) {
      icon.and_map.bits[i] |= clr.bits[i];
      clr.bits[i] = 0;
    }
}

}  // namespace pemra
