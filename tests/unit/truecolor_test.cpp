// True-colour images: the conversion into palette maps (exact palettes, the quantiser, alpha),
// 16, 24 and 32-bit Windows bitmaps, PNG images of every colour type and depth, damaged PNGs,
// and 24-bit OS/2 entries.
#include "truecolor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "generic.h"
#include "ico_builder.h"
#include "iconio.h"
#include "os2_builder.h"
#include "os2read.h"
#include "palette.h"
#include "pemra.h"
#include "png_builder.h"
#include "pngread.h"
#include "quantise.h"
#include "settings.h"
#include "test_support.h"
#include "winread.h"
#include "winwrite.h"

using namespace pemra;
using pemra_test::bytes;
using pemra_test::ico_builder;
using pemra_test::ico_image;
using pemra_test::png_image_params;

namespace {

class TrueColor : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    init_palettes();
  }
  void TearDown() override { reset_run_state(); }

  static pemra_test::run_result read_win(const bytes& file) {
    input.assign(file, "in.ico");
    pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
    return pemra_test::run_captured(read_win_file);
  }
  static pemra_test::run_result read_os2(const bytes& file) {
    input.assign(file, "in.ico");
    pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
    return pemra_test::run_captured(read_os2_icon_file);
  }
};

rgba_image make_image(uint32_t w, uint32_t h,
                      const std::function<uint32_t(uint32_t, uint32_t)>& px) {
  rgba_image img;
  img.width = w;
  img.height = h;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) {
      const uint32_t v = px(r, c);  // 0xAARRGGBB
      img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                       static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 24)});
    }
  return img;
}

icon_map and_map_of(const rgba_image& img) {
  icon_map m = init_empty_map(img.width, img.height, 1);
  m.palette = bw_palette;
  alpha_to_and_map(img, m);
  return m;
}

// The colour the map shows at (row, col), counted from 0, as 0xRRGGBB.
uint32_t shown(const icon_map& m, uint32_t r, uint32_t c) {
  const rgb_triple& p = m.palette[get_bit(m, r + 1, c + 1)];
  return static_cast<uint32_t>(p.red) << 16 | static_cast<uint32_t>(p.green) << 8 | p.blue;
}

// Checks that every opaque pixel of the icon shows its source colour and every transparent one
// (alpha below 128) is all ones under a set AND bit.
void expect_exact(const generic_icon& g, const rgba_image& img, int depth) {
  ASSERT_EQ(g.clr_map.width, img.width);
  ASSERT_EQ(g.clr_map.height, img.height);
  EXPECT_EQ(g.clr_map.bits_per_pixel, depth);
  for (uint32_t r = 0; r < img.height; ++r)
    for (uint32_t c = 0; c < img.width; ++c) {
      const uint8_t* p = img.at(r, c);
      const bool clear = p[3] < 128;
      ASSERT_EQ(get_bit(g.and_map, r + 1, c + 1), clear ? 1 : 0) << r << "," << c;
      if (clear)
        ASSERT_EQ(get_bit(g.clr_map, r + 1, c + 1), (1u << depth) - 1) << r << "," << c;
      else
        ASSERT_EQ(shown(g.clr_map, r, c), static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]))
            << r << "," << c;
    }
}

// --- The conversion -----------------------------------------------------------------------------

TEST_F(TrueColor, ExactPalettesAtTheSmallestDepth) {
  struct exact_case {
    uint32_t colors;
    int depth;
  };
  // Every image has transparent pixels, and its palette a black for them besides its colours
  // (none of them black but by chance).
  for (const auto [n, depth] : {exact_case{1, 1}, exact_case{2, 4}, exact_case{3, 4},
                                exact_case{15, 4}, exact_case{16, 8}, exact_case{255, 8}}) {
    std::mt19937 rng(n);
    std::vector<uint32_t> colours;
    for (uint32_t k = 0; k < n; ++k) colours.push_back((rng() & 0xFFFFFF) | k);  // distinct
    const rgba_image img = make_image(23, 19, [&](uint32_t r, uint32_t c) {
      const uint32_t i = r * 23 + c;
      const uint32_t alpha = (i % 7 == 3) ? rng() % 128 : 128 + rng() % 128;
      return alpha << 24 | colours[i % n];
    });
    generic_icon g{};
    g.and_map = and_map_of(img);
    const auto r = pemra_test::run_captured(
        [&] { g.clr_map = rgba_to_clr_map(img, g.and_map, "Windows image 1"); });
    EXPECT_EQ(pemra_test::message_texts(r.err), "") << n;
    expect_exact(g, img, depth);
  }
}

