// JPEG 2000 streams for the tests: whole images encoded by Pillow (lossless, so that decoded
// pixels equal the source's), and codestream headers built from the layout of the SIZ, COD,
// QCD and SOT marker segments for the cases a decoder must refuse from its header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace pemra_test {

// Whether /usr/bin/python3 has Pillow with its JPEG 2000 codec.
bool pillow_has_jpeg2000();

// The PNG image `png` encoded losslessly by Pillow as a bare codestream ("j2k") or a JP2 file
// ("jp2"); `options` are further keyword arguments of Image.save, as Python text
// (", tile_size=(64, 64)"). Empty when Pillow cannot do it.
bytes pillow_jpeg2000(const bytes& png, const std::string& format, const std::string& options = "");

struct j2k_params {
  uint32_t width = 16, height = 16;
  uint32_t x0 = 0, y0 = 0;                      // image offset (XOsiz, YOsiz)
  uint32_t tile_width = 0, tile_height = 0;     // 0: one tile for the whole image
  std::vector<unsigned> precision = {8, 8, 8};  // bits of each component
  unsigned dx = 1, dy = 1;                      // subsampling of the last component
  unsigned levels = 5;                          // wavelet levels
  unsigned xcb = 4, ycb = 4;                    // code-block exponents - 2 (4: 64 x 64)
  std::vector<unsigned> precincts;              // PPx | PPy << 4 per resolution; empty: none
};

// SOC, SIZ, COD and QCD (reversible, no quantisation), one tile-part (SOT, SOD) whose packets
// are all empty, and EOC.
bytes j2k_codestream(const j2k_params& p);

// A JP2 file around a codestream of `components` components, `height` x `width`: the
// signature, ftyp, a jp2h header (ihdr, colr sRGB or grey, and with `palette` a pclr of 8-bit
// entries, one list of channel values per entry, and a cmap taking every channel from
// component 0) and the jp2c box.
bytes jp2_file(const bytes& codestream, uint32_t width, uint32_t height, unsigned components,
               const std::vector<std::vector<uint8_t>>& palette = {});

}  // namespace pemra_test
