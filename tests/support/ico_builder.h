// Builds Windows icon files for the tests: a directory and one bitmap per image, laid out in
// any order, with every field that the tests need to get wrong on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "test_support.h"

namespace pemra_test {

// One image. Pixel values and mask bits are given top row first; the builder stores the rows
// bottom-up, each padded to a multiple of 4 bytes, as the format wants.
struct ico_image {
  uint32_t width = 0;
  uint32_t height = 0;  // of one bitmap; biHeight is twice this unless overridden
  uint16_t bit_count = 4;
  // Colour table entries as stored (blue, green, red, reserved). When empty, 2^bit_count entries
  // are made up: entry k = {k, 255 - k, k ^ 0x5A, 0}. Ignored above 8 bits per pixel.
  std::vector<std::array<uint8_t, 4>> table;
  std::vector<uint8_t> pixels;  // width * height values; missing ones are 0
  // Above 8 bits: width * height pixel values as stored, little-endian in bit_count / 8 bytes
  // (0xAARRGGBB at 32 bits, 0x00RRGGBB at 24, 5-5-5 or as `masks` say at 16).
  std::vector<uint32_t> rgb;
  std::vector<uint32_t> masks;  // written behind a 40-byte header (BI_BITFIELDS), when given
  std::vector<uint8_t> mask;    // width * height AND bits (1 = transparent); missing ones are 0
  uint32_t header_size = 40;    // biSize; a larger header is padded with zeros
  uint32_t compression = 0;
  std::optional<uint32_t> bi_height;      // stored biHeight
  std::optional<uint32_t> clr_used;       // stored biClrUsed (default 2^bit_count, 0 above 8)
  std::optional<uint32_t> clr_important;  // default 2 for two colours, else 0
  std::optional<uint32_t> size_image;     // default: bytes of both bitmaps
  bytes raw;  // when not empty, the image is these bytes (PNG data, say) instead of a bitmap
};

// The first bytes of a PNG stream: the signature and the start of an IHDR chunk.
bytes png_stub();

// The bytes of one image: info header, colour table, XOR bitmap, AND bitmap (or `raw`).
bytes ico_image_bytes(const ico_image& img);

// Image `index` (from 0) of a Windows icon file drawn as Windows draws it on a screen filled
// with one colour: each pixel is (screen AND mask) XOR colour, the AND bit standing for all 24
// bits. Colours are 0xRRGGBB, pixels top row first. Reads the file's own fields (palette images
// only) and throws std::out_of_range when they point outside it.
std::vector<uint32_t> ico_draw(const bytes& file, size_t index, uint32_t screen);

class ico_builder {
 public:
  ico_builder& add(ico_image img) {
    images_.push_back(std::move(img));
    return *this;
  }
  // The images in the order they are laid out in the file (default: directory order).
  ico_builder& file_order(std::vector<size_t> order) {
    order_ = std::move(order);
    return *this;
  }
  // The image each directory entry points at (default: entry i at image i).
  ico_builder& entries(std::vector<size_t> targets) {
    entries_ = std::move(targets);
    return *this;
  }
  ico_builder& id_type(uint16_t t) {
    id_type_ = t;
    return *this;
  }
  bytes build() const;

 private:
  std::vector<ico_image> images_;
  std::vector<size_t> order_;
  std::vector<size_t> entries_;
  uint16_t id_type_ = 1;
};

}  // namespace pemra_test