// Windows draws an icon as (screen AND mask) XOR colour, so a transparent pixel shows the screen
// only where the colour under the mask is black. The palette of an image with transparent pixels
// keeps an exact black for that even when the opaque colours fill it (2, 16 or 256 of them, or
// more to be quantised); an image without transparency gets no extra entry.
TEST_F(TrueColor, WindowsShowsTheScreenThroughTransparentPixels) {
  struct halo_case {
    uint32_t colours;
    bool with_black;   // black is one of the opaque colours
    bool transparent;  // some pixels are transparent
    int depth;
    bool quantised;
  };
  const halo_case cases[] = {
      {2, false, true, 4, false},  {16, false, true, 8, false},  {256, false, true, 8, true},
      {600, false, true, 8, true}, {2, true, true, 1, false},    {16, true, true, 4, false},
      {256, true, true, 8, false}, {600, true, true, 8, true},   {1, false, true, 1, false},
      {2, false, false, 1, false}, {16, false, false, 4, false}, {256, false, false, 8, false},
      {600, false, false, 8, true}};
  for (const halo_case& hc : cases) {
    SCOPED_TRACE(testing::Message() << hc.colours << " colours, black " << hc.with_black
                                    << ", transparent " << hc.transparent);
    std::mt19937 rng(hc.colours * 4 + hc.with_black * 2 + hc.transparent);
    std::vector<uint32_t> colours;
    if (hc.with_black) colours.push_back(0);
    while (colours.size() < hc.colours) {
      const uint32_t c = rng() & 0xFFFFFF;
      if (c != 0 && std::find(colours.begin(), colours.end(), c) == colours.end())
        colours.push_back(c);
    }
    // 40 x 20 pixels, every seventh one transparent (with a colour of its own under alpha 0).
    const uint32_t w = 40, h = 20;
    ico_image entry;
    entry.width = w;
    entry.height = h;
    entry.bit_count = 32;
    size_t next = 0;
    for (uint32_t i = 0; i < w * h; ++i)
      entry.rgb.push_back(hc.transparent && i % 7 == 3
                              ? rng() & 0x7FFFFFFF
                              : 0xFF000000u | colours[next++ % hc.colours]);
    keep_palette_only = 1;  // -8: the Windows writer writes the palette form
    const auto r = read_win(ico_builder().add(entry).build());
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(generic_count, 1);
    EXPECT_EQ(generic[0].clr_map.bits_per_pixel, hc.depth);
    EXPECT_EQ(pemra_test::message_texts(r.err),
              hc.quantised
                  ? "Windows image 1: " + std::to_string(hc.colours) + " colours reduced to 256.\n"
                  : "");
    output.open();
    write_win_file();
    const bytes file = output.bytes();
    for (const uint32_t screen : {0x000000u, 0xFFFFFFu}) {
      const std::vector<uint32_t> drawn = pemra_test::ico_draw(file, 0, screen);
      ASSERT_EQ(drawn.size(), size_t{w} * h);
      for (uint32_t i = 0; i < w * h; ++i) {
        const uint32_t source = entry.rgb[i];
        if (source < 0x80000000u) {
          ASSERT_EQ(drawn[i], screen) << "pixel " << i << " on " << screen;
        } else if (!hc.quantised) {
          ASSERT_EQ(drawn[i], source & 0xFFFFFF) << "pixel " << i << " on " << screen;
        }
      }
    }
    reset_run_state();
    init_palettes();
  }
}

// The image is kept whatever the output; it is reduced to 256 colours, and says so, only for
// outputs that write the palette form: OS/2 always, Windows and XPM3 with -8.
TEST_F(TrueColor, ColoursReducedOnlyWhereTheOutputNeedsIt) {
  struct output_case {
    int32_t format;
    bool eight;
    bool reduced;
  };
  for (const output_case oc :
       {output_case{format_os2_12, false, true}, output_case{format_os2_20, false, true},
        output_case{format_windows, false, false}, output_case{format_xpm3, false, false},
        output_case{format_windows, true, true}, output_case{format_xpm3, true, true},
        output_case{format_png, false, false}, output_case{format_icns, false, false}}) {
    SCOPED_TRACE(testing::Message() << oc.format << " -8 " << oc.eight);
    reset_run_state();
    init_palettes();
    write_format = oc.format;
    keep_palette_only = oc.eight;
    std::mt19937 rng(3);
    const rgba_image img = make_image(30, 20, [&](uint32_t r, uint32_t c) {
      return (r * 30 + c) % 5 == 0 ? rng() & 0x7FFFFFFF : 0xFF000000u | (r * 30 + c) * 7919;
    });
    generic_icon g{};
    const auto r = pemra_test::run_captured([&] { set_truecolor_icon(g, img, "Windows image 2"); });
    EXPECT_EQ(pemra_test::message_texts(r.err),
              oc.reduced ? "Windows image 2: 480 colours reduced to 256.\n" : "");
    ASSERT_NE(g.rgba, nullptr);
    EXPECT_TRUE(std::equal(img.rgba.begin(), img.rgba.end(), g.rgba));
    const icon_map want_and = and_map_of(img);
    EXPECT_TRUE(std::equal(want_and.bits, want_and.bits + want_and.size, g.and_map.bits));
    EXPECT_EQ(g.clr_map.bits_per_pixel, 8);
    // Under the AND mask all ones, as in every palette form.
    for (uint32_t row = 1; row <= 20; ++row)
      for (uint32_t col = 1; col <= 30; ++col)
        if (get_bit(g.and_map, row, col)) {
          ASSERT_EQ(get_bit(g.clr_map, row, col), 255);
        }
  }
}

TEST_F(TrueColor, AlphaThreshold) {
  const uint32_t alphas[] = {0, 1, 127, 128, 129, 255};
  const rgba_image img =
      make_image(6, 1, [&](uint32_t, uint32_t c) { return alphas[c] << 24 | 0x123456; });
  const icon_map m = and_map_of(img);
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(get_bit(m, 1, c + 1), alphas[c] < 128) << alphas[c];
}

// A photo-like picture: smooth shading of three colour fields with fine texture.
rgba_image photo(uint32_t side) {
  std::mt19937 rng(7);
  return make_image(side, side, [&](uint32_t r, uint32_t c) {
    const double x = c / double(side), y = r / double(side);
    auto ch = [&](double v) {
      const double noise = static_cast<int>(rng() % 9) - 4;
      return static_cast<uint32_t>(std::clamp(v * 255 + noise, 0.0, 255.0));
    };
    const double d = std::hypot(x - 0.4, y - 0.5);
    return 0xFF000000u | ch(0.9 - 0.7 * d) << 16 |
           ch(0.3 + 0.5 * x * y + 0.2 * std::sin(6 * y)) << 8 | ch(0.2 + 0.6 * y * (1 - d));
  });
}

// Mean error per channel of the colour map against the image, and the image's colour count.
double mean_error(const rgba_image& img, const icon_map& m) {
  double error = 0;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      const uint8_t* p = img.at(y, x);
      const uint32_t q = shown(m, y, x);
      error += std::abs(int(q >> 16) - p[0]) + std::abs(int(q >> 8 & 255) - p[1]) +
               std::abs(int(q & 255) - p[2]);
    }
  return error / (3.0 * img.width * img.height);
}

size_t distinct_colours(const rgba_image& img) {
  std::vector<uint32_t> all;
  for (size_t i = 0; i < img.rgba.size(); i += 4)
    all.push_back(
        static_cast<uint32_t>(img.rgba[i] << 16 | img.rgba[i + 1] << 8 | img.rgba[i + 2]));
  std::sort(all.begin(), all.end());
  return static_cast<size_t>(std::unique(all.begin(), all.end()) - all.begin());
}

