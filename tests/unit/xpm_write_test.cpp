// The XPM3 writer on hand-built icon tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "generic.h"
#include "iconio.h"
#include "palette.h"
#include "pemra.h"
#include "settings.h"
#include "test_support.h"
#include "truecolor.h"
#include "xpm3write.h"

using namespace pemra;
using pemra_test::scratch_dir;

namespace {

struct write_result {
  // 0 if the writer returned, otherwise the status of the exit_request that ended the run.
  int status = 0;
  std::string text;  // what was written to `output`
  std::string out;   // standard output
  std::string err;   // standard error
};

class XpmWriter : public testing::Test {
 protected:
  void SetUp() override {
    // X11ROOT is remembered and then removed, because the tests name databases by their full
    // scratch path and a root would be put in front of it.
    if (const char* root = std::getenv("X11ROOT")) old_root_ = root;
    ::unsetenv("X11ROOT");
    // Palettes are set up after the reset. Tests that reset again between cases repeat both calls
    // in this order.
    reset_run_state();
    init_palettes();
  }
  void TearDown() override {
    reset_run_state();
    // Nothing needs undoing when the variable was not set before, since SetUp only removes it and
    // no test here sets it.
    if (old_root_) ::setenv("X11ROOT", old_root_->c_str(), 1);
  }

  // The database -R would name.
  void use_db(const std::string& text) {
    // Only writes the file and names it. It is read later, by the first write that needs names, so
    // a missing or broken database shows up there and not here.
    color_db_file = dir.put("rgb.txt", text);
    color_db_given = true;
  }

  // A 256-colour palette whose entry i the database names "c<i>" (the colours differ in red).
  rgb_triple* named_ramp_palette() {
    rgb_triple* palette = alloc_palette(256);
    std::string db;
    for (int i = 0; i < 256; ++i) {
      // For i = 40 this gives red 40, green 215 and blue 280 & 255 = 24. Red alone already tells
      // the entries apart, so each colour has exactly one name.
      const int red = i, green = 255 - i, blue = (7 * i) & 255;
      palette[i] = rgb_triple{uint8_t(blue), uint8_t(green), uint8_t(red)};
      db += std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue) + "\tc" +
            std::to_string(i) + "\n";
    }
    // Since entry i is called "c<i>", a test can read the pixel value straight from the colour
    // name in the output.
    use_db(db);
    return palette;
  }

  // A table of `count` icons, all empty until set with make_icon.
  void make_table(int32_t count) {
    // Must run before make_icon, which indexes the global table. The count is set separately
    // because the writer checks the icon number against the table.
    alloc_generic_table(count);
    generic_count = count;
  }

  // Builds icon n, counted from 0, with both masks and the colour map all zero. Until a test sets
  // bits, each pixel is therefore opaque and has colour 0. The reference points into the global
  // table, so changes made through it are what the writer sees.
  generic_icon& make_icon(int32_t n, uint32_t w, uint32_t h, int32_t bpp, rgb_triple* palette) {
    generic_icon& g = generic[n];
    g.and_map = init_empty_map(w, h, 1);
    g.xor_map = init_empty_map(w, h, 1);
    g.and_map.palette = g.xor_map.palette = bw_palette;
    g.clr_map = init_empty_map(w, h, bpp);
    g.clr_map.palette = palette;
    return g;
  }

  // Writes icon n into a freshly opened `output` and gathers all that came of it. Refusals arrive
  // as exit_request and become a status, so a test can check the text, the streams and the status
  // after a failure too.
  static write_result write(int n) {
    write_result r;
    output.open();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      write_xpm3_file(n);
    } catch (const exit_request& e) {
      r.status = e.status;
    }
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    // The bytes are copied before the close below, so the result does not depend on what `output`
    // holds afterwards.
    r.text.assign(output.bytes().begin(), output.bytes().end());
    output.close();
    return r;
  }

  // The message expected from the first write after a reset. It uses color_db_file as it is now,
  // so call it while the same database is still named.
  std::string reading_line() const { return "Reading colors database " + color_db_file + "...\n"; }

  scratch_dir dir;
  std::optional<std::string> old_root_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line end and it is put back here, so a last line without one would look the
  // same as a complete one. TwoByTwoExample therefore checks the final character separately.
  for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
  return lines;
}

