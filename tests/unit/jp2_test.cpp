// JPEG 2000 elements of .icns files: images made by Pillow decode to their exact pixels (grey,
// grey and alpha, RGB, RGBA; codestreams and JP2 files; every element size), headers over our
// limits or with layouts we do not convert are refused before decoding, and damaged streams are
// skipped with a warning.
#include <gtest/gtest.h>

#include <cstring>

#include "generic.h"
#include "icns_builder.h"
#include "icnsread.h"
#include "iconio.h"
#include "jp2_builder.h"
#include "jp2read.h"
#include "palette.h"
#include "pemra.h"
#include "png_builder.h"

using namespace pemra;
using namespace pemra_test;

namespace {

run_result read_icns(const bytes& file) {
  reset_run_state();
  init_palettes();
  input.assign(file, "in.icns");
  set_run_file_bytes(input.loaded_size());
  return run_captured(read_icns_file);
}

uint32_t rgb_at(const icon_map& m, uint32_t r, uint32_t c) {
  const rgb_triple& t = m.palette[get_bit(m, r, c)];
  return uint32_t{t.red} << 16 | uint32_t{t.green} << 8 | t.blue;
}

// A PNG of `channels` 8-bit samples per pixel (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA) with at
// most 216 colours, so that the icon's palette holds them exactly; some pixels transparent.
png_image_params pattern_png(unsigned side, unsigned channels) {
  png_image_params p;
  p.width = p.height = side;
  p.color_type = channels == 1 ? 0 : channels == 2 ? 4 : channels == 3 ? 2 : 6;
  for (unsigned y = 0; y < side; ++y)
    for (unsigned x = 0; x < side; ++x) {
      const unsigned k = (x / 3 + y / 5 + x * y % 7) % 6;
      const unsigned v[4] = {k * 51, (y % 6) * 51, (x % 6) * 51, (x + 2 * y) % 9 ? 255u : 0u};
      if (channels <= 2) {
        p.samples.push_back(static_cast<uint16_t>(v[0]));
        if (channels == 2) p.samples.push_back(static_cast<uint16_t>(v[3]));
      } else {
        for (unsigned c = 0; c < channels; ++c) p.samples.push_back(static_cast<uint16_t>(v[c]));
      }
    }
  return p;
}

void expect_pixels(const generic_icon& g, const png_image_params& png) {
  ASSERT_EQ(g.clr_map.width, png.width);
  ASSERT_EQ(g.clr_map.height, png.height);
  for (size_t i = 0; i < size_t{png.width} * png.height; ++i) {
    const auto want = png_expected_pixel(png, i);
    const uint32_t row = static_cast<uint32_t>(i / png.width + 1);
    const uint32_t col = static_cast<uint32_t>(i % png.width + 1);
    ASSERT_EQ(get_bit(g.and_map, row, col), want[3] < 128 ? 1u : 0u) << i;
    if (want[3] >= 128) {
      ASSERT_EQ(rgb_at(g.clr_map, row, col),
                uint32_t{want[0]} << 16 | uint32_t{want[1]} << 8 | want[2])
          << i;
    }
  }
}

// Lossless images by Pillow, in elements of every size they come in, decode to the source's
// pixels: grey is spread to red, green and blue, an image without alpha is opaque.
TEST(Jpeg2000, PillowImagesDecodeExactly) {
  if (!pillow_has_jpeg2000()) GTEST_SKIP() << "needs Pillow with JPEG 2000 (python3-pil)";
  struct image_case {
    const char* type;
    unsigned side, channels;
    const char* format;
  };
  const image_case cases[] = {
      {"icp4", 16, 4, "jp2"},  {"ic11", 32, 4, "j2k"},  {"ic08", 256, 1, "j2k"},
      {"ic09", 512, 2, "jp2"}, {"ic13", 256, 4, "jp2"}, {"ic10", 1024, 3, "j2k"},
  };
  std::vector<std::pair<std::string, bytes>> elements;
  std::vector<png_image_params> pngs;
  for (const auto& c : cases) {
    pngs.push_back(pattern_png(c.side, c.channels));
    const bytes stream = pillow_jpeg2000(png_bytes(pngs.back()), c.format);
    ASSERT_FALSE(stream.empty()) << c.type;
    ASSERT_TRUE(jpeg2000_signature(stream.data(), stream.size()));
    elements.emplace_back(c.type, stream);
  }
  const auto r = read_icns(icns_file(elements));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(generic_count, 6);
  for (size_t i = 0; i < pngs.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    EXPECT_EQ(std::string(generic[i].source), std::string("icns ") + cases[i].type);
    expect_pixels(generic[i], pngs[i]);
  }
}

// Headers built from the layout: the plain one decodes (its empty packets give mid-grey); the
// others are refused from the header with a warning naming the element and its size.
TEST(Jpeg2000, HeadersRefusedBeforeDecoding) {
  struct header_case {
    const char* name;
    j2k_params params;
    std::string warning;  // empty: converts
  };
  const auto with = [](auto change) {
    j2k_params p;
    change(p);
    return p;
  };
  const std::string ic08 = "Skipping icns element ic08: its 256 x 256 JPEG 2000 image ";
  const header_case cases[] = {
      {"plain", {}, ""},
      {"grey_and_alpha_16_bit", with([](j2k_params& p) {
         p.precision = {16, 16};
       }),
       ""},
      {"at_the_limit_with_an_offset",
       with([](j2k_params& p) { p.width = 1024, p.height = 3, p.x0 = 5000, p.precision = {8}; }),
       ""},
      {"too_wide", with([](j2k_params& p) { p.width = 1025; }),
       ic08 + "exceeds a limit of this program: it has 1025 x 16 pixels, more than 1024 x 1024.\n"},
      {"too_tall", with([](j2k_params& p) { p.height = 70000; }),
       ic08 +
           "exceeds a limit of this program: it has 16 x 70000 pixels, more than 1024 x 1024.\n"},
      {"five_components", with([](j2k_params& p) {
         p.precision = {8, 8, 8, 8, 8};
       }),
       ic08 + "is not supported: it has 5 components.\n"},
      {"seventeen_bits", with([](j2k_params& p) {
         p.precision = {8, 17, 8};
       }),
       ic08 + "is not supported: its samples have 17 bits.\n"},
      {"subsampled", with([](j2k_params& p) { p.dx = 2; }),
       ic08 + "is not supported: its components are subsampled.\n"},
      {"small_code_blocks", with([](j2k_params& p) { p.xcb = 2, p.ycb = 2; }),
       ic08 + "is not supported: its code blocks hold fewer than 1024 samples.\n"},
      {"small_precincts",
       with([](j2k_params& p) { p.precincts = {0x55, 0x55, 0x55, 0x44, 0x55, 0x55}; }),
       ic08 + "is not supported: its code blocks hold fewer than 1024 samples.\n"},
      {"many_tiles",
       with([](j2k_params& p) { p.width = p.height = 1024, p.tile_width = p.tile_height = 16; }),
       ic08 + "exceeds a limit of this program: decoding it needs 80 MiB of memory, more than is "
              "left.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_icns(icns_file({{"ic08", j2k_codestream(c.params)}, {"ics#", bytes(64)}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(message_texts(r.err), c.warning);
    ASSERT_EQ(generic_count, c.warning.empty() ? 2 : 1);
    if (!c.warning.empty()) continue;
    const icon_map& m = generic[0].clr_map;
    ASSERT_EQ(m.width, c.params.width);
    ASSERT_EQ(m.height, c.params.height);
    for (uint32_t row = 1; row <= m.height; ++row)
      for (uint32_t col = 1; col <= m.width; ++col) ASSERT_EQ(rgb_at(m, row, col), 0x808080u);
  }
}

// A JP2 palette: its entries become the pixels; one of more than 4 channels is refused.
TEST(Jpeg2000, Jp2Palettes) {
  j2k_params grey;
  grey.precision = {8};
  const bytes cs = j2k_codestream(grey);  // every sample 128
  std::vector<std::vector<uint8_t>> rgb(256, {1, 2, 3}), five(256, {1, 2, 3, 4, 5});
  rgb[128] = {10, 20, 30};
  const auto r = read_icns(
      icns_file({{"icp5", jp2_file(cs, 16, 16, 1, rgb)}, {"ic07", jp2_file(cs, 16, 16, 1, five)}}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(message_texts(r.err),
            "Skipping icns element ic07: its 128 x 128 JPEG 2000 image is not supported: its "
            "palette has 5 channels.\n");
  ASSERT_EQ(generic_count, 1);
  for (uint32_t row = 1; row <= 16; ++row)
    for (uint32_t col = 1; col <= 16; ++col) {
      ASSERT_EQ(get_bit(generic[0].and_map, row, col), 0u);
      ASSERT_EQ(rgb_at(generic[0].clr_map, row, col), 0x0A141Eu);
    }
}

// Damaged streams: every truncation of a codestream and of a JP2 file, a damaged marker and a
// JP2 file without its codestream are skipped with a warning, and the rest converts; bytes
// flipped anywhere in the headers give a warning or an image, never more.
TEST(Jpeg2000, DamagedStreamsSkipped) {
  if (!pillow_has_jpeg2000()) GTEST_SKIP() << "needs Pillow with JPEG 2000 (python3-pil)";
  const bytes png = png_bytes(pattern_png(32, 4));
  const bytes ics = bytes(64, 0x0F);
  const std::string ic11 =
      "Skipping icns element ic11: its 32 x 32 JPEG 2000 image cannot be decoded";
  for (const char* format : {"j2k", "jp2"}) {
    SCOPED_TRACE(format);
    const bytes whole = pillow_jpeg2000(png, format);
    ASSERT_GT(whole.size(), 100u);
    for (size_t n = 0; n < whole.size(); n += n < 200 ? 1 : 37) {
      SCOPED_TRACE(n);
      const bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
      const auto r = read_icns(icns_file({{"ic11", cut}, {"ics#", ics}}));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      ASSERT_EQ(generic_count, 1);
      if (jpeg2000_signature(cut.data(), cut.size())) {
        ASSERT_EQ(message_texts(r.err).rfind(ic11, 0), 0u) << r.err;
      }
    }
    const size_t header_end = std::min<size_t>(whole.size(), 220);
    for (size_t at = 0; at < header_end; ++at) {
      SCOPED_TRACE(at);
      bytes flipped = whole;
      flipped[at] ^= 0xFF;
      const auto r = read_icns(icns_file({{"ic11", flipped}, {"ics#", ics}}));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string m = message_texts(r.err);
      ASSERT_TRUE(generic_count == 2
                      ? m.empty() || m.find("colours reduced") != std::string::npos
                      : generic_count == 1 && m.rfind("Skipping icns element ic11: ", 0) == 0)
          << m;
    }
  }
  // The Lsiz field of the codestream's image size marker, and a JP2 file whose codestream box
  // has another type.
  bytes siz = pillow_jpeg2000(png, "j2k");
  siz[5] ^= 0x10;
  bytes no_codestream = pillow_jpeg2000(png, "jp2");
  for (size_t i = 0; i + 4 <= no_codestream.size(); ++i)
    if (std::memcmp(no_codestream.data() + i, "jp2c", 4) == 0) no_codestream[i + 3] = 'x';
  const auto r = read_icns(icns_file({{"ic11", siz}, {"ic11", no_codestream}, {"ics#", ics}}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(message_texts(r.err),
            ic11 + ": its image size marker is damaged.\n" + ic11 + ": it holds no codestream.\n");
  EXPECT_EQ(generic_count, 1);
}

// png2icns codes its 256 and 512-pixel elements as JPEG 2000: they show the pixels icns2png
// decodes from them.
TEST(Jpeg2000, Png2icnsElementsShowWhatIcns2pngDecodes) {
  if (!file_exists("/usr/bin/png2icns") || !file_exists("/usr/bin/icns2png") ||
      run_process({"/usr/bin/python3", "-c", "import PIL"}).status != 0)
    GTEST_SKIP() << "needs png2icns and icns2png (icnsutils) and Pillow (python3-pil)";
  scratch_dir dir;
  for (const unsigned side : {256u, 512u})
    dir.put("p" + std::to_string(side) + ".png", png_bytes(pattern_png(side, 4)));
  ASSERT_EQ(
      run_process({"/usr/bin/png2icns", "t.icns", "p256.png", "p512.png"}, dir.path().string())
          .status,
      0);
  ASSERT_EQ(
      run_process({"/usr/bin/icns2png", "-x", "-o", ".", "t.icns"}, dir.path().string()).status, 0);
  const std::string script =
      "import glob, sys\nfrom PIL import Image\nfor s in (256, 512):\n"
      "    f = glob.glob('t_%dx%dx32.png' % (s, s))[0]\n"
      "    open('want%d' % s, 'wb').write(Image.open(f).convert('RGBA').tobytes())\n";
  ASSERT_EQ(run_process({"/usr/bin/python3", "-c", script}, dir.path().string()).status, 0);
  const bytes file = read_file(dir.file("t.icns"));
  const auto r = read_icns(file);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(generic_count, 2);
  for (int32_t i = 0; i < 2; ++i) {
    const unsigned side = generic[i].clr_map.width;
    SCOPED_TRACE(side);
    const bytes want = read_file(dir.file("want" + std::to_string(side)));
    ASSERT_EQ(want.size(), size_t{side} * side * 4);
    for (size_t p = 0; p < size_t{side} * side; ++p) {
      const uint8_t* w = want.data() + 4 * p;
      const uint32_t row = static_cast<uint32_t>(p / side + 1),
                     col = static_cast<uint32_t>(p % side + 1);
      ASSERT_EQ(get_bit(generic[i].and_map, row, col), w[3] < 128 ? 1u : 0u) << p;
      if (w[3] >= 128) {
        ASSERT_EQ(rgb_at(generic[i].clr_map, row, col),
                  uint32_t{w[0]} << 16 | uint32_t{w[1]} << 8 | w[2])
            << p;
      }
    }
  }
}

}  // namespace