TEST_F(TrueColor, QuantiserQuality) {
  // 64 x 64 as icons are, and 400 x 400, whose many colours take the quantiser's cell path.
  for (const uint32_t side : {64u, 400u}) {
    const rgba_image img = photo(side);
    generic_icon g{};
    g.and_map = and_map_of(img);
    const auto r = pemra_test::run_captured(
        [&] { g.clr_map = rgba_to_clr_map(img, g.and_map, "Windows image 3"); });
    const size_t distinct = distinct_colours(img);
    ASSERT_GT(distinct, side == 64 ? 256u : 65536u);
    EXPECT_EQ(pemra_test::message_texts(r.err),
              "Windows image 3: " + std::to_string(distinct) + " colours reduced to 256.\n");
    EXPECT_EQ(g.clr_map.bits_per_pixel, 8);
    EXPECT_LT(mean_error(img, g.clr_map), 4.0) << side;
  }
}

// The pruned nearest-colour search against the plain search over every palette entry.
TEST_F(TrueColor, QuantiserMapsEachColourToItsNearestEntry) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> colours, counts;
    for (int i = 0; i < 3000; ++i) colours.push_back(rng() & (seed % 2 ? 0xFFFFFF : 0xF0F0F0));
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    for (size_t i = 0; i < colours.size(); ++i) counts.push_back(1 + rng() % 20);
    const quantised q = quantise(colours, counts, 256);
    ASSERT_LE(q.palette.size(), 256u);
    ASSERT_EQ(q.index.size(), colours.size());
    auto dist = [](uint32_t a, uint32_t b) {
      const int dr = int(a >> 16) - int(b >> 16), dg = int(a >> 8 & 255) - int(b >> 8 & 255),
                db = int(a & 255) - int(b & 255);
      return dr * dr + dg * dg + db * db;
    };
    for (size_t i = 0; i < colours.size(); ++i) {
      int best = INT32_MAX;
      for (uint32_t p : q.palette) best = std::min(best, dist(colours[i], p));
      ASSERT_EQ(dist(colours[i], q.palette[q.index[i]]), best) << seed << " " << i;
    }
  }
}

// The cube lists of the nearest-colour search against the plain search over every entry: sparse
// and dense palettes, palettes of few values (many ties, the lowest index must win), repeated
// entries, colours anywhere, with and without hints.
TEST_F(TrueColor, NearestColourAgreesWithThePlainSearch) {
  std::mt19937 rng(11);
  for (int t = 0; t < 120; ++t) {
    const size_t n = 1 + rng() % 256;
    const int spread = 1 + static_cast<int>(rng() % 256);
    const int base = static_cast<int>(rng() % static_cast<unsigned>(257 - spread));
    std::vector<std::array<int, 3>> palette(n);
    for (auto& p : palette)
      for (int& v : p)
        v = t % 4 == 0 ? static_cast<int>(rng() % 4) * 85 : base + static_cast<int>(rng() % spread);
    if (t % 5 == 0) palette.insert(palette.end(), palette.begin(), palette.begin() + (n + 1) / 2);
    nearest_color nearest(palette);
    for (int k = 0; k < 1500; ++k) {
      const int r = static_cast<int>(rng() % 256), g = static_cast<int>(rng() % 256),
                b = static_cast<int>(rng() % 256);
      const uint32_t hint = k % 3 ? static_cast<uint32_t>(rng() % palette.size()) : UINT32_MAX;
      int best = INT32_MAX;
      uint32_t want = 0;
      for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i][0] - r, dg = palette[i][1] - g, db = palette[i][2] - b;
        if (dr * dr + dg * dg + db * db < best) {
          best = dr * dr + dg * dg + db * db;
          want = static_cast<uint32_t>(i);
        }
      }
      ASSERT_EQ(nearest.find(r, g, b, hint), want) << t << ": " << r << "," << g << "," << b;
    }
  }
}

// The conversion of an image of many colours against the plain per-pixel rule: the colours
// counted as a set, every transparent pixel all ones, every opaque one showing the palette entry
// nearest to its colour. Widths that are not a multiple of 8, and images of few and of many
// colours (the quantiser's cells above 8192). The transparent pixels keep an exact black in the
// palette.
TEST_F(TrueColor, QuantisedMapFollowsThePlainRule) {
  struct map_case {
    uint32_t width, height, colour_mask;
  };
  for (const auto [w, h, mask] : {map_case{37, 29, 0xF0F0F0}, map_case{61, 64, 0xFFFFFF},
                                  map_case{203, 131, 0xFFFFFF}, map_case{9, 300, 0x3F3F3F}}) {
    std::mt19937 rng(w * h);
    const rgba_image img = make_image(w, h, [&](uint32_t, uint32_t) {
      return (rng() % 5 == 0 ? rng() % 128 : 128 + rng() % 128) << 24 | (rng() & mask);
    });
    const icon_map and_map = and_map_of(img);
    std::vector<uint32_t> opaque;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) {
        const uint8_t* p = img.at(r, c);
        ASSERT_EQ(get_bit(and_map, r + 1, c + 1), p[3] < 128 ? 1 : 0);
        if (p[3] >= 128) opaque.push_back(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
      }
    std::sort(opaque.begin(), opaque.end());
    const size_t distinct =
        static_cast<size_t>(std::unique(opaque.begin(), opaque.end()) - opaque.begin());
    ASSERT_GT(distinct, 256u);
    icon_map m{};
    const auto run =
        pemra_test::run_captured([&] { m = rgba_to_clr_map(img, and_map, "Windows image 2"); });
    // 255 colours chosen and an exact black for the transparent pixels, unless the quantiser
    // chose black itself.
    const std::string said =
        "Windows image 2: " + std::to_string(distinct) + " colours reduced to ";
    EXPECT_TRUE(pemra_test::message_texts(run.err) == said + "256.\n" ||
                pemra_test::message_texts(run.err) == said + "255.\n")
        << run.err;
    ASSERT_EQ(m.bits_per_pixel, 8);
    EXPECT_TRUE(std::any_of(m.palette, m.palette + 256, [](const rgb_triple& e) {
      return e.red == 0 && e.green == 0 && e.blue == 0;
    }));
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) {
        const uint8_t* p = img.at(r, c);
        if (p[3] < 128) {
          ASSERT_EQ(get_bit(m, r + 1, c + 1), 255) << r << "," << c;
          continue;
        }
        int best = INT32_MAX;
        for (int k = 0; k < 256; ++k) {
          const rgb_triple& e = m.palette[k];
          const int dr = e.red - p[0], dg = e.green - p[1], db = e.blue - p[2];
          best = std::min(best, dr * dr + dg * dg + db * db);
        }
        const uint32_t s = shown(m, r, c);
        const int dr = int(s >> 16) - p[0], dg = int(s >> 8 & 255) - p[1], db = int(s & 255) - p[2];
        ASSERT_EQ(dr * dr + dg * dg + db * db, best) << w << "x" << h << " " << r << "," << c;
      }
  }
}

