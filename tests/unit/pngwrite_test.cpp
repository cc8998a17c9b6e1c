// PNG streams written for true-colour outputs: what our decoder reads back is every pixel and
// alpha exactly, at odd and even sizes, for images that compress well and images that do not.
#include "pngwrite.h"

#include <gtest/gtest.h>

#include <random>

#include "pemra.h"
#include "pngread.h"

using namespace pemra;

namespace {

struct PngWrite : ::testing::Test {
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

TEST_F(PngWrite, DecodesToTheSamePixels) {
  std::mt19937 rng(7);
  struct size_case {
    uint32_t width, height;
    bool noise;
  };
  for (const size_case c : {size_case{1, 1, true},
                            {3, 5, true},
                            {16, 16, false},
                            {255, 2, true},
                            {256, 256, true},
                            {256, 256, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> rgba(size_t{c.width} * c.height * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
      rgba[i] = c.noise ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i / 64);
    const std::vector<uint8_t> png = encode_png_rgba(rgba.data(), c.width, c.height);
    png_header header{};
    std::string why;
    ASSERT_TRUE(read_png_header(png.data(), png.size(), header, why)) << why;
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.color_type, 6);
    rgba_image img;
    ASSERT_TRUE(decode_png(png.data(), png.size(), header, img, why)) << why;
    EXPECT_EQ(img.rgba, rgba);
  }
}

}  // namespace
