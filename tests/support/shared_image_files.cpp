/*
 * Makes icon files and PNG streams that cost a reader far more work than their size suggests. The
 * PNG variants start from a 1024 x 1024 image, optionally damaged, which shared_png_ico lists
 * under many directory entries. distinct_headers_ico writes its file byte by byte instead, because
 * its entries need separate headers that lead to the same pixels.
 */
#include "shared_image_files.h"

#include <zlib.h>

#include <vector>

#include "ico_builder.h"
#include "png_builder.h"

namespace pemra_test {

bytes grey_png_1024(int bit_depth, png_damage damage) {
  constexpr uint32_t side = 1024;
  // The filter byte plus four samples a pixel: 4097 bytes at 8 bits, 8193 at 16.
  const size_t row = 1 + size_t{side} * 4 * static_cast<size_t>(bit_depth) / 8;
  bytes rows;
  rows.reserve(row * side + 1);
  for (uint32_t r = 0; r < side; ++r) {
    rows.push_back(0);  // filter: none
    rows.insert(rows.end(), row - 1, 0x80);
  }
  // The length is changed before compression, so the zlib checksum and the chunk CRCs still match
  // the data; just the inflated size is off by one.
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
  // The stream ends with the CRC of IEND, so flipping its last byte leaves the image data intact.
  if (damage == png_damage::late_crc) png.back() ^= 0xFF;
  return png;
}

bytes shared_png_ico(size_t entries, int bit_depth, png_damage damage) {
  ico_image img;
  img.width = img.height = 0;  // 256 and more are stored as 0
  img.bit_count = 32;
  img.raw = grey_png_1024(bit_depth, damage);
  // Each directory entry gets index 0, the one image added.
  return ico_builder().add(img).entries(std::vector<size_t>(entries, 0)).build();
}

bytes gradient_png_1024(uint32_t shift, bool holes) {
  png_image_params params;
  params.width = params.height = 1024;
  params.color_type = 6;
  params.samples.resize(size_t{1024} * 1024 * 4);
  for (uint32_t r = 0; r < 1024; ++r)
    for (uint32_t c = 0; c < 1024; ++c) {
      uint16_t* p = &params.samples[(size_t{r} * 1024 + c) * 4];
      p[0] = static_cast<uint16_t>((r + shift) / 4 % 256);
      p[1] = static_cast<uint16_t>(c / 4);
      p[2] = static_cast<uint16_t>((r + c + shift) / 8 % 256);
      // Row 64, column 256 lies in square 1 + 4 = 5, so it is transparent when holes are asked
      // for.
      p[3] = holes && (r / 64 + c / 64) % 5 == 0 ? 0 : 255;
    }
  return png_bytes(params);
}

bytes distinct_headers_ico(uint32_t entries) {
  constexpr uint32_t side = 32;
  // A 6-byte file header, 16 bytes per directory entry, then 40 per bitmap header: two entries put
  // the headers at 38 and the pixels at 118.
  const uint32_t headers_at = 6 + 16 * entries, pixels_at = headers_at + 40 * entries;
  byte_builder b;
  b.le16(0).le16(1).le16(static_cast<uint16_t>(entries));
  for (uint32_t i = 0; i < entries; ++i)
    b.le16(0).le16(0).le16(1).le16(24).le32(40).le32(headers_at + 40 * i);
  for (uint32_t i = 0; i < entries; ++i) {
    // The colour table count (biClrUsed) places each header's pixels at the common bitmap.
    const uint32_t table = (pixels_at - (headers_at + 40 * i) - 40) / 4;
    // With two entries the tables count 10 and 0 colours of 4 bytes. The height is doubled because
    // an icon bitmap counts its AND mask rows too.
    b.le32(40).le32(side).le32(2 * side).le16(1).le16(24).le32(0).le32(0).le32(0).le32(0);
    b.le32(table).le32(0);
  }
  // A row takes 96 bytes, already a multiple of 4, so it needs no padding.
  for (uint32_t r = 0; r < side; ++r)
    for (uint32_t c = 0; c < side; ++c) b.u8(r * 8).u8(c * 8).u8((r * side + c) & 0xFF);
  b.fill(4 * side);  // the AND mask: all opaque
  return b.get();
}

}  // namespace pemra_test