TEST_F(TrueColor, ChannelMasks) {
  EXPECT_EQ(masks_problem({0xF800, 0x07E0, 0x001F, 0}), "");
  EXPECT_EQ(masks_problem({0xFF0000, 0xFF00, 0xFF, 0xFF000000}), "");
  EXPECT_NE(masks_problem({0xF00F, 0x07E0, 0x001F, 0}), "");  // two runs
  EXPECT_NE(masks_problem({0xF800, 0x0FE0, 0x001F, 0}), "");  // overlap
  EXPECT_NE(masks_problem({0, 0x07E0, 0x001F, 0}), "");       // no red
}

// --- Windows bitmaps of 16, 24 and 32 bits ---------------------------------------------------

struct wide_case {
  const char* name;
  uint16_t bits;
  uint32_t compression;
  std::vector<uint32_t> masks;
  // The stored value of a pixel of colour 0xRRGGBB and the given alpha, and the colour a
  // reader must see.
  std::function<uint32_t(uint32_t rgb, uint8_t alpha)> store;
  std::function<uint32_t(uint32_t rgb)> seen;
  bool alpha;  // the image's alpha gives the transparency
};

uint32_t to555(uint32_t c) { return (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31); }
uint32_t to565(uint32_t c) { return (c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31); }
uint32_t from5(uint32_t v) { return (v * 255 + 15) / 31; }
uint32_t from6(uint32_t v) { return (v * 255 + 31) / 63; }

const wide_case wide_cases[] = {
    {"rgb24",
     24,
     0,
     {},
     [](uint32_t c, uint8_t) { return c; },
     [](uint32_t c) { return c; },
     false},
    {"rgba32",
     32,
     0,
     {},
     [](uint32_t c, uint8_t a) { return uint32_t{a} << 24 | c; },
     [](uint32_t c) { return c; },
     true},
    // All alpha 0: an old-style image whose AND mask gives the transparency.
    {"rgb32_no_alpha",
     32,
     0,
     {},
     [](uint32_t c, uint8_t) { return c; },
     [](uint32_t c) { return c; },
     false},
    {"rgb555",
     16,
     0,
     {},
     [](uint32_t c, uint8_t) { return to555(c); },
     [](uint32_t c) {
       const uint32_t v = to555(c);
       return from5(v >> 10) << 16 | from5(v >> 5 & 31) << 8 | from5(v & 31);
     },
     false},
    {"bitfields565",
     16,
     3,
     {0xF800, 0x07E0, 0x001F},
     [](uint32_t c, uint8_t) { return to565(c); },
     [](uint32_t c) {
       const uint32_t v = to565(c);
       return from5(v >> 11) << 16 | from6(v >> 5 & 63) << 8 | from5(v & 31);
     },
     false},
    {"bitfields555",
     16,
     3,
     {0x7C00, 0x03E0, 0x001F},
     [](uint32_t c, uint8_t) { return to555(c); },
     [](uint32_t c) {
       const uint32_t v = to555(c);
       return from5(v >> 10) << 16 | from5(v >> 5 & 31) << 8 | from5(v & 31);
     },
     false},
    // Blue and red swapped by the masks. A 40-byte header has no alpha mask, but the fourth
    // byte is alpha all the same when it is not 0 everywhere, as Windows takes it.
    {"bitfields32",
     32,
     3,
     {0xFF, 0xFF00, 0xFF0000},
     [](uint32_t c, uint8_t a) {
       return uint32_t{a} << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16);
     },
     [](uint32_t c) { return c; },
     true},
    {"bitfields32_no_alpha",
     32,
     3,
     {0xFF00, 0xFF0000, 0xFF},
     [](uint32_t c, uint8_t a) {
       return uint32_t{a} << 24 | (c & 0xFF00) << 8 | (c >> 16) << 8 | (c & 0xFF);
     },
     [](uint32_t c) { return c; },
     false},
    // Colour masks that take the fourth byte leave no alpha.
    {"bitfields32_high_red",
     32,
     3,
     {0xFF000000, 0xFF00, 0xFF},
     [](uint32_t c, uint8_t) { return (c >> 16) << 24 | (c & 0xFFFF); },
     [](uint32_t c) { return c; },
     false},
};

class WideBitmaps : public TrueColor, public testing::WithParamInterface<wide_case> {};

