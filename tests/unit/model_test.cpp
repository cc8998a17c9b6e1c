// Pixel addressing, map construction, map printing and the fixed palettes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitmap.h"
#include "dump.h"
#include "generic.h"
#include "palette.h"
#include "pemra.h"

using namespace pemra;

namespace {

icon_map make_map(uint32_t w, uint32_t h, int32_t bpp) { return init_empty_map(w, h, bpp); }

struct pixel_case {
  uint32_t width;
  int32_t bpp;
  uint32_t row, col;
  uint32_t byte;  // offset of the byte that holds the pixel
  uint8_t mask;   // bits of that byte that belong to the pixel
};

class PixelAddressing : public testing::TestWithParam<pixel_case> {};

TEST_P(PixelAddressing, SetBitTouchesExactlyItsBits) {
  const auto& c = GetParam();
  icon_map m = make_map(c.width, 4, c.bpp);
  set_bit(m, c.row, c.col, 255);
  for (uint32_t i = 0; i < m.size; ++i)
    EXPECT_EQ(m.bits[i], i == c.byte ? c.mask : 0) << "byte " << i;
  EXPECT_EQ(get_bit(m, c.row, c.col), (1u << c.bpp) - 1);
  // Clearing it again leaves the neighbours alone.
  std::memset(m.bits, 0xFF, m.size);
  set_bit(m, c.row, c.col, 0);
  for (uint32_t i = 0; i < m.size; ++i)
    EXPECT_EQ(m.bits[i], i == c.byte ? static_cast<uint8_t>(~c.mask) : 0xFF) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PixelAddressing,
    testing::Values(pixel_case{32, 4, 1, 1, 0, 0xF0},   // high nibble of byte 0
                    pixel_case{32, 4, 1, 2, 0, 0x0F},   // low nibble of byte 0
                    pixel_case{32, 4, 2, 1, 16, 0xF0},  // next row starts at bytes_per_row
                    pixel_case{16, 1, 1, 8, 0, 0x01},   // last bit of byte 0
                    pixel_case{16, 1, 1, 9, 1, 0x80},   // first bit of byte 1
                    pixel_case{10, 1, 2, 10, 3, 0x40},  // rows of 10 pixels take 2 bytes
                    pixel_case{8, 8, 3, 5, 20, 0xFF},   // 8-bit pixel (r-1)*bpr + c-1
                    pixel_case{6, 2, 1, 4, 0, 0x03},    // 2-bit pixels, four per byte
                    pixel_case{6, 2, 2, 5, 3, 0xC0}));

TEST(PixelAccess, SetBitKeepsOnlyLowBitsAndIgnoresOutsideCoordinates) {
  icon_map m = make_map(2, 1, 4);
  set_bit(m, 1, 1, 0x1A);  // only the low nibble is stored
  EXPECT_EQ(get_bit(m, 1, 1), 0xA);
  EXPECT_EQ(get_bit(m, 1, 2), 0);
  set_bit(m, 0, 1, 15);
  set_bit(m, 2, 1, 15);
  set_bit(m, 1, 3, 15);
  EXPECT_EQ(m.bits[0], 0xA0);
  EXPECT_EQ(get_bit(m, 5, 5), 0);
}

// The pixel rule spelt out step by step: the byte holding pixel (r, c) of a b-bit map is
// (r - 1) * bytes_per_row + k / 8 with k = (c - 1) * b; p = 8 / b pixels share a byte, the pixel
// is number c mod p in it (0 standing for p) from the most significant end, and it sits
// (p - number) * b bits up.
struct plain_place {
  size_t byte;
  unsigned shift;
};
plain_place plain_rule(uint32_t bytes_per_row, unsigned b, uint32_t r, uint32_t c) {
  const unsigned p = 8 / b;
  const unsigned number = c % p == 0 ? p : c % p;
  return {static_cast<size_t>(r - 1) * bytes_per_row + (c - 1) * b / 8, (p - number) * b};
}

// get_bit, set_bit and the row accessors the fast loops use, against the plain rule, on random
// maps of every depth and of odd and even widths.
TEST(PixelAccess, RowAccessorsFollowThePlainRule) {
  std::mt19937 rng(2024);
  for (const int32_t b : {1, 2, 4, 8}) {
    const unsigned ub = static_cast<unsigned>(b), ones = (1u << b) - 1;
    for (uint32_t width = 1; width <= 27; ++width) {
      const uint32_t height = 1 + rng() % 4;
      icon_map m = make_map(width, height, b);
      for (uint32_t i = 0; i < m.size; ++i) m.bits[i] = static_cast<uint8_t>(rng());
      const std::string where =
          std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(b);
      for (uint32_t r = 1; r <= height; ++r) {
        ASSERT_EQ(row_bits(m, r), m.bits + (r - 1) * m.bytes_per_row) << where;
        for (uint32_t c = 1; c <= width; ++c) {
          const plain_place at = plain_rule(m.bytes_per_row, ub, r, c);
          const unsigned want = (m.bits[at.byte] >> at.shift) & ones;
          ASSERT_EQ(get_bit(m, r, c), want) << where << " at " << r << "," << c;
          ASSERT_EQ(row_pixel(row_bits(m, r), c, ub), want) << where << " at " << r << "," << c;
        }
      }
      // Random stores, mirrored by the plain rule in a copy of the bytes.
      std::vector<uint8_t> copy(m.bits, m.bits + m.size);
      for (int n = 0; n < 64; ++n) {
        const uint32_t r = 1 + rng() % height, c = 1 + rng() % width;
        const auto value = static_cast<uint8_t>(rng());
        set_bit(m, r, c, value);
        const plain_place at = plain_rule(m.bytes_per_row, ub, r, c);
        copy[at.byte] = static_cast<uint8_t>((copy[at.byte] & ~(ones << at.shift)) |
                                             (value & ones) << at.shift);
        ASSERT_EQ(std::vector<uint8_t>(m.bits, m.bits + m.size), copy)
            << where << " after set_bit at " << r << "," << c;
      }
    }
  }
}

TEST(MapConstruction, DerivedFields) {
  const icon_map m = init_empty_map(32, 32, 4);
  EXPECT_EQ(m.bytes_per_row, 16u);
  EXPECT_EQ(m.size, 512u);
  EXPECT_EQ(m.colors, 16);
  EXPECT_EQ(m.palette, nullptr);
  for (uint32_t i = 0; i < m.size; ++i) ASSERT_EQ(m.bits[i], 0);
  const icon_map n = init_empty_map(10, 3, 1);
  EXPECT_EQ(n.bytes_per_row, 2u);
  EXPECT_EQ(n.size, 6u);
  EXPECT_EQ(n.colors, 2);
  const icon_map z = init_generic_map();
  EXPECT_EQ(z.width, 0u);
  EXPECT_EQ(z.bits, nullptr);
}

TEST(MapConstruction, RefusesAbsurdSizes) {
  EXPECT_THROW(init_empty_map(0xFFFFFFFF, 0xFFFFFFFF, 8), exit_request);
}

TEST(Printmap, PrintsRowsOfDigits) {
  icon_map m = init_empty_map(3, 2, 4);
  set_bit(m, 1, 1, 1);
  set_bit(m, 1, 3, 15);
  set_bit(m, 2, 2, 10);
  testing::internal::CaptureStdout();
  printmap(m);
  printmap(init_generic_map());
  icon_map wide = init_empty_map(2, 1, 8);
  set_bit(wide, 1, 1, 0xAB);
  set_bit(wide, 1, 2, 0x05);
  printmap(wide);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n10F\n0A0\n\n\nAB05\n");
}

TEST(Palettes, FixedEntries) {
  init_palettes();
  auto eq = [](rgb_triple t, uint8_t b, uint8_t g, uint8_t r) {
    return t.blue == b && t.green == g && t.red == r;
  };
  EXPECT_TRUE(eq(pc_palette[0], 0xFF, 0xFF, 0xFF));
  EXPECT_TRUE(eq(pc_palette[1], 0x80, 0, 0));  // dark blue: blue byte first
  EXPECT_TRUE(eq(pc_palette[7], 0x80, 0x80, 0x80));
  EXPECT_TRUE(eq(pc_palette[8], 0xCC, 0xCC, 0xCC));
  EXPECT_TRUE(eq(pc_palette[12], 0, 0, 0xFF));
  EXPECT_TRUE(eq(pc_palette[15], 0, 0, 0));
  EXPECT_TRUE(eq(mac_palette[2], 0x10, 0x80, 0xFF));
  EXPECT_TRUE(eq(mac_palette[5], 0xB1, 0x11, 0x14));
  EXPECT_TRUE(eq(mac_palette[10], 0x4B, 0x61, 0xC1));
  EXPECT_TRUE(eq(mac_palette[15], 0, 0, 0));
  EXPECT_TRUE(eq(bw_palette[0], 0, 0, 0));
  EXPECT_TRUE(eq(bw_palette[1], 0xFF, 0xFF, 0xFF));
  const rgb_triple t = palette_color(128, 0, 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&t)[0], 128);
}

TEST(GenericTable, InitGenericClearsOneEntry) {
  alloc_generic_table(2);
  generic[1].clr_map = init_empty_map(4, 4, 4);
  init_generic(1);
  EXPECT_EQ(generic[1].clr_map.width, 0u);
  EXPECT_EQ(generic[1].clr_map.bits, nullptr);
}

}  // namespace
