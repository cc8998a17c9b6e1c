// The OS/2 and Windows writers store a map's rows bottom row first, each padded with zero bytes
// to a multiple of 4. Both copy whole rows; here they are held against the pixel rule on random
// maps of every depth at odd and even widths.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bitmap.h"
#include "iconio.h"
#include "os2write.h"
#include "pemra.h"
#include "test_support.h"
#include "winwrite.h"

using namespace pemra;
using pemra_test::bytes;

namespace {

struct map_writer {
  const char* name;
  void (*write)(const icon_map&);
  uint64_t (*size)(const icon_map&);
};

const map_writer writers[] = {
    {"write_os2_map", [](const icon_map& m) { write_os2_map(m); },
     [](const icon_map& m) {
       return os2_map_size(m.width, m.height, static_cast<uint32_t>(m.bits_per_pixel));
     }},
    {"write_win_map", [](const icon_map& m) { write_win_map(m); },
     [](const icon_map& m) { return win_map_size(m); }},
};

TEST(StoredRows, WritersMatchThePixelRule) {
  reset_run_state();
  std::mt19937 rng(417);
  for (const int32_t b : {1, 2, 4, 8}) {
    const unsigned ub = static_cast<unsigned>(b);
    for (uint32_t width = 1; width <= 23; ++width) {
      const uint32_t height = 1 + rng() % 5;
      // Pixels set one by one, so the bits behind a row's last pixel are 0 as in every map the
      // readers build.
      icon_map m = init_empty_map(width, height, b);
      for (uint32_t r = 1; r <= height; ++r)
        for (uint32_t c = 1; c <= width; ++c) set_bit(m, r, c, static_cast<uint8_t>(rng()));

      // File row i holds map row height - i; pixel c of it starts at bit (c - 1) * b of the
      // row, counted from the most significant end; rows are padded with zeros to 4 bytes.
      const size_t stride = ((width * ub + 7) / 8 + 3) / 4 * 4;
      bytes want(stride * height, 0);
      for (uint32_t i = 0; i < height; ++i)
        for (uint32_t c = 1; c <= width; ++c) {
          const uint32_t k = (c - 1) * ub;
          want[i * stride + k / 8] |=
              static_cast<uint8_t>(get_bit(m, height - i, c) << (8 - ub - k % 8));
        }

      for (const map_writer& w : writers) {
        const std::string where = std::string(w.name) + " " + std::to_string(width) + "x" +
                                  std::to_string(height) + "x" + std::to_string(b);
        output.open();
        w.write(m);
        const bytes got = output.bytes();
        output.close();
        ASSERT_EQ(got, want) << where;
        ASSERT_EQ(w.size(m), want.size()) << where;
      }
    }
  }
}

}  // namespace
