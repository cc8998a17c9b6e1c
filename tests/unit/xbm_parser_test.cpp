// The XBM text parser: what it accepts, how it lays out the bytes, and where it gives up.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitmap.h"
#include "iconio.h"
#include "readxbm.h"
#include "test_support.h"
#include "xbm_builder.h"

using namespace pemra;
using pemra_test::bytes;
using pemra_test::xbm_text;

namespace {

struct parsed {
  int result;
  uint32_t width, height;
  bytes data;      // height rows of (width + 7) / 8 bytes
  bool untouched;  // on failure: width, height and data kept their values
};

parsed parse_once(const std::string& text) {
  in_stream s;
  s.assign(bytes(text.begin(), text.end()), "t.xbm");
  uint32_t w = 77, h = 77;
  uint8_t* data = nullptr;
  parsed p{ReadXBM(s, &w, &h, &data), w, h, {}, w == 77 && h == 77 && data == nullptr};
  if (p.result == 0 && data != nullptr) p.data.assign(data, data + (w + 7) / 8 * h);
  return p;
}

// The parser's block is not zeroed before the values are written into it: parsed once over
// blocks of zeros and once over blocks of ones, a byte it leaves unwritten shows as a difference.
parsed parse(const std::string& text) {
  fill_unzeroed_blocks(0x00);
  const parsed zeros = parse_once(text);
  fill_unzeroed_blocks(0xFF);
  const parsed ones = parse_once(text);
  fill_unzeroed_blocks(-1);
  EXPECT_EQ(zeros.data, ones.data) << "bytes left unwritten";
  return zeros;
}

const std::string head_16x2 = "#define test_width 16\n#define test_height 2\n";
const std::string head_8x1 = "#define test_width 8\n#define test_height 1\n";
const std::string char_array = "static char test_bits[] = {\n";

struct parser_case {
  const char* name;
  std::string text;
  int result;
  uint32_t width, height;
  bytes data;
};

void PrintTo(const parser_case& c, std::ostream* os) { *os << c.name; }

class Parser : public testing::TestWithParam<parser_case> {};

TEST_P(Parser, ResultDimensionsAndBytes) {
  const auto& c = GetParam();
  const parsed p = parse(c.text);
  ASSERT_EQ(p.result, c.result);
  if (c.result != 0) {
    EXPECT_TRUE(p.untouched);
    return;
  }
  EXPECT_EQ(p.width, c.width);
  EXPECT_EQ(p.height, c.height);
  EXPECT_EQ(p.data, c.data);
}

std::string long_line(size_t characters) { return std::string(characters, 'x') + "\n"; }

parser_case ok(const char* name, std::string text, uint32_t width, uint32_t height, bytes data) {
  return {name, std::move(text), 0, width, height, std::move(data)};
}
parser_case bad(const char* name, std::string text) {
  return {name, std::move(text), -1, 0, 0, {}};
}

// Arrays of one row of 8 pixels.
std::string one_byte(const std::string& values) { return head_8x1 + char_array + values; }

INSTANTIATE_TEST_SUITE_P(
    Table, Parser,
    testing::Values(
        // Accepted forms.
        ok("x11_char", head_16x2 + char_array + "   0x01, 0x80, 0xff, 0x00\n};\n", 16, 2,
           {0x01, 0x80, 0xff, 0x00}),
        ok("unsigned_char", xbm_text(16, 2, {0x01, 0x80, 0xff, 0x00}), 16, 2,
           {0x01, 0x80, 0xff, 0x00}),
        ok("names_without_underscore",
           "#define width 8\n#define height 1\nstatic char bits[] = {\n0x3c};\n", 8, 1, {0x3c}),
        ok("several_underscores",
           "#define a_b_c_width 8\n#define a_b_height 1\nstatic char x_y_bits[] = {\n0x3c};\n", 8,
           1, {0x3c}),
        ok("hot_spot_and_other_lines_ignored",
           "#define test_width 8\n/* comment */\n#define test_x_hot 3\n#define test_y_hot 0\n"
           "#define test_height 1\n\n" +
               char_array + "0x3c};\n",
           8, 1, {0x3c}),
        ok("blank_runs_and_no_blank",
           "#define\ttest_width  \t 8 trailing words\n#definetest_height 1\n"
           "static  \t char test_bits[]\n0x3c};\n",
           8, 1, {0x3c}),
        ok("signed_number",
           "#define test_width +8\n#define test_height 1\n" + char_array + "0x3c};\n", 8, 1,
           {0x3c}),
        ok("crlf_lines",
           "#define test_width 8\r\n#define test_height 2\r\n"
           "static char test_bits[] = {\r\n 0x3c,\r\n 0x42};\r\n",
           8, 2, {0x3c, 0x42}),
        ok("prefix_case_and_absence",
           head_8x1 + "#define test_height 3\n" + char_array + "0x3c, 0X3C, 3c };\n", 8, 3,
           {60, 60, 60}),
        ok("other_characters_skipped_between_digits", one_byte("(0x1g2)\n};\n"), 8, 1, {0x12}),
        ok("values_on_array_line_skipped",
           "#define test_width 8\n#define test_height 2\n"
           "static char test_bits[] = { 0x11, 0x22,\n 0x33, 0x44 };\n",
           8, 2, {0x33, 0x44}),
        ok("surplus_values_ignored", one_byte("0x01, 0x02, 0x03 };\n"), 8, 1, {0x01}),
        ok("low_byte_of_large_value", one_byte("0x7fff12ab,\n"), 8, 1, {0xab}),
        ok("digits_past_32_bits_wrap", one_byte("0x100000001,\n"), 8, 1, {0x01}),
        ok("second_array_returned",
           one_byte("0x01 };\n#define test_width 16\n") + char_array + "0x02, 0x03 };\n", 16, 1,
           {0x02, 0x03}),
        ok("definition_after_the_array_does_not_resize_it",
           one_byte("0x01 };\n#define test_width 16\n#define test_height 9\n"), 8, 1, {0x01}),
        ok("line_of_252_and_newline", head_8x1 + long_line(252) + char_array + "0x01 };\n", 8, 1,
           {0x01}),
        // 16-bit values: a row whose last value carries one byte drops its high byte.
        ok("short_width_8",
           "#define t_width 8\n#define t_height 2\nstatic short t_bits[] = {\n0x1201, 0x3402 };\n",
           8, 2, {0x01, 0x02}),
        ok("short_width_12", xbm_text(12, 1, {0x0abc}, true), 12, 1, {0xbc, 0x0a}),
        ok("short_width_16", xbm_text(16, 2, {0x1234, 0x5678}, true), 16, 2,
           {0x34, 0x12, 0x78, 0x56}),
        ok("short_width_20", xbm_text(20, 2, {0xfe01, 0x000f, 0x0102, 0x0008}, true), 20, 2,
           {0x01, 0xfe, 0x0f, 0x02, 0x01, 0x08}),
        // One 10 x 3 picture as netpbm writes it in both forms and as ImageMagick writes it.
        ok("netpbm_x11",
           "#define t_width 10\n#define t_height 3\nstatic char t_bits[] = {\n"
           " 0x01,0x02,0x02,0x01,0xff,0x03};\n",
           10, 3, {0x01, 0x02, 0x02, 0x01, 0xff, 0x03}),
        ok("netpbm_x10",
           "#define t_width 10\n#define t_height 3\nstatic short t_bits[] = {\n"
           " 0x0201,0x0102,0x03ff};\n",
           10, 3, {0x01, 0x02, 0x02, 0x01, 0xff, 0x03}),
        ok("imagemagick",
           "#define __width 10\n#define __height 3\nstatic char __bits[] = {\n"
           "  0x01, 0x02, 0x02, 0x01, 0xFF, 0x03, };\n",
           10, 3, {0x01, 0x02, 0x02, 0x01, 0xff, 0x03}),

        // Refused.
        bad("empty", ""), bad("no_array", head_8x1),
        bad("hex_width_reads_as_0",
            "#define test_width 0x10\n#define test_height 1\n" + char_array + "0x01, 0x02 };\n"),
        bad("definition_without_number",
            "#define test_width\n#define test_height 1\n" + char_array + "0x01 };\n"),
        bad("array_before_height",
            "#define test_width 8\n" + char_array + "0x01 };\n#define test_height 1\n"),
        bad("const_array_ignored", head_8x1 + "static const char test_bits[] = {\n0x01 };\n"),
        bad("blank_before_brackets_ignored", head_8x1 + "static char test_bits [] = {\n0x01 };\n"),
        bad("leading_blank_before_define_ignored",
            " #define test_width 8\n#define test_height 1\n" + char_array + "0x01 };\n"),
        bad("too_few_values", head_16x2 + char_array + "0x01, 0x02, 0x03 };\n"),
        bad("end_of_file_right_after_last_digit", one_byte("0x01")),
        bad("negative_value", one_byte("0x80000000,\n")),
        bad("line_of_253_and_newline", head_8x1 + long_line(253) + char_array + "0x01 };\n"),
        bad("unterminated_line_of_254", one_byte("0x01 };\n") + std::string(254, 'x')),
        // Dimensions whose values cannot be in the file are refused before anything is allocated.
        bad("giant_dimensions",
            "#define g_width 4294967295\n#define g_height 4294967295\n"
            "static char g_bits[] = {\n0x00 };\n"),
        bad("negative_width_is_huge",
            "#define g_width -8\n#define g_height 1\nstatic char g_bits[] = {\n0x00 };\n"),
        bad("decimal_overflow_saturates",
            "#define g_width 99999999999999999999\n#define g_height 1\n"
            "static char g_bits[] = {\n0x00 };\n"),
        // 3 values need 6 characters; 5 follow the array line.
        bad("one_value_short_of_the_minimum",
            "#define g_width 8\n#define g_height 3\nstatic char g_bits[] = {\n1,2,3")),
    [](const auto& info) { return std::string(info.param.name); });

// The bound is exact: the shortest text that holds the values is accepted.
TEST(Parser, ShortestPossibleValues) {
  const parsed p = parse("#define g_width 8\n#define g_height 3\nstatic char g_bits[] = {\n1,2,3,");
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.data, (bytes{1, 2, 3}));
}

