// .icns output: the plane coding against a decoder written from the layout, data that never has
// the length of raw RGB, and whole files read back element by element to the table's pixels,
// with the sizes the format lacks and second icons of a size left out.
#include <gtest/gtest.h>

#include <random>

#include "icns_parse.h"
#include "icnswrite.h"
#include "iconio.h"
#include "pemra.h"
#include "table_pixels.h"

using namespace pemra;
using namespace pemra_test;

namespace {

struct IcnsOut : ::testing::Test {
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

// Planes of runs and literals of every length around the code limits (literals of 128, runs of
// 130), read every 4th byte as the writer reads a channel: they decode to the samples, within
// one byte a sample and a code for every 128.
TEST_F(IcnsOut, PlaneCodingRoundTrips) {
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    const size_t count = round < 10 ? size_t(round) + 1 : 1 + rng() % 3000;
    bytes plane;
    while (plane.size() < count) {
      const size_t length = 1 + rng() % (round % 3 == 0 ? 4 : 140);
      const uint8_t value = static_cast<uint8_t>(rng() % (round % 2 ? 3 : 256));
      for (size_t k = 0; k < length && plane.size() < count; ++k)
        plane.push_back(round % 5 == 0 ? static_cast<uint8_t>(rng()) : value);
    }
    bytes interleaved(count * 4, 0xEE);
    for (size_t i = 0; i < count; ++i) interleaved[4 * i + 1] = plane[i];
    std::vector<uint8_t> coded;
    icns_pack_plane(interleaved.data() + 1, count, 4, coded);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " samples");
    EXPECT_LE(coded.size(), count + count / 128 + 1);
    bytes back;
    ASSERT_NO_THROW(back = unpack_icns_planes(coded, 0, count, 1));
    EXPECT_EQ(back, plane);
  }
}

// A side x side image of these red, green and blue planes, and alpha 255.
bytes image_of(uint32_t side, const std::array<bytes, 3>& planes) {
  bytes rgba;
  for (size_t i = 0; i < size_t{side} * side; ++i)
    rgba.insert(rgba.end(), {planes[0][i], planes[1][i], planes[2][i], 255});
  return rgba;
}

// "x x x y" repeated: runs of 3 and single literals, one byte a sample. With `long_run`, one
// group of 8 samples ("x" 7 times, then "y") takes the place of two, 4 bytes fewer.
bytes groups_of_four(size_t count, bool long_run) {
  bytes plane;
  if (long_run) plane = {10, 10, 10, 10, 10, 10, 10, 20};
  while (plane.size() < count) plane.insert(plane.end(), {10, 10, 10, 20});
  return plane;
}

// A plane of 256 whose coding is 256 bytes: a literal of 128 (129 bytes), one of 124 (125)
// and a run of 4 (2).
bytes literals_then_run() {
  bytes plane;
  for (int i = 0; i < 128; ++i) plane.push_back(static_cast<uint8_t>(i));
  for (int i = 0; i < 124; ++i) plane.push_back(static_cast<uint8_t>(200 + i % 2));
  plane.insert(plane.end(), 4, 250);
  return plane;
}

// Readers take 24-bit data of exactly 3 bytes a pixel for raw RGB (it32 counted with or without
// its 4 zero bytes); images whose plain coding has such a length are coded one way or another
// longer, and still decode to their pixels.
TEST_F(IcnsOut, DataNeverHasTheLengthOfRawRgb) {
  struct raw_case {
    const char* name;
    uint32_t side;
    std::array<bytes, 3> planes;
  };
  const bytes threes = groups_of_four(16384, false);
  const raw_case cases[] = {
      {"literal_split", 16, {literals_then_run(), literals_then_run(), literals_then_run()}},
      {"runs_of_three_only",
       16,
       {groups_of_four(256, false), groups_of_four(256, false), groups_of_four(256, false)}},
      {"it32_as_long_as_raw", 128, {threes, threes, threes}},
      {"it32_with_prefix_as_long_as_raw", 128, {groups_of_four(16384, true), threes, threes}},
  };
  for (const raw_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool it32 = c.side == 128;
    const size_t pixels = size_t{c.side} * c.side, prefix = it32 ? 4 : 0;
    // The plain coding of the plane has the troublesome length.
    size_t plain = 0;
    for (const bytes& plane : c.planes) {
      std::vector<uint8_t> one;
      icns_pack_plane(plane.data(), plane.size(), 1, one);
      plain += one.size();
    }
    EXPECT_TRUE(plain == 3 * pixels || (it32 && plain + 4 == 3 * pixels)) << plain;

    const bytes rgba = image_of(c.side, c.planes);
    const std::vector<uint8_t> data = icns_rgb_data(rgba.data(), c.side, it32);
    EXPECT_NE(data.size() - prefix, 3 * pixels);
    EXPECT_NE(data.size(), 3 * pixels);
    if (it32) {
      EXPECT_EQ(bytes(data.begin(), data.begin() + 4), bytes(4, 0));
    }
    bytes back;
    ASSERT_NO_THROW(back = unpack_icns_planes(data, prefix, pixels, 3));
    for (size_t i = 0; i < 3 * pixels; ++i)
      ASSERT_EQ(back[i], c.planes[i % 3][i / 3]) << "sample " << i;
  }
}

