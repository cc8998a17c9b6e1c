// The OS/2 1.2 and 2.0 writers, byte for byte against layouts worked out by hand.
#include <gtest/gtest.h>

#include "generic.h"
#include "iconio.h"
#include "os2write.h"
#include "palette.h"
#include "pemra.h"
#include "test_support.h"

using namespace pemra;
using pemra_test::byte_builder;
using pemra_test::bytes;

namespace {

struct icon_shape {
  uint32_t width, height;
  int bits;
};

enum which_map { xor_id = 1, and_id = 2, clr_id = 3 };

// Every byte of every map gets a value that names its icon, map, row and position, so a byte
// out of place shows.
uint8_t map_byte(int icon, int map, uint32_t row, uint32_t k) {
  return static_cast<uint8_t>(icon * 0x40 + map * 0x10 + row * 5 + k * 3);
}

rgb_triple colour_entry(uint32_t i) {
  return palette_color(static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i + 1),
                       static_cast<uint8_t>(255 - i));
}

void fill_map(icon_map m, int icon, int map) {
  for (uint32_t r = 1; r <= m.height; ++r)
    for (uint32_t k = 0; k < m.bytes_per_row; ++k)
      m.bits[(r - 1) * m.bytes_per_row + k] = map_byte(icon, map, r, k);
}

// A fresh table of icons of the given shapes with recognisable pixels and palettes.
void fill_table(const std::vector<icon_shape>& shapes) {
  reset_run_state();
  init_palettes();
  alloc_generic_table(static_cast<int32_t>(shapes.size()));
  generic_count = static_cast<int32_t>(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    const auto& s = shapes[i];
    generic_icon& icon = generic[i];
    icon.and_map = init_empty_map(s.width, s.height, 1);
    icon.and_map.palette = bw_palette;
    icon.xor_map = init_empty_map(s.width, s.height, 1);
    icon.xor_map.palette = bw_palette;
    icon.clr_map = init_empty_map(s.width, s.height, s.bits);
    icon.clr_map.palette = alloc_palette(size_t{1} << s.bits);
    for (uint32_t c = 0; c < (1u << s.bits); ++c) icon.clr_map.palette[c] = colour_entry(c);
    fill_map(icon.xor_map, static_cast<int>(i), xor_id);
    fill_map(icon.and_map, static_cast<int>(i), and_id);
    fill_map(icon.clr_map, static_cast<int>(i), clr_id);
  }
}

bytes write_table(int version) {
  output.open();
  if (version == 12)
    write_os2_file12();
  else
    write_os2_file20();
  return output.bytes();
}

// One icon of a golden layout with its offsets, taken from the format by hand.
struct golden_icon {
  icon_shape shape;
  uint32_t header_at, next, mask_at, color_at;
  uint32_t mask_row, mask_pad;  // bytes of pixels and of padding per stored mask row
  uint32_t color_row, color_pad;
};

struct golden_case {
  const char* name;
  int version;
  std::vector<golden_icon> icons;
  size_t file_size;
};

void expect_headers(byte_builder& b, const golden_icon& i, int version) {
  const uint32_t w = i.shape.width, h = i.shape.height;
  const unsigned bits = static_cast<unsigned>(i.shape.bits);
  const uint32_t colors = 1u << bits;
  const uint32_t mask_image = 2 * h * (i.mask_row + i.mask_pad);
  const uint32_t color_image = h * (i.color_row + i.color_pad);
  b.text("BA").le32(version == 12 ? 40 : 92).le32(i.next).le16(0).le16(0);
  // Mask header.
  b.text("CI").le32(version == 12 ? 26 : 78).le16(w / 2).le16(h / 2).le32(i.mask_at);
  if (version == 12) {
    b.le32(12).le16(w).le16(2 * h).le16(1).le16(1);
  } else {
    b.le32(64).le32(w).le32(2 * h).le16(1).le16(1);
    b.le32(0).le32(mask_image).le32(0).le32(0).le32(2).le32(2).fill(24);
  }
  b.u8(0).u8(0).u8(0);  // the mask table: black and white
  if (version == 20) b.u8(0);
  b.u8(255).u8(255).u8(255);
  if (version == 20) b.u8(0);
  // Colour header.
  b.text("CI").le32(version == 12 ? 26 : 78).le16(w / 2).le16(h / 2).le32(i.color_at);
  if (version == 12) {
    b.le32(12).le16(w).le16(h).le16(1).le16(bits);
  } else {
    b.le32(64).le32(w).le32(h).le16(1).le16(bits);
    b.le32(0).le32(color_image).le32(0).le32(0).le32(colors).le32(colors <= 2 ? colors : 0);
    b.fill(24);
  }
  for (uint32_t c = 0; c < colors; ++c) {
    const rgb_triple e = colour_entry(c);
    b.u8(e.blue).u8(e.green).u8(e.red);
    if (version == 20) b.u8(0);
  }
}

// A map's stored rows: the bottom row first, each followed by `pad` zero bytes.
void expect_rows(byte_builder& b, int icon, int map, uint32_t rows, uint32_t row_bytes,
                 uint32_t pad) {
  for (uint32_t r = rows; r >= 1; --r) {
    for (uint32_t k = 0; k < row_bytes; ++k) b.u8(map_byte(icon, map, r, k));
    b.fill(pad);
  }
}