TEST_P(WideBitmaps, ColoursAndTransparency) {
  const wide_case& wc = GetParam();
  const uint32_t w = 13, h = 6;
  std::mt19937 rng(wc.bits);
  std::vector<uint32_t> rgb(w * h);
  std::vector<uint8_t> alpha(w * h), mask(w * h);
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x123456, 0xFEDCBA, 0x000000};
  ico_image img;
  img.width = w;
  img.height = h;
  img.bit_count = wc.bits;
  img.compression = wc.compression;
  img.masks = wc.masks;
  for (uint32_t i = 0; i < w * h; ++i) {
    rgb[i] = colours[rng() % 7];
    alpha[i] = std::string(wc.name).ends_with("_no_alpha") ? 0 : static_cast<uint8_t>(rng());
    mask[i] = rng() % 3 == 0;
    img.rgb.push_back(wc.store(rgb[i], alpha[i]));
  }
  img.mask = mask;
  const auto r = read_win(ico_builder().add(img).build());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(pemra_test::message_texts(r.err), "");
  ASSERT_EQ(generic_count, 1);
  const generic_icon& g = generic[0];
  EXPECT_EQ(g.clr_map.bits_per_pixel, 4);  // 7 colours
  for (uint32_t i = 0; i < w * h; ++i) {
    const uint32_t row = i / w, col = i % w;
    const bool clear = wc.alpha ? alpha[i] < 128 : mask[i] != 0;
    ASSERT_EQ(get_bit(g.and_map, row + 1, col + 1), clear) << i;
    ASSERT_EQ(get_bit(g.xor_map, row + 1, col + 1), 0) << i;
    if (clear)
      ASSERT_EQ(get_bit(g.clr_map, row + 1, col + 1), 15) << i;
    else
      ASSERT_EQ(shown(g.clr_map, row, col), wc.seen(rgb[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WideBitmaps, testing::ValuesIn(wide_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrueColor, WideBitmapDumpShowsTheConvertedMaps) {
  ico_image img;
  img.width = 2;
  img.height = 1;
  img.bit_count = 24;
  img.rgb = {0xFF0000, 0x0000FF};
  img.mask = {0, 1};
  dump_input = 1;
  const auto r = read_win(ico_builder().add(img).build());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string tail =
      "biClrUsed    (4) :   0\n"
      "biClrImport. (4) :   0\n"
      "\n"
      "ClrMap:\nwidth, height: 2, 1\nbits, size: 1, 1\n\n01\n"
      "AndMap:\nwidth, height: 2, 1\nbits, size: 1, 1\n\n01\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_NE(r.out.find("biBitCount   (2) :   24\n"), std::string::npos);
}

// A header that claims more than 1024 pixels a side is skipped before anything is allocated
// or read, like an oversized PNG image; the next image converts.
TEST_F(TrueColor, WideBitmapOverTheLimitIsSkipped) {
  ico_image big;
  big.width = 1;
  big.height = 1;
  big.bit_count = 32;
  big.rgb = {0xFF112233};
  bytes image = pemra_test::ico_image_bytes(big);
  image[4] = 0x01;  // biWidth 0x2001: 8193 pixels, where the file holds one
  image[5] = 0x20;
  ico_image ok;
  ok.width = ok.height = 1;
  ok.bit_count = 24;
  ok.rgb = {0x445566};
  ico_image raw;
  raw.raw = image;
  const auto r = read_win(ico_builder().add(raw).add(ok).build());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Skipping Windows image 1: images larger than 1024 x 1024 pixels exceed a limit of "
            "this program.\n");
  ASSERT_EQ(generic_count, 1);
  EXPECT_EQ(shown(generic[0].clr_map, 0, 0), 0x445566u);
}

// --- PNG images ------------------------------------------------------------------------------

struct png_case {
  int color_type, bit_depth;
  bool interlaced = false;
  bool trns = false;
};

std::string png_case_name(const png_case& c) {
  return "type" + std::to_string(c.color_type) + "_depth" + std::to_string(c.bit_depth) +
         (c.interlaced ? "_interlaced" : "") + (c.trns ? "_trns" : "");
}

png_image_params png_params(const png_case& pc, uint32_t w, uint32_t h) {
  png_image_params s;
  s.width = w;
  s.height = h;
  s.color_type = pc.color_type;
  s.bit_depth = pc.bit_depth;
  s.interlaced = pc.interlaced;
  const int ch = pc.color_type == 2 ? 3 : pc.color_type == 4 ? 2 : pc.color_type == 6 ? 4 : 1;
  const uint32_t max = (1u << pc.bit_depth) - 1;
  std::mt19937 rng(pc.color_type * 100 + pc.bit_depth);
  const uint32_t levels = pc.color_type == 3 ? std::min(max + 1, 12u) : max + 1;
  for (uint32_t i = 0; i < w * h * ch; ++i)
    s.samples.push_back(static_cast<uint16_t>(rng() % levels));
  if (pc.color_type == 3)
    for (uint32_t k = 0; k < levels; ++k)
      s.palette.push_back(
          {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(k * 20)});
  if (pc.trns) {
    if (pc.color_type == 3)
      for (uint32_t k = 0; k < levels; ++k) s.trns.push_back(static_cast<uint8_t>(k * 23));
    else
      for (int k = 0; k < (pc.color_type == 2 ? 3 : 1); ++k)
        s.trns.insert(s.trns.end(), {static_cast<uint8_t>(s.samples[k] >> 8),
                                     static_cast<uint8_t>(s.samples[k])});
  }
  return s;
}

ico_image png_entry(const bytes& png) {
  ico_image img;
  img.width = img.height = 16;
  img.bit_count = 32;
  img.raw = png;
  return img;
}

class PngImages : public TrueColor, public testing::WithParamInterface<png_case> {};

TEST_P(PngImages, DecodeExactly) {
  const png_case& pc = GetParam();
  const png_image_params params = png_params(pc, 11, 9);
  const auto r = read_win(ico_builder().add(png_entry(pemra_test::png_bytes(params))).build());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(generic_count, 1);
  rgba_image want;
  want.width = 11;
  want.height = 9;
  for (size_t i = 0; i < 99; ++i) {
    const auto p = pemra_test::png_expected_pixel(params, i);
    want.rgba.insert(want.rgba.end(), p.begin(), p.end());
  }
  expect_exact(generic[0], want, generic[0].clr_map.bits_per_pixel);
  for (uint32_t i = 0; i < generic[0].xor_map.size; ++i) ASSERT_EQ(generic[0].xor_map.bits[i], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, PngImages,
    testing::Values(png_case{0, 1}, png_case{0, 2}, png_case{0, 4}, png_case{0, 8}, png_case{0, 16},
                    png_case{0, 8, false, true}, png_case{2, 8}, png_case{2, 16},
                    png_case{2, 8, false, true}, png_case{3, 1}, png_case{3, 2}, png_case{3, 4},
                    png_case{3, 8}, png_case{3, 8, false, true}, png_case{4, 8}, png_case{4, 16},
                    png_case{6, 8}, png_case{6, 16}, png_case{6, 8, true},
                    png_case{3, 4, true, true}, png_case{0, 16, true}),
    [](const auto& info) { return png_case_name(info.param); });

TEST_F(TrueColor, PngDumpShowsItsHeader) {
  png_image_params s = png_params(png_case{6, 8}, 3, 2);
  dump_input = 1;
  const auto r = read_win(ico_builder().add(png_entry(pemra_test::png_bytes(s))).build());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("PNG header:\n"
                       "Width        (4) :   3\n"
                       "Height       (4) :   2\n"
                       "BitDepth     (1) :   8\n"
                       "ColorType    (1) :   6\n"
                       "Interlace    (1) :   0\n"
                       "\n"
                       "ClrMap:\nwidth, height: 3, 2\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("AndMap:\nwidth, height: 3, 2\n"), std::string::npos);
}

// Damaged and hostile PNG images are skipped with the reason; the other images still convert.
TEST_F(TrueColor, DamagedPngsAreSkipped) {
  const bytes good = pemra_test::png_bytes(png_params(png_case{6, 8}, 8, 8));
  auto flip_crc = [&](const std::string& chunk) {
    bytes b = good;
    const size_t at = pemra_test::png_chunk_offset(b, chunk);
    const uint32_t len =
        static_cast<uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
    b[at + 8 + len] ^= 0x55;
    return b;
  };
  bytes truncated = good;
  truncated.resize(pemra_test::png_chunk_offset(good, "IDAT") + 20);
  // 1025 pixels wide: over the limit before anything is allocated.
  png_image_params huge_params = png_params(png_case{0, 1}, 1025, 1);
  const bytes huge = pemra_test::png_bytes(huge_params);
  // An IHDR of 1024 x 1024 whose zlib stream ends after a few rows.
  // A grey image whose IDAT holds the rows given, deflated, and then the bytes `after`.
  auto png_with_idat = [](uint32_t w, uint32_t h, const bytes& raw_rows, int level,
                          const bytes& after = {}) {
    uLongf n = compressBound(static_cast<uLong>(raw_rows.size()));
    bytes packed(n);
    compress2(packed.data(), &n, raw_rows.data(), static_cast<uLong>(raw_rows.size()), level);
    packed.resize(n);
    packed.insert(packed.end(), after.begin(), after.end());
    pemra_test::byte_builder b;
    b.u8(0x89).text("PNG\r\n").u8(0x1A).u8('\n');
    b.raw(pemra_test::png_chunk(
        "IHDR", pemra_test::byte_builder().be32(w).be32(h).u8(8).u8(0).u8(0).u8(0).u8(0).get()));
    b.raw(pemra_test::png_chunk("IDAT", packed));
    b.raw(pemra_test::png_chunk("IEND", {}));
    return b.get();
  };
  const bytes short_data = png_with_idat(1024, 1024, bytes(3 * 1025, 0), 9);
  // A zlib bomb: a 1 x 1 image (one filter byte and one pixel) whose IDAT inflates to 16 MiB.
  // Its data is inflated only one byte past the image's two before it is refused: libpng would
  // inflate all of it on reading the last row, a thousand times the work of its size.
  const bytes bomb = png_with_idat(1, 1, bytes(16u << 20, 0), 9);
  png_header bomb_header{};
  std::string why;
  ASSERT_TRUE(read_png_header(bomb.data(), bomb.size(), bomb_header, why)) << why;
  EXPECT_EQ(png_data_inflated(bomb.data(), bomb.size(), bomb_header), 3u);
  const bytes one_too_many = png_with_idat(1, 1, bytes(3, 0), 9);
  // Bytes after the end of the deflate stream are not image data: libpng passes over them.
  const bytes after_the_end = png_with_idat(1, 1, {0, 0x7F}, 9, bytes(4000, 0xA5));
  ico_image ok;
  ok.width = 1;
  ok.height = 1;
  ok.bit_count = 24;
  ok.rgb = {0x102030};
  const auto r = read_win(ico_builder()
                              .add(png_entry(flip_crc("IHDR")))
                              .add(png_entry(flip_crc("IDAT")))
                              .add(png_entry(flip_crc("IEND")))
                              .add(png_entry(truncated))
                              .add(png_entry(huge))
                              .add(png_entry(short_data))
                              .add(png_entry(bomb))
                              .add(png_entry(one_too_many))
                              .add(png_entry(after_the_end))
                              .add(ok)
                              // The cut image ends the file: an image's stream may run on to
                              // the end of the file, whatever its entry says.
                              .file_order({0, 1, 2, 4, 5, 6, 7, 8, 9, 3})
                              .build());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(
      pemra_test::message_texts(r.err),
      "Skipping Windows image 1: the PNG image cannot be decoded: IHDR: CRC error.\n"
      "Skipping Windows image 2: the PNG image cannot be decoded: IDAT: CRC error.\n"
      "Skipping Windows image 3: the PNG image cannot be decoded: IEND: CRC error.\n"
      "Skipping Windows image 4: the PNG image cannot be decoded: the image data ends too soon.\n"
      "Skipping Windows image 5: the PNG image cannot be decoded: Invalid IHDR data (Image "
      "width exceeds user limit in IHDR).\n"
      "Skipping Windows image 6: the PNG image cannot be decoded: Not enough image data.\n"
      "Skipping Windows image 7: the PNG image cannot be decoded: the image data holds more "
      "than the image needs.\n"
      "Skipping Windows image 8: the PNG image cannot be decoded: the image data holds more "
      "than the image needs.\n");
  ASSERT_EQ(generic_count, 2);
  EXPECT_EQ(shown(generic[0].clr_map, 0, 0), 0x7F7F7Fu);
  EXPECT_EQ(shown(generic[1].clr_map, 0, 0), 0x102030u);
}

// The rows a stream's data must inflate to, at sizes that leave passes of an interlaced image
// empty and rows ending inside a byte: the stream as made decodes, and the same rows with one
// byte more are refused.
TEST_F(TrueColor, PngDataOneBytePastTheRowsIsRefused) {
  const png_case kinds[] = {{0, 1}, {3, 4}, {2, 16}, {0, 1, true}, {3, 4, true}, {2, 16, true}};
  for (const png_case& kind : kinds)
    for (const uint32_t w : {1u, 2u, 3u, 5u, 8u, 9u, 13u})
      for (const uint32_t h : {1u, 2u, 3u, 5u, 8u, 9u}) {
        SCOPED_TRACE(png_case_name(kind) + " " + std::to_string(w) + "x" + std::to_string(h));
        const bytes good = pemra_test::png_bytes(png_params(kind, w, h));
        const size_t at = pemra_test::png_chunk_offset(good, "IDAT");
        const uint32_t length = static_cast<uint32_t>(good[at] << 24 | good[at + 1] << 16 |
                                                      good[at + 2] << 8 | good[at + 3]);
        bytes rows(1u << 16);
        uLongf n = static_cast<uLongf>(rows.size());
        ASSERT_EQ(uncompress(rows.data(), &n, good.data() + at + 8, length), Z_OK);
        rows.resize(n);
        rows.push_back(0);
        uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
        bytes packed(packed_size);
        compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), 9);
        packed.resize(packed_size);
        bytes longer(good.begin(), good.begin() + static_cast<ptrdiff_t>(at));
        for (const bytes& chunk :
             {pemra_test::png_chunk("IDAT", packed), pemra_test::png_chunk("IEND", {})})
          longer.insert(longer.end(), chunk.begin(), chunk.end());

        png_header header{};
        std::string why;
        ASSERT_TRUE(read_png_header(good.data(), good.size(), header, why)) << why;
        rgba_image img;
        EXPECT_TRUE(decode_png(good.data(), good.size(), header, img, why)) << why;
        EXPECT_FALSE(decode_png(longer.data(), longer.size(), header, img, why));
        EXPECT_EQ(why, "the image data holds more than the image needs");
      }
}

// The data of the IDAT chunk at `at` of a stream.
bytes idat_data(const bytes& png, size_t at) {
  const uint32_t length =
      static_cast<uint32_t>(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
  return bytes(png.begin() + static_cast<ptrdiff_t>(at) + 8,
               png.begin() + static_cast<ptrdiff_t>(at) + 8 + length);
}

// The stream `whole` up to its IDAT chunk at `at`, then IDAT chunks of the given data, a tEXt
// chunk when asked for, and IEND.
bytes with_image_data(const bytes& whole, size_t at, const std::vector<bytes>& idat,
                      bool text_after = false) {
  bytes png(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(at));
  const auto add = [&png](const std::string& type, const bytes& data) {
    const bytes chunk = pemra_test::png_chunk(type, data);
    png.insert(png.end(), chunk.begin(), chunk.end());
  };
  for (const bytes& d : idat) add("IDAT", d);
  if (text_after) add("tEXt", {'a', 0, 'b'});
  add("IEND", {});
  return png;
}

// Decodes `png` into `img` and checks every pixel against the samples of `params`.
void expect_decoded_exactly(const bytes& png, const png_image_params& params, rgba_image& img) {
  png_header header{};
  std::string why;
  ASSERT_TRUE(read_png_header(png.data(), png.size(), header, why)) << why;
  ASSERT_TRUE(decode_png(png.data(), png.size(), header, img, why)) << why;
  const size_t pixels = size_t{params.width} * params.height;
  ASSERT_EQ(img.rgba.size(), pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const auto p = pemra_test::png_expected_pixel(params, i);
    ASSERT_TRUE(std::equal(p.begin(), p.end(), img.rgba.begin() + 4 * i)) << "pixel " << i;
  }
}

// Image data over several IDAT chunks, cut at random places, and rows of more than one stored
// deflate block's 65535 bytes: each stream decodes to the pixels its samples give, as does the
// same stream with another chunk between the image data and IEND.
TEST_F(TrueColor, PngImageDataInManyChunksDecodes) {
  const png_case kinds[] = {{6, 16}, {2, 8}, {3, 4, true, true}, {0, 16, true}, {4, 8}};
  std::mt19937 rng(15);
  for (const png_case& kind : kinds)
    for (const uint32_t w : {3u, 97u, 130u})
      for (const int cuts : {0, 1, 5}) {
        SCOPED_TRACE(png_case_name(kind) + " " + std::to_string(w) + " cuts " +
                     std::to_string(cuts));
        const uint32_t h = w == 3 ? 2 : 90;
        const png_image_params params = png_params(kind, w, h);
        const bytes whole = pemra_test::png_bytes(params);
        const size_t at = pemra_test::png_chunk_offset(whole, "IDAT");
        const bytes data = idat_data(whole, at);
        std::vector<size_t> places{0, data.size()};
        for (int k = 0; k < cuts; ++k) places.push_back(rng() % (data.size() + 1));
        std::sort(places.begin(), places.end());
        for (const bool text_after : {false, true}) {
          std::vector<bytes> idat;
          for (size_t k = 0; k + 1 < places.size(); ++k)
            idat.emplace_back(data.begin() + static_cast<ptrdiff_t>(places[k]),
                              data.begin() + static_cast<ptrdiff_t>(places[k + 1]));
          rgba_image img;
          ASSERT_NO_FATAL_FAILURE(
              expect_decoded_exactly(with_image_data(whole, at, idat, text_after), params, img));
        }
      }
}

// A stream whose chunks are all sound but whose deflate data fails its Adler-32 check is refused
// with libpng's reason.
TEST_F(TrueColor, PngWrongDataChecksumIsRefused) {
  bytes png = pemra_test::png_bytes(png_params(png_case{2, 8}, 5, 4));
  const size_t at = pemra_test::png_chunk_offset(png, "IDAT");
  bytes data = idat_data(png, at);
  data.back() ^= 1;
  const bytes chunk = pemra_test::png_chunk("IDAT", data);
  std::copy(chunk.begin(), chunk.end(), png.begin() + static_cast<ptrdiff_t>(at));
  png_header header{};
  std::string why;
  ASSERT_TRUE(read_png_header(png.data(), png.size(), header, why)) << why;
  rgba_image img;
  EXPECT_FALSE(decode_png(png.data(), png.size(), header, img, why));
  EXPECT_EQ(why, "IDAT: incorrect data check");
}

// Which streams count as plain (their IDAT chunks kept for PNG output of the same pixels) does
// not depend on how their data is inflated: the usual stream at once, others (a smaller window,
// an empty IDAT chunk after the end of the data, bytes after it) chunk by chunk. Every one of them
// decodes to its pixels.
TEST_F(TrueColor, PlainPngStreamsAreKnownWhateverTheirInflater) {
  const png_image_params params = png_params(png_case{6, 8}, 150, 120);  // rows of 4 blocks
  const bytes whole = pemra_test::png_bytes(params);
  const size_t at = pemra_test::png_chunk_offset(whole, "IDAT");
  const bytes data = idat_data(whole, at);
  bytes rows(size_t{150 * 4 + 1} * 120);
  uLongf rows_size = static_cast<uLongf>(rows.size());
  ASSERT_EQ(uncompress(rows.data(), &rows_size, data.data(), data.size()), Z_OK);
  const auto deflated = [&](int window_bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    bytes out(deflateBound(&z, static_cast<uLong>(rows.size())));
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  struct stream_case {
    const char* name;
    std::vector<bytes> idat;  // the IDAT chunks' data
    bool plain;
  };
  const bytes small_window = deflated(9);
  bytes junk_after = data;
  junk_after.push_back(0);
  const stream_case cases[] = {
      {"one chunk", {data}, true},
      {"three chunks",
       {bytes(data.begin(), data.begin() + 1), bytes(data.begin() + 1, data.end() - 3),
        bytes(data.end() - 3, data.end())},
       true},
      {"an empty chunk first", {bytes{}, data}, true},
      {"a 512-byte window", {small_window}, true},
      {"an empty chunk after the data", {data, bytes{}}, false},
      {"a byte after the data", {junk_after}, false},
  };
  for (const stream_case& sc : cases) {
    SCOPED_TRACE(sc.name);
    const bytes png = with_image_data(whole, at, sc.idat);
    rgba_image img;
    ASSERT_NO_FATAL_FAILURE(expect_decoded_exactly(png, params, img));
    EXPECT_EQ(img.png_ihdr != nullptr, sc.plain);
    if (sc.plain) {
      EXPECT_EQ(img.png_idat, png.data() + at);
    }
  }
}

// --- OS/2 entries of more than 8 bits --------------------------------------------------------

TEST_F(TrueColor, Os2WideEntries) {
  for (const int version : {12, 20}) {
    for (const unsigned bits : {16u, 24u, 32u}) {
      const uint32_t w = 5, h = 3;
      auto colour = [](uint32_t r, uint32_t c) {
        return (r * 40 + c * 7) << 16 | (c * 50) << 8 | r * 60;
      };
      auto and_px = [](uint32_t r, uint32_t c) { return unsigned((r + c) % 4 == 0); };
      auto xor_px = [](uint32_t r, uint32_t c) { return unsigned(r == 2 && c == 1); };
      pemra_test::os2_entry e = pemra_test::os2_icon(version, w, h, 8, xor_px, and_px,
                                                     [](uint32_t, uint32_t) { return 0u; });
      e.color.bit_count = bits;
      e.color.table_entries = 0;
      const size_t bpp = bits / 8, stored = (w * bpp + 3) / 4 * 4;
      e.color_rows.assign(stored * h, 0);
      for (uint32_t r = 1; r <= h; ++r)
        for (uint32_t c = 1; c <= w; ++c) {
          const uint32_t v = colour(r, c);
          const uint32_t px = bits == 16 ? to555(v) : v;
          for (size_t k = 0; k < bpp; ++k)
            e.color_rows[(h - r) * stored + (c - 1) * bpp + k] =
                static_cast<uint8_t>(px >> (8 * k));
        }
      // An 8-bit entry after it still reads in place.
      const auto eight = pemra_test::os2_icon(version, 4, 4, 8, xor_px, and_px,
                                              [](uint32_t r, uint32_t c) { return r * 4 + c; });
      const auto r = read_os2(pemra_test::os2_build({e, eight}).data);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(pemra_test::message_texts(r.err), "");
      ASSERT_EQ(generic_count, 2) << version << " " << bits;
      const generic_icon& g = generic[0];
      for (uint32_t row = 1; row <= h; ++row)
        for (uint32_t c = 1; c <= w; ++c) {
          ASSERT_EQ(get_bit(g.and_map, row, c), and_px(row, c));
          ASSERT_EQ(get_bit(g.xor_map, row, c), xor_px(row, c));
          if (and_px(row, c)) continue;
          uint32_t want = colour(row, c);
          if (bits == 16) {
            const uint32_t v = to555(want);
            want = from5(v >> 10) << 16 | from5(v >> 5 & 31) << 8 | from5(v & 31);
          }
          ASSERT_EQ(shown(g.clr_map, row - 1, c - 1), want) << version << " " << bits;
        }
      EXPECT_EQ(get_bit(generic[1].clr_map, 2, 3), 11);
    }
  }
}

TEST_F(TrueColor, Os2CorpusWideEntriesConvert) {
  PEMRA_REQUIRE_CORPUS();
  struct corpus_case {
    const char* name;
    int icons;
  };
  for (const auto [name, icons] : {corpus_case{"fm2_dir.ico", 5}, corpus_case{"fm2_dunno.ico", 4},
                                   corpus_case{"xwp_xpstat.ico", 2}}) {
    const auto path = pemra_test::corpus_dir() / "os2" / name;
    if (!std::filesystem::exists(path)) continue;
    const auto r = read_os2(pemra_test::read_file(path.string()));
    ASSERT_EQ(r.status, 0) << name << r.out;
    EXPECT_EQ(r.err.find("Skipping"), std::string::npos) << name << r.err;
    EXPECT_EQ(generic_count, icons) << name;
    for (int i = 0; i < generic_count; ++i) {
      EXPECT_EQ(generic[i].clr_map.width, generic[i].and_map.width);
      EXPECT_EQ(generic[i].clr_map.height, generic[i].and_map.height);
      EXPECT_TRUE(map_depth_ok(generic[i].clr_map.bits_per_pixel));
    }
  }
}

}  // namespace
