// The Windows icon writer: field values, sizes, exact bytes, and a round trip through the reader.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "generic.h"
#include "ico_builder.h"
#include "iconio.h"
#include "palette.h"
#include "pemra.h"
#include "pngread.h"
#include "settings.h"
#include "test_support.h"
#include "truecolor.h"
#include "winread.h"
#include "winwrite.h"

using namespace pemra;
using pemra_test::byte_builder;
using pemra_test::bytes;

namespace {

class WinWrite : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    init_palettes();
  }
  void TearDown() override { reset_run_state(); }

  // Writes the table and returns the file.
  static bytes write() {
    output.open();
    write_win_file();
    return output.bytes();
  }
};

uint32_t le(const bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// An icon whose colour map has the given pixels (top row first) and palette, and whose AND map
// has the given bits.
generic_icon make_icon(uint32_t w, uint32_t h, int32_t bpp, const std::vector<uint8_t>& pixels,
                       const std::vector<uint8_t>& mask, const std::vector<rgb_triple>& palette) {
  generic_icon g{};
  g.clr_map = init_empty_map(w, h, bpp);
  g.clr_map.palette = alloc_palette(g.clr_map.colors);
  for (size_t k = 0; k < palette.size(); ++k) g.clr_map.palette[k] = palette[k];
  g.and_map = init_empty_map(w, h, 1);
  g.and_map.palette = bw_palette;
  g.xor_map = init_empty_map(w, h, 1);
  g.xor_map.palette = bw_palette;
  for (uint32_t r = 1; r <= h; ++r)
    for (uint32_t c = 1; c <= w; ++c) {
      const size_t i = (r - 1) * w + (c - 1);
      if (i < pixels.size()) set_bit(g.clr_map, r, c, pixels[i]);
      if (i < mask.size()) set_bit(g.and_map, r, c, mask[i]);
    }
  return g;
}

void set_table(const std::vector<generic_icon>& icons) {
  alloc_generic_table(static_cast<int32_t>(icons.size()));
  for (size_t i = 0; i < icons.size(); ++i) generic[i] = icons[i];
  generic_count = static_cast<int32_t>(icons.size());
}

TEST_F(WinWrite, EmptyTableIsSixBytes) {
  set_table({});
  EXPECT_EQ(write(), (bytes{0, 0, 1, 0, 0, 0}));
}

struct size_case {
  uint32_t width, height;
  int32_t bpp;
  uint32_t bytes_in_res, size_image;
  uint8_t entry_width, color_count;
  uint32_t clr_used, clr_important;
};

class WinWriteSizes : public WinWrite, public testing::WithParamInterface<size_case> {};

TEST_P(WinWriteSizes, DirectoryAndInfoHeader) {
  const auto& c = GetParam();
  set_table({make_icon(c.width, c.height, c.bpp, {}, {}, {})});
  const bytes f = write();
  ASSERT_EQ(f.size(), 22u + c.bytes_in_res);
  // Header.
  EXPECT_EQ(le(f, 0, 2), 0u);
  EXPECT_EQ(le(f, 2, 2), 1u);
  EXPECT_EQ(le(f, 4, 2), 1u);
  // Directory entry.
  EXPECT_EQ(f[6], c.entry_width);
  EXPECT_EQ(f[7], c.entry_width);  // square icons: Height likewise
  EXPECT_EQ(f[8], c.color_count);
  EXPECT_EQ(f[9], 0);
  EXPECT_EQ(le(f, 10, 2), 1u);
  EXPECT_EQ(le(f, 12, 2), static_cast<uint32_t>(c.bpp));
  EXPECT_EQ(le(f, 14, 4), c.bytes_in_res);
  EXPECT_EQ(le(f, 18, 4), 22u);
  // Info header.
  const size_t h = 22;
  EXPECT_EQ(le(f, h + 0, 4), 40u);
  EXPECT_EQ(le(f, h + 4, 4), c.width);
  EXPECT_EQ(le(f, h + 8, 4), 2 * c.height);
  EXPECT_EQ(le(f, h + 12, 2), 1u);
  EXPECT_EQ(le(f, h + 14, 2), static_cast<uint32_t>(c.bpp));
  EXPECT_EQ(le(f, h + 16, 4), 0u);
  EXPECT_EQ(le(f, h + 20, 4), c.size_image);
  EXPECT_EQ(le(f, h + 24, 4), 0u);
  EXPECT_EQ(le(f, h + 28, 4), 0u);
  EXPECT_EQ(le(f, h + 32, 4), c.clr_used);
  EXPECT_EQ(le(f, h + 36, 4), c.clr_important);
}

INSTANTIATE_TEST_SUITE_P(Cases, WinWriteSizes,
                         testing::Values(
                             // 40 + 64 + 512 + 128: the 766-byte file.
                             size_case{32, 32, 4, 744, 640, 32, 16, 16, 0},
                             // 40 + 8 + 128 + 128
                             size_case{32, 32, 1, 304, 256, 32, 2, 2, 2},
                             // 40 + 64 + 16 rows of 8 + 16 rows of 2 + 2 padding
                             size_case{16, 16, 4, 296, 192, 16, 16, 16, 0},
                             // 256 colours: ColorCount 0
                             size_case{32, 32, 8, 40 + 1024 + 1024 + 128, 1152, 32, 0, 256, 0},
                             // 256 pixels wide: Width and Height 0
                             size_case{256, 256, 8, 40 + 1024 + 65536 + 8192, 73728, 0, 0, 256, 0},
                             // 2 bits: 5 pixels take 2 bytes, padded to 4
                             size_case{5, 5, 2, 40 + 16 + 20 + 20, 40, 5, 4, 4, 0}),
                         [](const auto& info) {
                           const auto& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                  std::to_string(c.bpp);
                         });

// Two icons laid out by hand from the format: offsets, colour entries (blue, green, red, 0),
// bottom row first, zero padding, and pixels written as the model holds them, except under an
// AND bit of 1, where the entry nearest to black is written (neither palette has black).
TEST_F(WinWrite, ExactBytes) {
  std::vector<rgb_triple> grey16;
  for (int k = 0; k < 16; ++k)
    grey16.push_back(palette_color(static_cast<uint8_t>(k * 16), static_cast<uint8_t>(k),
                                   static_cast<uint8_t>(255 - k)));
  set_table({make_icon(3, 2, 1, {1, 0, 1, 0, 1, 1}, {0, 1, 0, 0, 0, 0},
                       {palette_color(1, 2, 3), palette_color(4, 5, 6)}),
             make_icon(2, 1, 4, {0xA, 0x5}, {1, 0}, grey16)});

  byte_builder b;
  b.le16(0).le16(1).le16(2);
  b.u8(3).u8(2).u8(2).u8(0).le16(1).le16(1).le32(64).le32(38);
  b.u8(2).u8(1).u8(16).u8(0).le16(1).le16(4).le32(112).le32(102);
  b.le32(40).le32(3).le32(4).le16(1).le16(1).le32(0).le32(16).le32(0).le32(0).le32(2).le32(2);
  b.u8(1).u8(2).u8(3).u8(0).u8(4).u8(5).u8(6).u8(0);
  b.u8(0x60).fill(3).u8(0xA0).fill(3);  // XOR: bottom row 011, top row 101
  b.u8(0x00).fill(3).u8(0x40).fill(3);  // AND: bottom row 000, top row 010
  b.le32(40).le32(2).le32(2).le16(1).le16(4).le32(0).le32(8).le32(0).le32(0).le32(16).le32(0);
  for (int k = 0; k < 16; ++k) b.u8(k * 16).u8(k).u8(255 - k).u8(0);
  b.u8(0x15).fill(3);  // entry 1 (16, 1, 254) is the nearest to black
  b.u8(0x80).fill(3);
  EXPECT_EQ(write(), b.get());
}

// What Windows shows of the written file: (screen AND mask) XOR colour, on screens of several
// colours. An opaque pixel shows its colour, a transparent one the screen and an inverted one
// the screen inverted, whatever the palette: the usual Windows palette (black 0, white 15), the
// black-and-white one of Mac and OS/2 monochrome icons, and the standard palette of XBM and Mac
// colour icons (white 0, black 15).
TEST_F(WinWrite, WindowsDrawsTransparencyAndInversion) {
  std::vector<rgb_triple> windows16(16, palette_color(0x80, 0x80, 0x80));
  windows16[0] = palette_color(0, 0, 0);
  windows16[4] = palette_color(0, 0, 0x80);
  windows16[15] = palette_color(0xFF, 0xFF, 0xFF);
  std::vector<rgb_triple> standard(pc_palette, pc_palette + 16);
  std::vector<rgb_triple> mono(bw_palette, bw_palette + 2);
  // Row 1: opaque colour, transparent, inverted, opaque colour. The model holds all ones under
  // the AND mask.
  struct icon_case {
    int32_t bpp;
    std::vector<rgb_triple> palette;
    std::vector<uint8_t> pixels;
  };
  const icon_case cases[] = {
      {4, windows16, {4, 15, 15, 0}}, {1, mono, {0, 1, 1, 1}}, {4, standard, {12, 15, 15, 0}}};
  std::vector<generic_icon> icons;
  for (const auto& c : cases) {
    generic_icon g = make_icon(4, 1, c.bpp, c.pixels, {0, 1, 1, 0}, c.palette);
    set_bit(g.xor_map, 1, 3, 1);
    icons.push_back(g);
  }
  set_table(icons);
  const bytes file = write();
  const auto rgb = [](rgb_triple e) { return uint32_t{e.red} << 16 | e.green << 8 | e.blue; };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    for (const uint32_t screen : {0x000000u, 0xFFFFFFu, 0x3366CCu}) {
      const std::vector<uint32_t> want = {rgb(c.palette[c.pixels[0]]), screen, screen ^ 0xFFFFFF,
                                          rgb(c.palette[c.pixels[3]])};
      EXPECT_EQ(pemra_test::ico_draw(file, i, screen), want)
          << "icon " << i + 1 << " on " << screen;
    }
  }
}

