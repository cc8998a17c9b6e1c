// True-colour images (16, 24 and 32-bit bitmaps, PNG) and their conversion into the palette maps
// of the icon model: exact palettes where the opaque pixels have at most 256 colours, a
// median-cut and k-means quantiser where they have more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "run_limits.h"

namespace pemra {

// A pixel is transparent when its alpha is below this.
inline constexpr uint8_t alpha_opaque_from = 128;

// The bytes of an image's pixels, which the caller charges to the run's memory budget before
// the image is decoded (max_truecolor_side keeps them small).
inline uint64_t truecolor_pixel_bytes(uint32_t width, uint32_t height) {
  return 4ull * width * height;
}

// Red, green, blue, alpha, 4 bytes per pixel, top row first.
struct rgba_image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(uint32_t row, uint32_t col) const {  // counted from 0
    return rgba.data() + (static_cast<size_t>(row) * width + col) * 4;
  }
};

// Channel masks of a bitmap of more than 8 bits per pixel. A zero alpha mask means no alpha.
struct channel_masks {
  uint32_t red;
  uint32_t green;
  uint32_t blue;
  uint32_t alpha;
};

// The masks a bitmap without explicit masks has: 5-5-5 at 16 bits, 8-8-8 at 24, 8-8-8-8 at 32.
channel_masks default_masks(int bit_count);
// Empty when every mask is one run of 1 bits (or zero, for alpha) and red, green and blue are
// present; otherwise why the masks cannot be used.
std::string masks_problem(const channel_masks& masks);

// Decodes `height` stored bottom-up rows of `width` little-endian pixels of 16, 24 or 32 bits,
// each row padded to a multiple of 4 bytes, into an image. `data` holds at least
// (height - 1) * padded row + width * bit_count / 8 bytes. Without an alpha mask every pixel is
// opaque.
rgba_image decode_bitmap_rows(const uint8_t* data, uint32_t width, uint32_t height, int bit_count,
                              const channel_masks& masks);

// True when some pixel has an alpha other than 0.
bool any_alpha(const rgba_image& img);
// Sets the bits of a 1-bit map of the image's size: 1 where alpha is below 128, 0 elsewhere.
void alpha_to_and_map(const rgba_image& img, icon_map and_map);

// The colour map of the image over a palette of its own. The pixels whose AND bit is 0 give the
// palette: their colours exactly, at 1, 4 or 8 bits, when there are at most 256 of them, else 256
// colours chosen by the quantiser (and `label` and the counts printed on standard error, as in
// "Windows image 3: 1843 colours reduced to 256."). Pixels whose AND bit is 1 are all ones.
// When there are such pixels the palette also holds an exact black, for the Windows writer to
// put under the mask: it counts as one of the colours (so 2 opaque colours and no black take
// 4 bits) and leaves the quantiser 255 entries.
// Its working buffers (some 9 bytes per pixel) are charged to the run's memory budget.
icon_map rgba_to_clr_map(const rgba_image& img, icon_map and_map, const std::string& label);

// The palette the quantiser chooses for the colours 0xRRGGBB with their pixel counts (at most
// `entries` colours, all of them when there are no more), and for each input colour the index
// of its nearest palette colour.
struct quantised {
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<uint8_t> index;     // one per input colour
};
quantised quantise(const std::vector<uint32_t>& colors, const std::vector<uint32_t>& counts,
                   size_t entries);

}  // namespace pemra