class GoldenLayout : public testing::TestWithParam<golden_case> {};

TEST_P(GoldenLayout, ByteForByte) {
  const golden_case& c = GetParam();
  std::vector<icon_shape> shapes;
  for (const auto& i : c.icons) shapes.push_back(i.shape);
  fill_table(shapes);
  const bytes got = write_table(c.version);

  byte_builder want;
  for (const auto& i : c.icons) {
    ASSERT_EQ(want.size(), i.header_at);
    expect_headers(want, i, c.version);
  }
  for (size_t n = 0; n < c.icons.size(); ++n) {
    const golden_icon& i = c.icons[n];
    const int icon = static_cast<int>(n);
    ASSERT_EQ(want.size(), i.mask_at);
    expect_rows(want, icon, xor_id, i.shape.height, i.mask_row, i.mask_pad);
    expect_rows(want, icon, and_id, i.shape.height, i.mask_row, i.mask_pad);
    ASSERT_EQ(want.size(), i.color_at);
    expect_rows(want, icon, clr_id, i.shape.height, i.color_row, i.color_pad);
  }
  ASSERT_EQ(want.size(), c.file_size);
  EXPECT_EQ(got, want.get());
}

// One 32 x 32 4-bit icon: 1.2 has 120 header bytes (14 + 26 + 6 + 26 + 48), 2.0 has 242
// (14 + 78 + 8 + 78 + 64); then 128 bytes of XOR rows, 128 of AND rows, 512 of colour rows.
// With a 16 x 16 second icon, its mask rows hold 2 bytes and 2 of padding.
INSTANTIATE_TEST_SUITE_P(
    Worked, GoldenLayout,
    testing::Values(
        golden_case{"v12_one_32x32", 12, {{{32, 32, 4}, 0, 0, 120, 376, 4, 0, 16, 0}}, 888},
        golden_case{"v12_32x32_and_16x16",
                    12,
                    {{{32, 32, 4}, 0, 120, 240, 496, 4, 0, 16, 0},
                     {{16, 16, 4}, 120, 0, 1008, 1136, 2, 2, 8, 0}},
                    1264},
        golden_case{"v20_one_32x32", 20, {{{32, 32, 4}, 0, 0, 242, 498, 4, 0, 16, 0}}, 1010},
        golden_case{"v20_32x32_and_16x16",
                    20,
                    {{{32, 32, 4}, 0, 242, 484, 740, 4, 0, 16, 0},
                     {{16, 16, 4}, 242, 0, 1252, 1380, 2, 2, 8, 0}},
                    1508},
        // 20 pixels of 4 bits are 10 bytes, stored as 12; 21 pixels of 1 bit take 3 bytes + 1.
        golden_case{"v12_odd_widths",
                    12,
                    {{{20, 3, 4}, 0, 120, 198, 222, 3, 1, 10, 2},
                     {{21, 2, 1}, 120, 0, 258, 274, 3, 1, 3, 1}},
                    282}),
    [](const auto& info) { return std::string(info.param.name); });

uint32_t le32_at(const bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

struct depth_case {
  int bits;
  uint32_t next12, next20;  // the second entry's array header: the first entry's header block
  uint32_t used, important;
};

class ColourDepth : public testing::TestWithParam<depth_case> {};

// The header block grows with the colour table (72 + 3n, 178 + 4n bytes), and the 2.0 colour
// header counts its entries: colors_important is the count only for 2 entries or less.
TEST_P(ColourDepth, HeaderBlockAndColourCounts) {
  const depth_case& c = GetParam();
  fill_table({{8, 2, c.bits}, {8, 2, 4}});
  const bytes v12 = write_table(12);
  EXPECT_EQ(le32_at(v12, 6), c.next12);
  EXPECT_EQ(v12[c.next12], 'B');
  const bytes v20 = write_table(20);
  EXPECT_EQ(le32_at(v20, 6), c.next20);
  EXPECT_EQ(v20[c.next20], 'B');
  EXPECT_EQ(le32_at(v20, 100 + 46), c.used);
  EXPECT_EQ(le32_at(v20, 100 + 50), c.important);
}

INSTANTIATE_TEST_SUITE_P(Depths, ColourDepth,
                         testing::Values(depth_case{1, 78, 186, 2, 2}, depth_case{2, 84, 194, 4, 0},
                                         depth_case{8, 840, 1202, 256, 0}));

TEST(Os2Writers, EmptyTableWritesNothing) {
  fill_table({});
  EXPECT_TRUE(write_table(12).empty());
  EXPECT_TRUE(write_table(20).empty());
}

// 1.2 keeps sizes in 16 bits; a wider icon is refused instead of written with cut-down
// headers, and 2.0 takes it.
TEST(Os2Writers, Version12RefusesSizesBeyond16Bits) {
  fill_table({{16, 16, 4}, {70000, 1, 1}});
  testing::internal::CaptureStderr();
  EXPECT_THROW(write_table(12), exit_request);
  EXPECT_EQ(pemra_test::fatal_line(testing::internal::GetCapturedStderr()),
            "Icon 2 is too large for an OS/2 version 1.2 icon file; try -2.\n");
  const bytes v20 = write_table(20);
  EXPECT_EQ(le32_at(v20, 242 + 14 + 18), 70000u);  // second mask header: bitmap_width
}

}  // namespace
