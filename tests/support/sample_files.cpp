/*
 * Builds small icon files in memory with the format builders, taking pixels from one arithmetic
 * pattern so that repeated calls give the same bytes. sample_files puts the fork of
 * mac_sample_fork into several containers and adds OS/2, Windows and XBM files beside it.
 * Different seeds keep the images and their masks from being copies of each other.
 */
#include "sample_files.h"

#include "ico_builder.h"
#include "mac_builder.h"
#include "mac_wrap_builder.h"
#include "os2_builder.h"
#include "xbm_builder.h"

namespace pemra_test {

namespace {

// Yields 0 to 6; row 1, column 2 with seed 1 gives 12 % 7 = 5.
unsigned pattern(unsigned seed, unsigned r, unsigned c) { return (r * 5 + c * 3 + seed) % 7; }

os2_entry os2_sample_icon(int version, uint32_t side, unsigned bits, unsigned seed) {
  const auto p = [seed](unsigned s) {
    // The inner function copies its shifted seed, so it stays valid after p returns, and the three
    // planes differ.
    return [=](uint32_t r, uint32_t c) { return pattern(seed + s, r, c); };
  };
  return os2_icon(version, side, side, bits, p(0), p(1), p(2));
}

bytes win_sample() {
  const auto image = [](uint32_t side, uint16_t bits, unsigned seed) {
    ico_image img;
    img.width = img.height = side;
    img.bit_count = bits;
    for (uint32_t r = 0; r < side; ++r)
      for (uint32_t c = 0; c < side; ++c) {
        img.pixels.push_back(static_cast<uint8_t>(pattern(seed, r, c)));
        // As 3 and 7 share no factor, seven neighbouring pixels of a row include exactly one for
        // which this is true.
        img.mask.push_back(pattern(seed + 1, r, c) == 0);
      }
    return img;
  };
  return ico_builder().add(image(16, 4, 1)).add(image(8, 1, 2)).build();
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

}  // namespace

bytes mac_sample_fork() {
  const auto px = [](unsigned side, unsigned bpp, unsigned seed) {
    return pack_pixels(side, side, bpp,
                       [=](unsigned r, unsigned c) { return pattern(seed, r, c); });
  };
  // ICN# and ics# resources hold the one-bit image followed by its mask, so the two planes are
  // joined in that order.
  const auto mono = [&](unsigned side, unsigned seed) {
    bytes b = px(side, 1, seed);
    const bytes m = px(side, 1, seed + 1);
    b.insert(b.end(), m.begin(), m.end());
    return b;
  };
  return build_mac_fork({{"ICN#", {{mono(32, 1)}}},
                         {"ics#", {{mono(16, 2)}}},
                         {"icl4", {{px(32, 4, 3)}}},
                         {"ics4", {{px(16, 4, 4)}}}})
      .file;
}

std::vector<sample_file> sample_files() {
  os2_entry short_table = os2_sample_icon(20, 8, 4, 7);
  // Changed after the entry is made: it declares 6 colours where 4 bits could address 16.
  short_table.color.colors_used = 6;
  // One byte per row of 8 pixels, so ten bytes for the height of 10 passed to xbm_text; the mask
  // has the same shape.
  const std::vector<unsigned> image = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81, 0xff, 0x00};
  const std::vector<unsigned> mask = {0xff, 0x7e, 0x3c, 0x18, 0x18, 0x3c, 0x7e, 0xff, 0x0f, 0xf0};
  binhex_options binhex_data;
  binhex_data.data = text("data");
  return {
      {"mac_fork", mac_sample_fork(), {}},
      {"mac_apple_double", apple_single(mac_sample_fork(), true), {}},
      {"mac_macbinary2", macbinary(mac_sample_fork(), 2, text("data")), {}},
      {"mac_binhex", text(binhex(mac_sample_fork(), binhex_data)), {}},
      {"os2_12_chain",
       os2_build({os2_sample_icon(12, 16, 4, 1), os2_sample_icon(12, 8, 1, 2)}).data,
       {}},
      {"os2_20_chain", os2_build({os2_sample_icon(20, 12, 8, 3), short_table}).data, {}},
      {"windows_icon", win_sample(), {}},
      {"xbm", text(xbm_text(8, 10, image)), {}},
      {"xbm_with_mask", text(xbm_text(8, 10, image)), text(xbm_text(8, 10, mask, false, "m"))},
  };
}

}  // namespace pemra_test
