// Windows icons written by icotool, pamtowinicon and ImageMagick: every image (1, 4 and 8-bit
// palettes, 24 and 32 bits, PNG; several sizes, with masks or alpha) converts to what the same
// tool decodes from its file: exactly where it has at most 256 colours, within a small error
// where it has more and is quantised.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "decoders.h"

using namespace interop;
using pemra_test::scratch_dir;

namespace {

// A picture of `colours` distinct opaque colours (at most the first of them grey, so no writer
// takes the image for a grey scale) and, when `holes`, transparent pixels in a ragged pattern.
// With `black` the first colour is black: icotool counts transparent pixels as black ones, so
// only then does it store two colours and a mask in one bit.
picture make_picture(uint32_t width, uint32_t height, uint32_t colours, bool holes, unsigned seed,
                     bool black = false) {
  picture p;
  p.width = width;
  p.height = height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t k = (x * 7 + y * 3 + seed + (x * y) % 5) % colours;
      rgba c{static_cast<uint8_t>(40 + (k * 53) % 200), static_cast<uint8_t>(k * 97 % 256),
             static_cast<uint8_t>(255 - k % 128), 255};
      if (black && k == 0) c = rgba{0, 0, 0, 255};
      if (holes && ((x + 2 * y + seed) % 7 == 0 || x == width - 1))
        c = black ? rgba{0, 0, 0, 0} : rgba{40, 0, 255, 0};
      p.px.push_back(c);
    }
  return p;
}

// The pictures each writer gets; which depth it chooses is its own business, checked below.
const std::vector<std::pair<std::string, picture>>& pictures() {
  static const std::vector<std::pair<std::string, picture>> list = {
      {"one", make_picture(20, 12, 1, true, 1)},        // one colour and transparency
      {"two", make_picture(24, 24, 2, true, 2, true)},  // two colours and transparency
      {"sixteen", make_picture(13, 9, 12, true, 3)},
      {"many", make_picture(32, 32, 60, true, 4)},
      {"true", make_picture(16, 16, 256 * 3, false, 5)},  // more than a palette holds
      {"big", make_picture(48, 48, 4, true, 6)},          // stored as PNG
  };
  return list;
}

struct ico_writer {
  std::string name;
  std::vector<std::string> tools;
  std::set<int> depths;                          // bit counts its file must hold (0: PNG)
  std::string (*write)(const scratch_dir& dir);  // writes peer.ico; error text or ""
  decoded (*decode)(const scratch_dir&, const std::string&);
};

void PrintTo(const ico_writer& w, std::ostream* os) { *os << w.name; }

std::string run_ok(const proc_result& r, const std::string& what) {
  return r.status == 0 ? "" : what + " exit " + std::to_string(r.status) + ": " + r.err;
}

std::string write_icotool(const scratch_dir& dir) {
  const std::string cwd = dir.path().string();
  for (const auto& [name, p] : pictures()) {
    const auto r = run_tool({find_tool("pamtopng"), name + ".pam"}, cwd);
    if (r.status != 0) return "pamtopng: " + r.err;
    dir.put(name + ".png", r.out);
  }
  // One image per depth icotool stores with a palette, 24 and 32 bits, and a PNG image.
  std::vector<std::string> args = {find_tool("icotool"), "-c", "-o", "peer.ico"};
  const std::pair<const char*, const char*> images[] = {
      {"-b1", "two.png"}, {"-b4", "sixteen.png"}, {"-b8", "many.png"}, {"-b24", "true.png"},
      {"-b8", "one.png"}, {"-b32", "true.png"},   {"-rbig.png", ""}};
  for (const auto& [option, file] : images) {
    args.push_back(option);
    if (*file) args.push_back(file);
  }
  return run_ok(run_tool(args, cwd), "icotool -c");
}

std::string write_pamtowinicon(const scratch_dir& dir) {
  std::string stream;
  for (const auto& name : {"two", "sixteen", "many", "true", "big"}) {
    const auto b = pemra_test::read_file(dir.file(std::string(name) + ".pam"));
    stream.append(b.begin(), b.end());
  }
  dir.put("all.pam", stream);
  const auto r =
      run_tool({find_tool("pamtowinicon"), "-pngthreshold=48", "all.pam"}, dir.path().string());
  if (r.status != 0) return "pamtowinicon exit " + std::to_string(r.status) + ": " + r.err;
  dir.put("peer.ico", r.out);
  return "";
}

