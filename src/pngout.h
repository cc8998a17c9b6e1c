// PNG output: one icon of the table as a PNG image whose pixels are exactly the icon's, in a
// palette image where that keeps them and in 8-bit RGBA where it does not.
#pragma once

#include <cstdint>
#include <vector>

#include "generic.h"
#include "run_limits.h"

namespace pemra {

// An icon's pixels as straight red, green, blue, alpha bytes, 4 a pixel, top row first,
// clr_map.width x clr_map.height. From the true-colour image where the icon has one; else from
// the maps: transparent (0, 0, 0, 0) where the AND bit or the XOR bit is set (an image cannot
// invert the screen, so such pixels show what lies behind them, as in XPM3 output), elsewhere
// opaque in the colour of the pixel's entry in clr_map's palette. The pixels are charged to the
// run's memory budget before they are allocated, and given back when the object goes.
class icon_rgba {
 public:
  explicit icon_rgba(const generic_icon& icon);
  icon_rgba(const icon_rgba&) = delete;
  icon_rgba& operator=(const icon_rgba&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const uint8_t* data() const { return pixels_.data(); }
  const uint8_t* at(uint32_t row, uint32_t col) const {  // counted from 0
    return pixels_.data() + (static_cast<size_t>(row) * width_ + col) * 4;
  }

 private:
  budget_hold hold_;
  uint32_t width_;
  uint32_t height_;
  std::vector<uint8_t> pixels_;
};

// The PNG stream of the pixels: a palette image with tRNS (1, 2, 4 or 8 bits a pixel) when they
// hold at most 256 distinct values of red, green, blue and alpha and every alpha is 0 or 255,
// else an RGBA image of 8 bits a channel. The image must have pixels (width and height at least
// 1). The stream is charged to the run's memory budget.
std::vector<uint8_t> encode_icon_png(const icon_rgba& pixels);

// The PNG stream of an icon, as encode_icon_png gives it for the icon's pixels; for an RGBA
// image decoded from a PNG stream of the same pixels (icon.png), that stream. An icon without
// a true-colour image goes from its maps straight into a palette image where the pixels have
// one, without the RGBA pixels, which take four times the memory. The icon must have pixels.
std::vector<uint8_t> encode_generic_png(const generic_icon& icon);

// Writes generic icon n to `output` as one PNG file. An icon without pixels (0 x 16) ends the
// run with a message: a PNG image has at least one row and one column.
void write_png_file(int n);

}  // namespace pemra
