/*
 * Lays out OS/2 icon files from entries that hold headers and already packed pixel rows. os2_build
 * first computes where every block and bitmap will stand, then writes the headers with those
 * offsets and appends the rows. The size helpers and put_bitmap must therefore agree byte for
 * byte. A field override such as header_size changes only the stored value, not the layout.
 */
#include "os2_builder.h"

namespace pemra_test {

bytes os2_rows(uint32_t width, uint32_t height, unsigned bits, const pixel_fn& pixel,
               uint8_t pad_byte) {
  const size_t row_bytes = (static_cast<size_t>(width) * bits + 7) / 8;
  // A 20-pixel row at 1 bit takes 3 bytes and is stored in 4. pad_byte fills only the added bytes;
  // unused bits in the last pixel byte stay 0.
  const size_t stored = (row_bytes + 3) / 4 * 4;
  bytes out;
  for (uint32_t r = height; r >= 1; --r) {
    bytes row(row_bytes, 0);
    for (uint32_t c = 1; c <= width; ++c) {
      const size_t bit = static_cast<size_t>(c - 1) * bits;
      // Holds for depths that divide 8, where a pixel never crosses a byte boundary.
      const unsigned shift = 8 - bits - bit % 8;
      row[bit / 8] |= static_cast<uint8_t>((pixel(r, c) & ((1u << bits) - 1)) << shift);
    }
    row.resize(stored, pad_byte);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<bgr> test_palette(unsigned n) {
  std::vector<bgr> p;
  for (unsigned i = 0; i < n; ++i)
    p.push_back({static_cast<uint8_t>(3 * i + 1), static_cast<uint8_t>(255 - i),
                 static_cast<uint8_t>(7 * i + 2)});
  return p;
}

os2_entry os2_icon(int version, uint32_t width, uint32_t height, unsigned bits,
                   const pixel_fn& xor_px, const pixel_fn& and_px, const pixel_fn& clr_px,
                   uint8_t pad_byte) {
  os2_entry e;
  e.version = version;
  e.mask.width = width;
  // One mask bitmap holds both masks, the XOR rows stored before the AND rows, hence twice the
  // icon's height.
  e.mask.height = 2 * height;
  e.mask.bit_count = 1;
  e.mask.palette = {bgr{0, 0, 0}, bgr{255, 255, 255}};
  e.color.width = width;
  e.color.height = height;
  e.color.bit_count = bits;
  e.color.palette = test_palette(1u << bits);
  e.mask_rows = os2_rows(width, height, 1, xor_px, pad_byte);
  const bytes and_rows = os2_rows(width, height, 1, and_px, pad_byte);
  e.mask_rows.insert(e.mask_rows.end(), and_rows.begin(), and_rows.end());
  e.color_rows = os2_rows(width, height, bits, clr_px, pad_byte);
  return e;
}

namespace {

// A 14-byte file header plus an info header of 12 or 64 bytes.
size_t header_bytes(int version) { return version == 12 ? 26 : 78; }

size_t table_entries(const os2_bitmap& b, int version) {
  // An explicit count wins over everything else, 0 included.
  if (b.table_entries >= 0) return static_cast<size_t>(b.table_entries);
  if (b.bit_count > 8) return 0;
  const size_t full = (size_t{1} << b.bit_count) * b.planes;
  // With 4 bits and one plane, colors_used 10 gives 10 entries, while 0 or 20 gives the full 16.
  if (version == 20 && b.colors_used != 0 && b.colors_used <= full) return b.colors_used;
  return full;
}

size_t bitmap_bytes(const os2_bitmap& b, int version) {
  return header_bytes(version) + table_entries(b, version) * (version == 12 ? 3 : 4);
}

// A version 1.2 chain entry with a 4-bit colour bitmap takes 14 + 32 + 74 = 120 bytes.
size_t block_bytes(const os2_entry& e, bool chain) {
  size_t n = (chain ? 14 : 0) + bitmap_bytes(e.mask, e.version);
  if (!e.mono) n += bitmap_bytes(e.color, e.version);
  return n;
}

void put_bitmap(byte_builder& b, const os2_bitmap& h, bool mask, int version, size_t bits_offset,
                size_t image_size) {
  b.text(h.type.substr(0, 2));
  b.le32(h.header_size ? h.header_size : static_cast<uint32_t>(header_bytes(version)));
  // A mask height counts both halves, so a 32-row icon has mask height 64 and its centre at 16.
  b.le16(h.width / 2).le16(mask ? h.height / 4 : h.height / 2);  // the icon's centre
  b.le32(static_cast<uint32_t>(bits_offset));
  if (version == 12) {
    b.le32(12).le16(h.width).le16(h.height).le16(h.planes).le16(h.bit_count);
  } else {
    b.le32(64).le32(h.width).le32(h.height).le16(h.planes).le16(h.bit_count);
    b.le32(h.compression).le32(static_cast<uint32_t>(image_size)).le32(0).le32(0);
    b.le32(h.colors_used).le32(0);
    b.fill(24);  // units .. identifier
  }
  const size_t entries = table_entries(h, version);
  const std::vector<bgr> fallback = test_palette(static_cast<unsigned>(entries));
  for (size_t i = 0; i < entries; ++i) {
    // A palette shorter than the table is completed with the test_palette colours of the same
    // indices.
    const bgr& c = i < h.palette.size() ? h.palette[i] : fallback[i];
    b.u8(c[0]).u8(c[1]).u8(c[2]);
    if (version == 20) b.u8(0xEE);  // the unused fourth byte
  }
}

}  // namespace

os2_file os2_build(const std::vector<os2_entry>& entries, bool chain) {
  os2_file f;
  // Runs over all header blocks first, so that after this loop it is the position of the first
  // pixel rows.
  size_t offset = 0;
  for (const auto& e : entries) {
    f.array_at.push_back(offset);
    offset += block_bytes(e, chain);
  }
  for (const auto& e : entries) {
    f.mask_rows_at.push_back(offset);
    offset += e.mask_rows.size();
    f.color_rows_at.push_back(offset);
    offset += e.color_rows.size();
  }
  byte_builder b;
  for (size_t i = 0; i < entries.size(); ++i) {
    const os2_entry& e = entries[i];
    if (chain) {
      // 0 ends the chain, so only the last entry gets it.
      const size_t next = i + 1 < entries.size() ? f.array_at[i + 1] : 0;
      b.text("BA").le32(static_cast<uint32_t>(14 + header_bytes(e.version)));
      b.le32(static_cast<uint32_t>(next)).le16(0).le16(0);
    }
    f.header_at.push_back(b.size());
    put_bitmap(b, e.mask, true, e.version, f.mask_rows_at[i], e.mask_rows.size());
    // For a mono entry this is just the end of its headers, as no colour header follows.
    f.color_header_at.push_back(b.size());
    if (!e.mono) put_bitmap(b, e.color, false, e.version, f.color_rows_at[i], e.color_rows.size());
  }
  for (const auto& e : entries) b.raw(e.mask_rows).raw(e.color_rows);
  // Cleared only now because the loops above fill and use it in both modes.
  if (!chain) f.array_at.clear();
  f.data = b.get();
  return f;
}

void put_le32(bytes& b, size_t at, uint32_t v) {
  // The four bytes must already exist, as the vector is not extended; 0x00000102 is stored as 02
  // 01 00 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace pemra_test