std::string write_imagemagick(const scratch_dir& dir) {
  // ImageMagick keeps a palette only for images of the palette type; it stores images of at
  // least 256 x 256 pixels as PNG.
  dir.put("huge.pam", to_pam(make_picture(256, 256, 3, true, 7)));
  return run_ok(run_tool({find_tool("convert"), "(", "one.pam", "-type", "PaletteAlpha", ")", "(",
                          "sixteen.pam", "-type", "PaletteAlpha", ")", "(", "many.pam", "-type",
                          "PaletteAlpha", ")", "true.pam", "huge.pam", "peer.ico"},
                         dir.path().string()),
                "convert");
}

size_t colour_count(const picture& p) {
  std::set<uint32_t> colours;
  for (const rgba& c : p.px)
    if (c.a >= 128) colours.insert(static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b);
  return colours.size();
}

// Same size and transparency, and opaque pixels that differ from the expected ones by less
// than `bound` per channel on average.
testing::AssertionResult close_picture(const picture& expected, const picture& actual,
                                       double bound) {
  if (expected.width != actual.width || expected.height != actual.height)
    return testing::AssertionFailure() << "size " << actual.width << "x" << actual.height;
  double error = 0;
  size_t opaque = 0;
  for (size_t i = 0; i < expected.px.size(); ++i) {
    const rgba& e = expected.px[i];
    const rgba& a = actual.px[i];
    if ((e.a == 0) != (a.a == 0)) return testing::AssertionFailure() << "pixel " << i << " alpha";
    if (e.a == 0) continue;
    ++opaque;
    error += std::abs(e.r - a.r) + std::abs(e.g - a.g) + std::abs(e.b - a.b);
  }
  const double mean = opaque ? error / (3.0 * opaque) : 0;
  if (mean < bound) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "mean error per channel " << mean;
}

class WindowsInput : public testing::TestWithParam<ico_writer> {};

TEST_P(WindowsInput, PaletteImagesMatchTheToolsDecode) {
  const ico_writer& w = GetParam();
  for (const auto& tool : w.tools) {
    REQUIRE_TOOL(path, tool);
  }
  scratch_dir dir;
  for (const auto& [name, p] : pictures()) dir.put(name + ".pam", to_pam(p));
  ASSERT_EQ(w.write(dir), "");

  const auto depths = ico_bit_counts(pemra_test::read_file(dir.file("peer.ico")));
  const std::set<int> present(depths.begin(), depths.end());
  std::string all;
  for (int d : depths) all += " " + std::to_string(d);
  for (int d : w.depths)
    EXPECT_TRUE(present.count(d)) << w.name << " wrote no image of bit count " << d
                                  << "; it wrote bit counts" << all;

  const decoded own = w.decode(dir, "peer.ico");
  ASSERT_EQ(own.error, "");
  ASSERT_EQ(own.images.size(), depths.size()) << "images in the tool's own decode";

  const auto r = pemra(dir, {"--", "peer.ico", "table.os2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto table = decode_os2_12(pemra_test::read_file(dir.file("table.os2")));

  ASSERT_EQ(table.size(), depths.size()) << r.err;
  int quantised = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    const picture want = binarise_alpha(own.images[i]);
    const picture got = render(table[i]);
    const std::string line = "Windows image " + std::to_string(i + 1) + ": ";
    if (r.err.find(line) == std::string::npos) {
      EXPECT_TRUE(same_picture(want, got)) << "image " << i << ", bit count " << depths[i];
      continue;
    }
    ++quantised;
    EXPECT_TRUE(close_picture(want, got, 6.0)) << "quantised image " << i;
  }
  // Only the picture of more than 256 colours is quantised, once per image made from it.
  int true_images = 0;
  for (const picture& p : own.images) true_images += p.width == 16 && colour_count(p) > 256;
  EXPECT_EQ(quantised, true_images) << r.err;
  EXPECT_EQ(r.err.find("Skipping"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WindowsInput,
    testing::Values(
        ico_writer{"icotool",
                   {"icotool", "pamtopng", "pngtopam"},
                   {1, 4, 8, 24, 32, 0},
                   write_icotool,
                   decode_ico_icotool},
        // pamtowinicon stores images of more than 16 colours as 32-bit ones.
        ico_writer{"pamtowinicon",
                   {"pamtowinicon", "winicontopam"},
                   {1, 4, 32, 0},
                   write_pamtowinicon,
                   decode_ico_winicontopam},
        ico_writer{
            "imagemagick", {"convert"}, {1, 4, 8, 32, 0}, write_imagemagick, decode_imagemagick}),
    [](const testing::TestParamInfo<ico_writer>& info) { return info.param.name; });

}  // namespace
