// Conversion of resource forks into generic icons: which icons, in which order, and every
// pixel of their three maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "detect.h"
#include "generic.h"
#include "iconio.h"
#include "mac_builder.h"
#include "macread.h"
#include "palette.h"
#include "pemra.h"
#include "run_limits.h"
#include "settings.h"

using namespace pemra;
using namespace pemra_test;

namespace {

// The mac_palette index -> pc_palette index table, copied from the format notes.
constexpr unsigned pc_of_mac[16] = {0, 14, 12, 12, 13, 1, 9, 3, 10, 2, 4, 6, 8, 8, 7, 15};

// Pixel patterns of the test resources; the seed makes each resource distinct.
bool black_at(unsigned r, unsigned c, int seed) { return (r * 3 + c * 5 + seed) % 7 < 3; }
bool inside_at(unsigned r, unsigned c, int seed) { return (r + 2 * c + seed) % 5 != 0; }
unsigned index_at(unsigned r, unsigned c, int seed) { return (r * 5 + c * 3 + seed) % 16; }

bool is_small(const std::string& kind) { return kind == "ics#" || kind == "ics4"; }
bool is_colour(const std::string& kind) { return kind == "icl4" || kind == "ics4"; }

// The stored data of a resource of the given kind: a 1-bit image followed by its mask
// (set = part of the icon), or a 4-bit image of mac_palette indices.
bytes resource_bytes(const std::string& kind, int seed) {
  const unsigned side = is_small(kind) ? 16 : 32;
  if (is_colour(kind))
    return pack_pixels(side, side, 4, [&](unsigned r, unsigned c) { return index_at(r, c, seed); });
  bytes b =
      pack_pixels(side, side, 1, [&](unsigned r, unsigned c) { return black_at(r, c, seed); });
  const bytes m =
      pack_pixels(side, side, 1, [&](unsigned r, unsigned c) { return inside_at(r, c, seed); });
  b.insert(b.end(), m.begin(), m.end());
  return b;
}

const bytes compressed_data = {0xA8, 0x9F, 0x65, 0x72, 0x00, 0x12, 0x08, 0x01, 0x00,
                               0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x55};

// A resource in a fork description: its seed, or compressed.
struct res {
  int seed;
  bool compressed = false;
};

struct type_desc {
  std::string name;
  std::vector<res> resources;
};

mac_fork make_fork(const std::vector<type_desc>& types) {
  std::vector<mac_type_entry> entries;
  for (const auto& t : types) {
    mac_type_entry e{t.name, {}};
    for (const auto& r : t.resources) {
      mac_resource mr;
      mr.id = static_cast<int16_t>(100 + r.seed);
      if (r.compressed) {
        mr.data = compressed_data;
        mr.attr = 0x01;
      } else {
        mr.data = resource_bytes(t.name, r.seed);
      }
      e.resources.push_back(mr);
    }
    entries.push_back(e);
  }
  return build_mac_fork(entries);
}

// What one generic icon must hold once the reader returns.
struct want_icon {
  std::string kind;
  int seed;
  int mask_seed = -1;  // colour icons: the seed of the 1-bit resource masking it; -1 none
};

void expect_icon(const generic_icon& g, const want_icon& w, bool mac_colours) {
  SCOPED_TRACE(w.kind + " seed " + std::to_string(w.seed));
  const unsigned side = is_small(w.kind) ? 16 : 32;
  for (const icon_map* m : {&g.and_map, &g.xor_map, &g.clr_map}) {
    EXPECT_EQ(m->width, side);
    EXPECT_EQ(m->height, side);
  }
  EXPECT_EQ(g.and_map.bits_per_pixel, 1);
  EXPECT_EQ(g.xor_map.bits_per_pixel, 1);
  EXPECT_EQ(g.and_map.palette, bw_palette);
  EXPECT_EQ(g.xor_map.palette, bw_palette);
  const bool colour = is_colour(w.kind);
  EXPECT_EQ(g.clr_map.bits_per_pixel, colour ? 4 : 1);
  EXPECT_EQ(g.clr_map.bytes_per_row, side * (colour ? 4 : 1) / 8);
  EXPECT_EQ(g.clr_map.size, side * side * (colour ? 4 : 1) / 8);
  EXPECT_EQ(g.clr_map.colors, colour ? 16 : 2);
  EXPECT_EQ(g.clr_map.palette, !colour ? bw_palette : mac_colours ? mac_palette : pc_palette);

  int wrong = 0;
  for (unsigned r = 1; r <= side && wrong < 5; ++r)
    for (unsigned c = 1; c <= side && wrong < 5; ++c) {
      unsigned and_bit, clr;
      if (colour) {
        and_bit = w.mask_seed < 0 ? 0 : !inside_at(r, c, w.mask_seed);
        const unsigned idx = index_at(r, c, w.seed);
        clr = and_bit ? 15 : mac_colours ? idx : pc_of_mac[idx];
      } else if (w.kind == "ICN#") {
        and_bit = !inside_at(r, c, w.seed);
        clr = (and_bit || !black_at(r, c, w.seed)) ? 1 : 0;
      } else {  // ics#: white pixels become transparent and the image is left all 0
        and_bit = !inside_at(r, c, w.seed) || !black_at(r, c, w.seed);
        clr = 0;
      }
      const unsigned got_and = get_bit(g.and_map, r, c), got_xor = get_bit(g.xor_map, r, c),
                     got_clr = get_bit(g.clr_map, r, c);
      if (got_and != and_bit || got_xor != 0 || got_clr != clr) {
        ++wrong;
        ADD_FAILURE() << "pixel (" << r << "," << c << "): and " << got_and << " xor " << got_xor
                      << " clr " << got_clr << ", want and " << and_bit << " xor 0 clr " << clr;
      }
    }
}

void expect_icons(const std::vector<want_icon>& want, bool mac_colours) {
  ASSERT_EQ(generic_count, static_cast<int32_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    expect_icon(generic[i], want[i], mac_colours);
  }
}

// One resource of each kind, listed in every order, with and without -p: always icl4, ICN#,
// ics4, ics#, the colour icons masked by the 1-bit icon of their size.
TEST(MacConvert, TypicalForkInEveryTypeOrder) {
  std::vector<type_desc> types = {
      {"ICN#", {{1}}}, {"ics#", {{2}}}, {"icl4", {{3}}}, {"ics4", {{4}}}};
  std::sort(types.begin(), types.end(), [](auto& a, auto& b) { return a.name < b.name; });
  const std::vector<want_icon> want = {{"icl4", 3, 1}, {"ICN#", 1}, {"ics4", 4, 2}, {"ics#", 2}};
  do {
    std::string order;
    for (const auto& t : types) order += t.name + " ";
    SCOPED_TRACE(order);
    for (const int p : {0, 1}) {
      const auto r = read_fork_in_process(make_fork(types).file, [p] { MacPalette = p; });
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(pemra_test::message_texts(r.err), "");
      expect_icons(want, p == 1);
    }
  } while (std::next_permutation(types.begin(), types.end(),
                                 [](auto& a, auto& b) { return a.name < b.name; }));
}

struct kinds_case {
  const char* name;
  std::vector<type_desc> types;
  std::string options;  // letters among I # l s
  std::vector<want_icon> want;
  std::string err;  // standard error
};

void PrintTo(const kinds_case& c, std::ostream* os) { *os << c.name; }

class MacKinds : public testing::TestWithParam<kinds_case> {};

TEST_P(MacKinds, IconsAndOrder) {
  const auto& k = GetParam();
  const auto r = read_fork_in_process(make_fork(k.types).file, mac_kinds_left_out(k.options));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err), k.err);
  expect_icons(k.want, false);
}