TEST_F(XpmWriter, TwoByTwoExample) {
  use_db("0 0 0\t\tblack\n255 255 255\t\twhite\n");
  make_table(1);
  generic_icon& g = make_icon(0, 2, 2, 1, bw_palette);
  // set_bit takes the row, then the column, both counted from 1. The pixels are 0 and 1 in the
  // first row and masked and 1 in the second, which gives the strings "ab" and " b". The header
  // counts three colours: the two of the palette and "none".
  set_bit(g.clr_map, 1, 1, 0);
  set_bit(g.clr_map, 1, 2, 1);
  set_bit(g.and_map, 2, 1, 1);
  set_bit(g.clr_map, 2, 1, 1);  // readers leave all ones under the mask
  set_bit(g.clr_map, 2, 2, 1);
  const auto r = write(0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pemra_test::message_texts(r.err), reading_line());
  EXPECT_EQ(lines_of(r.text), (std::vector<std::string>{
                                  "/* XPM */\n",
                                  "static char * image[] = {\n",
                                  "\"2 2 3 1\",\n",
                                  "\"  c none\",\n",
                                  "\"a c black\",\n",
                                  "\"b c white\",\n",
                                  "\"ab\",\n",
                                  "\" b\"};\n",
                              }));
  EXPECT_EQ(r.text.back(), '\n');
}

