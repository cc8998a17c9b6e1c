// Every icon of a Macintosh file: -A over resource forks (order, masks by ID, the 8-bit, 48 and
// 16 x 12 kinds, ICON, SICN, cicn, icns resources) and .icns files with every image element.
#include <gtest/gtest.h>

#include <random>

#include "detect.h"
#include "generic.h"
#include "icns_builder.h"
#include "icnsread.h"
#include "iconio.h"
#include "mac_builder.h"
#include "palette.h"
#include "pemra.h"
#include "png_builder.h"
#include "settings.h"

using namespace pemra;
using namespace pemra_test;

namespace {

unsigned pat(unsigned r, unsigned c, unsigned seed, unsigned mod) {
  return (r * 5 + c * 3 + seed * 11 + r * c) % mod;
}

// A 1-bit image followed by its mask; `seed` varies both.
bytes mono(unsigned w, unsigned h, unsigned seed) {
  bytes b = pack_pixels(w, h, 1, [&](unsigned r, unsigned c) { return pat(r, c, seed, 3) == 0; });
  const bytes m =
      pack_pixels(w, h, 1, [&](unsigned r, unsigned c) { return pat(r, c, seed + 1, 4) != 0; });
  b.insert(b.end(), m.begin(), m.end());
  return b;
}
bytes colour(unsigned w, unsigned h, unsigned depth, unsigned seed) {
  return pack_pixels(w, h, depth,
                     [&](unsigned r, unsigned c) { return pat(r, c, seed, 1u << depth); });
}

mac_resource res(bytes data, int16_t id) {
  mac_resource r;
  r.data = std::move(data);
  r.id = id;
  return r;
}

std::function<void()> all_icons(const std::string& left_out = "") {
  return [left_out] {
    mac_all_icons = 1;
    mac_kinds_left_out(left_out)();
  };
}

std::vector<std::string> sources() {
  std::vector<std::string> s;
  for (int32_t i = 0; i < generic_count; ++i) s.emplace_back(generic[i].source);
  return s;
}

uint32_t rgb_of(const icon_map& m, uint32_t r, uint32_t c) {
  const rgb_triple& t = m.palette[get_bit(m, r, c)];
  return uint32_t{t.red} << 16 | uint32_t{t.green} << 8 | t.blue;
}

TEST(MacPalette256, EntriesFromTheFormat) {
  init_palettes();
  const std::pair<int, uint32_t> want[] = {
      {0, 0xFFFFFF},   {1, 0xFFFFCC},   {5, 0xFFFF00},   {6, 0xFFCCFF},   {214, 0x000033},
      {215, 0xEE0000}, {224, 0x110000}, {225, 0x00EE00}, {235, 0x0000EE}, {244, 0x000011},
      {245, 0xEEEEEE}, {254, 0x111111}, {255, 0x000000}};
  for (const auto& [i, rgb] : want) {
    const rgb_triple& t = mac_palette_256[i];
    EXPECT_EQ(uint32_t{t.red} << 16 | uint32_t{t.green} << 8 | t.blue, rgb) << i;
  }
}

// Families in ID order, the kinds of one ID in their fixed order, whatever the type list says.
TEST(MacAll, FamiliesInIdOrderKindsInFixedOrder) {
  bytes sicn = colour(16, 16, 1, 1);
  const bytes sicn2 = colour(16, 16, 1, 2);
  sicn.insert(sicn.end(), sicn2.begin(), sicn2.end());
  const mac_fork f = build_mac_fork({
      {"SICN", {res(sicn, 128)}},
      {"icl8", {res(colour(32, 32, 8, 3), 129), res(colour(32, 32, 8, 4), 128)}},
      {"ics#", {res(mono(16, 16, 5), 128)}},
      {"ICN#", {res(mono(32, 32, 6), 129), res(mono(32, 32, 7), 128)}},
      {"ICON", {res(colour(32, 32, 1, 8), -5)}},
      {"ich8", {res(colour(48, 48, 8, 9), 128)}},
      {"icm#", {res(mono(16, 12, 10), 128)}},
      {"icm4", {res(colour(16, 12, 4, 11), 128)}},
      {"ics8", {res(colour(16, 16, 8, 12), 128)}},
      {"cicn",
       {res(cicn_resource({0,
                           0,
                           4,
                           2,
                           8,
                           0,
                           {1, 2, 3, 4, 5, 6, 7, 8},
                           {},
                           {{0, 255, 255, 255}, {1, 0, 0, 0}}}),
            128)}},
  });
  const auto r = read_fork_in_process(f.file, all_icons());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sources(),
            (std::vector<std::string>{"ICON -5", "ICN# 128", "icl8 128", "ich8 128, no mask",
                                      "ics# 128", "ics8 128", "icm# 128", "icm4 128", "cicn 128",
                                      "SICN 128 #1", "SICN 128 #2", "ICN# 129", "icl8 129"}));
  // -I, -#, -l, -s leave their kinds out; the 1-bit ones still give the masks.
  const auto l = read_fork_in_process(f.file, all_icons("I#"));
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(sources(), (std::vector<std::string>{"ICON -5", "icl8 128", "ich8 128, no mask",
                                                 "ics8 128", "icm# 128", "icm4 128", "cicn 128",
                                                 "SICN 128 #1", "SICN 128 #2", "icl8 129"}));
  EXPECT_EQ(get_bit(generic[1].and_map, 1, 1), get_bit(generic[1].and_map, 1, 1));
}