bytes random_rgba(uint32_t side, std::mt19937& rng) {
  bytes rgba(size_t{side} * side * 4);
  for (size_t i = 0; i < rgba.size(); ++i)  // runs of colour, alpha of every value
    rgba[i] = static_cast<uint8_t>(i % 4 == 3 ? rng() : (i / 4 / 5 * 40 + i % 4 * 90) % 256);
  return rgba;
}

// The 1-bit member of a picture: image bits (1 = black: opaque and of luminance below half),
// then mask bits (1 = opaque: alpha at least 128), leftmost pixel in the high bit.
bytes mono_member(const rgba_picture& p) {
  const size_t pixels = size_t{p.width} * p.height;
  bytes out(pixels / 4, 0);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* px = &p.rgba[4 * i];
    const bool opaque = px[3] >= 128;
    const bool black = opaque && 299 * px[0] + 587 * px[1] + 114 * px[2] < 128000;
    if (black) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    if (opaque) out[pixels / 8 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

TEST_F(IcnsOut, EveryIconOfASizeTheFormatHas) {
  std::mt19937 rng(4);
  install_table({
      map_icon(16, 16, 4, rng),                    // 1: is32, s8mk, ics#
      rgba_icon(32, 32, random_rgba(32, rng)),     // 2: il32, l8mk, ICN#
      map_icon(24, 24, 4, rng),                    // 3: no such size
      map_icon(48, 48, 8, rng),                    // 4: ih32, h8mk
      rgba_icon(32, 32, random_rgba(32, rng)),     // 5: a second 32
      rgba_icon(128, 128, random_rgba(128, rng)),  // 6: it32, t8mk
      map_icon(20, 12, 1, rng),                    // 7: not square
      rgba_icon(256, 256, random_rgba(256, rng)),  // 8: ic08
      map_icon(512, 512, 1, rng),                  // 9: ic09
  });
  output.open();
  const run_result r = run_captured(write_icns_file);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* left_out :
       {"Leaving out icon 3 (24 x 24): an .icns file holds square icons of 16, 32, 48, 128, 256, "
        "512 and 1024 pixels.",
        "Leaving out icon 5 (32 x 32): an .icns file holds one icon of each size, and icon 2 is "
        "of this size.",
        "Leaving out icon 7 (20 x 12): an .icns file holds square icons"})
    EXPECT_NE(r.err.find(left_out), std::string::npos) << r.err;

  std::vector<icns_element> elements;
  ASSERT_NO_THROW(elements = parse_icns(output.bytes()));
  std::vector<std::string> types;
  for (const auto& e : elements) types.push_back(e.type);
  EXPECT_EQ(types, (std::vector<std::string>{"ics#", "is32", "s8mk", "ICN#", "il32", "l8mk", "ih32",
                                             "h8mk", "it32", "t8mk", "ic08", "ic09"}));
  const std::pair<uint32_t, int> written[] = {{16, 0},  {32, 1},  {48, 3},
                                              {128, 5}, {256, 7}, {512, 8}};
  for (const auto& [side, n] : written) {
    SCOPED_TRACE(std::to_string(side) + " pixels");
    const rgba_picture expected = expected_picture(generic[n]);
    rgba_picture got;
    ASSERT_NO_THROW(got = icns_picture(elements, side));
    EXPECT_EQ(picture_difference(expected, got), "");
    if (side <= 32) {
      EXPECT_EQ(elements[side == 16 ? 0 : 3].data, mono_member(expected));
    }
  }
}

TEST_F(IcnsOut, LargestSize) {
  std::mt19937 rng(8);
  install_table({rgba_icon(1024, 1024, random_rgba(1024, rng))});
  output.open();
  const run_result r = run_captured(write_icns_file);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<icns_element> elements;
  ASSERT_NO_THROW(elements = parse_icns(output.bytes()));
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].type, "ic10");
  rgba_picture got;
  ASSERT_NO_THROW(got = icns_picture(elements, 1024));
  EXPECT_EQ(picture_difference(expected_picture(generic[0]), got), "");
}

TEST_F(IcnsOut, NothingToWriteIsAFailure) {
  struct nothing_case {
    const char* name;
    std::vector<uint32_t> sides;  // square icons; 0 none
    std::string message;
  };
  const nothing_case cases[] = {
      {"no_icon", {}, "The input holds no icon, so there is no .icns file to write."},
      {"only_sizes_it_lacks",
       {24, 64, 0},
       "No icon of the input has a size an .icns file holds (16, 32, 48, 128, 256, 512 or 1024 "
       "pixels square), so there is no .icns file to write."},
  };
  for (const nothing_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_run_state();
    std::mt19937 rng(2);
    std::vector<generic_icon> icons;
    for (const uint32_t side : c.sides) icons.push_back(map_icon(side, side, 4, rng));
    install_table(icons);
    output.open();
    const run_result r = run_captured(write_icns_file);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    for (size_t k = 0; k < c.sides.size(); ++k)
      EXPECT_NE(r.err.find("Leaving out icon " + std::to_string(k + 1) + " ("), std::string::npos);
    EXPECT_TRUE(output.bytes().empty());
  }
}

}  // namespace