// Index: red, green, blue of the 16-colour PC palette.
const uint8_t pc_rgb[16][3] = {{255, 255, 255}, {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                               {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {128, 128, 128},
                               {204, 204, 204}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                               {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {0, 0, 0}};

TEST_F(XpmWriter, FourBitIcon) {
  std::string db = "! the PC colours, last first\n";
  // Entries are listed in reverse, so a name such as pc3 can only come from matching the colour,
  // not from its position in the file.
  for (int i = 15; i >= 0; --i)
    db += std::to_string(pc_rgb[i][0]) + " " + std::to_string(pc_rgb[i][1]) + " " +
          std::to_string(pc_rgb[i][2]) + "\tpc" + std::to_string(i) + "\n";
  use_db(db);
  make_table(1);
  generic_icon& g = make_icon(0, 32, 32, 4, pc_palette);
  // False on both diagonals: on one the AND bit makes the pixel transparent, on the other the XOR
  // bit does.
  auto opaque = [](uint32_t r, uint32_t c) { return r != c && r + c != 33; };
  for (uint32_t r = 1; r <= 32; ++r)
    for (uint32_t c = 1; c <= 32; ++c) {
      set_bit(g.clr_map, r, c, static_cast<uint8_t>((3 * r + c) % 16));
      if (r == c) set_bit(g.and_map, r, c, 1);       // transparent
      if (r + c == 33) set_bit(g.xor_map, r, c, 1);  // inverted screen: no such thing in XPM3
    }
  // This pixel lies on the main diagonal and so has its AND bit already. With the XOR bit added it
  // must still be one plain transparent pixel.
  set_bit(g.xor_map, 1, 1, 1);  // both bits

  const auto lines = lines_of(write(0).text);
  // Two frame lines, the header, the "none" line, 16 colours and 32 rows make 52 lines.
  ASSERT_EQ(lines.size(), 2u + 1 + 1 + 16 + 32);
  EXPECT_EQ(lines[2], "\"32 32 17 1\",\n");
  EXPECT_EQ(lines[3], "\"  c none\",\n");
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(lines[4 + i],
              "\"" + std::string(1, char('a' + i)) + " c pc" + std::to_string(i) + "\",\n");
  for (uint32_t r = 1; r <= 32; ++r) {
    std::string row = "\"";
    // Key letters follow the pixel value from 'a' on: row 2, column 1 has the value 3 * 2 + 1 = 7
    // and is written as 'h'.
    for (uint32_t c = 1; c <= 32; ++c) row += opaque(r, c) ? char('a' + (3 * r + c) % 16) : ' ';
    row += r < 32 ? "\",\n" : "\"};\n";
    EXPECT_EQ(lines[19 + r], row) << "row " << r;
  }
}

// Icons of height 0 with two colours: the colour lines, then "};" on a line of its own. A colour
// without a database entry within 16 in each of red, green and blue, and every colour of an
// empty database, is written as #RRGGBB rather than under the name of another colour.
TEST_F(XpmWriter, HeightZeroAndColoursWithoutName) {
  // The colours are given blue first: 0x12, 0x34, 0x56 has to come out as #563412. In the last
  // case 010000 is only one step from black in red and is still written as a number.
  struct name_case {
    std::string db;
    rgb_triple first, second;  // blue, green, red
    std::string lines;         // the two colour lines
  };
  const name_case cases[] = {
      {"! no colours at all\n\n", rgb_triple{0x12, 0x34, 0x56}, rgb_triple{0xFF, 0x00, 0xA0},
       "\"a c #563412\",\n\"b c #A000FF\",\n"},
      // Near names are not names: the colours stay exact.
      {"0 0 0\tblack\n219 219 219\tgray86\n255 255 255\twhite\n", rgb_triple{0x00, 0xDB, 0x00},
       rgb_triple{0xF0, 0xF0, 0xEF}, "\"a c #00DB00\",\n\"b c #EFF0F0\",\n"},
      {"0 0 0\tblack\n255 255 255\twhite\n", rgb_triple{0xFF, 0xFF, 0xFF},
       rgb_triple{0x00, 0x00, 0x01}, "\"a c white\",\n\"b c #010000\",\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    // SetUp runs once for the whole test, so each case resets by itself. Otherwise the database
    // loaded for the case before would still be in use.
    reset_run_state();
    init_palettes();
    use_db(c.db);
    make_table(1);
    rgb_triple* palette = alloc_palette(2);
    palette[0] = c.first;
    palette[1] = c.second;
    make_icon(0, 5, 0, 1, palette);
    const auto r = write(0);
    EXPECT_EQ(r.status, 0);
    // With no rows to carry the closing brace, the last colour line keeps its comma and the brace
    // stands alone. The width is still written as 5.
    EXPECT_EQ(r.text, "/* XPM */\nstatic char * image[] = {\n\"5 0 3 1\",\n\"  c none\",\n" +
                          c.lines + "};\n");
  }
}

// A small XPM3 reader, enough for what the writer produces: the C frame, the header string,
// the colour strings and the pixel strings.
struct parsed_xpm {
  unsigned width = 0, height = 0, ncolors = 0, cpp = 0;
  // The blank key for "none" is included, so the size equals the colour count in the header.
  std::map<std::string, std::string> colors;     // key -> colour name
  std::vector<std::vector<std::string>> pixels;  // rows of keys
};

// Returns nullopt for text that does not have the expected form and puts the reason into `why`,
// which is left alone on success. It checks the form only; the tests compare the colours and
// pixels themselves.
std::optional<parsed_xpm> parse_xpm(const std::string& text, std::string& why) {
  const std::string head = "/* XPM */\nstatic char * image[] = {\n";
  if (text.compare(0, head.size(), head) != 0 || text.size() < 3 ||
      text.substr(text.size() - 3) != "};\n") {
    why = "frame";
    return std::nullopt;
  }
  std::vector<std::string> strings;
  // Collects whatever stands between pairs of quotes. No escapes are handled, which is enough
  // because the database reader skips names with a quote or backslash and the keys hold neither.
  for (size_t p = head.size(); (p = text.find('"', p)) != std::string::npos;) {
    const size_t end = text.find('"', p + 1);
    if (end == std::string::npos) {
      why = "unterminated string";
      return std::nullopt;
    }
    strings.push_back(text.substr(p + 1, end - p - 1));
    p = end + 1;
  }
  parsed_xpm x;
  if (strings.empty() || std::sscanf(strings[0].c_str(), "%u %u %u %u", &x.width, &x.height,
                                     &x.ncolors, &x.cpp) != 4) {
    why = "header";
    return std::nullopt;
  }
  // One header, one string for each colour and one for each row. This check has to come before the
  // loops below, which index the strings by these counts.
  if (strings.size() != 1 + x.ncolors + x.height) {
    why = "string count";
    return std::nullopt;
  }
  for (unsigned i = 0; i < x.ncolors; ++i) {
    const std::string& s = strings[1 + i];
    // The length is checked first, so that the key and the " c " after it can be cut out without
    // running past the end.
    if (s.size() < x.cpp + 3 || s.compare(x.cpp, 3, " c ") != 0) {
      why = "colour line " + s;
      return std::nullopt;
    }
    // emplace reports a key that is already present. Two colours under one key would leave the
    // pixels that use it without a clear meaning.
    if (!x.colors.emplace(s.substr(0, x.cpp), s.substr(x.cpp + 3)).second) {
      why = "duplicate key " + s;
      return std::nullopt;
    }
  }
  for (unsigned r = 0; r < x.height; ++r) {
    const std::string& s = strings[1 + x.ncolors + r];
    if (s.size() != x.width * x.cpp) {
      why = "row length";
      return std::nullopt;
    }
    std::vector<std::string> row;
    // Cuts the row into keys of cpp characters: with two characters for each pixel, column 3
    // begins at offset 6.
    for (unsigned c = 0; c < x.width; ++c) row.push_back(s.substr(c * x.cpp, x.cpp));
    x.pixels.push_back(row);
  }
  return x;
}

TEST_F(XpmWriter, EightBitIconReadsBackToTheSamePixels) {
  rgb_triple* palette = named_ramp_palette();
  make_table(1);
  const uint32_t w = 20, h = 16;
  generic_icon& g = make_icon(0, w, h, 8, palette);
  auto value = [](uint32_t r, uint32_t c) { return uint8_t((r * 16 + c * 5 + r * c) % 256); };
  // Transparent where row times column is a multiple of 7, which mixes hidden and visible pixels
  // within rows.
  auto transparent = [](uint32_t r, uint32_t c) { return (r * c) % 7 == 0; };
  for (uint32_t r = 1; r <= h; ++r)
    for (uint32_t c = 1; c <= w; ++c) {
      set_bit(g.clr_map, r, c, value(r, c));
      if (transparent(r, c)) set_bit(g.and_map, r, c, 1);
    }
  // The products of row and column are 2 here, so both pixels are opaque and the values 0 and 255
  // really appear as colours.
  set_bit(g.clr_map, 1, 2, 0);  // the first and last entries appear too
  set_bit(g.clr_map, 2, 1, 255);

  const auto r = write(0);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string why;
  const auto x = parse_xpm(r.text, why);
  ASSERT_TRUE(x) << why << "\n" << r.text;
  EXPECT_EQ(x->width, w);
  EXPECT_EQ(x->height, h);
  // All 256 palette entries and "none". That is more than one character can tell apart, hence the
  // two characters for each key.
  EXPECT_EQ(x->ncolors, 257u);
  EXPECT_EQ(x->cpp, 2u);
  ASSERT_EQ(x->colors.size(), 257u);
  EXPECT_EQ(x->colors.at("  "), "none");
  for (const auto& [key, name] : x->colors) {
    if (key == "  ") continue;
    // Keys stand inside C string literals, where a quote would end the string and a backslash
    // would start an escape.
    for (char ch : key) EXPECT_TRUE(ch > ' ' && ch <= '~' && ch != '"' && ch != '\\') << key;
  }
  for (uint32_t row = 1; row <= h; ++row)
    for (uint32_t col = 1; col <= w; ++col) {
      const std::string& key = x->pixels[row - 1][col - 1];
      ASSERT_TRUE(x->colors.count(key)) << key;
      // Rows and columns of the maps count from 1, those of the parsed pixels from 0. The expected
      // name holds the index stored in the map, so a wrong palette entry is noticed as well as a
      // wrong mask.
      const std::string want =
          transparent(row, col) ? "none" : "c" + std::to_string(get_bit(g.clr_map, row, col));
      EXPECT_EQ(x->colors.at(key), want) << row << "," << col;
    }
}

// The pixel strings against the plain per-pixel rule: a pixel is transparent where its AND or
// its XOR bit is 1, and otherwise shows the colour its value indexes. Random icons of every
// depth at odd and even widths.
TEST_F(XpmWriter, PixelsFollowThePixelRule) {
  rgb_triple* palette = named_ramp_palette();
  // A fixed seed gives the same sequence on every platform, so a failing icon can be reproduced.
  std::mt19937 rng(31);
  const int32_t depths[] = {1, 2, 4, 8};
  // Widths on both sides of 8 and 16 make rows at 1 bit end before, at and just after a byte
  // boundary; at the other depths the ends fall elsewhere.
  const uint32_t widths[] = {1, 2, 3, 5, 7, 8, 9, 13, 17};
  // Room for 4 * 9 = 36 icons is made at once, before the loops fill them one by one.
  make_table(static_cast<int32_t>(std::size(depths) * std::size(widths)));
  int32_t n = 0;
  for (const int32_t b : depths)
    for (const uint32_t w : widths) {
      const uint32_t h = 1 + rng() % 4;
      generic_icon& g = make_icon(n++, w, h, b, palette);
      for (uint32_t r = 1; r <= h; ++r)
        for (uint32_t c = 1; c <= w; ++c) {
          // The random value may have more bits than the depth can hold. What the pixel ends up as
          // is therefore read back with get_bit below rather than remembered here.
          set_bit(g.clr_map, r, c, static_cast<uint8_t>(rng()));
          // Each mask bit is set for about a quarter of the pixels, so roughly 9 in 16 stay
          // visible and some have both bits.
          set_bit(g.and_map, r, c, rng() % 4 == 0);
          set_bit(g.xor_map, r, c, rng() % 4 == 0);
        }
    }
  for (int32_t i = 0; i < n; ++i) {
    const generic_icon& g = generic[i];
    const std::string where = std::to_string(g.clr_map.width) + "x" +
                              std::to_string(g.clr_map.height) + "x" +
                              std::to_string(g.clr_map.bits_per_pixel);
    const auto r = write(i);
    ASSERT_EQ(r.status, 0) << where << ": " << r.out;
    std::string why;
    const auto x = parse_xpm(r.text, why);
    ASSERT_TRUE(x) << where << ": " << why << "\n" << r.text;
    ASSERT_EQ(x->width, g.clr_map.width) << where;
    ASSERT_EQ(x->height, g.clr_map.height) << where;
    for (uint32_t row = 1; row <= x->height; ++row)
      for (uint32_t col = 1; col <= x->width; ++col) {
        const std::string& key = x->pixels[row - 1][col - 1];
        ASSERT_TRUE(x->colors.count(key)) << where << ": " << key;
        // Either bit is enough to hide a pixel. XPM3 cannot invert the screen, so the XOR bit
        // leads to "none" too.
        const bool hidden = get_bit(g.and_map, row, col) || get_bit(g.xor_map, row, col);
        const std::string want =
            hidden ? "none" : "c" + std::to_string(get_bit(g.clr_map, row, col));
        ASSERT_EQ(x->colors.at(key), want) << where << " at " << row << "," << col;
      }
  }
}

TEST_F(XpmWriter, DatabaseReadOnceForSeveralFiles) {
  use_db("0 0 0 black\n255 255 255 white\n");
  make_table(3);
  // The widths 1, 2 and 3 show up in the header, so each output can be matched to its icon.
  for (int32_t i = 0; i < 3; ++i) make_icon(i, uint32_t(i + 1), 1, 1, bw_palette);
  const auto first = write(0);
  EXPECT_EQ(pemra_test::message_texts(first.err), reading_line());
  // Other names for the same colours: if a later write read the file again, "noir" would replace
  // "black".
  dir.put("rgb.txt", std::string("0 0 0 noir\n255 255 255 blanc\n"));
  for (int32_t i = 1; i < 3; ++i) {
    const auto r = write(i);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pemra_test::message_texts(r.err), "");
    const auto lines = lines_of(r.text);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], "\"" + std::to_string(i + 1) + " 1 3 1\",\n");
    EXPECT_EQ(lines[4], "\"a c black\",\n");
  }
}

TEST_F(XpmWriter, UnreadableDatabaseWritesNothing) {
  color_db_file = dir.file("gone.txt");
  color_db_given = true;
  make_table(1);
  make_icon(0, 2, 2, 1, bw_palette);
  const auto r = write(0);
  EXPECT_EQ(r.status, 1);
  // No part of the file may be there after the failure, so the database has to be loaded before
  // the first byte goes to `output`.
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(pemra_test::message_texts(r.err), reading_line());
  EXPECT_EQ(pemra_test::fatal_text(r), "Cannot read colors database: '" + color_db_file + "'\n");
}

// Icons no reader should build; the writer refuses them rather than write a broken file.
struct model_case {
  const char* name;
  // Makes one change to an otherwise valid icon, so the refusal can be traced to that change.
  std::function<void(generic_icon&)> spoil;
  // Counted from 0, while the messages count from 1: index 1 in a table of one icon is reported as
  // icon 2.
  int index;
  std::string message;
};

// Adds a parameter to the existing fixture, which keeps its helpers and its reset before and after
// each test.
class XpmWriterModel : public XpmWriter, public testing::WithParamInterface<model_case> {};

TEST_P(XpmWriterModel, Refused) {
  use_db("0 0 0 black\n");
  make_table(1);
  GetParam().spoil(make_icon(0, 2, 2, 1, bw_palette));
  const auto r = write(GetParam().index);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), GetParam().message + "\n");
  // Refusal comes before any output, also for the pixel outside the table, so the pixels must be
  // checked before the header is written.
  EXPECT_EQ(r.text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XpmWriterModel,
    testing::Values(
        model_case{"no_such_icon", [](generic_icon&) {}, 1, "There is no icon 2 to write as XPM3."},
        model_case{"no_palette", [](generic_icon& g) { g.clr_map.palette = nullptr; }, 0,
                   "Icon 1 has no colour table."},
        model_case{"too_many_colours", [](generic_icon& g) { g.clr_map.colors = 257; }, 0,
                   "Icon 1 has more than 256 colours; XPM3 output is limited to 256."},
        model_case{"pixel_outside_table",
                   [](generic_icon& g) {
                     // With one colour left, only index 0 is valid, and the pixel set to 1 on the
                     // next line lies just outside.
                     g.clr_map.colors = 1;
                     set_bit(g.clr_map, 2, 2, 1);
                   },
                   0, "Icon 1 has a pixel outside its colour table."}),
    [](const auto& info) { return std::string(info.param.name); });