TEST(NextInt, Numbers) {
  struct number_case {
    std::string text;
    std::vector<int32_t> values;  // up to and including the -1 of the end of the file
  };
  const number_case cases[] = {
      {"0x3c,0X3C 3c}\t5\n", {60, 60, 60, 5, -1}},
      {" , }\n\t0x1,", {1, -1}},
      {"0x0\r1\n", {1, -1}},  // a carriage return is no delimiter
      {"12", {-1}},           // digits, then the end of the file
      {"0xffffffff,", {-1}},
      {"x;z", {-1}},
  };
  for (const auto& c : cases) {
    in_stream s;
    s.assign(bytes(c.text.begin(), c.text.end()), "n");
    std::vector<int32_t> got;
    do got.push_back(NextInt(s));
    while (got.back() != -1 && got.size() < 10);
    EXPECT_EQ(got, c.values) << c.text;
  }
}

// ReadXBM reads the usual spelling "0xHH" + delimiter on a path of its own; every text must read
// as the plain scanner (NextInt, one value after the other) reads it. Random runs of values in
// spellings the fast path takes and ones it must leave to the scanner (upper-case X, one, three
// or eight digits, no 0x, other characters before or inside a value, a carriage return, the end
// of the file right after the digits), sometimes followed by a second array that must be found
// where the first one's values end.
TEST(Parser, FastValuesReadAsThePlainScanner) {
  std::mt19937 rng(25);
  const char* const hex = "0123456789abcdefABCDEF";
  const char* const delimiters[] = {",", " ", ",\n", "\t", "}", ", ", ",\n   "};
  const auto digits = [&](size_t n) {
    std::string d;
    for (size_t i = 0; i < n; ++i) d += hex[rng() % 22];
    return d;
  };
  for (int t = 0; t < 400; ++t) {
    const size_t values = 1 + rng() % 40;
    std::string text;
    for (size_t i = 0; i < values + 3; ++i) {
      // Mostly the usual spelling, and now and then one of the others.
      const std::string spellings[] = {"0X" + digits(2),         "0x" + digits(1 + rng() % 3),
                                       digits(1 + rng() % 8),    "0x" + digits(1) + "g" + digits(1),
                                       "x0x" + digits(2) + "\r", "0xffffffff",
                                       "0x" + digits(2)};
      const unsigned pick = rng() % 10;
      text += spellings[pick < 6 ? pick : 6];
      if (i + 1 < values + 3 || rng() % 2) text += delimiters[rng() % 7];
    }
    const bool second = rng() % 3 == 0;
    if (second)
      text += "\n#define b_width 8\n#define b_height 1\nstatic char b_bits[] = {\n0x5a };\n";
    const std::string head = "#define a_width " + std::to_string(8 * values) +
                             "\n#define a_height 1\nstatic char a_bits[] = {\n";

    // The plain scanner over the values' text alone.
    in_stream plain;
    plain.assign(bytes(text.begin(), text.end()), "values");
    bytes want;
    bool complete = true;
    for (size_t i = 0; i < values && complete; ++i) {
      const int32_t v = NextInt(plain);
      complete = v >= 0;
      want.push_back(static_cast<uint8_t>(v));
    }
    const parsed p = parse(head + text);
    SCOPED_TRACE(text);
    if (!complete) {
      EXPECT_EQ(p.result, -1);
      continue;
    }
    ASSERT_EQ(p.result, 0);
    if (second) {
      EXPECT_EQ(p.width, 8u);
      EXPECT_EQ(p.data, bytes{0x5a});
    } else {
      EXPECT_EQ(p.width, 8 * values);
      EXPECT_EQ(p.data, want);
    }
  }
}

}  // namespace