// The colour rows skip the eight pixels of a zero AND byte; what Windows shows must still be the
// plain rule pixel by pixel: random icons of odd widths and every depth, with masks from none
// to full (whole zero and whole set bytes, single bits), drawn on two screens.
TEST_F(WinWrite, ColourRowsFollowThePixelRule) {
  std::mt19937 rng(7);
  for (int t = 0; t < 60; ++t) {
    const uint32_t w = 1 + rng() % 40, h = 1 + rng() % 5;
    const int32_t bpp = std::array<int32_t, 4>{1, 2, 4, 8}[rng() % 4];
    const unsigned density = rng() % 5;  // in quarters of the pixels
    std::vector<rgb_triple> palette(size_t{1} << bpp);
    for (auto& e : palette) e = palette_color(rng() & 255, rng() & 255, rng() & 255);
    palette[0] = palette_color(0, 0, 0);
    palette.back() = palette_color(255, 255, 255);
    std::vector<uint8_t> pixels(w * h), mask(w * h), inverted(w * h);
    for (size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = static_cast<uint8_t>(rng() % palette.size());
      // Runs of 16 pixels in one state, some of them whole zero bytes of the AND map.
      mask[i] = (i / 16 + t) % 3 == 0 ? 0 : rng() % 4 < density;
      inverted[i] = mask[i] && rng() % 2;
    }
    generic_icon g = make_icon(w, h, bpp, pixels, mask, palette);
    for (uint32_t r = 1; r <= h; ++r)
      for (uint32_t c = 1; c <= w; ++c) set_bit(g.xor_map, r, c, inverted[(r - 1) * w + c - 1]);
    set_table({g});
    const bytes file = write();
    for (const uint32_t screen : {0x000000u, 0x3366CCu}) {
      std::vector<uint32_t> want;
      for (size_t i = 0; i < pixels.size(); ++i) {
        const rgb_triple e = palette[pixels[i]];
        want.push_back(!mask[i]      ? uint32_t{e.red} << 16 | e.green << 8 | e.blue
                       : inverted[i] ? screen ^ 0xFFFFFF
                                     : screen);
      }
      ASSERT_EQ(pemra_test::ico_draw(file, 0, screen), want) << t << ": " << w << " x " << h;
    }
    reset_run_state();
    init_palettes();
  }
}

