#include "xbmread.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bitmap.h"
#include "fatal.h"
#include "generic.h"
#include "iconio.h"
#include "palette.h"
#include "readxbm.h"
#include "settings.h"

namespace pemra {

namespace {

// A 1-bit map over bytes ReadXBM returned: rows of (width + 7) / 8 bytes. ReadXBM only returns
// dimensions whose bytes the file held, so the sizes fit in 32 bits.
icon_map bitmap_over(uint8_t* bits, uint32_t width, uint32_t height) {
  icon_map m{};
  m.width = width;
  m.height = height;
  m.bits_per_pixel = 1;
  m.bytes_per_row = static_cast<uint32_t>(map_bytes_per_row(width, 1));
  m.size = static_cast<uint32_t>(static_cast<uint64_t>(m.bytes_per_row) * height);
  m.colors = 2;
  m.palette = bw_palette;
  m.bits = bits;
  return m;
}

// The mask map from the mask file, or a map without pixels (bits null) when there is no usable
// one: then every pixel is inside. In the map a 1 means "not drawn": mask-file bits are inverted.
icon_map read_mask(uint32_t width, uint32_t height) {
  icon_map none = bitmap_over(nullptr, width, height);
  if (!maskfile.is_open()) return none;
  maskfile.seek(0);
  uint32_t mw = 0, mh = 0;
  uint8_t* bits = nullptr;
  if (ReadXBM(maskfile, &mw, &mh, &bits) != 0) {
    warning("Error reading XBM mask file, mask ignored.");
    return none;
  }
  if (mw != width || mh != height) {
    warning("XBM image and mask are different sizes, mask ignored.");
    return none;
  }
  icon_map mask = bitmap_over(bits, width, height);
  set_icon_source(0, "XBM with mask");
  for (uint32_t i = 0; i < mask.size; ++i) {
    const uint8_t b = XBMrevbits ? revbits(mask.bits[i]) : mask.bits[i];
    mask.bits[i] = static_cast<uint8_t>(~b);
  }
  return mask;
}

void print_dump(const generic_icon& icon) {
  static const char hex[] = "0123456789abcdef";
  const uint32_t width = icon.clr_map.width, height = icon.clr_map.height;
  std::string row;
  const auto print_map = [&](const char* title, const icon_map& map) {
    std::fputs(title, stdout);
    for (uint32_t r = 1; r <= height; ++r) {
      row.clear();
      for (uint32_t c = 1; c <= width; ++c) row += hex[get_bit(map, r, c) & 15];
      row += '\n';
      std::fwrite(row.data(), 1, row.size(), stdout);
    }
  };
  print_map("CLR mask:\n", icon.clr_map);
  print_map("AND mask:\n", icon.and_map);
  print_map("XOR mask:\n", icon.xor_map);

  // What a screen filled with colour 11 shows once the icon is drawn on it: the AND mask keeps
  // the screen where it is 1, the XOR mask inverts it there, then the colour is XORed in.
  icon_map screen = init_empty_map(width, height, 4);
  for (uint32_t i = 0; i < screen.size; ++i) screen.bits[i] = 0xbb;
  for (uint32_t r = 1; r <= height; ++r) {
    for (uint32_t c = 1; c <= width; ++c) {
      uint8_t v = get_bit(screen, r, c);
      if (get_bit(icon.and_map, r, c) == 0) v = 0;
      if (get_bit(icon.xor_map, r, c) == 1) v ^= 15;
      v ^= get_bit(icon.clr_map, r, c);
      set_bit(screen, r, c, v);
    }
  }
  print_map("RESULT (on a field of 0xbb):\n", screen);
}

}  // namespace

uint8_t revbits(uint8_t byte) {
  // Swap the halves, then the pairs within them, then the bits within the pairs.
  unsigned b = byte;
  b = (b & 0xF0u) >> 4 | (b & 0x0Fu) << 4;
  b = (b & 0xCCu) >> 2 | (b & 0x33u) << 2;
  b = (b & 0xAAu) >> 1 | (b & 0x55u) << 1;
  return static_cast<uint8_t>(b);
}

void read_xbm_file() {
  generic_count = 1;
  alloc_generic_table(1);
  init_generic(0);
  set_icon_source(0, "XBM");

  input.seek(0);
  uint32_t width = 0, height = 0;
  uint8_t* bits = nullptr;
  if (ReadXBM(input, &width, &height, &bits) != 0) {
    error("Error reading XBM file");
  }
  // The text of an XBM file takes at least two characters per 8 or 16 pixels, so its maps may
  // take many times its size: each is charged to the run's memory budget as it is made.

  // XBM keeps the leftmost pixel of a byte in its least significant bit, the model in its most
  // significant one.
  const icon_map image = bitmap_over(bits, width, height);
  if (XBMrevbits) {
    uint8_t reversed[256];
    for (unsigned b = 0; b < 256; ++b) reversed[b] = revbits(static_cast<uint8_t>(b));
    for (uint32_t i = 0; i < image.size; ++i) image.bits[i] = reversed[image.bits[i]];
  }

  generic_icon& icon = generic[0];
  const icon_map mask = read_mask(width, height);

  // Outside the mask a pixel is transparent whatever its setting; inside, a setting of -1 makes
  // it transparent, -2 reverses the screen there (AND and XOR both 1), and 0..15 draws that
  // colour. A pixel that is not drawn gets colour 15 (all ones). The rule is applied to eight
  // pixels at a time on the 1-bit maps; the colour map follows from the image and the AND map
  // through a table of two pixels (one byte) at a time.
  const auto all_if = [](bool b) { return b ? 0xFFu : 0u; };
  const unsigned fg_hide = all_if(XBMforg < 0), bg_hide = all_if(XBMback < 0);
  const unsigned fg_rev = all_if(XBMforg == -2), bg_rev = all_if(XBMback == -2);
  // A setting of -1 or -2 reaches the table only for the half byte behind a row's last pixel,
  // which is cleared; make_clr_pairs cuts each colour to its four bits so it cannot spill into
  // the other pixel of the byte.
  uint8_t* const pairs = alloc_bytes(clr_pair_table_bytes, block_fill::unzeroed);
  make_clr_pairs(
      pairs,
      [](bool image_bit, bool hidden_bit) {
        if (hidden_bit) return 15u;
        return static_cast<unsigned>(image_bit ? XBMforg : XBMback);
      },
      [=](unsigned in) { return (in & fg_hide) | (~in & bg_hide); });

  // Without a mask and with two colours every pixel is drawn, and without a setting of -2 no
  // pixel is reversed: then the AND map or the XOR map is all zeros, which a fresh block is
  // already (and which then takes no memory until written).
  const bool all_drawn = !mask.bits && !fg_hide && !bg_hide;
  const bool none_reversed = !fg_rev && !bg_rev;
  icon.and_map =
      init_empty_map(width, height, 1, all_drawn ? block_fill::zeroed : block_fill::unzeroed);
  icon.and_map.palette = bw_palette;
  icon.xor_map =
      init_empty_map(width, height, 1, none_reversed ? block_fill::zeroed : block_fill::unzeroed);
  icon.xor_map.palette = bw_palette;

  // Without a mask, eight pixels that are not the last of their row give their AND and XOR
  // bytes from their image byte alone: one table, by the rule below.
  uint8_t and_by_image[256], xor_by_image[256];
  for (unsigned in = 0; in < 256; ++in) {
    and_by_image[in] = static_cast<uint8_t>(((in & fg_hide) | (~in & bg_hide)) & 0xFFu);
    xor_by_image[in] = static_cast<uint8_t>(((in & fg_rev) | (~in & bg_rev)) & 0xFFu);
  }
  const uint32_t row_bytes = image.bytes_per_row;
  // Bits of a row's last byte that hold pixels. The mask map becomes the AND map whole, so the
  // bits behind the last pixel keep what the mask map holds there (the inverted mask-file bits,
  // or 0 without a mask); in the XOR map they stay 0.
  const unsigned last_keep = width % 8 ? (0xFF00u >> (width % 8)) & 0xFFu : 0xFFu;
  for (uint32_t r = 1; r <= height && !all_drawn; ++r) {
    // The image, mask, AND and XOR maps are all 1-bit maps of one width: their rows match
    // byte for byte.
    const uint8_t* image_row = row_bits(image, r);
    const uint8_t* mask_row = mask.bits ? row_bits(mask, r) : nullptr;
    uint8_t* and_row = row_bits(icon.and_map, r);
    uint8_t* xor_row = row_bits(icon.xor_map, r);
    uint32_t j = 0;
    if (!mask_row) {
      for (; j + 1 < row_bytes; ++j) and_row[j] = and_by_image[image_row[j]];
      if (!none_reversed)
        for (uint32_t k = 0; k + 1 < row_bytes; ++k) xor_row[k] = xor_by_image[image_row[k]];
    }
    for (; j < row_bytes; ++j) {
      const unsigned in = image_row[j], outside = mask_row ? mask_row[j] : 0u;
      const unsigned keep = j + 1 == row_bytes ? last_keep : 0xFFu;
      const unsigned hidden = (outside | (in & fg_hide) | (~in & bg_hide)) & keep;
      and_row[j] = static_cast<uint8_t>(hidden | (outside & ~keep));
      if (!none_reversed)
        xor_row[j] = static_cast<uint8_t>(~outside & ((in & fg_rev) | (~in & bg_rev)) & keep);
    }
  }

  // When only the OS/2 writers read the table, they make the colour rows as they write them;
  // otherwise the map is stored.
  icon.clr_source = image.bits;
  icon.clr_pairs = pairs;
  const bool made_when_written = clr_rows_when_written != 0;
  icon.clr_map =
      init_empty_map(width, height, 4, made_when_written ? block_fill::none : block_fill::unzeroed);
  icon.clr_map.palette = pc_palette;
  if (!made_when_written) {
    for (uint32_t r = 1; r <= height; ++r) expanded_clr_row(icon, r, row_bits(icon.clr_map, r));
    icon.clr_source = nullptr;
    icon.clr_pairs = nullptr;
  }

  if (dump_input) print_dump(icon);
}

}  // namespace pemra
