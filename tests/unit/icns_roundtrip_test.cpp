// .icns output read back by our own .icns reader: every true-colour element the writer makes
// (coded planes with their masks, and PNG) gives the very pixels and alpha of its icon.
#include <gtest/gtest.h>

#include <random>

#include "icnsread.h"
#include "icnswrite.h"
#include "iconio.h"
#include "pemra.h"
#include "table_pixels.h"

using namespace pemra;
using pemra_test::bytes;
using pemra_test::expected_picture;
using pemra_test::install_table;
using pemra_test::map_icon;
using pemra_test::picture_difference;
using pemra_test::rgba_icon;
using pemra_test::rgba_picture;
using pemra_test::run_captured;
using pemra_test::run_result;

namespace {

struct IcnsRoundTrip : ::testing::Test {
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

bytes random_rgba(uint32_t side, std::mt19937& rng) {
  bytes rgba(size_t{side} * side * 4);
  for (auto& b : rgba) b = static_cast<uint8_t>(rng());
  return rgba;
}

// What the writer puts in a file, our own reader reads back: every true-colour element (coded
// planes with their masks, and PNG) to the very pixels and alpha of the icon it came from.
TEST_F(IcnsRoundTrip, ReadsBackThroughOurReader) {
  std::mt19937 rng(12);
  install_table({
      rgba_icon(16, 16, random_rgba(16, rng)),
      map_icon(32, 32, 4, rng),
      rgba_icon(48, 48, random_rgba(48, rng)),
      map_icon(128, 128, 8, rng),
      rgba_icon(256, 256, random_rgba(256, rng)),
  });
  std::vector<rgba_picture> expected;
  for (int32_t i = 0; i < generic_count; ++i) expected.push_back(expected_picture(generic[i]));
  output.open();
  const run_result w = run_captured(write_icns_file);
  ASSERT_EQ(w.status, 0) << w.err;
  const bytes file = output.bytes();

  reset_run_state();
  input.assign(file, "out.icns");
  set_run_file_bytes(input.loaded_size());
  const run_result r = run_captured(read_icns_file);
  ASSERT_EQ(r.status, 0) << r.err;
  // The classic ics# and ICN# members come first in their size, then the true-colour ones.
  const char* const elements[] = {"is32", "il32", "ih32", "it32", "ic08"};
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(elements[k]);
    const generic_icon* found = nullptr;
    for (int32_t i = 0; i < generic_count; ++i)
      if (std::string(generic[i].source).find(elements[k]) != std::string::npos)
        found = &generic[i];
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->rgba, nullptr);
    EXPECT_EQ(picture_difference(expected[k], expected_picture(*found)), "");
  }
}

}  // namespace
