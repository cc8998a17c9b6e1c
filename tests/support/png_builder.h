// Builds PNG streams for the tests by hand (chunks, CRCs and zlib data of our own making), so
// that every colour type, bit depth and interlacing can be made, and damaged on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace pemra_test {

struct png_image_params {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 8;
  int color_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  bool interlaced = false;
  // Samples, top row first, channels per pixel as the colour type has them; each sample holds
  // bit_depth bits (16-bit samples are stored whole).
  std::vector<uint16_t> samples;
  std::vector<std::array<uint8_t, 3>> palette;  // PLTE, red, green, blue
  bytes trns;                                   // tRNS chunk data, when not empty
};

// The PNG stream of the image.
bytes png_bytes(const png_image_params& params);

// A chunk: length, type, data and CRC.
bytes png_chunk(const std::string& type, const bytes& data);

// Offset of the first chunk of this type in a PNG stream, or 0.
size_t png_chunk_offset(const bytes& png, const std::string& type);

// The RGBA value a decoder must give for pixel i of the image (16-bit samples rounded to 8
// bits, grey and palette expanded, tRNS applied).
std::array<uint8_t, 4> png_expected_pixel(const png_image_params& params, size_t i);

}  // namespace pemra_test
