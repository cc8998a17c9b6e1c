/*
 * Aborts the process when the icon table left by a reader contradicts itself; check_table walks
 * the table and passes each icon's maps to check_map.
 */
#include "fuzz_common.h"

#include <cstdlib>

namespace pemra_fuzz {

namespace {

void expect(bool ok) {
  if (!ok) std::abort();
}

void check_map(const pemra::icon_map& m, bool mask) {
  if (m.width == 0 && m.height == 0 && m.bits == nullptr) return;  // a cleared slot
  const int b = m.bits_per_pixel;
  expect(b == 1 || b == 2 || b == 4 || b == 8);
  if (mask) expect(b == 1);
  // Rows end on a whole byte with no further padding: 13 pixels at 4 bits take (52 + 7) / 8 = 7
  // bytes. Widening first keeps a huge width from wrapping.
  expect(m.bytes_per_row == (static_cast<uint64_t>(m.width) * b + 7) / 8);
  expect(m.size == static_cast<uint64_t>(m.bytes_per_row) * m.height);
  expect(m.colors == (1 << b));
  expect(m.bits != nullptr && m.palette != nullptr);
}

}  // namespace

void check_table() {
  expect(pemra::generic_count >= 0);
  if (pemra::generic_count > 0) expect(pemra::generic != nullptr);
  for (int32_t i = 0; i < pemra::generic_count; ++i) {
    const auto& g = pemra::generic[i];
    check_map(g.and_map, true);
    check_map(g.xor_map, true);
    check_map(g.clr_map, false);
    // A cleared mask passes check_map, so this also rejects an icon with one mask cleared and the
    // other sized.
    expect(g.and_map.width == g.xor_map.width && g.and_map.height == g.xor_map.height);
    // The writers lay the masks and the colour map out over one image size.
    if (g.clr_map.bits != nullptr)
      expect(g.and_map.width == g.clr_map.width && g.and_map.height == g.clr_map.height);
  }
}

}  // namespace pemra_fuzz
