// Modern icons (32-bit images with alpha, a 256 x 256 PNG image) made by ImageMagick and icotool:
// Pemra's Windows icon holds their exact pixels and alpha as every peer decodes them, the
// 256 x 256 image as PNG; its XPM3 holds every colour exactly as ImageMagick and xpmtoppm show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "decoders.h"

using namespace interop;
using pemra_test::scratch_dir;

namespace {

// A shaded disc with a soft edge on a transparent ground: many colours (610 and more at 48
// pixels and up) and every alpha value along the edge. Colours under alpha 0 are black, as the
// peers keep no colour there.
picture modern_picture(uint32_t side) {
  picture p;
  p.width = p.height = side;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const double cx = (x + 0.5) / side - 0.5, cy = (y + 0.5) / side - 0.5;
      const double d = std::sqrt(cx * cx + cy * cy) * 2;
      const double edge = std::clamp((1.0 - d) * side / 3.0, 0.0, 1.0);
      rgba c;
      c.a = static_cast<uint8_t>(std::lround(edge * 255));
      c.r = static_cast<uint8_t>(std::lround(40 + 200 * (1 - d) * (x % 7) / 6.0) & 255);
      c.g = static_cast<uint8_t>((60 + 3 * y + x) & 255);
      c.b = static_cast<uint8_t>((200 - 2 * x + (y % 5) * 9) & 255);
      if (c.a == 0) c = rgba{0, 0, 0, 0};
      p.px.push_back(c);
    }
  return p;
}

const uint32_t sides[] = {16, 32, 48, 256};