// Without an exact black or white, the entries nearest to them: transparent pixels then tint
// the screen as little as the palette allows.
TEST_F(WinWrite, NearestBlackAndWhiteUnderTheMask) {
  const std::vector<rgb_triple> palette = {palette_color(200, 200, 200), palette_color(30, 30, 30),
                                           palette_color(250, 250, 250), palette_color(60, 0, 0)};
  generic_icon g = make_icon(3, 1, 2, {0, 3, 3}, {0, 1, 1}, palette);
  set_bit(g.xor_map, 1, 3, 1);
  set_table({g});
  const bytes file = write();
  // Indices 0, 1 (nearest black) and 2 (nearest white): 00 01 10 in the first byte.
  EXPECT_EQ(file.at(22 + 40 + 16), 0x18);
  EXPECT_EQ(pemra_test::ico_draw(file, 0, 0x3366CC),
            (std::vector<uint32_t>{0xC8C8C8, 0x3366CC ^ 0x1E1E1E, 0x3366CC ^ 0xFAFAFA}));
}

// The directory keeps one byte per side, 0 standing for 256: larger icons cannot be described.
// An icon larger than a directory entry can describe is left out with a warning naming it, and
// the file holds the others; when none fits, the run ends.
TEST_F(WinWrite, LeavesOutIconsLargerThan256) {
  for (const auto& [w, h] : {std::pair{257u, 1u}, std::pair{1u, 384u}}) {
    set_table({make_icon(2, 2, 1, {}, {}, {}), make_icon(w, h, 1, {}, {}, {}),
               make_icon(3, 1, 1, {}, {}, {})});
    std::snprintf(generic[1].source, sizeof generic[1].source, "icns ic10");
    const auto r = pemra_test::run_captured([] { write(); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(pemra_test::message_texts(r.err),
              "Icon 2 (icns ic10) is left out: it has " + std::to_string(w) + " x " +
                  std::to_string(h) + " pixels, a Windows icon file holds at most 256 x 256.\n");
    const auto& out = output.bytes();
    ASSERT_GE(out.size(), 6u + 32u);
    EXPECT_EQ(out[4], 2);         // idCount
    EXPECT_EQ(out[6], 2);         // the first entry's width
    EXPECT_EQ(out[22], 3);        // the second entry is the third icon
    EXPECT_EQ(generic_count, 3);  // the table itself is unchanged
    EXPECT_EQ(generic[1].clr_map.width, w);
  }
  set_table({make_icon(300, 2, 1, {}, {}, {}), make_icon(2, 257, 1, {}, {}, {})});
  const auto r = pemra_test::run_captured([] { write(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE((r.out + r.err).find("None of the icons fits in a Windows icon file"),
            std::string::npos);
  EXPECT_NE((r.out + r.err).find("Icon 1 is left out: it has 300 x 2 pixels"), std::string::npos);
}

// Written and read back: the same palette, the same AND map, the same colour pixels wherever the
// AND map is 0 and all ones where it is 1, and an empty XOR map.
TEST_F(WinWrite, RoundTripThroughTheReader) {
  struct shape {
    uint32_t w, h;
    int32_t bpp;
  };
  const shape shapes[] = {{32, 32, 4}, {16, 16, 1}, {7, 5, 2}, {9, 3, 8}, {256, 2, 8}, {1, 1, 1}};
  std::mt19937 rng(1234);
  std::vector<generic_icon> icons;
  for (const auto& s : shapes) {
    std::vector<uint8_t> pixels, mask;
    for (uint32_t i = 0; i < s.w * s.h; ++i) {
      pixels.push_back(static_cast<uint8_t>(rng() % (1u << s.bpp)));
      mask.push_back(rng() % 3 == 0);
    }
    std::vector<rgb_triple> palette;
    for (int k = 0; k < (1 << s.bpp); ++k)
      palette.push_back(palette_color(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                      static_cast<uint8_t>(rng())));
    icons.push_back(make_icon(s.w, s.h, s.bpp, pixels, mask, palette));
  }
  set_table(icons);
  const bytes file = write();

  input.assign(file, "round.ico");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  read_win_file();
  ASSERT_EQ(generic_count, static_cast<int32_t>(icons.size()));
  for (size_t i = 0; i < icons.size(); ++i) {
    const generic_icon& want = icons[i];
    const generic_icon& got = generic[i];
    ASSERT_EQ(got.clr_map.width, want.clr_map.width) << i;
    ASSERT_EQ(got.clr_map.height, want.clr_map.height) << i;
    ASSERT_EQ(got.clr_map.bits_per_pixel, want.clr_map.bits_per_pixel) << i;
    ASSERT_EQ(got.clr_map.colors, want.clr_map.colors) << i;
    for (int32_t k = 0; k < want.clr_map.colors; ++k) {
      EXPECT_EQ(got.clr_map.palette[k].blue, want.clr_map.palette[k].blue) << i << ":" << k;
      EXPECT_EQ(got.clr_map.palette[k].green, want.clr_map.palette[k].green) << i << ":" << k;
      EXPECT_EQ(got.clr_map.palette[k].red, want.clr_map.palette[k].red) << i << ":" << k;
    }
    const uint8_t ones = static_cast<uint8_t>((1u << want.clr_map.bits_per_pixel) - 1);
    for (uint32_t r = 1; r <= want.clr_map.height; ++r)
      for (uint32_t c = 1; c <= want.clr_map.width; ++c) {
        const uint8_t m = get_bit(want.and_map, r, c);
        ASSERT_EQ(get_bit(got.and_map, r, c), m) << i << " at " << r << "," << c;
        ASSERT_EQ(get_bit(got.clr_map, r, c), m ? ones : get_bit(want.clr_map, r, c))
            << i << " at " << r << "," << c;
        ASSERT_EQ(get_bit(got.xor_map, r, c), 0) << i << " at " << r << "," << c;
      }
  }
}

TEST_F(WinWrite, RefusesMoreIconsThanTheDirectoryCounts) {
  alloc_generic_table(65536);
  generic_count = 65536;
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    write();
  } catch (const exit_request& e) {
    status = e.status;
  }
  std::fflush(stdout);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(pemra_test::fatal_line(testing::internal::GetCapturedStderr()),
            "Too many icons for a Windows icon file: 65536, at most 65535.\n");
}

// True-colour icons: a 32-bit image with the source's colours and alpha and an AND mask from
// alpha below 128, or at 256 x 256 a PNG image of the same pixels; with -8 the palette form,
// byte for byte as for a palette source.
TEST_F(WinWrite, TrueColourImagesKeepColoursAndAlpha) {
  const uint32_t sides[][2] = {{1, 1}, {13, 7}, {33, 2}, {48, 48}, {256, 256}};
  write_format = format_windows;
  alloc_generic_table(static_cast<int32_t>(std::size(sides)));
  generic_count = static_cast<int32_t>(std::size(sides));
  std::vector<rgba_image> sources;
  std::mt19937 rng(5);
  for (size_t i = 0; i < std::size(sides); ++i) {
    rgba_image img;
    img.width = sides[i][0];
    img.height = sides[i][1];
    for (size_t k = 0; k < size_t{img.width} * img.height * 4; ++k)
      img.rgba.push_back(static_cast<uint8_t>(rng()));
    sources.push_back(img);
    set_truecolor_icon(generic[i], img, "t");
  }
  const bytes file = write();
  ASSERT_EQ(le(file, 4, 2), std::size(sides));
  uint64_t expected_offset = 6 + 16 * std::size(sides);
  for (size_t i = 0; i < std::size(sides); ++i) {
    SCOPED_TRACE(i);
    const rgba_image& src = sources[i];
    const size_t entry = 6 + 16 * i;
    EXPECT_EQ(file[entry], static_cast<uint8_t>(src.width));
    EXPECT_EQ(file[entry + 1], static_cast<uint8_t>(src.height));
    EXPECT_EQ(file[entry + 2], 0);           // ColorCount
    EXPECT_EQ(le(file, entry + 4, 2), 1u);   // Planes
    EXPECT_EQ(le(file, entry + 6, 2), 32u);  // BitCount
    const uint32_t size = le(file, entry + 8, 4), offset = le(file, entry + 12, 4);
    EXPECT_EQ(offset, expected_offset);
    expected_offset += size;
    if (src.width == 256) {
      const uint8_t* data = file.data() + offset;
      png_header header{};
      std::string why;
      ASSERT_TRUE(read_png_header(data, size, header, why)) << why;
      rgba_image back;
      ASSERT_TRUE(decode_png(data, size, header, back, why)) << why;
      EXPECT_EQ(back.rgba, src.rgba);
      continue;
    }
    const uint32_t w = src.width, h = src.height;
    const uint32_t and_row = (w + 31) / 32 * 4;
    EXPECT_EQ(size, 40 + 4 * w * h + and_row * h);
    EXPECT_EQ(le(file, offset, 4), 40u);
    EXPECT_EQ(le(file, offset + 4, 4), w);
    EXPECT_EQ(le(file, offset + 8, 4), 2 * h);
    EXPECT_EQ(le(file, offset + 14, 2), 32u);
    EXPECT_EQ(le(file, offset + 16, 4), 0u);  // BI_RGB
    EXPECT_EQ(le(file, offset + 32, 4), 0u);  // no colour table
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) {
        const uint8_t* p = src.at(h - 1 - r, c);  // stored bottom row first
        const size_t at = offset + 40 + (size_t{r} * w + c) * 4;
        ASSERT_EQ(file[at], p[2]);
        ASSERT_EQ(file[at + 1], p[1]);
        ASSERT_EQ(file[at + 2], p[0]);
        ASSERT_EQ(file[at + 3], p[3]);
        const size_t mask_at = offset + 40 + 4 * w * h + r * and_row + c / 8;
        ASSERT_EQ(file[mask_at] >> (7 - c % 8) & 1, p[3] < 128 ? 1 : 0) << r << "," << c;
      }
    for (uint32_t r = 0; r < h; ++r)  // the mask rows' padding is zero
      for (uint32_t b = (w + 7) / 8; b < and_row; ++b)
        ASSERT_EQ(file[offset + 40 + 4 * w * h + r * and_row + b], 0);
  }
  EXPECT_EQ(expected_offset, file.size());

  // -8: as the same table without its true-colour images.
  keep_palette_only = 1;
  const bytes palette_form = write();
  for (int32_t i = 0; i < generic_count; ++i) generic[i].rgba = nullptr;
  EXPECT_EQ(palette_form, write());
}

}  // namespace
