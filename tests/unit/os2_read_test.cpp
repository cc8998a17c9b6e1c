// The OS/2 icon reader: both forms and versions, round trips through the writers, the chain
// limits, entries that are skipped, and the real files of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "detect.h"
#include "generic.h"
#include "iconio.h"
#include "os2_builder.h"
#include "os2read.h"
#include "os2write.h"
#include "palette.h"
#include "pemra.h"
#include "run_limits.h"
#include "test_support.h"

using namespace pemra;
using namespace pemra_test;

namespace {

// The fatal message of the last read_os2 that ended the run, as fatal_line gives it.
std::string os2_fatal;

// Reads the bytes as an OS/2 icon file on a fresh model and returns what the reader printed on
// standard error. Fatal errors propagate as exit_request, their message kept in os2_fatal.
std::string read_os2(const bytes& file) {
  os2_fatal.clear();
  reset_run_state();
  init_palettes();
  input.assign(file, "test.ico");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  testing::internal::CaptureStderr();
  try {
    read_os2_icon_file();
  } catch (...) {
    os2_fatal = pemra_test::fatal_line(testing::internal::GetCapturedStderr());
    throw;
  }
  return pemra_test::message_texts(testing::internal::GetCapturedStderr());
}

// A pixel pattern that differs between neighbours, rows and seeds; masked to the depth later.
pixel_fn pattern(unsigned seed) {
  return [seed](uint32_t r, uint32_t c) {
    return (r * 7 + c * 13 + seed * 5 + ((r * c) >> 2)) ^ (seed * 0x5A);
  };
}

// Expects the map to be width x height pixels of the given depth holding exactly px.
void expect_map(const icon_map& m, uint32_t width, uint32_t height, int bits, const pixel_fn& px,
                const std::string& what) {
  ASSERT_EQ(m.width, width) << what;
  ASSERT_EQ(m.height, height) << what;
  ASSERT_EQ(m.bits_per_pixel, bits) << what;
  ASSERT_EQ(m.bytes_per_row, (width * bits + 7) / 8) << what;
  ASSERT_EQ(m.size, m.bytes_per_row * height) << what;
  ASSERT_EQ(m.colors, 1 << bits) << what;
  for (uint32_t r = 1; r <= height; ++r)
    for (uint32_t c = 1; c <= width; ++c)
      ASSERT_EQ(get_bit(m, r, c), px(r, c) & ((1u << bits) - 1))
          << what << " pixel (" << r << ", " << c << ")";
}

void expect_palette(const icon_map& m, const std::vector<bgr>& want, const std::string& what) {
  ASSERT_NE(m.palette, nullptr) << what;
  ASSERT_EQ(static_cast<size_t>(m.colors), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const rgb_triple e = m.palette[i];
    EXPECT_EQ((bgr{e.blue, e.green, e.red}), want[i]) << what << " entry " << i;
  }
}

const std::vector<bgr> black_white = {bgr{0, 0, 0}, bgr{255, 255, 255}};

// Expects entry n of the table to be the colour icon that os2_icon built from these patterns.
void expect_icon(int n, uint32_t width, uint32_t height, int bits, unsigned seed) {
  const generic_icon& icon = generic[n];
  const std::string what = "icon " + std::to_string(n + 1);
  expect_map(icon.xor_map, width, height, 1, pattern(seed), what + " xor");
  expect_map(icon.and_map, width, height, 1, pattern(seed + 1), what + " and");
  expect_map(icon.clr_map, width, height, bits, pattern(seed + 2), what + " clr");
  expect_palette(icon.and_map, black_white, what + " and");
  EXPECT_EQ(icon.xor_map.palette, icon.and_map.palette) << what << ": masks share one palette";
  expect_palette(icon.clr_map, test_palette(1u << bits), what + " clr");
}

os2_entry icon_entry(int version, uint32_t width, uint32_t height, unsigned bits, unsigned seed,
                     uint8_t pad_byte = 0) {
  return os2_icon(version, width, height, bits, pattern(seed), pattern(seed + 1), pattern(seed + 2),
                  pad_byte);
}

// ---------------------------------------------------------------------------------------------
// Round trips: the writers' files read back into the same three maps.

struct shape {
  uint32_t width, height;
  int bits;
};

const std::vector<shape> round_trip_shapes = {{32, 32, 4}, {16, 16, 1}, {20, 20, 4}, {21, 11, 8},
                                              {40, 40, 2}, {1, 1, 1},   {3, 5, 8},   {64, 64, 8}};

class RoundTrip : public testing::TestWithParam<int> {};

TEST_P(RoundTrip, SameMapsBack) {
  reset_run_state();
  init_palettes();
  const auto n = static_cast<int32_t>(round_trip_shapes.size());
  alloc_generic_table(n);
  generic_count = n;
  for (int32_t i = 0; i < n; ++i) {
    const shape& s = round_trip_shapes[i];
    const auto seed = static_cast<unsigned>(3 * i);
    generic_icon& icon = generic[i];
    icon.xor_map = init_empty_map(s.width, s.height, 1);
    icon.and_map = init_empty_map(s.width, s.height, 1);
    icon.clr_map = init_empty_map(s.width, s.height, s.bits);
    icon.and_map.palette = icon.xor_map.palette = bw_palette;
    icon.clr_map.palette = alloc_palette(size_t{1} << s.bits);
    const auto pal = test_palette(1u << s.bits);
    for (size_t c = 0; c < pal.size(); ++c)
      icon.clr_map.palette[c] = palette_color(pal[c][0], pal[c][1], pal[c][2]);
    for (uint32_t r = 1; r <= s.height; ++r)
      for (uint32_t c = 1; c <= s.width; ++c) {
        set_bit(icon.xor_map, r, c, static_cast<uint8_t>(pattern(seed)(r, c)));
        set_bit(icon.and_map, r, c, static_cast<uint8_t>(pattern(seed + 1)(r, c)));
        set_bit(icon.clr_map, r, c, static_cast<uint8_t>(pattern(seed + 2)(r, c)));
      }
  }
  output.open();
  if (GetParam() == 12)
    write_os2_file12();
  else
    write_os2_file20();
  const bytes file = output.bytes();  // reading starts on a fresh model and fresh streams
  EXPECT_EQ(read_os2(file), "");
  ASSERT_EQ(generic_count, n);
  for (int32_t i = 0; i < n; ++i) {
    const shape& s = round_trip_shapes[i];
    expect_icon(i, s.width, s.height, s.bits, static_cast<unsigned>(3 * i));
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, RoundTrip, testing::Values(12, 20),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

// ---------------------------------------------------------------------------------------------
// The two forms, mixed versions and the row layout.

TEST(Os2Reader, SingleIconFileYieldsOneIconWhateverFollows) {
  os2_file f = os2_build({icon_entry(12, 32, 32, 4, 1)}, false);
  // Another complete chain behind it is not looked at.
  const bytes more = os2_build({icon_entry(12, 16, 16, 4, 9)}).data;
  f.data.insert(f.data.end(), more.begin(), more.end());
  EXPECT_EQ(read_os2(f.data), "");
  ASSERT_EQ(generic_count, 1);
  expect_icon(0, 32, 32, 4, 1);
}

TEST(Os2Reader, EachChainEntryInItsOwnVersion) {
  const os2_file f = os2_build(
      {icon_entry(12, 32, 32, 4, 1), icon_entry(20, 16, 16, 8, 4), icon_entry(12, 20, 20, 1, 7)});
  EXPECT_EQ(read_os2(f.data), "");
  ASSERT_EQ(generic_count, 3);
  expect_icon(0, 32, 32, 4, 1);
  expect_icon(1, 16, 16, 8, 4);
  expect_icon(2, 20, 20, 1, 7);
}

TEST(Os2Reader, VersionTwoSingleIcon) {
  const os2_file f = os2_build({icon_entry(20, 40, 40, 4, 2)}, false);
  EXPECT_EQ(read_os2(f.data), "");
  ASSERT_EQ(generic_count, 1);
  expect_icon(0, 40, 40, 4, 2);
}

// Padding bytes are skipped unexamined, however they are filled: a 16-pixel mask row is 2 bytes
// of pixels and 2 of padding.
TEST(Os2Reader, PaddingIsSkipped) {
  const os2_file f =
      os2_build({icon_entry(12, 16, 16, 1, 3, 0xFF), icon_entry(20, 20, 3, 4, 5, 0xA5)});
  EXPECT_EQ(read_os2(f.data), "");
  ASSERT_EQ(generic_count, 2);
  expect_icon(0, 16, 16, 1, 3);
  expect_icon(1, 20, 3, 4, 5);
}

// A mask bitmap of 2h + 1 rows gives masks of h rows; its last stored row (the top row of the
// bitmap) is not read.
TEST(Os2Reader, OddMaskHeightLosesTheLastRow) {
  os2_entry e = icon_entry(12, 16, 5, 4, 6);
  e.mask.height = 11;
  e.mask_rows.insert(e.mask_rows.end(), 4, 0xFF);
  const os2_file f = os2_build({e});
  EXPECT_EQ(read_os2(f.data), "");
  ASSERT_EQ(generic_count, 1);
  expect_icon(0, 16, 5, 4, 6);
}

// Version 2.0 colour tables hold colors_used entries when that is neither 0 nor more than the
// full table; the palette's other entries are black. Otherwise the full table is read.
TEST(Os2Reader, ShortVersionTwoColourTables) {
  os2_entry short_tables = icon_entry(20, 32, 32, 4, 1);
  short_tables.mask.colors_used = 1;
  short_tables.mask.palette = {bgr{9, 8, 7}};
  short_tables.color.colors_used = 5;
  os2_entry too_many = icon_entry(20, 16, 16, 4, 4);
  too_many.color.colors_used = 300;  // more than 16: the full table is stored and read
  os2_entry one_bit = icon_entry(20, 20, 20, 1, 7);
  one_bit.color.colors_used = 1;
  const os2_file f = os2_build({short_tables, too_many, one_bit}, true);
  EXPECT_EQ(read_os2(f.data), "");
  ASSERT_EQ(generic_count, 3);

  expect_map(generic[0].clr_map, 32, 32, 4, pattern(3), "icon 1 clr");
  expect_palette(generic[0].and_map, {bgr{9, 8, 7}, bgr{0, 0, 0}}, "icon 1 and");
  std::vector<bgr> five = test_palette(5);
  five.resize(16, bgr{0, 0, 0});
  expect_palette(generic[0].clr_map, five, "icon 1 clr");
  expect_icon(1, 16, 16, 4, 4);
  expect_map(generic[2].clr_map, 20, 20, 1, pattern(9), "icon 3 clr");
  expect_palette(generic[2].clr_map, {test_palette(1)[0], bgr{0, 0, 0}}, "icon 3 clr");
}

// Every prefix of a valid file ends the run with a truncation message: no header, colour table
// or pixel row is taken from beyond the end. (Its last rows need no padding.)
TEST(Os2Reader, EveryPrefixIsTruncated) {
  const bytes full = os2_build({icon_entry(12, 8, 4, 4, 1), icon_entry(20, 8, 4, 4, 3)}).data;
  ASSERT_EQ(read_os2(full), "");
  ASSERT_EQ(generic_count, 2);
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_THROW(read_os2(bytes(full.begin(), full.begin() + static_cast<long>(n))), exit_request)
        << "prefix of " << n << " bytes";
    const std::string out = os2_fatal;
    EXPECT_EQ(out.rfind("Input file is truncated: OS/2 ", 0), 0u) << n << ": " << out;
  }
}

// Every byte of a valid chain, set to a few other values: the reader either fills a table of
// consistent icons or ends the run with a message, and never reads outside the file (the
// sanitizer build checks that).
TEST(Os2Reader, SurvivesEveryByteChanged) {
  os2_entry mono = icon_entry(20, 8, 4, 4, 9);
  mono.mask.type = "IC";
  mono.mono = true;
  mono.color_rows.clear();
  const bytes valid =
      os2_build({icon_entry(12, 12, 4, 4, 1), icon_entry(20, 8, 3, 8, 3), mono}).data;
  for (size_t at = 0; at < valid.size(); ++at) {
    for (const uint8_t v :
         {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, static_cast<uint8_t>(valid[at] + 1)}) {
      bytes file = valid;
      file[at] = v;
      bool ended = false;
      try {
        read_os2(file);
      } catch (const exit_request& e) {
        EXPECT_EQ(e.status, 1);
        ended = true;
      }
      const std::string out = os2_fatal;
      if (ended) {
        EXPECT_TRUE(!out.empty() && out.back() == '\n') << out;
        continue;
      }
      EXPECT_EQ(out, "");
      ASSERT_LE(generic_count, os2_max_icons);
      for (int32_t i = 0; i < generic_count; ++i) {
        for (const icon_map* m : {&generic[i].and_map, &generic[i].xor_map, &generic[i].clr_map}) {
          ASSERT_EQ(m->width, generic[i].clr_map.width) << "byte " << at;
          ASSERT_EQ(m->height, generic[i].clr_map.height) << "byte " << at;
          ASSERT_EQ(m->bytes_per_row, (m->width * m->bits_per_pixel + 7) / 8) << "byte " << at;
          ASSERT_EQ(m->size, m->bytes_per_row * m->height) << "byte " << at;
          ASSERT_NE(m->palette, nullptr) << "byte " << at;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Type codes inside a chain.

struct type_case {
  const char* type;
  bool mono;  // "IC" and "PT" hold one bitmap with both masks and no colour bitmap
};

class TypeCodes : public testing::TestWithParam<type_case> {};

TEST_P(TypeCodes, ConvertEachKind) {
  const type_case& c = GetParam();
  for (int version : {12, 20}) {
    SCOPED_TRACE("version " + std::to_string(version));
    os2_entry e = icon_entry(version, 24, 12, 4, 2);
    e.mask.type = e.color.type = c.type;
    e.mono = c.mono;
    if (c.mono) e.color_rows.clear();
    const auto expect_first = [&] {
      if (c.mono) {
        const generic_icon& icon = generic[0];
        // Inversion is AND 1 with XOR 1; an opaque pixel with XOR 1 is white, not inverted.
        const pixel_fn xor_px = pattern(2), and_px = pattern(3);
        expect_map(
            icon.xor_map, 24, 12, 1,
            [&](uint32_t r, uint32_t col) { return xor_px(r, col) & and_px(r, col); }, "xor");
        expect_map(icon.and_map, 24, 12, 1, and_px, "and");
        // Black where XOR is 0, white where it is 1.
        expect_map(icon.clr_map, 24, 12, 1, xor_px, "clr");
        EXPECT_EQ(icon.clr_map.palette, bw_palette);
      } else {
        expect_icon(0, 24, 12, 4, 2);
      }
    };
    const os2_file f = os2_build({e, icon_entry(12, 16, 16, 4, 8)});
    ASSERT_EQ(read_os2(f.data), "");
    ASSERT_EQ(generic_count, 2);
    expect_first();
    expect_icon(1, 16, 16, 4, 8);

    // The same entry alone at the start of a file is recognised and converts the same, except
    // for a type code no OS/2 file starts with.
    const os2_file single = os2_build({e}, false);
    input.assign(single.data, "single.ico");
    pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
    const bool known = std::string(c.type) != "XY";
    EXPECT_EQ(QueryFileType(), known ? (version == 12 ? 2 : 3) : 0);
    if (!known) continue;
    ASSERT_EQ(read_os2(single.data), "");
    ASSERT_EQ(generic_count, 1);
    expect_first();
  }
}

INSTANTIATE_TEST_SUITE_P(Chain, TypeCodes,
                         testing::Values(type_case{"IC", true}, type_case{"PT", true},
                                         type_case{"CP", false}, type_case{"CI", false},
                                         type_case{"XY", false}),
                         [](const auto& info) { return std::string(info.param.type); });

// ---------------------------------------------------------------------------------------------
// Entries the model cannot hold are skipped with a warning; the others still convert.

struct skip_case {
  const char* name;
  std::function<void(os2_entry&)> damage;  // applied to the second of three entries
  std::string reason;
};

class SkippedEntries : public testing::TestWithParam<skip_case> {};

TEST_P(SkippedEntries, WarnAndGoOn) {
  const skip_case& c = GetParam();
  os2_entry bad = icon_entry(12, 24, 24, 4, 4);
  c.damage(bad);
  const os2_file f = os2_build({icon_entry(12, 32, 32, 4, 1), bad, icon_entry(20, 16, 16, 8, 7)});
  EXPECT_EQ(read_os2(f.data), "Skipping OS/2 icon 2: " + c.reason + "\n");
  ASSERT_EQ(generic_count, 2);
  expect_icon(0, 32, 32, 4, 1);
  expect_icon(1, 16, 16, 8, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkippedEntries,
    testing::Values(
        skip_case{"colour_12_bit", [](os2_entry& e) { e.color.bit_count = 12; },
                  "12-bit colour is not supported."},
        skip_case{"colour_48_bit_v20",
                  [](os2_entry& e) {
                    e.version = 20;
                    e.color.bit_count = 48;
                    e.color.table_entries = 0;
                  },
                  "48-bit colour is not supported."},
        skip_case{
            "colour_24_bit_too_wide",
            [](os2_entry& e) {
              e.mask.width = e.color.width = 1025;
              e.color.bit_count = 24;
            },
            "true-colour bitmaps larger than 1024 x 1024 pixels exceed a limit of this program."},
        skip_case{"colour_3_bit", [](os2_entry& e) { e.color.bit_count = 3; },
                  "3-bit colour is not supported."},
        skip_case{"colour_planes",
                  [](os2_entry& e) {
                    e.color.planes = 65535;
                    e.color.table_entries = 0;
                  },
                  "bitmaps of 65535 planes are not supported."},
        skip_case{"mask_planes", [](os2_entry& e) { e.mask.planes = 4; },
                  "bitmaps of 4 planes are not supported."},
        skip_case{"mask_4_bit", [](os2_entry& e) { e.mask.bit_count = 4; },
                  "a 4-bit mask bitmap is not supported."},
        skip_case{"colour_compressed",
                  [](os2_entry& e) {
                    e.version = 20;
                    e.color.compression = 4;
                  },
                  "compressed bitmaps are not supported."},
        skip_case{"mask_compressed",
                  [](os2_entry& e) {
                    e.version = 20;
                    e.mask.compression = 1;
                  },
                  "compressed bitmaps are not supported."},
        skip_case{"plain_bitmap",
                  [](os2_entry& e) {
                    e.mask.type = "BM";
                    e.mask.bit_count = 4;
                    e.mono = true;
                    e.color_rows.clear();
                  },
                  "the entry is a plain bitmap (BM), not an icon or pointer."},
        skip_case{"mask_no_width", [](os2_entry& e) { e.mask.width = 0; }, "the bitmap is empty."},
        skip_case{"mask_one_row", [](os2_entry& e) { e.mask.height = 1; }, "the bitmap is empty."},
        skip_case{"colour_wider", [](os2_entry& e) { e.color.width = 25; },
                  "the mask and colour bitmaps differ in size."},
        skip_case{"colour_shorter_v20",
                  [](os2_entry& e) {
                    e.version = 20;
                    e.color.height = 23;
                  },
                  "the mask and colour bitmaps differ in size."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The 99-icon limit and chains that loop.

std::vector<os2_entry> small_icons(int n) {
  std::vector<os2_entry> v;
  for (int i = 0; i < n; ++i)
    v.push_back(icon_entry(12, 1 + i % 7, 2, 1, static_cast<unsigned>(i)));
  return v;
}

const std::string limit_message = "Compile time constant exceeded, too many icons.\n";

TEST(Os2Limits, NinetyNineIconsFromAChainOfHundred) {
  EXPECT_EQ(read_os2(os2_build(small_icons(100)).data), limit_message);
  ASSERT_EQ(generic_count, 99);
  for (int i = 0; i < 99; ++i) expect_icon(i, 1 + i % 7, 2, 1, static_cast<unsigned>(i));

  EXPECT_EQ(read_os2(os2_build(small_icons(99)).data), "");
  EXPECT_EQ(generic_count, 99);
}

// A chain whose last entry leads back to its second repeats entries 2 and 3 until the table
// holds 99 icons.
TEST(Os2Limits, LoopingChainEndsAfterNinetyNine) {
  os2_file f = os2_build(
      {icon_entry(12, 8, 8, 4, 0), icon_entry(20, 9, 9, 4, 3), icon_entry(12, 10, 10, 1, 6)});
  put_le32(f.data, f.array_at[2] + 6, static_cast<uint32_t>(f.array_at[1]));
  EXPECT_EQ(read_os2(f.data), limit_message);
  ASSERT_EQ(generic_count, 99);
  expect_icon(0, 8, 8, 4, 0);
  for (int i = 1; i < 99; ++i) {
    if (i % 2)
      expect_icon(i, 9, 9, 4, 3);
    else
      expect_icon(i, 10, 10, 1, 6);
  }
}

// A loop of entries that are all skipped could never fill the table: it ends at once.
TEST(Os2Limits, LoopWithoutIconsEnds) {
  os2_entry deep = icon_entry(12, 8, 8, 4, 3);
  deep.color.bit_count = 3;
  os2_file f = os2_build({icon_entry(12, 8, 8, 4, 0), deep});
  put_le32(f.data, f.array_at[1] + 6, static_cast<uint32_t>(f.array_at[1]));  // to itself
  EXPECT_EQ(read_os2(f.data),
            "Skipping OS/2 icon 2: 3-bit colour is not supported.\n"
            "OS/2 icon chain loops back to an earlier entry; the rest is ignored.\n");
  ASSERT_EQ(generic_count, 1);
  expect_icon(0, 8, 8, 4, 0);
}

// A loop with one icon and one skipped entry repeats both; only icons count towards the limit.
TEST(Os2Limits, LoopMixingIconsAndSkippedEntries) {
  os2_entry deep = icon_entry(12, 8, 8, 4, 3);
  deep.color.bit_count = 3;
  os2_file f = os2_build({icon_entry(12, 8, 8, 4, 0), deep, icon_entry(12, 5, 5, 8, 6)});
  put_le32(f.data, f.array_at[2] + 6, static_cast<uint32_t>(f.array_at[1]));
  // The skipped entry is reported once, not on every pass of the loop.
  const std::string want =
      "Skipping OS/2 icon 2: 3-bit colour is not supported.\n" + std::string(limit_message);
  EXPECT_EQ(read_os2(f.data), want);
  ASSERT_EQ(generic_count, 99);
  for (int i = 1; i < 99; ++i) expect_icon(i, 5, 5, 8, 6);
}

// Entries may share pixel rows and loops repeat them, so the file's size does not bound what
// its icons need; the reader stops with a message instead of growing without end. The repeated
// entry is decoded once and shared, so it is the work of the table, not its memory, that ends
// the run.
TEST(Os2Limits, SharedRowsCannotExhaustMemory) {
  os2_entry big;
  big.mask.width = big.color.width = 8192;
  big.mask.height = 2048;
  big.color.height = 1024;
  big.mask.palette = black_white;
  big.mask_rows.assign(2048 * 1024, 0x55);
  big.color_rows.assign(1024 * 1024, 0xAA);
  os2_file f = os2_build({icon_entry(12, 8, 8, 4, 0), big});
  put_le32(f.data, f.array_at[1] + 6, static_cast<uint32_t>(f.array_at[1]));
  EXPECT_THROW(read_os2(f.data), exit_request);
  EXPECT_EQ(os2_fatal, pemra_test::over_work_limit(f.data.size()));
}

// Entries whose headers hold the same bytes (here: naming the rows of the first entry) share one
// decoded icon, colour note included; one whose headers differ in a field (the hot spot) is
// decoded on its own, although its rows are the same. The work budget's charge shows it: every
// entry's three maps, and the 24-bit image decoded and quantised twice.
TEST(Os2Reader, EntriesOfTheSameHeadersShareOneDecoding) {
  const auto none = [](uint32_t, uint32_t) { return 0u; };
  os2_entry e = os2_icon(12, 20, 20, 8, none, none, none);
  e.color.bit_count = 24;
  e.color.table_entries = 0;
  e.color_rows.clear();
  for (uint32_t r = 20; r >= 1; --r) {  // bottom row first; 60 bytes a row need no padding
    for (uint32_t c = 1; c <= 20; ++c)
      for (const uint32_t v : {r * 12 + c, c * 12, r + c})
        e.color_rows.push_back(static_cast<uint8_t>(v));
  }
  os2_file f = os2_build({e, e, e});
  for (const size_t i : {1, 2}) {
    put_le32(f.data, f.header_at[i] + 10, static_cast<uint32_t>(f.mask_rows_at[0]));
    put_le32(f.data, f.color_header_at[i] + 10, static_cast<uint32_t>(f.color_rows_at[0]));
  }
  f.data[f.header_at[2] + 6] ^= 1;  // the third entry's hot spot
  EXPECT_EQ(read_os2(f.data),
            "OS/2 icon 1: 400 colours reduced to 256.\n"
            "OS/2 icon 2: 400 colours reduced to 256.\n"
            "OS/2 icon 3: 400 colours reduced to 256.\n");
  ASSERT_EQ(generic_count, 3);
  EXPECT_EQ(generic[1].clr_map.bits, generic[0].clr_map.bits);
  EXPECT_EQ(generic[1].and_map.bits, generic[0].and_map.bits);
  EXPECT_NE(generic[2].clr_map.bits, generic[0].clr_map.bits);
  for (const int i : {1, 2})
    EXPECT_EQ(bytes(generic[i].clr_map.bits, generic[i].clr_map.bits + generic[i].clr_map.size),
              bytes(generic[0].clr_map.bits, generic[0].clr_map.bits + generic[0].clr_map.size));
  // Each decoding also reads the entry's own AND and XOR maps (two more maps), which it folds
  // into the alpha and puts back after the true-colour conversion.
  const uint64_t decoding = truecolor_pixel_work * 400 + truecolor_image_work + quantiser_work +
                            quantiser_colour_work * 400 + 2 * 400;
  EXPECT_EQ(run_work.used(), 3 * 3 * 400 + 2 * decoding);
}

// ---------------------------------------------------------------------------------------------
// Real files.

struct corpus_case {
  std::vector<std::string> icons;  // "WxH:bits" of every icon, in order
  std::string warnings;            // standard error of the reader
};

// What each file holds, from its structure (see the corpus manifest): monochrome "IC" entries
// become 1-bit icons, 24-bit entries get a palette of their own colours (quantised above 256).
const std::map<std::string, corpus_case>& corpus_expectations() {
  static const std::map<std::string, corpus_case> m = {
      {"fm2_dir.ico", {{"40x40:8", "32x32:8", "20x20:8", "16x16:8", "64x64:8"}, ""}},
      {"fm2_dunno.ico",
       {{"40x40:8", "16x16:8", "20x20:8", "32x32:8"},
        "OS/2 icon 1: 405 colours reduced to 256.\nOS/2 icon 4: 405 colours reduced to 256.\n"}},
      {"fm2_finger.ptr", {{"32x32:4", "32x32:8"}, ""}},
      {"fm2_glove1.ptr", {{"32x32:1"}, ""}},  // a lone "PT"
      {"xwp_hand.ptr", {{"32x32:4"}, ""}},    // a lone "CP"
      {"fm2_lastitem.ico", {{"16x16:1", "32x32:4"}, ""}},
      {"fm2_stick4.ico", {{"32x32:4"}, ""}},
      {"fm2_thrdnote.ico", {{"16x16:4"}, ""}},
      {"nethack_nhpmico.ico", {{"32x32:4"}, ""}},
      {"tk20_HELLO.ICO", {{"32x32:4", "32x32:1", "16x16:1", "20x20:1", "40x40:4"}, ""}},
      {"tk45_alp.ico",
       {{"32x32:4", "64x64:4", "32x32:1", "40x40:8", "40x40:4", "32x32:4", "64x64:8", "32x16:1",
         "32x32:4"},
        ""}},
      {"tk45_avcinst.ico",
       {{"32x32:4", "16x16:1", "20x20:1", "32x32:1", "40x40:4", "40x40:8"}, ""}},
      {"tk45_browser2_icon1.ico", {{"32x32:4"}, ""}},
      {"tk45_daudio.ico", {{"40x40:4"}, ""}},
      {"tk45_dialog.ico", {{"32x32:4", "32x32:1", "16x16:1", "16x16:1", "40x40:4"}, ""}},
      {"tk45_dragdrop.ptr", {{"64x64:4", "32x32:8", "32x32:4"}, ""}},
      {"tk45_ej6f7tlk.ico",
       {{"16x16:1", "32x32:1", "16x16:4", "32x32:4", "20x20:1", "40x40:4", "20x20:4"}, ""}},
      {"tk45_hello.ico", {{"32x32:4"}, ""}},
      {"tk45_jigsaw.ico", {{"32x32:4", "64x64:1"}, ""}},
      {"tk45_midiconv.ico", {{"32x32:4", "16x16:1", "20x20:1", "32x32:1", "40x40:4"}, ""}},
      {"tk45_rexxcalc.ico", {{"64x64:4", "64x64:1"}, ""}},
      {"tk45_sort.ico", {{"64x64:4"}, ""}},
      {"tk45_sty_ico2.ico", {{"64x64:4", "32x16:1", "40x40:4"}, ""}},
      {"tk45_toybox2_toybox.ico", {{"32x32:4"}, ""}},
      {"xwp_drive.ico", {{"21x11:4"}, ""}},
      {"xwp_treesize.ico", {{"16x16:8", "32x32:8", "40x40:8", "20x20:8"}, ""}},
      {"xwp_xpstat.ico", {{"32x32:8", "40x40:8"}, ""}},
      {"xwp_xwpshell.ico", {{"48x48:8", "40x40:8", "32x32:8"}, ""}},
  };
  return m;
}

std::string shape_of(const generic_icon& icon) {
  return std::to_string(icon.clr_map.width) + "x" + std::to_string(icon.clr_map.height) + ":" +
         std::to_string(icon.clr_map.bits_per_pixel);
}

TEST(Os2Corpus, EveryFileConverts) {
  PEMRA_REQUIRE_CORPUS();
  const auto files = corpus_files("os2");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const bytes data = read_file(path.string());
    input.assign(data, name);
    pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
    const int kind = QueryFileType();
    ASSERT_TRUE(kind == 2 || kind == 3) << kind;
    const std::string warnings = read_os2(data);
    // Each icon's three maps agree in size, as every writer expects.
    for (int32_t i = 0; i < generic_count; ++i) {
      const generic_icon& icon = generic[i];
      EXPECT_EQ(icon.and_map.width, icon.clr_map.width);
      EXPECT_EQ(icon.xor_map.height, icon.clr_map.height);
      EXPECT_EQ(icon.and_map.bits_per_pixel, 1);
    }
    const auto it = corpus_expectations().find(name);
    if (it != corpus_expectations().end()) {
      std::vector<std::string> shapes;
      for (int32_t i = 0; i < generic_count; ++i) shapes.push_back(shape_of(generic[i]));
      EXPECT_EQ(shapes, it->second.icons);
      EXPECT_EQ(warnings, it->second.warnings);
    }
    scratch_dir dir;
    dir.put("in", data);
    cwd_guard cwd(dir.path());
    // And the whole conversion runs, in both output versions, or ends with one line when every
    // entry was skipped.
    const bool nothing = generic_count == 0 && generic_skipped > 0;
    for (const auto& args : {std::vector<std::string>{"in", "out"}, {"-2", "in", "out"}}) {
      const auto r = run_in_process(args);
      EXPECT_EQ(r.status, nothing ? 1 : 0) << r.out;
      EXPECT_EQ(file_exists("out"), !nothing);
    }
  }
}

uint32_t le32(const bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Version 2.0 toolkit files whose colour tables are cut short by colors_used: the stored entries
// become the palette's first entries and the rest is black.
TEST(Os2Corpus, ShortColourTables) {
  PEMRA_REQUIRE_CORPUS();
  struct table_case {
    const char* file;
    int icon;
    size_t table_at;  // offset of the colour table: array header + 78 + 8 + 78
    unsigned stored;
  };
  const table_case cases[] = {
      {"tk45_hello.ico", 0, 0 + 178, 10},    {"tk45_avcinst.ico", 0, 0 + 178, 5},
      {"tk45_avcinst.ico", 1, 198 + 178, 1}, {"tk45_avcinst.ico", 5, 946 + 178, 5},
      {"tk45_dialog.ico", 0, 0 + 178, 8},    {"tk45_midiconv.ico", 4, 744 + 178, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " icon " + std::to_string(c.icon + 1));
    const auto path = corpus_dir() / "os2" / c.file;
    if (!std::filesystem::exists(path)) continue;
    const bytes data = read_file(path.string());
    read_os2(data);
    ASSERT_GT(generic_count, c.icon);
    const icon_map& m = generic[c.icon].clr_map;
    for (int i = 0; i < m.colors; ++i) {
      const size_t at = c.table_at + 4 * static_cast<size_t>(i);
      const bgr want =
          i < static_cast<int>(c.stored) ? bgr{data[at], data[at + 1], data[at + 2]} : bgr{0, 0, 0};
      const rgb_triple e = m.palette[i];
      ASSERT_EQ((bgr{e.blue, e.green, e.red}), want) << "entry " << i;
    }
  }
}

// Monochrome entries of real chains: an opaque pixel whose XOR bit is 1 is white and stays
// visible in XPM output; only AND 1 with XOR 1 inverts the screen.
TEST(Os2Corpus, MonochromeWhiteIsOpaque) {
  PEMRA_REQUIRE_CORPUS();
  for (const char* name : {"fm2_lastitem.ico", "tk45_ej6f7tlk.ico", "tk45_rexxcalc.ico"}) {
    SCOPED_TRACE(name);
    const auto path = corpus_dir() / "os2" / name;
    if (!std::filesystem::exists(path)) continue;
    const bytes data = read_file(path.string());
    read_os2(data);
    uint32_t white = 0, first_white = 0;
    for (int32_t i = 0; i < generic_count; ++i) {
      const generic_icon& icon = generic[i];
      if (icon.clr_map.bits_per_pixel != 1) continue;
      for (uint32_t r = 1; r <= icon.clr_map.height; ++r)
        for (uint32_t c = 1; c <= icon.clr_map.width; ++c) {
          const unsigned and_bit = get_bit(icon.and_map, r, c);
          ASSERT_LE(get_bit(icon.xor_map, r, c), and_bit) << "icon " << i + 1;
          const bool opaque_white = and_bit == 0 && get_bit(icon.clr_map, r, c) == 1;
          white += opaque_white;
          if (i == 0) first_white += opaque_white;
        }
    }
    EXPECT_GT(white, 0u);
    if (std::string(name) != "fm2_lastitem.ico") continue;
    // Its first icon, 16 x 16 black and white: 60 white pixels, written as 'b' in XPM.
    EXPECT_EQ(first_white, 60u);
    scratch_dir dir;
    dir.put("in.ico", data);
    dir.put("rgb.txt", std::string("0 0 0 black\n255 255 255 white\n"));
    cwd_guard cwd(dir.path());
    ASSERT_EQ(run_in_process({"-x", "-R", "rgb.txt", "in.ico", "out.xpm"}).status, 0);
    const bytes xpm = read_file("out.xpm");
    const std::string text(xpm.begin(), xpm.end());
    const std::string pixels = text.substr(text.find("\"b c white\",\n") + 14);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 'b'), 60);
  }
}

// The toolkit ships the same icons as OS/2 and Windows files. Each Windows file holds one
// 32 x 32 4-bit image: a 40-byte information header, 16 colours of 4 bytes, 512 bytes of
// colour rows and 128 of AND rows, rows bottom-up, decoded here by hand.
TEST(Os2Corpus, TwinsMatchTheirWindowsFiles) {
  PEMRA_REQUIRE_CORPUS();
  const std::pair<const char*, const char*> twins[] = {
      {"tk45_browser2_icon1.ico", "tk45_browser_icon1.ico"},
      {"tk45_toybox2_toybox.ico", "tk45_toybox_toybox.ico"},
  };
  for (const auto& [os2_name, win_name] : twins) {
    SCOPED_TRACE(os2_name);
    const auto os2_path = corpus_dir() / "os2" / os2_name;
    const auto win_path = corpus_dir() / "ico" / win_name;
    if (!std::filesystem::exists(os2_path) || !std::filesystem::exists(win_path)) continue;
    const bytes win = read_file(win_path.string());
    const size_t image = le32(win, 6 + 12);
    ASSERT_EQ(le32(win, image), 40u);
    ASSERT_EQ(le32(win, image + 4), 32u);
    ASSERT_EQ(le32(win, image + 8), 64u);
    ASSERT_EQ(win[image + 14], 4);
    const size_t palette = image + 40, colour = palette + 64, mask = colour + 512;
    ASSERT_LE(mask + 128, win.size());

    read_os2(read_file(os2_path.string()));
    ASSERT_EQ(generic_count, 1);
    const generic_icon& icon = generic[0];
    ASSERT_EQ(icon.clr_map.width, 32u);
    ASSERT_EQ(icon.clr_map.height, 32u);
    for (uint32_t r = 1; r <= 32; ++r) {
      for (uint32_t c = 1; c <= 32; ++c) {
        const size_t stored = 32 - r;  // bottom row first
        const uint8_t byte = win[colour + stored * 16 + (c - 1) / 2];
        const unsigned index = (c % 2) ? byte >> 4 : byte & 15;
        const size_t e = palette + 4 * index;
        const rgb_triple got = icon.clr_map.palette[get_bit(icon.clr_map, r, c)];
        ASSERT_EQ((bgr{got.blue, got.green, got.red}), (bgr{win[e], win[e + 1], win[e + 2]}))
            << "colour at (" << r << ", " << c << ")";
        const unsigned and_bit = (win[mask + stored * 4 + (c - 1) / 8] >> (7 - (c - 1) % 8)) & 1;
        ASSERT_EQ(get_bit(icon.and_map, r, c), and_bit) << "AND at (" << r << ", " << c << ")";
        ASSERT_EQ(get_bit(icon.xor_map, r, c), 0) << "XOR at (" << r << ", " << c << ")";
      }
    }
  }
}

}  // namespace

namespace {

// Single files of OS/2 toolkits' samples hold the file's length in the header size of their
// bitmap headers: the information header's size tells the version, in detection and in the
// reader, and the icon converts as it would with the usual sizes. A chain (array header size
// neither 40 nor 92) is told by the first bitmap's information header the same way.
TEST(Os2Reader, HeaderSizeHoldingTheFileLength) {
  for (const int version : {12, 20})
    for (const char* type : {"CI", "CP", "IC", "PT"})
      for (const bool chain : {false, true}) {
        SCOPED_TRACE(testing::Message() << version << " " << type << " chain " << chain);
        os2_entry e = icon_entry(version, 32, 32, 4, 3);
        const bool mono = type[0] == 'I' || type[0] == 'P';
        e.mask.type = type;
        e.color.type = type;
        e.mono = mono;
        os2_file f = os2_build({e}, chain);
        const size_t first = f.header_at[0];
        const uint32_t length = static_cast<uint32_t>(f.data.size());
        put_le32(f.data, first + 2, length);
        if (!mono) put_le32(f.data, f.color_header_at[0] + 2, length);
        if (chain) put_le32(f.data, f.array_at[0] + 2, length);
        input.assign(f.data, "test.ico");
        pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
        EXPECT_EQ(QueryFileType(), version == 12 ? 2 : 3);
        EXPECT_EQ(read_os2(f.data), "");
        ASSERT_EQ(generic_count, 1);
        if (!mono) expect_icon(0, 32, 32, 4, 3);
        EXPECT_EQ(generic[0].clr_map.width, 32u);
        EXPECT_EQ(generic[0].clr_map.height, 32u);
      }
}

}  // namespace