const std::vector<type_desc> all_four = {
    {"ics4", {{4}}}, {"ICN#", {{1}}}, {"icl4", {{3}}}, {"ics#", {{2}}}};

std::string skipped(const std::string& kind, int id) {
  return "Skipping compressed " + kind + " resource " + std::to_string(id) +
         ": compressed resources are not supported.\n";
}

// The note on the resources beyond the first of each icon type entry.
std::string further(int n) {
  return n == 1 ? "1 further icon resource was not converted: only the first of each type is "
                  "(-A converts them all).\n"
                : std::to_string(n) +
                      " further icon resources were not converted: only the first of each type "
                      "is (-A converts them all).\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacKinds,
    testing::Values(
        kinds_case{"without_icl4", all_four, "l", {{"ICN#", 1}, {"ics4", 4, 2}, {"ics#", 2}}, ""},
        kinds_case{"without_ICN_still_masks_icl4",
                   all_four,
                   "I",
                   {{"icl4", 3, 1}, {"ics4", 4, 2}, {"ics#", 2}},
                   ""},
        kinds_case{"without_ics_still_masks_ics4",
                   all_four,
                   "#",
                   {{"icl4", 3, 1}, {"ICN#", 1}, {"ics4", 4, 2}},
                   ""},
        kinds_case{"without_ics4", all_four, "s", {{"icl4", 3, 1}, {"ICN#", 1}, {"ics#", 2}}, ""},
        kinds_case{"all_four_off", all_four, "I#ls", {}, ""},
        kinds_case{"ICN_alone", {{"ICN#", {{5}}}}, "", {{"ICN#", 5}}, ""},
        kinds_case{"ICN_alone_excluded", {{"ICN#", {{5}}}}, "I", {}, ""},
        kinds_case{"two_ICN_entries_one_icl4",
                   {{"ICN#", {{1}}}, {"icl4", {{3}}}, {"ICN#", {{2}}}},
                   "",
                   {{"icl4", 3, 1}, {"ICN#", 1}, {"ICN#", 2}},
                   ""},
        kinds_case{"only_the_first_of_three_resources",
                   {{"ICN#", {{4}, {5}, {6}}}},
                   "",
                   {{"ICN#", 4}},
                   further(2)},
        // Resources beyond the first are counted over every icon type entry, excluded or not
        // and compressed or not; other types do not count.
        kinds_case{"further_resources_counted_over_the_icon_types",
                   {{"STR ", {{1}, {2}, {3}}},
                    {"ICN#", {{4}, {5}}},
                    {"icl4", {{6, true}, {7}, {8}}},
                    {"ics#", {{9}, {10}}}},
                   "#",
                   {{"ICN#", 4}},
                   skipped("icl4", 106) + further(4)},
        kinds_case{"one_further_resource", {{"ics#", {{1}, {2}}}}, "", {{"ics#", 1}}, further(1)},
        kinds_case{"icl4_without_ICN_is_opaque", {{"icl4", {{3}}}}, "", {{"icl4", 3}}, ""},
        kinds_case{"second_icl4_has_no_mask",
                   {{"icl4", {{1}}}, {"icl4", {{2}}}, {"ICN#", {{3}}}},
                   "",
                   {{"icl4", 1, 3}, {"ICN#", 3}, {"icl4", 2}},
                   ""},
        kinds_case{"second_ics4_pairs_with_second_ics",
                   {{"ics#", {{1}}}, {"ics4", {{2}}}, {"ics#", {{3}}}, {"ics4", {{4}}}},
                   "",
                   {{"ics4", 2, 1}, {"ics#", 1}, {"ics4", 4, 3}, {"ics#", 3}},
                   ""},
        // A 1-bit resource with the colour icon's ID masks it, wherever it is in the fork and
        // whether its kind is converted or not; the icons converted stay the same.
        kinds_case{"icl4_takes_the_ICN_of_its_id",
                   {{"ICN#", {{1}, {3}}}, {"icl4", {{3}}}},
                   "",
                   {{"icl4", 3, 3}, {"ICN#", 1}},
                   further(1)},
        kinds_case{"icl4_takes_the_ICN_entry_of_its_id",
                   {{"ICN#", {{1}}}, {"ICN#", {{3}}}, {"icl4", {{3}}}},
                   "",
                   {{"icl4", 3, 3}, {"ICN#", 1}, {"ICN#", 3}},
                   ""},
        kinds_case{"ics4_takes_the_excluded_ics_of_its_id",
                   {{"ics#", {{2}, {5}, {4}}}, {"ics4", {{4}}}},
                   "#",
                   {{"ics4", 4, 4}},
                   further(2)},
        // A compressed resource keeps its ordinal: the second icl4 still takes the second ICN#.
        kinds_case{"compressed_icl4_skipped",
                   {{"icl4", {{1, true}}}, {"ICN#", {{5}}}, {"icl4", {{6}}}, {"ICN#", {{7}}}},
                   "",
                   {{"icl4", 6, 7}, {"ICN#", 5}, {"ICN#", 7}},
                   skipped("icl4", 101)},
        kinds_case{"compressed_ICN_is_no_mask",
                   {{"ICN#", {{1, true}}}, {"icl4", {{2}}}},
                   "",
                   {{"icl4", 2}},
                   skipped("ICN#", 101)},
        kinds_case{"compressed_excluded_ICN_says_nothing",
                   {{"ICN#", {{1, true}}}, {"icl4", {{2}}}},
                   "I",
                   {{"icl4", 2}},
                   ""},
        kinds_case{"compressed_ics4_and_ics",
                   {{"ics4", {{1, true}}}, {"ics#", {{2, true}}}},
                   "",
                   {},
                   skipped("ics4", 101) + skipped("ics#", 102)},
        kinds_case{"no_icon_kinds",
                   {{"STR ", {{1}}}, {"ICL4", {{2}}}, {"icl8", {{3}}}, {"ICN ", {{4}}}},
                   "",
                   {},
                   ""},
        kinds_case{"no_types", {}, "", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The attribute bit alone, or the tag alone, does not make a resource compressed.
TEST(MacConvert, CompressedNeedsBothAttributeAndTag) {
  for (const bool tag : {false, true}) {
    bytes icn = resource_bytes("ICN#", 1);
    if (tag) std::copy(compressed_data.begin(), compressed_data.begin() + 4, icn.begin());
    mac_resource res{icn, 128, static_cast<uint8_t>(tag ? 0x00 : 0x01)};
    const auto r = read_fork_in_process(build_mac_fork({{"ICN#", {res}}}).file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(pemra_test::message_texts(r.err), "");
    ASSERT_EQ(generic_count, 1);
    // Black pixels of row 1 follow the first stored bytes, whatever they are.
    for (unsigned c = 1; c <= 32; ++c) {
      const bool black = (icn[(c - 1) / 8] >> (7 - (c - 1) % 8)) & 1;
      const bool transparent = get_bit(generic[0].and_map, 1, c);
      EXPECT_EQ(get_bit(generic[0].clr_map, 1, c), transparent || !black ? 1 : 0) << c;
    }
  }
}

// The final pixel of each kind for uniform images and masks.
struct pixel_rule {
  const char* kind;
  unsigned image;  // 1-bit kinds: 1 black, 0 white; 4-bit kinds: the Mac index
  bool inside;     // the mask marks the pixel as part of the icon
  bool mac_colours;
  unsigned and_bit, clr;
};

TEST(MacConvert, PixelRules) {
  const pixel_rule rules[] = {
      {"ICN#", 1, true, false, 0, 0},   {"ICN#", 0, true, false, 0, 1},
      {"ICN#", 1, false, false, 1, 1},  {"ICN#", 0, false, false, 1, 1},
      {"ICN#", 1, true, true, 0, 0},    {"ICN#", 0, true, true, 0, 1},
      {"ics#", 1, true, false, 0, 0},   {"ics#", 0, true, false, 1, 0},
      {"ics#", 1, false, false, 1, 0},  {"ics#", 0, false, true, 1, 0},
      {"icl4", 2, true, false, 0, 12},  {"icl4", 2, true, true, 0, 2},
      {"icl4", 2, false, false, 1, 15}, {"icl4", 2, false, true, 1, 15},
      {"icl4", 0, true, false, 0, 0},   {"icl4", 5, true, false, 0, 1},
      {"icl4", 15, true, false, 0, 15}, {"ics4", 10, true, false, 0, 4},
      {"ics4", 10, true, true, 0, 10},  {"ics4", 13, false, false, 1, 15},
  };
  for (const auto& rule : rules) {
    const std::string kind = rule.kind;
    SCOPED_TRACE(kind + " image " + std::to_string(rule.image) + (rule.inside ? " in" : " out") +
                 (rule.mac_colours ? " -p" : ""));
    const unsigned side = is_small(kind) ? 16 : 32;
    const std::string mono = is_small(kind) ? "ics#" : "ICN#";
    const bytes mask(side * side / 8, rule.inside ? 0xFF : 0x00);
    std::vector<mac_type_entry> types;
    if (is_colour(kind)) {
      types.push_back({kind, {{bytes(side * side / 2, static_cast<uint8_t>(rule.image * 0x11))}}});
      bytes m(side * side / 8, 0xFF);  // an all-black image; only its mask is used here
      m.insert(m.end(), mask.begin(), mask.end());
      types.push_back({mono, {{m}}});
    } else {
      bytes m(side * side / 8, rule.image ? 0xFF : 0x00);
      m.insert(m.end(), mask.begin(), mask.end());
      types.push_back({kind, {{m}}});
    }
    const auto r = read_fork_in_process(build_mac_fork(types).file, [&] {
      MacPalette = rule.mac_colours;
      cvtICNp = cvticsp = 0;
      cvticl4 = cvtics4 = 1;
      if (!is_colour(kind)) cvtICNp = cvticsp = 1;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(generic_count, 1);
    for (unsigned row = 1; row <= side; ++row)
      for (unsigned col = 1; col <= side; ++col) {
        ASSERT_EQ(get_bit(generic[0].and_map, row, col), rule.and_bit) << row << "," << col;
        ASSERT_EQ(get_bit(generic[0].clr_map, row, col), rule.clr) << row << "," << col;
      }
  }
}

// The reader keeps only the bytes an icon kind uses, so many type entries that all name one
// large resource cost little memory, and they share one decoded icon.
TEST(MacConvert, ManyTypeEntriesNamingOneLargeResource) {
  const int entries = 2000;
  bytes big = resource_bytes("ICN#", 9);
  big.resize(4u << 20, 0x5A);
  std::vector<mac_type_entry> types = {{"ICN#", {{big}}}};
  for (int i = 1; i < entries; ++i) types.push_back({"ICN#", {{bytes(256, 0)}}});
  mac_fork fork = build_mac_fork(types);
  for (int i = 1; i < entries; ++i) {
    const size_t at = fork.ref_lists[i] + 5;  // the 24-bit data offset
    fork.file[at] = fork.file[at + 1] = fork.file[at + 2] = 0;
  }
  const auto r = read_fork_in_process(fork.file);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(generic_count, entries);
  for (const int i : {0, 1, entries - 1}) {
    SCOPED_TRACE(i);
    expect_icon(generic[i], {"ICN#", 9}, false);
  }
  for (const int i : {1, entries - 1}) {
    EXPECT_EQ(generic[i].clr_map.bits, generic[0].clr_map.bits);
    EXPECT_EQ(generic[i].and_map.bits, generic[0].and_map.bits);
    EXPECT_EQ(generic[i].xor_map.bits, generic[0].xor_map.bits);
  }
  // Each icon's three maps are charged to the work budget, made or shared: the writers go
  // through each of them.
  EXPECT_EQ(run_work.used(), uint64_t{entries} * 3 * 32 * 32);
}

// Colour icons share one decoding when their resources and the masks they take hold the same
// bytes: two type entries naming one resource with the ICN# of their ID as mask. A third icl4 of
// the same bytes but another ID takes another mask and is built on its own.
TEST(MacConvert, IconsOfTheSameBytesShareOneDecoding) {
  const bytes colour = resource_bytes("icl4", 1);
  mac_resource first{colour}, other_id{colour};
  first.id = 101;
  other_id.id = 102;
  mac_resource mask_a{resource_bytes("ICN#", 5)}, mask_b{resource_bytes("ICN#", 6)};
  mask_a.id = 101;
  mask_b.id = 102;
  mac_fork fork = build_mac_fork({{"icl4", {first}},
                                  {"icl4", {first}},
                                  {"icl4", {other_id}},
                                  {"ICN#", {mask_a}},
                                  {"ICN#", {mask_b}}});
  // The second icl4 entry's reference names the first one's data.
  for (int k = 1; k <= 3; ++k)
    fork.file[fork.ref_lists[1] + 4 + k] = fork.file[fork.ref_lists[0] + 4 + k];
  const auto r = read_fork_in_process(fork.file, [] { cvtICNp = 0; });
  ASSERT_EQ(r.status, 0) << r.out;
  expect_icons({{"icl4", 1, 5}, {"icl4", 1, 5}, {"icl4", 1, 6}}, false);
  EXPECT_EQ(generic[1].clr_map.bits, generic[0].clr_map.bits);
  EXPECT_EQ(generic[1].and_map.bits, generic[0].and_map.bits);
  EXPECT_NE(generic[2].clr_map.bits, generic[0].clr_map.bits);
  EXPECT_NE(generic[2].and_map.bits, generic[0].and_map.bits);
}

TEST(MacLookup, KindsAndOrdinals) {
  const auto fork = make_fork({{"ICN#", {{1}}}, {"icl4", {{2}}}, {"iCN#", {{3}}}, {"ICN#", {{4}}}});
  ASSERT_EQ(read_fork_in_process(fork.file).status, 0);
  ASSERT_EQ(Mac_typeCount, 4);
  EXPECT_EQ(MacResType(Mac_types[0]), 1);
  EXPECT_EQ(MacResType(Mac_types[1]), 3);
  EXPECT_EQ(MacResType(Mac_types[2]), 0);  // letter case matters
  EXPECT_EQ(find_mac_data(1, 1), &Mac_data[0]);
  EXPECT_EQ(find_mac_data(2, 1), &Mac_data[3]);
  EXPECT_EQ(find_mac_data(3, 1), nullptr);
  EXPECT_EQ(find_mac_data(1, 3), &Mac_data[1]);
  EXPECT_EQ(find_mac_data(2, 3), nullptr);
  for (int kind = 0; kind <= 4; ++kind) EXPECT_EQ(find_mac_data(0, kind), nullptr);
  EXPECT_EQ(find_mac_data(1, 2), nullptr);
  EXPECT_EQ(Mac_data[0].length, 256);
  // The non-icon entry is never loaded.
  EXPECT_EQ(Mac_data[2].bytes, nullptr);
  // The loaded ICN# has its mask half complemented.
  const bytes stored = resource_bytes("ICN#", 4);
  for (size_t b = 0; b < 256; ++b)
    ASSERT_EQ(Mac_data[3].bytes[b], b < 128 ? stored[b] : static_cast<uint8_t>(~stored[b])) << b;

  reset_macread_state();
  EXPECT_EQ(Mac_typeCount, 0);
  EXPECT_TRUE(Mac_types.empty() && Mac_refs.empty() && Mac_data.empty());
  EXPECT_EQ(find_mac_data(1, 1), nullptr);
}

TEST(MacLookup, TypeCountFieldsWithoutTypes) {
  for (const uint16_t field : {0xFFFF, 0x8000, 0x9ABC}) {
    SCOPED_TRACE(field);
    mac_fork fork = make_fork({{"ICN#", {{1}}}});
    patch_be16(fork.file, fork.type_list, field);
    const auto r = read_fork_in_process(fork.file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Mac_typeCount, 0);
    EXPECT_EQ(generic_count, 0);
  }
}

TEST(MacMaps, FixTransparencyAndSmallMap) {
  init_palettes();
  icon_map mask = mac_empty_map(16, 16, 1);
  icon_map colour = mac_empty_map(16, 16, 4);
  icon_map mono = mac_empty_map(16, 16, 1);
  set_bit(mask, 1, 1, 1);
  set_bit(mask, 16, 16, 1);
  set_bit(colour, 1, 2, 7);
  fix_transparency(mask, colour);
  EXPECT_EQ(get_bit(colour, 1, 1), 15);
  EXPECT_EQ(get_bit(colour, 1, 2), 7);
  EXPECT_EQ(get_bit(colour, 16, 16), 15);
  EXPECT_EQ(get_bit(colour, 2, 1), 0);

  set_bit(mono, 1, 1, 1);
  set_bit(mono, 3, 9, 1);
  fix_small_map(mask, mono);
  for (unsigned r = 1; r <= 16; ++r)
    for (unsigned c = 1; c <= 16; ++c) {
      const bool set = (r == 1 && c == 1) || (r == 16 && c == 16) || (r == 3 && c == 9);
      EXPECT_EQ(get_bit(mask, r, c), set ? 1 : 0) << r << "," << c;
      EXPECT_EQ(get_bit(mono, r, c), 0) << r << "," << c;
    }

  const uint8_t pixels[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  const icon_map m = mac_init_generic(16, 1, 4, pixels);
  EXPECT_EQ(m.bytes_per_row, 8u);
  EXPECT_EQ(m.size, 8u);
  EXPECT_EQ(m.colors, 16);
  EXPECT_EQ(m.palette, pc_palette);
  EXPECT_NE(m.bits, pixels);
  EXPECT_TRUE(std::equal(pixels, pixels + 8, m.bits));
  MacPalette = 1;
  EXPECT_EQ(mac_empty_map(32, 32, 4).palette, mac_palette);
  EXPECT_EQ(mac_empty_map(32, 32, 1).palette, bw_palette);
  MacPalette = 0;
}

// Every real fork converts; a fork is read through the same detection the driver uses.
TEST(MacCorpus, RealForks) {
  PEMRA_REQUIRE_CORPUS();
  struct expectation {
    const char* file;
    int detected;  // QueryFileType's code
    int32_t icons;
    std::string err;
  };
  const expectation table[] = {
      {"bugdom_Application.rsrc", 1, 4, further(88)},
      {"ciderpress2_MacIP.RES.rsrc", 4, 0, ""},  // an Apple IIgs fork: little-endian, not ours
      {"claunia_SelfMountingImage.rsrc", 1, 4, ""},
      {"executor_Desktop.rsrc", 1, 4, further(128)},
      {"executor_DesktopTextures.rsrc", 1, 2, ""},
      {"executor_Risk.rsrc", 1, 4, further(1)},
      {"executor_SillyBalls.rsrc", 1, 1, ""},
      {"executor_icontest.rsrc", 1, 4, further(26)},
      {"nethack_NetHack.rsrc", 1, 4, further(16)},
      {"nethack_mrecover.rsrc", 1, 4, ""},
      {"rsrcfork_Finder.rsrc", 1, 4, further(35)},
      {"rsrcfork_Install.rsrc", 1, 0, ""},
      {"rsrcfork_System.rsrc", 1, 4, further(81)},
      {"rsrcfork_System_compressed.rsrc", 1, 2,
       skipped("ics4", -16386) + skipped("icl4", -5696) + further(81)},
      {"rsrcfork_empty.rsrc", 1, 0, ""},  // its map does not repeat the header
      {"rsrcfork_testfile.rsrc", 1, 0, ""},
      {"vim_gui_mac.rsrc", 1, 4, further(36)},
  };
  const auto files = corpus_files("mac");
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const bytes content = read_file(path.string());
    reset_run_state();
    input.assign(content, "fork");
    pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
    const int code = QueryFileType();
    const auto* e = std::find_if(std::begin(table), std::end(table),
                                 [&](const expectation& x) { return path.filename() == x.file; });
    if (e != std::end(table)) {
      EXPECT_EQ(code, e->detected);
    }
    if (code != 1) continue;
    const auto r = read_fork_in_process(content);
    ASSERT_EQ(r.status, 0) << r.out;
    if (e == std::end(table)) continue;
    EXPECT_EQ(generic_count, e->icons);
    EXPECT_EQ(pemra_test::message_texts(r.err), e->err);
  }
}

// executor_icontest holds its icon families under IDs 100 to 213, its first icl4 (108) and its
// first ICN# (101) in different ones: the icl4 icon takes the mask of ICN# 108, found by
// walking the fork's reference lists here.
TEST(MacCorpus, ColourIconTakesTheMaskOfItsId) {
  PEMRA_REQUIRE_CORPUS();
  const auto path = corpus_dir() / "mac" / "executor_icontest.rsrc";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "executor_icontest.rsrc absent";
  const bytes f = read_file(path.string());
  const auto be = [&f](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | f.at(at + static_cast<size_t>(i));
    return v;
  };
  const uint32_t data = be(0, 4), map = be(4, 4), types = map + be(map + 24, 2);
  size_t mask_at = 0;
  for (uint32_t t = 0; t <= be(types, 2); ++t) {
    const size_t entry = types + 2 + 8 * t;
    if (std::string(f.begin() + static_cast<long>(entry),
                    f.begin() + static_cast<long>(entry) + 4) != "ICN#")
      continue;
    for (uint32_t k = 0; k <= be(entry + 4, 2); ++k) {
      const size_t ref = types + be(entry + 6, 2) + 12 * k;
      if (be(ref, 2) == 108) mask_at = data + be(ref + 5, 3) + 4 + 128;
    }
  }
  ASSERT_NE(mask_at, 0u);
  const auto r = read_fork_in_process(f);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(generic_count, 1);
  const icon_map& and_map = generic[0].and_map;
  ASSERT_EQ(generic[0].clr_map.bits_per_pixel, 4);
  for (size_t b = 0; b < 128; ++b)
    ASSERT_EQ(and_map.bits[b], static_cast<uint8_t>(~f[mask_at + b])) << "byte " << b;
}

// The compressed System file differs from the plain one only in its compressed resources: its
// ICN# and ics# icons are the plain file's.
TEST(MacCorpus, CompressedSystemKeepsItsPlainIcons) {
  PEMRA_REQUIRE_CORPUS();
  const auto dir = corpus_dir() / "mac";
  const bytes plain = read_file((dir / "rsrcfork_System.rsrc").string());
  const bytes packed = read_file((dir / "rsrcfork_System_compressed.rsrc").string());
  if (plain.empty() || packed.empty()) GTEST_SKIP() << "System files absent";
  auto pixels = [](const generic_icon& g) {
    std::vector<bytes> maps;
    for (const icon_map* m : {&g.and_map, &g.xor_map, &g.clr_map})
      maps.emplace_back(m->bits, m->bits + m->size);
    return maps;
  };
  ASSERT_EQ(read_fork_in_process(plain).status, 0);
  ASSERT_EQ(generic_count, 4);
  const auto icn = pixels(generic[1]), ics = pixels(generic[3]);
  ASSERT_EQ(read_fork_in_process(packed).status, 0);
  ASSERT_EQ(generic_count, 2);
  EXPECT_EQ(generic[0].clr_map.width, 32u);
  EXPECT_EQ(pixels(generic[0]), icn);
  EXPECT_EQ(pixels(generic[1]), ics);
}

}  // namespace
