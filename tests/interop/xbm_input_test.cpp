// XBM files written by pbmtoxbm, pbmtox10bm (16-bit words), ImageMagick and Pillow convert to
// the pixels of the bitmap they were written from, with and without a mask file.
#include <gtest/gtest.h>

#include "decoders.h"

using namespace interop;
using pemra_test::scratch_dir;

namespace {

// A raw PBM (1 = black) of the given bits.
bytes pbm(const std::vector<uint8_t>& bits, uint32_t width, uint32_t height) {
  const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  bytes b(head.begin(), head.end());
  const uint32_t row = (width + 7) / 8;
  const size_t start = b.size();
  b.resize(start + static_cast<size_t>(row) * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (bits[static_cast<size_t>(y) * width + x]) b[start + y * row + x / 8] |= 0x80 >> (x % 8);
  return b;
}

std::vector<uint8_t> bits_of(uint32_t width, uint32_t height, unsigned seed) {
  std::vector<uint8_t> bits(static_cast<size_t>(width) * height);
  uint32_t s = seed;
  for (auto& b : bits) {
    s = s * 1103515245u + 12345u;
    b = (s >> 16) % 3 != 0;
  }
  // Corners set apart, so a mirrored or shifted row shows.
  bits.front() = 1;
  bits.back() = 0;
  return bits;
}

struct xbm_writer {
  std::string name;
  std::vector<std::string> tools;
  bool sets_white;  // the tool sets the bits of white pixels
  // Writes <base>.xbm in the folder from <base>.pbm; returns an error text or "".
  std::string (*write)(const scratch_dir& dir, const std::string& base);
};

void PrintTo(const xbm_writer& w, std::ostream* os) { *os << w.name; }

std::string from_stdout(const scratch_dir& dir, const std::string& base, const std::string& tool) {
  const auto r = run_tool({find_tool(tool), base + ".pbm"}, dir.path().string());
  if (r.status != 0) return tool + ": " + r.err;
  dir.put(base + ".xbm", r.out);
  return "";
}

std::string write_pbmtoxbm(const scratch_dir& dir, const std::string& base) {
  return from_stdout(dir, base, "pbmtoxbm");
}
std::string write_pbmtox10bm(const scratch_dir& dir, const std::string& base) {
  return from_stdout(dir, base, "pbmtox10bm");
}
std::string write_imagemagick(const scratch_dir& dir, const std::string& base) {
  const auto r =
      run_tool({find_tool("convert"), base + ".pbm", base + ".xbm"}, dir.path().string());
  return r.status == 0 ? "" : "convert: " + r.err;
}
std::string write_pillow(const scratch_dir& dir, const std::string& base) {
  const auto r = run_tool({find_tool("python3"), "-c",
                           "import sys\nfrom PIL import Image\n"
                           "Image.open(sys.argv[1] + '.pbm').save(sys.argv[1] + '.xbm')",
                           base},
                          dir.path().string());
  return r.status == 0 ? "" : "Pillow: " + r.err;
}

class XbmInput : public testing::TestWithParam<xbm_writer> {};

// The picture Pemra must hold: colour `fg` (a pc palette index) on set bits, `bg` or
// transparency (-1) on clear bits, transparent outside the mask.
picture expected_picture(const std::vector<uint8_t>& image, const std::vector<uint8_t>* mask,
                         uint32_t width, uint32_t height, int fg, int bg) {
  picture p;
  p.width = width;
  p.height = height;
  for (size_t i = 0; i < image.size(); ++i) {
    const int c = image[i] ? fg : bg;
    p.px.push_back(c < 0 || (mask && !(*mask)[i]) ? rgba{0, 0, 0, 0} : pc_colours()[c]);
  }
  return p;
}

TEST_P(XbmInput, ConvertsToTheBitmapsPixels) {
  for (const auto& tool : GetParam().tools) {
    REQUIRE_TOOL(path, tool);
  }
  // Widths around the 8- and 16-bit word boundaries; the X10 form pads rows to 16 bits.
  const std::pair<uint32_t, uint32_t> sizes[] = {{5, 3},  {8, 4},  {13, 7},
                                                 {16, 2}, {20, 5}, {33, 9}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    scratch_dir dir;
    const auto image = bits_of(w, h, w * 31 + h), mask = bits_of(w, h, w + h * 17);
    dir.put("image.pbm", pbm(image, w, h));
    dir.put("mask.pbm", pbm(mask, w, h));
    ASSERT_EQ(GetParam().write(dir, "image"), "");
    ASSERT_EQ(GetParam().write(dir, "mask"), "");
    std::vector<uint8_t> set_bits = image, mask_bits = mask;
    if (GetParam().sets_white)
      for (size_t i = 0; i < image.size(); ++i) set_bits[i] = !image[i], mask_bits[i] = !mask[i];

    // Defaults: set bits black, clear bits transparent.
    auto table = pemra_table(dir, "image.xbm");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(same_picture(expected_picture(set_bits, nullptr, w, h, 15, -1), render(table[0])));

    // Colours for both kinds of bit and a mask: only the mask's set bits stay opaque.
    table = pemra_table(dir, "image.xbm", {"-f", "12", "-b", "2", "-m", "mask.xbm"});
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(
        same_picture(expected_picture(set_bits, &mask_bits, w, h, 12, 2), render(table[0])));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, XbmInput,
    testing::Values(xbm_writer{"pbmtoxbm", {"pbmtoxbm"}, false, write_pbmtoxbm},
                    xbm_writer{"pbmtox10bm", {"pbmtox10bm"}, false, write_pbmtox10bm},
                    xbm_writer{"imagemagick", {"convert"}, false, write_imagemagick},
                    // Pillow sets a bit for every white pixel, and its own reader agrees;
                    // the other tools (and the X11 convention) set the black ones.
                    xbm_writer{"pillow", {"python3"}, true, write_pillow}),
    [](const testing::TestParamInfo<xbm_writer>& info) { return info.param.name; });

}  // namespace
