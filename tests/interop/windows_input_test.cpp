// Windows icons written by icotool, pamtowinicon and ImageMagick: their palette images (1, 4
// and 8 bits, several sizes, with masks) convert to exactly what the same tool decodes from
// its file; their 24/32-bit and PNG images are skipped with a warning.
#include <gtest/gtest.h>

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

  std::vector<picture> expected;
  int skipped = 0;
  for (size_t i = 0; i < depths.size(); ++i) {
    if (depths[i] == 1 || depths[i] == 4 || depths[i] == 8)
      expected.push_back(own.images[i]);
    else
      ++skipped;
  }
  ASSERT_EQ(table.size(), expected.size()) << r.err;
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_TRUE(same_picture(expected[i], render(table[i]))) << "palette image " << i;

  // Every skipped image is announced: a warning line beyond the progress lines.
  std::istringstream lines(r.err);
  std::string line;
  int warnings = 0;
  while (std::getline(lines, line))
    if (line.rfind("Pemra ", 0) != 0 && line.rfind("Reading ", 0) != 0 &&
        line.rfind("Wrote ", 0) != 0 && line.find(" icons in file.") == std::string::npos)
      ++warnings;
  EXPECT_EQ(warnings, skipped) << r.err;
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
