// Images that several directory entries name are decoded once: the work budget's charge after a
// read shows how often each was decoded, whatever the clock says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generic.h"
#include "ico_builder.h"
#include "iconio.h"
#include "palette.h"
#include "pemra.h"
#include "run_limits.h"
#include "settings.h"
#include "shared_image_files.h"
#include "test_support.h"
#include "winread.h"

using namespace pemra;
using pemra_test::bytes;
using pemra_test::png_damage;

namespace {

struct read_outcome {
  pemra_test::run_result run;
  uint64_t work = 0;  // the work budget's charge once the reader returned
};

read_outcome read_win(const bytes& file, bool dump = false) {
  reset_run_state();
  init_palettes();
  dump_input = dump ? 1 : 0;
  input.assign(file, "in.ico");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  read_outcome r;
  r.run = pemra_test::run_captured(read_win_file);
  r.work = run_work.used();
  return r;
}

std::string skip_lines(int entries, const std::string& reason) {
  std::string text;
  for (int i = 1; i <= entries; ++i)
    text += "Skipping Windows image " + std::to_string(i) + ": " + reason + "\n";
  return text;
}

struct damaged_case {
  const char* name;
  png_damage damage;
  std::string reason;
};

void PrintTo(const damaged_case& c, std::ostream* os) { *os << c.name; }

class SharedDamagedPng : public testing::TestWithParam<damaged_case> {
 protected:
  void TearDown() override { reset_run_state(); }
};

// A hundred entries of one damaged image cost what one entry costs; each entry is still
// reported with its own number and counted as skipped.
TEST_P(SharedDamagedPng, DecodedOnceAndSkippedForEachEntry) {
  const damaged_case& c = GetParam();
  for (const int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const read_outcome one = read_win(pemra_test::shared_png_ico(1, depth, c.damage));
    ASSERT_EQ(one.run.status, 0) << one.run.out;
    EXPECT_EQ(pemra_test::message_texts(one.run.err), skip_lines(1, c.reason));
    // The image was decoded: its filtered rows at least once, and its pixels.
    const uint64_t rows = 1024 * (1 + 1024 * 4 * static_cast<uint64_t>(depth) / 8);
    EXPECT_GE(one.work, rows);

    const read_outcome many = read_win(pemra_test::shared_png_ico(100, depth, c.damage));
    ASSERT_EQ(many.run.status, 0) << many.run.out;
    EXPECT_EQ(pemra_test::message_texts(many.run.err), skip_lines(100, c.reason));
    EXPECT_EQ(generic_count, 0);
    EXPECT_EQ(generic_skipped, 100);
    EXPECT_EQ(many.work, one.work);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SharedDamagedPng,
    testing::Values(damaged_case{"late_crc", png_damage::late_crc,
                                 "the PNG image cannot be decoded: IEND: CRC error."},
                    damaged_case{"short_data", png_damage::short_data,
                                 "the PNG image cannot be decoded: Not enough image data."},
                    damaged_case{
                        "long_data", png_damage::long_data,
                        "the PNG image cannot be decoded: the image data holds more than the image "
                        "needs."}),
    [](const auto& info) { return std::string(info.param.name); });

class DecodeOnce : public testing::Test {
 protected:
  void TearDown() override { reset_run_state(); }
};

// Entries of a sound image share its maps; each is charged the pixels of its three maps (the
// writers go through each), the decoding only once.
TEST_F(DecodeOnce, SoundPngSharedByEveryEntry) {
  constexpr uint64_t table_pixels = 3ull * 1024 * 1024;
  const read_outcome one = read_win(pemra_test::shared_png_ico(1, 16, png_damage::none));
  ASSERT_EQ(one.run.status, 0) << one.run.out;
  const read_outcome five = read_win(pemra_test::shared_png_ico(5, 16, png_damage::none));
  ASSERT_EQ(five.run.status, 0) << five.run.out;
  EXPECT_EQ(five.run.err, "");
  ASSERT_EQ(generic_count, 5);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(generic[i].clr_map.bits, generic[0].clr_map.bits);
    EXPECT_EQ(generic[i].and_map.bits, generic[0].and_map.bits);
    EXPECT_EQ(generic[i].xor_map.bits, generic[0].xor_map.bits);
    EXPECT_EQ(generic[i].clr_map.palette, generic[0].clr_map.palette);
    EXPECT_EQ(generic[i].rgba, generic[0].rgba);
  }
  EXPECT_EQ(five.work, one.work + 4 * table_pixels);
}

// Entries that would decode differently are decoded each: another directory field at the same
// offset, or another copy of the image. Two decodings of the 16-bit image are more than the work
// budget of so small a file allows.
TEST_F(DecodeOnce, EntriesThatDifferAreDecodedEach) {
  for (const int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const bytes shared = pemra_test::shared_png_ico(2, depth, png_damage::late_crc);
    const uint64_t once = read_win(pemra_test::shared_png_ico(1, depth, png_damage::late_crc)).work;
    EXPECT_EQ(read_win(shared).work, once);

    bytes other_field = shared;
    other_field[6 + 16 + 3] = 1;  // the second entry's reserved byte
    pemra_test::ico_image img;
    img.bit_count = 32;
    img.raw = pemra_test::grey_png_1024(depth, png_damage::late_crc);
    const bytes two_copies = pemra_test::ico_builder().add(img).add(img).build();
    for (const bytes& file : {other_field, two_copies}) {
      const read_outcome r = read_win(file);
      if (depth == 8) {
        EXPECT_EQ(r.run.status, 0) << r.run.out;
        EXPECT_EQ(r.work, 2 * once);
        EXPECT_EQ(pemra_test::message_texts(r.run.err),
                  skip_lines(2, "the PNG image cannot be decoded: IEND: CRC error."));
      } else {
        EXPECT_EQ(r.run.status, 1);
        EXPECT_EQ(pemra_test::fatal_text(r.run), pemra_test::over_work_limit(file.size()));
        EXPECT_LE(r.work, run_work.limit());
      }
    }
  }
}

// A true-colour image of more than 256 colours: each entry that shares it says that its colours
// were reduced, under its own number.
TEST_F(DecodeOnce, ColourNoteForEachEntry) {
  pemra_test::ico_image img;
  img.width = img.height = 20;
  img.bit_count = 24;
  for (uint32_t r = 0; r < 20; ++r)
    for (uint32_t c = 0; c < 20; ++c) img.rgb.push_back(r * 0x0C0000u + c * 0x000C00u + r + c);
  const bytes file = pemra_test::ico_builder().add(img).entries({0, 0, 0}).build();
  const read_outcome r = read_win(file);
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  EXPECT_EQ(pemra_test::message_texts(r.run.err),
            "Windows image 1: 400 colours reduced to 256.\n"
            "Windows image 2: 400 colours reduced to 256.\n"
            "Windows image 3: 400 colours reduced to 256.\n");
  ASSERT_EQ(generic_count, 3);
  EXPECT_EQ(generic[2].clr_map.bits, generic[0].clr_map.bits);
  // Three tables of maps, one image decoded and quantised, its AND mask read from the file
  // (one more map) before it is folded into the alpha.
  const uint64_t decoding = truecolor_pixel_work * 400 + truecolor_image_work + quantiser_work +
                            quantiser_colour_work * 400 + 400;
  EXPECT_EQ(r.work, 3 * 3 * 400 + decoding);
}

// With -d every entry is read and dumped as it stands in the file.
TEST_F(DecodeOnce, DumpsShowEveryEntry) {
  pemra_test::ico_image img;
  img.width = img.height = 4;
  img.bit_count = 4;
  const bytes file = pemra_test::ico_builder().add(img).entries({0, 0}).build();
  const read_outcome plain = read_win(file);
  const read_outcome dumped = read_win(file, true);
  ASSERT_EQ(dumped.run.status, 0) << dumped.run.out;
  const std::string& out = dumped.run.out;
  size_t maps = 0;
  for (size_t at = out.find("ClrMap:"); at != std::string::npos; at = out.find("ClrMap:", at + 1))
    ++maps;
  EXPECT_EQ(maps, 2u);
  EXPECT_EQ(dumped.work, plain.work);  // the same three maps a table entry, made or shared
}

}  // namespace