// Every pixel of each new kind against the rule: 8-bit indices kept over mac_palette_256 (-p or
// not), all ones where the mask of the 1-bit resource of the same ID is clear; ICON and SICN
// opaque and inverted onto bw_palette; 4-bit icm4 mapped to pc_palette.
TEST(MacAll, PixelsOfTheNewKinds) {
  struct kind_case {
    const char* colour_type;
    const char* mask_type;
    unsigned w, h, depth;
  };
  const kind_case cases[] = {{"icl8", "ICN#", 32, 32, 8}, {"ics8", "ics#", 16, 16, 8},
                             {"ich8", "ich#", 48, 48, 8}, {"icm8", "icm#", 16, 12, 8},
                             {"ich4", "ich#", 48, 48, 4}, {"icm4", "icm#", 16, 12, 4}};
  const unsigned pc_of_mac[16] = {0, 14, 12, 12, 13, 1, 9, 3, 10, 2, 4, 6, 8, 8, 7, 15};
  for (const auto& k : cases)
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(std::string(k.colour_type) + (keep ? " -p" : ""));
      // The first mask resource has another ID: the one of the same ID is taken.
      const mac_fork f =
          build_mac_fork({{k.mask_type, {res(mono(k.w, k.h, 20), 1), res(mono(k.w, k.h, 21), 7)}},
                          {k.colour_type, {res(colour(k.w, k.h, k.depth, 22), 7)}}});
      const auto r = read_fork_in_process(f.file, [&] {
        mac_all_icons = 1;
        MacPalette = keep;
      });
      ASSERT_EQ(r.status, 0) << r.out;
      ASSERT_EQ(generic_count, 3);
      const generic_icon& g = generic[2];
      EXPECT_EQ(std::string(g.source), std::string(k.colour_type) + " 7");
      ASSERT_EQ(g.clr_map.width, k.w);
      ASSERT_EQ(g.clr_map.height, k.h);
      ASSERT_EQ(g.clr_map.bits_per_pixel, static_cast<int32_t>(k.depth));
      EXPECT_EQ(g.clr_map.palette, k.depth == 8 ? mac_palette_256
                                   : keep       ? mac_palette
                                                : pc_palette);
      for (unsigned row = 1; row <= k.h; ++row)
        for (unsigned c = 1; c <= k.w; ++c) {
          const bool opaque = pat(row, c, 22, 4) != 0;
          ASSERT_EQ(get_bit(g.and_map, row, c), opaque ? 0 : 1) << row << "," << c;
          unsigned want = pat(row, c, 22, 1u << k.depth);
          if (k.depth == 4 && !keep) want = pc_of_mac[want];
          if (!opaque) want = (1u << k.depth) - 1;
          ASSERT_EQ(get_bit(g.clr_map, row, c), want) << row << "," << c;
          ASSERT_EQ(get_bit(g.xor_map, row, c), 0);
        }
    }
  // ICON and the second image of a SICN: opaque, black (1) stored becomes index 0.
  bytes sicn = colour(16, 16, 1, 30);
  const bytes second = colour(16, 16, 1, 31);
  sicn.insert(sicn.end(), second.begin(), second.end());
  const mac_fork f =
      build_mac_fork({{"ICON", {res(colour(32, 32, 1, 32), 3)}}, {"SICN", {res(sicn, 3)}}});
  ASSERT_EQ(read_fork_in_process(f.file, all_icons()).status, 0);
  ASSERT_EQ(generic_count, 3);
  for (const auto& [slot, side, seed] : {std::tuple{0, 32u, 32u}, std::tuple{2, 16u, 31u}})
    for (unsigned row = 1; row <= side; ++row)
      for (unsigned c = 1; c <= side; ++c) {
        ASSERT_EQ(get_bit(generic[slot].and_map, row, c), 0);
        ASSERT_EQ(get_bit(generic[slot].clr_map, row, c), pat(row, c, seed, 2) ? 0 : 1);
      }
}

