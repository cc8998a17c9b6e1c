// Field readers and writers, the input stream, the bounds check and input type detection.
#include <gtest/gtest.h>

#include "iconio.h"
#include "pemra.h"
#include "test_support.h"

using namespace pemra;
using pemra_test::bytes;

namespace {

void feed(const bytes& b) { input.assign(b, "test"); }

TEST(FieldReaders, ByteOrderAndSign) {
  feed({0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(read_int(), 0x04030201);
  input.seek(0);
  EXPECT_EQ(read_macint(), 0x01020304);
  feed({0xFF, 0xFF, 0x80, 0x00, 0x01, 0x02, 0x03, 0xAB, 0x12, 0x34});
  EXPECT_EQ(read_shortint(), -1);
  EXPECT_EQ(read_macshortint(), -32768);
  EXPECT_EQ(read_macint3(), 66051);
  EXPECT_EQ(read_char(), 0xAB);
  EXPECT_EQ(read_macchar(), 0x12);
  EXPECT_EQ(input.tell(), 9u);
  // Past the end the missing bytes read as 0 and the position still moves.
  EXPECT_EQ(read_shortint(), 0x34);
  EXPECT_EQ(read_int(), 0);
  EXPECT_EQ(input.tell(), 15u);
  feed({0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF});
  EXPECT_EQ(read_int(), -1);
  EXPECT_EQ(read_macint3(), 0x80FFFF);
}

TEST(FieldWriters, LittleEndianAtThePosition) {
  output.open();
  write_shortint(0x1234);
  write_int(0x0A0B0C0D);
  write_char(0xEE);
  write_shortint(-1);
  output.seek(1);
  write_char(0x99);
  EXPECT_EQ(output.bytes(), (bytes{0x34, 0x99, 0x0D, 0x0C, 0x0B, 0x0A, 0xEE, 0xFF, 0xFF}));
}

TEST(InStream, LinesAndBounds) {
  const std::string text = "ab\ncdef\ng";
  feed(bytes(text.begin(), text.end()));
  char buf[4];
  EXPECT_EQ(input.read_line(buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "ab\n");
  EXPECT_EQ(input.read_line(buf, sizeof buf), 3u);  // stops at max - 1 characters
  EXPECT_STREQ(buf, "cde");
  EXPECT_EQ(input.read_line(buf, sizeof buf), 2u);
  EXPECT_EQ(input.read_line(buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "g");
  EXPECT_EQ(input.read_line(buf, sizeof buf), 0u);
  EXPECT_EQ(input.getc(), -1);
  EXPECT_TRUE(input.contains(0, 9));
  EXPECT_TRUE(input.contains(9, 0));
  EXPECT_FALSE(input.contains(8, 2));
  EXPECT_FALSE(input.contains(~0ull, 2));
}

TEST(RequireInput, NamesTheTruncatedStructure) {
  feed(bytes(10, 0));
  require_input(2, 8, "x");
  testing::internal::CaptureStdout();
  EXPECT_THROW(require_input(4, 7, "icon directory"), exit_request);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Input file is truncated: icon directory ends past the end of the file.\n");
}

bytes fork_header(uint32_t data_off, uint32_t map_off, uint32_t data_len, uint32_t map_len,
                  bool copy_matches) {
  pemra_test::byte_builder b;
  b.be32(data_off).be32(map_off).be32(data_len).be32(map_len).pad_to(map_off);
  b.be32(data_off).be32(map_off).be32(data_len).be32(copy_matches ? map_len : map_len + 1);
  b.fill(16);
  return b.get();
}

struct detect_case {
  const char* name;
  bytes data;
  int kind;
};

class Detection : public testing::TestWithParam<detect_case> {};

TEST_P(Detection, Kind) {
  feed(GetParam().data);
  EXPECT_EQ(QueryFileType(), GetParam().kind);
  if (GetParam().kind != 1) {
    EXPECT_EQ(input.tell(), 4u);
  }
}

bytes bin(std::initializer_list<uint8_t> v) { return bytes(v); }
bytes txt(const std::string& s) { return bytes(s.begin(), s.end()); }

INSTANTIATE_TEST_SUITE_P(
    Table, Detection,
    testing::Values(
        detect_case{"empty", {}, 4},
        detect_case{"one_zero_byte", bin({0}), 4},
        detect_case{"BA_40", bin({'B', 'A', 40, 0, 0, 0}), 2},
        detect_case{"BA_92", bin({'B', 'A', 92, 0, 0, 0}), 3},
        detect_case{"BA_41", bin({'B', 'A', 41, 0, 0, 0}), 0},
        detect_case{"BA_40_high_bits_ignored", bin({'B', 'A', 40, 0, 7, 0}), 2},
        detect_case{"BA_short", bin({'B', 'A'}), 0},
        detect_case{"CI_26", bin({'C', 'I', 26, 0, 0, 0}), 2},
        detect_case{"CI_78", bin({'C', 'I', 78, 0, 0, 0}), 3},
        detect_case{"CI_40", bin({'C', 'I', 40, 0, 0, 0}), 0},
        detect_case{"windows", bin({0, 0, 1, 0, 1, 0}), 4},
        detect_case{"xbm", txt("#define x_width 8\n"), 5},
        detect_case{"xbm_case_matters", txt("#DEFINE x"), 0},
        detect_case{"xbm_after_comment", txt("/* c */\n#define x 1\n"), 0},
        detect_case{"xbm_four_chars_only", txt("#def"), 5},
        detect_case{"fork", fork_header(256, 300, 44, 50, true), 1},
        detect_case{"fork_copy_differs", fork_header(256, 300, 44, 50, false), 4},
        detect_case{"fork_map_offset_zero", bytes(32, 0), 4},
        detect_case{"garbage", txt("hello world"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
