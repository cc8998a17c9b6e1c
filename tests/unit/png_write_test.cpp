// PNG output of one icon: the pixels the maps or the true-colour image give, by the plain
// per-pixel rule; the palette form where it holds them (at the fewest bits, tRNS only as long as
// the transparent entries), RGBA where it does not; what libpng reads back is the table exactly.
#include <gtest/gtest.h>

#include <random>

#include "iconio.h"
#include "pemra.h"
#include "png_builder.h"
#include "pngout.h"
#include "table_pixels.h"

using namespace pemra;
using namespace pemra_test;

namespace {

struct PngOut : ::testing::Test {
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

rgba_picture picture_of(const icon_rgba& px) {
  rgba_picture p;
  p.width = px.width();
  p.height = px.height();
  p.rgba.assign(px.data(), px.data() + size_t{p.width} * p.height * 4);
  return p;
}

// Random maps of every depth, at widths that leave bits over in a row's last byte, with random
// bits there: the writer's row walk gives what get_bit gives pixel by pixel.
TEST_F(PngOut, MapPixelsFollowThePerPixelRule) {
  std::mt19937 rng(11);
  for (const int bpp : {1, 2, 4, 8})
    for (const uint32_t width : {1u, 3u, 7u, 13u, 32u, 33u})
      for (const bool masks : {false, true}) {
        SCOPED_TRACE(std::to_string(bpp) + " bits, " + std::to_string(width) + " wide");
        const generic_icon icon = map_icon(width, 5, bpp, rng, masks);
        EXPECT_EQ(picture_difference(expected_picture(icon), picture_of(icon_rgba(icon))), "");
      }
}

TEST_F(PngOut, TrueColourImageIsTakenAsItIs) {
  std::mt19937 rng(3);
  bytes rgba(5 * 3 * 4);
  for (uint8_t& b : rgba) b = static_cast<uint8_t>(rng());
  const generic_icon icon = rgba_icon(5, 3, rgba);
  EXPECT_EQ(picture_of(icon_rgba(icon)).rgba, rgba);
}

// The IHDR fields and the tRNS length of a stream (-1 without tRNS).
struct png_form {
  int bit_depth;
  int color_type;
  long trns_length;
};

png_form form_of(const bytes& png) {
  const size_t ihdr = png_chunk_offset(png, "IHDR");
  const size_t trns = png_chunk_offset(png, "tRNS");
  long trns_length = -1;
  if (trns)
    trns_length = long{png[trns]} << 24 | long{png[trns + 1]} << 16 | long{png[trns + 2]} << 8 |
                  png[trns + 3];
  return {png[ihdr + 16], png[ihdr + 17], trns_length};
}

// A w x h picture of `colors` distinct values, each pixel's value chosen at random among them.
bytes random_picture(uint32_t w, uint32_t h, const std::vector<std::array<uint8_t, 4>>& colors,
                     std::mt19937& rng) {
  bytes out;
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    const auto& c = colors[i < colors.size() ? i : rng() % colors.size()];  // each one used
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

std::vector<std::array<uint8_t, 4>> distinct(size_t n, size_t transparent, uint8_t partial = 255) {
  std::vector<std::array<uint8_t, 4>> colors;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t alpha = k < transparent ? 0 : (k == transparent ? partial : 255);
    // Transparent entries differ in colour too: they are kept as they are.
    colors.push_back({static_cast<uint8_t>(k * 37), static_cast<uint8_t>(k),
                      static_cast<uint8_t>(k >> 8), alpha});
  }
  return colors;
}

struct form_case {
  const char* name;
  uint32_t colors, transparent;
  uint8_t partial;  // alpha of one opaque entry
  png_form form;
};

TEST_F(PngOut, SmallestFormThatKeepsThePixels) {
  const form_case cases[] = {
      {"two_opaque", 2, 0, 255, {1, 3, -1}},
      {"three_and_clear", 4, 1, 255, {2, 3, 1}},
      {"sixteen_opaque", 16, 0, 255, {4, 3, -1}},
      {"seventeen", 17, 1, 255, {8, 3, 1}},
      {"all_256_with_clear_ones", 256, 3, 255, {8, 3, 3}},
      {"257_colours", 257, 0, 255, {8, 6, -1}},
      {"partial_alpha", 3, 0, 128, {8, 6, -1}},
  };
  std::mt19937 rng(5);
  for (const form_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_run_state();
    const bytes rgba = random_picture(23, 17, distinct(c.colors, c.transparent, c.partial), rng);
    const generic_icon icon = rgba_icon(23, 17, rgba);
    const bytes png = encode_icon_png(icon_rgba(icon));
    const png_form f = form_of(png);
    EXPECT_EQ(f.bit_depth, c.form.bit_depth);
    EXPECT_EQ(f.color_type, c.form.color_type);
    EXPECT_EQ(f.trns_length, c.form.trns_length);
    rgba_picture back;
    std::string why;
    ASSERT_TRUE(decode_png_picture(png, back, why)) << why;
    EXPECT_EQ(picture_difference(expected_picture(icon), back), "");
  }
}

// Random map icons of every depth and random true-colour images, palette or not: libpng reads
// back every pixel.
TEST_F(PngOut, RoundTripsThroughLibpng) {
  std::mt19937 rng(9);
  for (int round = 0; round < 40; ++round) {
    reset_run_state();
    const uint32_t w = 1 + rng() % 70, h = 1 + rng() % 40;
    generic_icon icon;
    if (round % 2) {
      icon = map_icon(w, h, 1 << (rng() % 4), rng);
    } else {
      bytes rgba(size_t{w} * h * 4);
      const uint32_t spread = 1u << (rng() % 9);  // few colours to many
      for (uint8_t& b : rgba) b = static_cast<uint8_t>(rng() % spread * (256 / spread));
      icon = rgba_icon(w, h, rgba);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    rgba_picture back;
    std::string why;
    ASSERT_TRUE(decode_png_picture(encode_icon_png(icon_rgba(icon)), back, why)) << why;
    EXPECT_EQ(picture_difference(expected_picture(icon), back), "");
  }
}

// Map icons go into palette images straight from their maps: the stream is byte for byte the
// one their RGBA pixels give. An 8-bit map of 256 colours with transparent pixels has 257
// values and becomes RGBA.
TEST_F(PngOut, MapsGiveTheStreamTheirPixelsGive) {
  std::mt19937 rng(13);
  for (int round = 0; round < 24; ++round) {
    reset_run_state();
    const int bpp = 1 << (round % 4);
    const uint32_t w = 1 + rng() % 40, h = 1 + rng() % 30;
    const generic_icon icon = map_icon(std::max(w, 17u), std::max(h, 17u), bpp, rng, round % 3);
    SCOPED_TRACE(std::to_string(bpp) + " bits, round " + std::to_string(round));
    EXPECT_EQ(encode_generic_png(icon), encode_icon_png(icon_rgba(icon)));
  }
  generic_icon full = map_icon(32, 32, 8, rng, true);
  for (uint32_t k = 0; k < 256; ++k) {
    full.clr_map.palette[k] = rgb_triple{static_cast<uint8_t>(k), 7, 9};
    full.clr_map.bits[k] = static_cast<uint8_t>(k);
    set_bit(full.and_map, 1 + k / 32, 1 + k % 32, 0);  // every colour shows
    set_bit(full.xor_map, 1 + k / 32, 1 + k % 32, 0);
  }
  const bytes direct = encode_generic_png(full);
  EXPECT_EQ(form_of(direct).color_type, 6);
  EXPECT_EQ(direct, encode_icon_png(icon_rgba(full)));
}

TEST_F(PngOut, WritesTheIconAskedFor) {
  std::mt19937 rng(1);
  install_table({map_icon(4, 4, 1, rng), map_icon(9, 2, 4, rng)});
  output.open();
  const run_result r = run_captured([] { write_png_file(1); });
  ASSERT_EQ(r.status, 0) << r.out;
  rgba_picture back;
  std::string why;
  ASSERT_TRUE(decode_png_picture(output.bytes(), back, why)) << why;
  EXPECT_EQ(picture_difference(expected_picture(generic[1]), back), "");
}

TEST_F(PngOut, IconWithoutPixelsIsRefused) {
  std::mt19937 rng(1);
  install_table({map_icon(4, 4, 1, rng), map_icon(0, 16, 4, rng)});
  output.open();
  const run_result r = run_captured([] { write_png_file(1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE((r.out + r.err).find("Icon 2 has no pixels (0 x 16), and a PNG image cannot be empty."),
            std::string::npos)
      << r.out << r.err;
  EXPECT_TRUE(output.bytes().empty());
}

}  // namespace