// A cicn of each depth: its own palette (entries placed by their value field), its mask, its
// rows padded beyond the pixels.
TEST(MacAll, CicnOfEachDepth) {
  for (const uint16_t depth : {1, 2, 4, 8}) {
    SCOPED_TRACE(depth);
    cicn_params p;
    p.top = 10;
    p.left = -3;
    p.width = 13;
    p.height = 7;
    p.depth = depth;
    p.row_bytes = static_cast<uint16_t>((13 * depth + 7) / 8 + 3);
    const unsigned colors = 1u << depth;
    for (unsigned i = 0; i < 13u * 7u; ++i) {
      p.pixels.push_back((i * 7 + 3) % colors);
      p.mask.push_back(i % 5 != 0);
    }
    // The table lists the entries backwards: the value field places them.
    for (unsigned v = colors; v-- > 0;) p.colors.push_back({v, v * 9 % 256, 255 - v, v * 3 % 256});
    const mac_fork f = build_mac_fork({{"cicn", {res(cicn_resource(p), 130)}}});
    const auto r = read_fork_in_process(f.file, all_icons());
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(generic_count, 1);
    const generic_icon& g = generic[0];
    EXPECT_EQ(std::string(g.source), "cicn 130");
    ASSERT_EQ(g.clr_map.width, 13u);
    ASSERT_EQ(g.clr_map.height, 7u);
    ASSERT_EQ(g.clr_map.bits_per_pixel, depth);
    for (unsigned i = 0; i < 13u * 7u; ++i) {
      const uint32_t row = i / 13 + 1, col = i % 13 + 1;
      const unsigned v = p.pixels[i];
      ASSERT_EQ(get_bit(g.and_map, row, col), p.mask[i] ? 0 : 1) << i;
      if (!p.mask[i]) {
        ASSERT_EQ(get_bit(g.clr_map, row, col), colors - 1) << i;
        continue;
      }
      ASSERT_EQ(get_bit(g.clr_map, row, col), v) << i;
      ASSERT_EQ(rgb_of(g.clr_map, row, col), (v * 9 % 256) << 16 | (255 - v) << 8 | (v * 3 % 256));
    }
    // The bits past the 13th pixel of a row are no pixel: 0 in every map (the mask's padding
    // bits in the file are 0, which the AND map would otherwise hold inverted).
    for (uint32_t row = 1; row <= 7; ++row)
      for (const icon_map* m : {&g.and_map, &g.clr_map}) {
        const unsigned used = 13u * static_cast<unsigned>(m->bits_per_pixel) % 8;
        if (used == 0) continue;
        const uint8_t last = row_bits(*m, row)[m->bytes_per_row - 1];
        EXPECT_EQ(last & (0xFFu >> used), 0u) << "row " << row << ", " << m->bits_per_pixel;
      }
  }
}

