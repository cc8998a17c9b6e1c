// Builds .icns containers and cicn resources for the tests from their layouts: elements of a
// type, a length counting the 8 header bytes and the data; the run-length coding of the 24-bit
// planes; a cicn's PixMap, BitMaps, bits, colour table and pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace pemra_test {

// "icns", the whole length, then each element.
bytes icns_file(const std::vector<std::pair<std::string, bytes>>& elements);

// Codes one plane: a byte n < 128 and n + 1 literal bytes, or n >= 128 and one byte repeated
// n - 125 times. `choice` picks, where both would serve, how long a run to make (so that tests
// can vary the coding); 0 codes every run of 3 or more equal bytes as a repeat.
bytes icns_pack_plane(const bytes& plane, unsigned choice = 0);

// The coded planes one after another.
bytes icns_pack_planes(const std::vector<bytes>& planes, unsigned choice = 0);

struct cicn_params {
  int16_t top = 0, left = 0;
  uint16_t width = 0, height = 0;
  uint16_t depth = 8;            // pixelSize
  uint16_t row_bytes = 0;        // 0: the least whole even number of bytes
  std::vector<unsigned> pixels;  // width * height values, top row first
  std::vector<bool> mask;        // width * height, true = opaque; empty: no mask (rowBytes 0)
  // Colour table entries: value, red, green, blue (8-bit; stored as 16-bit with the byte twice).
  std::vector<std::array<unsigned, 4>> colors;
  uint16_t table_flags = 0;
};

bytes cicn_resource(const cicn_params& p);

}  // namespace pemra_test
