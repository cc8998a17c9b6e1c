#include "shared_image_files.h"

#include <zlib.h>

#include <vector>

#include "ico_builder.h"
#include "png_builder.h"

namespace pemra_test {

bytes grey_png_1024(int bit_depth, png_damage damage) {
  constexpr uint32_t side = 1024;
  const size_t row = 1 + size_t{side} * 4 * static_cast<size_t>(bit_depth) / 8;
  bytes rows;
  rows.reserve(row * side + 1);
  for (uint32_t r = 0; r < side; ++r) {
    rows.push_back(0);  // filter: none
    rows.insert(rows.end(), row - 1, 0x80);
  }
  if (damage == png_damage::short_data) rows.pop_back();
  if (damage == png_damage::long_data) rows.push_back(0x80);
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  bytes packed(packed_size);
  compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), 9);
  packed.resize(packed_size);

  byte_builder ihdr;
  ihdr.be32(side).be32(side).u8(static_cast<uint8_t>(bit_depth)).u8(6).u8(0).u8(0).u8(0);
  bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const bytes& c :
       {png_chunk("IHDR", ihdr.get()), png_chunk("IDAT", packed), png_chunk("IEND", {})})
    png.insert(png.end(), c.begin(), c.end());
  if (damage == png_damage::late_crc) png.back() ^= 0xFF;
  return png;
}

bytes shared_png_ico(size_t entries, int bit_depth, png_damage damage) {
  ico_image img;
  img.width = img.height = 0;  // 256 and more are stored as 0
  img.bit_count = 32;
  img.raw = grey_png_1024(bit_depth, damage);
  return ico_builder().add(img).entries(std::vector<size_t>(entries, 0)).build();
}

}  // namespace pemra_test