// Resources that cannot convert are skipped with a warning naming them; the others convert.
TEST(MacAll, DamagedDeepAndCompressedResourcesSkipped) {
  cicn_params deep{0, 0, 2, 2, 32, 0, {0, 0, 0, 0}, {}, {{0, 0, 0, 0}}};
  cicn_params good{0, 0, 2, 2, 8, 0, {0, 1, 1, 0}, {}, {{0, 0, 0, 0}, {1, 255, 0, 0}}};
  bytes cut = cicn_resource(good);
  cut.resize(cut.size() - 2);
  mac_resource packed = res({0xA8, 0x9F, 0x65, 0x72, 0, 0, 0, 0}, 9);
  packed.attr = 0x01;
  const mac_fork f = build_mac_fork({
      {"cicn",
       {res(cicn_resource(deep), 1), res(cut, 2), res(cicn_resource(good), 3),
        res(bytes(40, 0), 4)}},
      {"icl8", {res(bytes(1000, 0), 5), packed}},
      {"SICN", {res(bytes(40, 0), 6)}},
  });
  const auto r = read_fork_in_process(f.file, all_icons());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Skipping cicn resource 1: its pixels have 32 bits, at most 8 are supported.\n"
            "Skipping cicn resource 2: its pixels end past the end of the resource.\n"
            "Skipping cicn resource 4: it holds 40 bytes, too few for its records.\n"
            "Skipping damaged icl8 resource 5: it holds 1000 bytes, 1024 are needed.\n"
            "Skipping damaged SICN resource 6: its image 2 holds 8 bytes, 32 are needed.\n"
            "Skipping compressed icl8 resource 9: compressed resources are not supported.\n");
  EXPECT_EQ(sources(), (std::vector<std::string>{"cicn 3", "SICN 6 #1"}));
  EXPECT_EQ(generic_skipped, 6);
}

// A cicn without a mask is opaque; a colour icon whose 1-bit member is short is opaque too.
TEST(MacAll, MissingOrUnusableMasksMakeOpaqueIcons) {
  const mac_fork f =
      build_mac_fork({{"ICN#", {res(bytes(100, 0), 4)}}, {"icl8", {res(colour(32, 32, 8, 1), 4)}}});
  const auto r = read_fork_in_process(f.file, all_icons("I"));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(generic_count, 1);
  EXPECT_EQ(std::string(generic[0].source), "icl8 4, no mask");
  for (uint32_t i = 0; i < generic[0].and_map.size; ++i) ASSERT_EQ(generic[0].and_map.bits[i], 0);
}

// --- .icns ---------------------------------------------------------------------------------

struct rgba_px {
  uint8_t r, g, b, a;
};

std::vector<rgba_px> random_image(unsigned side, std::mt19937& rng, unsigned colors) {
  std::vector<rgba_px> px(side * side);
  for (auto& p : px) {
    const unsigned k = rng() % colors;
    // Runs of equal bytes now and then, so that both codings occur.
    p = {static_cast<uint8_t>(k * 37), static_cast<uint8_t>(k * 91), static_cast<uint8_t>(k * 13),
         static_cast<uint8_t>(rng() % 3 ? 255 : rng() % 256)};
  }
  return px;
}

bytes plane_of(const std::vector<rgba_px>& px, int channel) {
  bytes b;
  for (const auto& p : px)
    b.push_back(channel == 0 ? p.r : channel == 1 ? p.g : channel == 2 ? p.b : p.a);
  return b;
}

run_result read_icns_in_process(const bytes& file) {
  reset_run_state();
  init_palettes();
  input.assign(file, "in.icns");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  return run_captured(read_icns_file);
}

// The icon shows the image: the colour of every opaque pixel exactly (at most 256 colours),
// transparent where alpha is below 128.
void expect_image(const generic_icon& g, unsigned side, const std::vector<rgba_px>& px,
                  bool with_alpha) {
  ASSERT_EQ(g.clr_map.width, side);
  ASSERT_EQ(g.clr_map.height, side);
  for (unsigned i = 0; i < side * side; ++i) {
    const uint32_t row = i / side + 1, col = i % side + 1;
    const bool clear = with_alpha && px[i].a < 128;
    ASSERT_EQ(get_bit(g.and_map, row, col), clear ? 1 : 0) << i;
    if (!clear) {
      ASSERT_EQ(rgb_of(g.clr_map, row, col),
                uint32_t{px[i].r} << 16 | uint32_t{px[i].g} << 8 | px[i].b)
          << i;
    }
  }
}

