// Resource forks through the built program: a whole conversion to OS/2 1.2, damaged forks
// and the real forks of the corpus.
#include <gtest/gtest.h>

#include "mac_builder.h"
#include "test_support.h"

using namespace pemra_test;

namespace {

const std::string banner = "Pemra  v1.0\n";
const std::string reading = "Reading Macintosh icon file from in.rsrc.\n";

// An icl4 of Mac index 2 everywhere and an ICN# whose top 16 rows are black; the ICN# mask
// leaves row 32 transparent.
bytes two_icon_fork() {
  bytes icn(64, 0xFF);
  icn.resize(128, 0x00);
  icn.resize(128 + 124, 0xFF);
  icn.resize(256, 0x00);
  return build_mac_fork({{"ICN#", {{icn}}}, {"icl4", {{bytes(512, 0x22)}}}}).file;
}

// The OS/2 1.2 file, laid out by hand. Two icons, icl4 then ICN#:
//   icl4 header block at 0 (72 + 3 * 16 = 120 bytes), ICN# header block at 120 (72 + 6 = 78);
//   icl4 mask rows at 198 (XOR 128 + AND 128), colour rows at 454 (512);
//   ICN# mask rows at 966, colour rows at 1222 (128); end at 1350.
bytes expected_os2() {
  byte_builder b;
  const auto bw = [&] { b.fill(3, 0x00).fill(3, 0xFF); };
  // icl4
  b.text("BA").le32(40).le32(120).le16(0).le16(0);
  b.text("CI").le32(26).le16(16).le16(16).le32(198).le32(12).le16(32).le16(64).le16(1).le16(1);
  bw();
  b.text("CI").le32(26).le16(16).le16(16).le32(454).le32(12).le16(32).le16(32).le16(1).le16(4);
  const uint8_t pc[16][3] = {
      {0xFF, 0xFF, 0xFF}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
      {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0x80, 0x80, 0x80},
      {0xCC, 0xCC, 0xCC}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
      {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0x00, 0x00, 0x00}};
  for (const auto& e : pc) b.u8(e[0]).u8(e[1]).u8(e[2]);
  // ICN#
  b.text("BA").le32(40).le32(0).le16(0).le16(0);
  b.text("CI").le32(26).le16(16).le16(16).le32(966).le32(12).le16(32).le16(64).le16(1).le16(1);
  bw();
  b.text("CI").le32(26).le16(16).le16(16).le32(1222).le32(12).le16(32).le16(32).le16(1).le16(1);
  bw();
  EXPECT_EQ(b.size(), 198u);
  // icl4 pixels, bottom row first: XOR all 0; AND row 32 transparent; colour row 32 all 15,
  // the other rows Mac index 2 = PC index 12.
  b.fill(128, 0x00);
  b.fill(4, 0xFF).fill(124, 0x00);
  b.fill(16, 0xFF).fill(31 * 16, 0xCC);
  // ICN# pixels: colour 1 for row 32 (transparent) and rows 31..17 (white), 0 for rows 16..1.
  b.fill(128, 0x00);
  b.fill(4, 0xFF).fill(124, 0x00);
  b.fill(64, 0xFF).fill(64, 0x00);
  EXPECT_EQ(b.size(), 1350u);
  return b.get();
}

TEST(MacCli, ConvertsToOs2v12) {
  scratch_dir dir;
  dir.put("in.rsrc", two_icon_fork());
  const auto r = run_binary({"in.rsrc", "out.ico"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err),
            banner + reading + "2 icons in file.\nWrote OS/2 version 1.2 icon file on out.ico.\n");
  EXPECT_EQ(read_file(dir.file("out.ico")), expected_os2());
}

struct cli_damage {
  const char* name;
  bytes file;
  std::string out;
};

void PrintTo(const cli_damage& d, std::ostream* os) { *os << d.name; }

class MacCliDamaged : public testing::TestWithParam<cli_damage> {};

TEST_P(MacCliDamaged, RefusedAndNothingWritten) {
  scratch_dir dir;
  dir.put("in.rsrc", GetParam().file);
  const auto r = run_binary({"in.rsrc", "out.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), GetParam().out);
  EXPECT_EQ(pemra_test::message_texts(r.err), banner + reading);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.rsrc"});
}

bytes map_header_cut() {
  const mac_fork f = build_mac_fork({{"ICN#", {{bytes(256, 0)}}}});
  return bytes(f.file.begin(), f.file.begin() + f.map_offset + 20);
}

bytes length_past_the_end() {
  mac_fork f = build_mac_fork({{"icl4", {{bytes(512, 0)}}}});
  patch_be32(f.file, f.blocks[0][0], 0x10000);
  return f.file;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacCliDamaged,
    testing::Values(
        cli_damage{"map_header_cut", map_header_cut(),
                   "Input file is truncated: resource map header ends past the end of the file.\n"},
        cli_damage{"length_past_the_end", length_past_the_end(),
                   "Input file is truncated: data of the icl4 resource 128 ends past the end of "
                   "the file.\n"},
        cli_damage{"short_ics4", build_mac_fork({{"ics4", {{bytes(100, 0), 300}}}}).file,
                   "Input file is damaged: the ics4 resource 300 holds 100 bytes, 128 are "
                   "needed.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Real forks (and the files of the folder that are no forks) end normally or with one line.
TEST(MacCli, CorpusFilesEndCleanly) {
  PEMRA_REQUIRE_CORPUS();
  scratch_dir dir;
  for (const auto& path : corpus_files("mac")) {
    SCOPED_TRACE(path.filename().string());
    dir.put("in.rsrc", read_file(path.string()));
    const auto r = run_binary({"in.rsrc", "out.ico"}, dir.path().string());
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
    if (r.status == 1) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(pemra_test::fatal_text(r), "") << r.err;
    }
    if (path.filename() == "rsrcfork_System_compressed.rsrc") {
      const std::string want = banner + reading +
                               "Skipping compressed ics4 resource -16386: compressed resources "
                               "are not supported.\n"
                               "Skipping compressed icl4 resource -5696: compressed resources "
                               "are not supported.\n"
                               "81 further icon resources were not converted: only the first "
                               "of each type is.\n"
                               "2 icons in file.\n";
      EXPECT_EQ(pemra_test::message_texts(r.err).substr(0, want.size()), want);
    }
  }
}

}  // namespace