// The pictures as PNG files src<side>.png, written by netpbm.
std::vector<std::string> put_sources(const scratch_dir& dir, std::vector<picture>& pictures) {
  std::vector<std::string> names;
  for (const uint32_t side : sides) {
    pictures.push_back(modern_picture(side));
    const std::string pam = "src" + std::to_string(side) + ".pam";
    dir.put(pam, to_pam(pictures.back()));
    names.push_back("src" + std::to_string(side) + ".png");
    const auto r =
        run_tool({"/bin/sh", "-c", "pamtopng " + pam + " > " + names.back()}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
  }
  return names;
}

// Exactly the same pixels, colour and alpha; colours under alpha 0 are not compared.
testing::AssertionResult exact(const picture& want, const picture& got) {
  if (want.width != got.width || want.height != got.height || want.px.size() != got.px.size())
    return testing::AssertionFailure() << "size " << got.width << "x" << got.height;
  for (size_t k = 0; k < want.px.size(); ++k) {
    const rgba a = want.px[k], b = got.px[k];
    if (a.a != b.a || (a.a != 0 && !(a == b)))
      return testing::AssertionFailure()
             << "pixel " << k << ": " << int(b.r) << "," << int(b.g) << "," << int(b.b) << ",a"
             << int(b.a) << " for " << int(a.r) << "," << int(a.g) << "," << int(a.b) << ",a"
             << int(a.a);
  }
  return testing::AssertionSuccess();
}

class ModernIcon : public testing::TestWithParam<const char*> {};

TEST_P(ModernIcon, WindowsOutputKeepsEveryPixelAndAlpha) {
  REQUIRE_TOOL(convert, "convert");
  REQUIRE_TOOL(icotool, "icotool");
  REQUIRE_TOOL(winicontopam, "winicontopam");
  REQUIRE_TOOL(pamtopng, "pamtopng");
  REQUIRE_TOOL(python3, "python3");
  scratch_dir dir;
  std::vector<picture> pictures;
  const std::vector<std::string> pngs = put_sources(dir, pictures);
  std::vector<std::string> make;
  if (GetParam() == std::string("imagemagick")) {
    make = {convert};
    make.insert(make.end(), pngs.begin(), pngs.end());
    make.push_back("modern.ico");
  } else {
    // 32-bit bitmaps, the 256 x 256 image stored as PNG.
    make = {icotool, "-c", "-o", "modern.ico", pngs[0], pngs[1], pngs[2], "-r", pngs[3]};
  }
  const auto made = run_tool(make, dir.path().string());
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(ico_bit_counts(pemra_test::read_file(dir.file("modern.ico"))),
            (std::vector<int>{32, 32, 32, 0}))
      << "the peer did not make a modern icon";

  const auto r = pemra(dir, {"-w", "modern.ico", "out.ico"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("reduced"), std::string::npos) << r.err;
  EXPECT_EQ(ico_bit_counts(pemra_test::read_file(dir.file("out.ico"))),
            (std::vector<int>{32, 32, 32, 0}));
  const auto listing = icotool_list(dir, "out.ico");
  ASSERT_EQ(listing.error, "");
  EXPECT_EQ(listing.warnings, "");
  for (const decoded& d :
       {decode_imagemagick(dir, "out.ico"), decode_ico_icotool(dir, "out.ico"),
        decode_ico_winicontopam(dir, "out.ico"), decode_ico_pillow(dir, "out.ico")}) {
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.images.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      // Pillow gives the images largest first.
      const picture& got =
          d.images[i].width == pictures[i].width ? d.images[i] : d.images[pictures.size() - 1 - i];
      EXPECT_TRUE(exact(pictures[i], got)) << "image " << i;
    }
  }

  // -8: the palette form, at most 256 colours and a 1-bit mask.
  const auto r8 = pemra(dir, {"-w", "-8", "modern.ico", "out8.ico"});
  ASSERT_EQ(r8.status, 0) << r8.out << r8.err;
  EXPECT_NE(r8.err.find("colours reduced to"), std::string::npos) << r8.err;
  for (const int bits : ico_bit_counts(pemra_test::read_file(dir.file("out8.ico"))))
    EXPECT_LE(bits, 8);
}

INSTANTIATE_TEST_SUITE_P(MadeBy, ModernIcon, testing::Values("imagemagick", "icotool"),
                         [](const auto& info) { return std::string(info.param); });

// A modern icon's 48-pixel image (more than 610 colours) as XPM3: every colour exactly, alpha
// below 128 transparent, in ImageMagick and xpmtoppm. (Pillow's XPM reader takes only one
// character per pixel and at most 256 colours.)
TEST(ModernIconXpm, EveryColourBackThroughThePeers) {
  REQUIRE_TOOL(convert, "convert");
  REQUIRE_TOOL(xpmtoppm, "xpmtoppm");
  REQUIRE_TOOL(pamtopng, "pamtopng");
  scratch_dir dir;
  const picture source = modern_picture(48);
  dir.put("src.pam", to_pam(source));
  ASSERT_EQ(run_tool({"/bin/sh", "-c", "pamtopng src.pam > src.png"}, dir.path().string()).status,
            0);
  ASSERT_EQ(run_tool({convert, "src.png", "modern.ico"}, dir.path().string()).status, 0);
  dir.put("rgb.txt", "0 0 0\t\tblack\n255 255 255\t\twhite\n");
  const auto r = pemra(dir, {"-x", "-R", "rgb.txt", "modern.ico", "out.xpm"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto text = pemra_test::read_file(dir.file("out.xpm"));
  const xpm_file xpm = parse_xpm(std::string(text.begin(), text.end()));
  std::set<uint32_t> colours;
  for (const rgba& c : source.px)
    if (c.a >= 128) colours.insert(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
  EXPECT_GE(colours.size(), 610u);
  EXPECT_EQ(xpm.ncolors, colours.size() + 1);
  picture want = source;
  for (rgba& c : want.px) c = c.a >= 128 ? rgba{c.r, c.g, c.b, 255} : rgba{0, 0, 0, 0};
  const decoded pm = decode_xpm_xpmtoppm(dir, "out.xpm", "rgb.txt");
  const decoded im = decode_imagemagick(dir, "out.xpm");
  for (const decoded& d : {pm, im}) {
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_TRUE(exact(want, binarise_alpha(d.images[0])));
  }
}

}  // namespace