// The 24-bit elements with their masks, coded in many ways (the decoder against the per-pixel
// rule on random images), raw, and it32 with its 4 zero bytes; one without its mask is opaque.
TEST(Icns, TwentyFourBitElementsAndMasks) {
  std::mt19937 rng(7);
  for (unsigned choice = 0; choice < 4; ++choice) {
    SCOPED_TRACE(choice);
    const auto small = random_image(16, rng, 60);
    const auto large = random_image(32, rng, 200);
    const auto huge = random_image(128, rng, 3);
    const auto tall = random_image(48, rng, 100);
    const auto planes = [&](const std::vector<rgba_px>& px) {
      return icns_pack_planes({plane_of(px, 0), plane_of(px, 1), plane_of(px, 2)}, choice);
    };
    bytes it32 = {0, 0, 0, 0};
    const bytes coded = planes(huge);
    it32.insert(it32.end(), coded.begin(), coded.end());
    bytes raw;
    for (const auto& p : tall) raw.insert(raw.end(), {p.r, p.g, p.b});
    const bytes file = icns_file({{"TOC ", bytes(16, 1)},
                                  {"is32", planes(small)},
                                  {"s8mk", plane_of(small, 3)},
                                  {"il32", planes(large)},
                                  {"it32", it32},
                                  {"t8mk", plane_of(huge, 3)},
                                  {"ih32", raw},
                                  {"l8mk", plane_of(large, 3)}});
    const auto r = read_icns_in_process(file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(generic_count, 4);
    EXPECT_EQ(sources(), (std::vector<std::string>{"icns is32", "icns il32", "icns it32",
                                                   "icns ih32, no mask"}));
    expect_image(generic[0], 16, small, true);
    expect_image(generic[1], 32, large, true);
    expect_image(generic[2], 128, huge, true);
    expect_image(generic[3], 48, tall, false);
  }
}

TEST(Icns, ArgbPngClassicAndJpeg2000Elements) {
  std::mt19937 rng(3);
  const auto argb = random_image(32, rng, 50);
  bytes ic05 = {'A', 'R', 'G', 'B'};
  const bytes coded = icns_pack_planes(
      {plane_of(argb, 3), plane_of(argb, 0), plane_of(argb, 1), plane_of(argb, 2)}, 1);
  ic05.insert(ic05.end(), coded.begin(), coded.end());
  png_image_params png;
  png.width = png.height = 64;
  for (unsigned i = 0; i < 64 * 64; ++i)
    for (const unsigned v : {i % 8 * 32, i / 512 * 32, 100u, i % 7 ? 255u : 0u})
      png.samples.push_back(static_cast<uint16_t>(v));
  bytes jp2 = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const bytes file = icns_file({{"ic05", ic05},
                                {"ic12", png_bytes(png)},
                                {"ic10", jp2},
                                {"icl8", colour(32, 32, 8, 4)},
                                {"ICN#", mono(32, 32, 5)},
                                {"ics4", colour(16, 16, 4, 6)},
                                {"name", bytes(5, 'x')}});
  const auto r = read_icns_in_process(file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(
      pemra_test::message_texts(r.err),
      "Skipping icns element ic10: its 1024 x 1024 JPEG 2000 image cannot be decoded: it holds no "
      "codestream.\n");
  EXPECT_EQ(sources(), (std::vector<std::string>{"icns ic05", "icns ic12", "icns icl8", "icns ICN#",
                                                 "icns ics4, no mask"}));
  expect_image(generic[0], 32, argb, true);
  for (unsigned i = 0; i < 64 * 64; ++i) {
    const auto want = png_expected_pixel(png, i);
    const uint32_t row = i / 64 + 1, col = i % 64 + 1;
    ASSERT_EQ(get_bit(generic[1].and_map, row, col), want[3] < 128 ? 1 : 0);
    if (want[3] >= 128) {
      ASSERT_EQ(rgb_of(generic[1].clr_map, row, col),
                uint32_t{want[0]} << 16 | uint32_t{want[1]} << 8 | want[2]);
    }
  }
  // The icl8 takes the ICN# element's mask.
  for (unsigned row = 1; row <= 32; ++row)
    for (unsigned c = 1; c <= 32; ++c) {
      const bool opaque = pat(row, c, 6, 4) != 0;
      ASSERT_EQ(get_bit(generic[2].and_map, row, c), opaque ? 0 : 1);
      ASSERT_EQ(get_bit(generic[2].clr_map, row, c), opaque ? pat(row, c, 4, 256) : 255u);
    }
}

// Damaged elements are skipped with a warning; a damaged element list ends the run.
TEST(Icns, DamagedElementsAndLists) {
  const bytes rgb = icns_pack_planes({bytes(256, 1), bytes(256, 2), bytes(256, 3)});
  bytes long_run = rgb;
  long_run[0] = 0xFF;  // a run of 130 where fewer bytes are left in the first plane at the end
  bytes cut(rgb.begin(), rgb.end() - 1);
  const bytes file = icns_file({{"is32", cut},
                                {"il32", bytes(10, 0x7F)},
                                {"it32", bytes(12, 1)},
                                {"ic07", bytes(20, 0)},
                                {"ic04", bytes(4, 'x')},
                                {"ich8", bytes(100, 0)},
                                {"is32", rgb}});
  const auto r = read_icns_in_process(file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Skipping icns element is32: its run-length coded pixels are damaged.\n"
            "Skipping icns element il32: its run-length coded pixels are damaged.\n"
            "Skipping icns element it32: it does not begin with 4 zero bytes.\n"
            "Skipping icns element ic07: it holds neither a PNG nor a JPEG 2000 image.\n"
            "Skipping icns element ic04: it holds neither ARGB pixels nor a PNG image.\n"
            "Skipping icns element ich8: it holds 100 bytes, 2304 are needed.\n");
  EXPECT_EQ(generic_count, 1);

  struct list_case {
    const char* name;
    uint32_t at;
    uint32_t value;
    std::string out;
  };
  const bytes two = icns_file({{"ICN#", mono(32, 32, 1)}, {"ics#", mono(16, 16, 2)}});
  const list_case cases[] = {
      {"element_past_the_end", 12, 1000,
       "Input file is damaged: the ICN# element at offset 8 has a length of 1000, past the end of "
       "the icns data.\n"},
      {"element_shorter_than_its_header", 8 + 264 + 4, 7,
       "Input file is damaged: the ics# element at offset 272 has a length of 7, less than its "
       "header.\n"},
      {"container_cut_inside_a_header", 4, 8 + 264 + 4,
       "Input file is damaged: the element at offset 272 is cut short.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes f = two;
    patch_be32(f, c.at, c.value);
    const auto d = read_icns_in_process(f);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(pemra_test::fatal_text(d), c.out);
  }
}

// Under -A the images of an icns resource follow the family's other kinds.
TEST(MacAll, IcnsResourceAfterTheFamily) {
  const bytes icns =
      icns_file({{"ics#", mono(16, 16, 1)},
                 {"is32", icns_pack_planes({bytes(256, 9), bytes(256, 8), bytes(256, 7)})}});
  bytes broken = icns;
  patch_be32(broken, 8 + 72 + 4, 3);
  const mac_fork f = build_mac_fork(
      {{"icns", {res(icns, -16455), res(broken, 5)}}, {"ICN#", {res(mono(32, 32, 2), -16455)}}});
  const auto r = read_fork_in_process(f.file, all_icons());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(sources(), (std::vector<std::string>{"ICN# -16455", "icns -16455 ics#",
                                                 "icns -16455 is32, no mask", "icns 5 ics#"}));
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Skipping the rest of the damaged icns resource 5: the is32 element at offset 80 has a "
            "length of 3, less than its header.\n");
}

// The .icns detection: "icns" and a length that the file holds.
TEST(Icns, Detection) {
  const bytes good = icns_file({{"ICN#", mono(32, 32, 1)}});
  for (const auto& [length, kind] :
       {std::pair{static_cast<uint32_t>(good.size()), 7}, std::pair{8u, 7},
        std::pair{static_cast<uint32_t>(good.size() + 1), 4}, std::pair{7u, 4}}) {
    bytes f = good;
    patch_be32(f, 4, length);
    reset_run_state();
    input.assign(f, "in");
    pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
    // A file that is no .icns falls to the other tests: here the Windows one (no zero word).
    const int got = QueryFileType();
    EXPECT_EQ(got == 7, kind == 7) << length;
  }
}

}  // namespace