// Names are remembered for the run, but only for the table they were chosen from.
TEST_F(XpmWriter, RememberedNamesFollowTheDatabase) {
  use_db("0 0 0 black\n255 255 255 white one\n");
  make_table(3);
  rgb_triple* palette = alloc_palette(2);
  palette[0] = rgb_triple{0, 0, 0};
  palette[1] = rgb_triple{255, 255, 255};
  for (int32_t i = 0; i < 3; ++i) make_icon(i, 1, 1, 1, palette);
  auto color_lines = [](const write_result& r) {
    const auto lines = lines_of(r.text);
    return lines.size() >= 6 ? lines[4] + lines[5] : r.text;
  };
  EXPECT_EQ(color_lines(write(0)), "\"a c black\",\n\"b c white one\",\n");
  EXPECT_EQ(color_lines(write(1)), "\"a c black\",\n\"b c white one\",\n");
  // Replaces the table without a reset. It lists the same two colours in the other order and under
  // other names, so a name remembered from the first table, or one tied to a position, gives a
  // wrong line.
  color_db = parse_rgb_txt("255 255 255 white\n0 0 0 dark\n");
  EXPECT_EQ(color_lines(write(2)), "\"a c dark\",\n\"b c white\",\n");
}

// True-colour icons: every distinct opaque colour exactly, keys of as many characters as the
// count needs, alpha below 128 transparent; names only for exact database colours. With -8 the
// palette form is written as before.
TEST_F(XpmWriter, TrueColourKeepsEveryColour) {
  struct tc_case {
    uint32_t colours, width, height;
    unsigned cpp;
  };
  // The counts sit where the key length changes. One character serves 89 colours but not 90; two
  // serve 89 * 89 = 7921, so 7922 needs three. Each image has at least as many pixels as colours,
  // so that every colour can appear.
  for (const tc_case tc : {tc_case{1, 3, 1, 1}, tc_case{89, 89, 2, 1}, tc_case{90, 13, 9, 2},
                           tc_case{610, 31, 23, 2}, tc_case{7922, 91, 89, 3}}) {
    SCOPED_TRACE(tc.colours);
    reset_run_state();
    init_palettes();
    write_format = format_xpm3;
    std::mt19937 rng(tc.colours);
    std::vector<uint32_t> colours;
    // Distinct: an odd multiplier permutes the values modulo 2^24.
    for (uint32_t k = 0; k < tc.colours; ++k) colours.push_back((k * 0x9E3779u + 5) & 0xFFFFFF);
    rgba_image img;
    img.width = tc.width;
    img.height = tc.height;
    const size_t pixels = size_t{tc.width} * tc.height;
    std::vector<bool> clear(pixels);
    for (size_t i = 0; i < pixels; ++i) {
      // Every colour once among the first pixels, then at random; every 7th pixel transparent
      // once the colours are placed.
      const uint32_t c = i < colours.size() ? colours[i] : colours[rng() % colours.size()];
      // The first case has only three pixels and none of them meets this condition, yet its colour
      // list must still begin with "none".
      clear[i] = i >= colours.size() && i % 7 == 3;
      // Random alphas from 0 to 127 or from 128 to 255, so that both sides of the threshold are
      // covered rather than just 0 and 255.
      const uint8_t alpha =
          clear[i] ? static_cast<uint8_t>(rng() % 128) : static_cast<uint8_t>(128 + rng() % 128);
      img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                       static_cast<uint8_t>(c), alpha});
    }
    // One colour of the image has an exact name, another a name one off in blue.
    const uint32_t named = colours[0], near = colours.back();
    use_db(std::to_string(named >> 16) + " " + std::to_string(named >> 8 & 255) + " " +
           std::to_string(named & 255) + "\tthe named\n" + std::to_string(near >> 16) + " " +
           std::to_string(near >> 8 & 255) + " " + std::to_string((near & 255) ^ 1) +
           "\tnot quite\n");
    make_table(1);
    // The expected pixels are taken from this copy, so nothing that set_truecolor_icon does to img
    // can change them.
    const rgba_image source = img;
    EXPECT_EQ(pemra_test::run_captured([&] { set_truecolor_icon(generic[0], img, "t"); }).err, "");
    const auto r = write(0);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string why;
    const auto x = parse_xpm(r.text, why);
    ASSERT_TRUE(x) << why;
    // The "none" line is counted as well, whether or not the image has a transparent pixel.
    EXPECT_EQ(x->ncolors, colours.size() + 1);
    EXPECT_EQ(x->cpp, tc.cpp);
    EXPECT_EQ(x->colors.at(std::string(tc.cpp, ' ')), "none");
    for (size_t i = 0; i < pixels; ++i) {
      const std::string& name = x->pixels[i / tc.width][i % tc.width];
      const std::string& value = x->colors.at(name);
      const uint8_t* p = source.rgba.data() + 4 * i;
      const uint32_t c = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      if (clear[i]) {
        ASSERT_EQ(value, "none") << i;
        continue;
      }
      // A key that starts with a blank is kept for transparency, so an opaque pixel must have its
      // first blank later or none at all.
      ASSERT_NE(name.find(' '), 0u) << i;
      // Room for the number sign, six hex digits and the ending NUL.
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%06X", c);
      ASSERT_EQ(value, c == named ? "the named" : hex) << i;
    }
    // -8: the palette form, as written before true colour was kept.
    keep_palette_only = 1;
    // The text is saved while the icon still has its true-colour pixels. The second write comes
    // after they are detached, and equal results show that the setting makes the writer ignore
    // them.
    const auto palette_text = write(0).text;
    generic[0].rgba = nullptr;
    EXPECT_EQ(palette_text, write(0).text);
  }
}

}  // namespace
