// The work a run does is bounded by its input: directory entries that all name one PNG image of
// 1024 x 1024 pixels, damaged at its end or sound, through the built program. Each case runs the
// program and then the same conversion in this process, where the work budget's charge shows
// that the image was decoded once: a file of many entries costs what the file of one costs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_limits.h"
#include "shared_image_files.h"
#include "test_support.h"

namespace {

using pemra_test::bytes;
using pemra_test::png_damage;

struct work_case {
  const char* name;
  size_t entries;
  int bit_depth;
  png_damage damage;
  int status;
  std::string reason;  // of each skip warning; empty for a sound image
};

void PrintTo(const work_case& c, std::ostream* os) { *os << c.name; }

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SharedImage : public testing::TestWithParam<work_case> {};

TEST_P(SharedImage, DecodedOnce) {
  const work_case& c = GetParam();
  pemra_test::scratch_dir dir;
  const bytes file = pemra_test::shared_png_ico(c.entries, c.bit_depth, c.damage);
  dir.put("in.ico", file);
  const pemra_test::run_result r =
      pemra_test::run_binary({"-w", "in.ico", "out.ico"}, dir.path().string());
  const std::string all = r.out + r.err;
  EXPECT_EQ(r.status, c.status) << all.substr(0, 2000);
  EXPECT_FALSE(pemra_test::file_exists(dir.file("out.ico")));
  EXPECT_EQ(pemra_test::read_file(dir.file("in.ico")), file);

  pemra_test::cwd_guard cwd(dir.path());
  if (c.reason.empty()) {
    // Every entry shares the decoded image, and is charged its maps: the writers would go through
    // each. The table is refused once those are past the budget, long before the end.
    EXPECT_TRUE(holds(all, pemra_test::over_work_limit(file.size()))) << all;
    return;
  }
  for (const size_t n : {size_t{1}, c.entries / 2, c.entries})
    EXPECT_TRUE(holds(all, "Skipping Windows image " + std::to_string(n) + ": " + c.reason)) << n;
  EXPECT_TRUE(holds(all, "None of the " + std::to_string(c.entries) +
                             " images in the input could be converted."));

  dir.put("one.ico", pemra_test::shared_png_ico(1, c.bit_depth, c.damage));
  EXPECT_EQ(pemra_test::run_in_process({"-w", "one.ico", "out.ico"}).status, 1);
  const uint64_t once = pemra::run_work.used();
  EXPECT_EQ(pemra_test::run_in_process({"-w", "in.ico", "out.ico"}).status, c.status);
  EXPECT_EQ(pemra::run_work.used(), once);
}

const std::string late_crc = "the PNG image cannot be decoded: IEND: CRC error.";
const std::string short_data = "the PNG image cannot be decoded: Not enough image data.";
const std::string long_data =
    "the PNG image cannot be decoded: the image data holds more than the image needs.";

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedImage,
    testing::Values(work_case{"late_crc_100", 100, 16, png_damage::late_crc, 1, late_crc},
                    work_case{"late_crc_1000", 1000, 8, png_damage::late_crc, 1, late_crc},
                    work_case{"late_crc_1000_16_bit", 1000, 16, png_damage::late_crc, 1, late_crc},
                    work_case{"short_data_100", 100, 16, png_damage::short_data, 1, short_data},
                    work_case{"short_data_1000", 1000, 16, png_damage::short_data, 1, short_data},
                    work_case{"long_data_100", 100, 16, png_damage::long_data, 1, long_data},
                    work_case{"long_data_1000", 1000, 16, png_damage::long_data, 1, long_data},
                    work_case{"sound_2000", 2000, 16, png_damage::none, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Thousands of directory entries, each with a bitmap header of its own (so none can share)
// whose pixels are all the one 32 x 32 24-bit bitmap of 1024 colours at the end of the file:
// every entry is quantised anew. The memory budget would let some 4,000 of them through, taking
// seconds; the work budget ends the run after some hundred.
TEST(WorkBound, DistinctSmallTrueColourImages) {
  const bytes file = pemra_test::distinct_headers_ico(3000);
  pemra_test::scratch_dir dir;
  dir.put("in.ico", file);
  const pemra_test::run_result r =
      pemra_test::run_binary({"-2", "in.ico", "out.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(holds(r.out + r.err, pemra_test::over_work_limit(file.size()))) << r.out;
  EXPECT_TRUE(holds(r.err, "Windows image 100: 1024 colours reduced to 256."));
  EXPECT_FALSE(holds(r.err, "Windows image 1000:"));
  EXPECT_FALSE(pemra_test::file_exists(dir.file("out.ico")));
}

}  // namespace
