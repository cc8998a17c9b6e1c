/*
 * Builds ICO files for the tests and draws them back. ico_image_bytes lays out one image as
 * header, colour table, colour rows and mask rows; build puts a directory in front of the images,
 * with offsets worked out from their finished sizes. Optional fields replace single header values
 * without changing the bytes that follow, so a header can be made to disagree with its data.
 * ico_draw reads such a file on its own, sharing no code with the builder, and handles palette
 * images only.
 */
#include "ico_builder.h"

namespace pemra_test {

namespace {

// Bottom-up rows of `depth`-bit values, most significant bits first, padded to 4 bytes.
bytes pack_rows(const std::vector<uint8_t>& values, uint32_t width, uint32_t height,
                unsigned depth) {
  const size_t data = (static_cast<size_t>(width) * depth + 7) / 8;
  // A row of 33 one-bit pixels needs 5 bytes and is stored in 8.
  const size_t padded = (data + 3) / 4 * 4;
  bytes out(padded * height, 0);
  for (uint32_t fr = 0; fr < height; ++fr) {
    const uint32_t top_row = height - 1 - fr;
    for (uint32_t c = 0; c < width; ++c) {
      const size_t i = static_cast<size_t>(top_row) * width + c;
      // Values missing from the end of the list count as 0, and bits above the depth are dropped.
      const unsigned v = (i < values.size() ? values[i] : 0) & ((1u << depth) - 1);
      const size_t bit = static_cast<size_t>(c) * depth;
      // The depth must divide 8, so that no value straddles two bytes. At depth 4, column 0 is
      // shifted by 4 into the high half and column 1 by 0 into the low half.
      out[fr * padded + bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
    }
  }
  return out;
}

// Bottom-up rows of little-endian pixels of bytes_per_pixel bytes, padded to 4 bytes.
bytes pack_wide_rows(const std::vector<uint32_t>& values, uint32_t width, uint32_t height,
                     unsigned bytes_per_pixel) {
  const size_t padded = (static_cast<size_t>(width) * bytes_per_pixel + 3) / 4 * 4;
  bytes out(padded * height, 0);
  for (uint32_t fr = 0; fr < height; ++fr)
    for (uint32_t c = 0; c < width; ++c) {
      const size_t i = static_cast<size_t>(height - 1 - fr) * width + c;
      const uint32_t v = i < values.size() ? values[i] : 0;
      // Lowest byte first: 0x112233 in 3 bytes is stored as 33 22 11.
      for (unsigned k = 0; k < bytes_per_pixel; ++k)
        out[fr * padded + c * bytes_per_pixel + k] = static_cast<uint8_t>(v >> (8 * k));
    }
  return out;
}

}  // namespace

// The PNG signature and one IHDR chunk for 16 x 16 pixels, 33 bytes in all; the chunk's checksum
// field is 0 and no image data follows.
bytes png_stub() {
  byte_builder b;
  b.u8(0x89).text("PNG\r\n").u8(0x1A).u8('\n');
  b.be32(13).text("IHDR").be32(16).be32(16).u8(8).u8(6).u8(0).u8(0).u8(0).be32(0);
  return b.get();
}

bytes ico_image_bytes(const ico_image& img) {
  // Raw bytes go out as they are, and the other fields then have no effect on the image data,
  // though build still takes the directory entry's size and depth from them.
  if (!img.raw.empty()) return img.raw;
  const bool palette = img.bit_count <= 8;
  std::vector<std::array<uint8_t, 4>> table = img.table;
  // The default table gives each index a colour of its own, so a wrong index shows: entry 1 is 01
  // FE 5B 00, in the order blue, green, red, unused.
  if (table.empty() && palette)
    for (unsigned k = 0; k < (1u << img.bit_count); ++k)
      table.push_back({static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
                       static_cast<uint8_t>(k ^ 0x5A), 0});
  const bytes xor_rows = img.bit_count <= 8
                             ? pack_rows(img.pixels, img.width, img.height, img.bit_count)
                             : pack_wide_rows(img.rgb, img.width, img.height, img.bit_count / 8u);
  const bytes and_rows = pack_rows(img.mask, img.width, img.height, 1);
  const uint32_t colors = palette ? 1u << img.bit_count : 0;

  byte_builder b;
  // The height field counts colour and mask rows together, 32 for a 16-pixel icon, unless
  // bi_height replaces it.
  b.le32(img.header_size)
      .le32(img.width)
      .le32(img.bi_height.value_or(2 * img.height))
      .le16(1)
      .le16(img.bit_count)
      .le32(img.compression)
      .le32(img.size_image.value_or(static_cast<uint32_t>(xor_rows.size() + and_rows.size())))
      .le32(0)
      .le32(0)
      .le32(img.clr_used.value_or(colors))
      .le32(img.clr_important.value_or(colors == 2 ? 2 : 0));
  // Colour masks follow the 40 bytes: inside a longer header, or behind a 40-byte one.
  for (uint32_t m : img.masks) b.le32(m);
  // The fill makes up the header's stated length: 108 bytes with 3 masks leave 108 - 40 - 12 = 56.
  // The test also keeps the unsigned difference from wrapping when masks stand behind a 40-byte
  // header.
  if (img.header_size > 40 + 4 * img.masks.size())
    b.fill(img.header_size - 40 - 4 * img.masks.size());
  for (const auto& e : table) b.u8(e[0]).u8(e[1]).u8(e[2]).u8(e[3]);
  b.raw(xor_rows).raw(and_rows);
  return b.get();
}

bytes ico_builder::build() const {
  // order_ sets how the image data is laid out, entries_ which image each directory entry points
  // to; left empty, each means all images in turn. Two entries may name one image and then share
  // its offset.
  std::vector<size_t> order = order_;
  if (order.empty())
    for (size_t i = 0; i < images_.size(); ++i) order.push_back(i);
  std::vector<size_t> targets = entries_;
  if (targets.empty())
    for (size_t i = 0; i < images_.size(); ++i) targets.push_back(i);

  std::vector<bytes> data;
  for (const auto& img : images_) data.push_back(ico_image_bytes(img));
  std::vector<uint32_t> offset(images_.size(), 0);
  // Data begins after the 6-byte header and 16 bytes per entry, so at 38 for two entries. The
  // writing loop at the end must follow the same order as this one, or the offsets would be wrong.
  uint32_t at = static_cast<uint32_t>(6 + 16 * targets.size());
  for (size_t i : order) {
    offset[i] = at;
    at += static_cast<uint32_t>(data[i].size());
  }

  byte_builder b;
  b.le16(0).le16(id_type_).le16(static_cast<unsigned>(targets.size()));
  for (size_t t : targets) {
    const ico_image& img = images_[t];
    const unsigned colors = img.bit_count <= 8 ? 1u << img.bit_count : 0;
    // Sizes and colour counts have one byte each, so 256 is stored as 0.
    b.u8(img.width & 0xFF).u8(img.height & 0xFF).u8(colors & 0xFF).u8(0);
    b.le16(1).le16(img.bit_count).le32(static_cast<uint32_t>(data[t].size())).le32(offset[t]);
  }
  for (size_t i : order) b.raw(data[i]);
  return b.get();
}

// Returns 0xRRGGBB values, top row first, as the icon looks over a background of the one colour
// `screen`. Reads go through at(), so a file cut short throws instead of being read past its end.
std::vector<uint32_t> ico_draw(const bytes& file, size_t index, uint32_t screen) {
  const auto le = [&file](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | file.at(at + static_cast<size_t>(i));
    return v;
  };
  const size_t image = le(6 + 16 * index + 12, 4);
  const uint32_t width = le(image + 4, 4), height = le(image + 8, 4) / 2;
  const uint32_t depth = le(image + 14, 2);
  const size_t table = image + le(image, 4);
  // Takes a full table of 2^depth entries right behind the header, whatever the header's colour
  // count says.
  const size_t xor_rows = table + 4 * (size_t{1} << depth);
  const size_t xor_stride = ((width * depth + 7) / 8 + 3) / 4 * 4;
  const size_t and_rows = xor_rows + xor_stride * height;
  const size_t and_stride = ((width + 7) / 8 + 3) / 4 * 4;
  std::vector<uint32_t> out;
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t stored = height - 1 - r;  // bottom row first
    for (uint32_t c = 0; c < width; ++c) {
      const size_t bit = static_cast<size_t>(c) * depth;
      const unsigned v =
          file.at(xor_rows + stored * xor_stride + bit / 8) >> (8 - depth - bit % 8) &
          ((1u << depth) - 1);
      const bool and_bit = file.at(and_rows + stored * and_stride + c / 8) >> (7 - c % 8) & 1;
      const size_t e = table + 4 * v;
      const uint32_t colour = le(e + 2, 1) << 16 | le(e + 1, 1) << 8 | le(e, 1);
      // A clear mask bit gives the plain colour; a set one XORs it with the screen, so black
      // leaves the screen as it is and white inverts it: 0x808080 becomes 0x7F7F7F.
      out.push_back(((and_bit ? screen : 0) & 0xFFFFFF) ^ colour);
    }
  }
  return out;
}

}  // namespace pemra_test
