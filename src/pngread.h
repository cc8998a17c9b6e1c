// PNG images inside icon files, decoded with libpng into true-colour images. The decoder runs
// under limits set before anything is allocated: the image's width and height, the size of
// ancillary chunks, and CRC errors refused in every chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "truecolor.h"

namespace pemra {

// The first 8 bytes of every PNG stream.
bool png_signature(const uint8_t* data, size_t size);

// The fields of the IHDR chunk.
struct png_header {
  uint32_t width;
  uint32_t height;
  int bit_depth;   // 1, 2, 4, 8 or 16
  int color_type;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int interlace;   // 0 none, 1 Adam7
};

// Reads the header of the PNG stream in data[0, size). False, with the reason in `why`, when the
// stream is damaged or over the limits.
bool read_png_header(const uint8_t* data, size_t size, png_header& header, std::string& why);

// The bytes the stream's image data inflates to, counted up to one more than its filtered rows
// hold: more than the rows means a damaged stream, which decode_png refuses before decoding.
uint64_t png_data_inflated(const uint8_t* data, size_t size, const png_header& header);

// Decodes the whole stream into an image whose pixels the caller has already allowed for
// (header.width x header.height x 4 bytes). False, with the reason in `why`, when decoding fails.
// The bytes inflated and the pixels decoded are charged to the run's work budget.
bool decode_png(const uint8_t* data, size_t size, const png_header& header, rgba_image& img,
                std::string& why);

}  // namespace pemra
