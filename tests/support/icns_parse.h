// Reads .icns files for the tests, from the layout alone: the elements with their lengths
// checked, the coded RGB planes, the masks and the 1-bit members.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "table_pixels.h"
#include "test_support.h"

namespace pemra_test {

struct icns_element {
  std::string type;
  size_t offset = 0;  // of the element's header in the file
  bytes data;         // after the 8 header bytes
};

// The elements of a file, in file order. Throws std::runtime_error when the magic, the file's
// length field or an element's length does not match the bytes exactly.
std::vector<icns_element> parse_icns(const bytes& file);

// Decodes `planes` coded planes of `count` samples each from data[from, end): a byte n < 128
// then n + 1 literal samples, or a byte n >= 128 then one sample repeated n - 125 times. The
// samples of plane k land at out[i * planes + k]. Throws when a code runs past a plane's end or
// the data ends early or has bytes left over.
bytes unpack_icns_planes(const bytes& data, size_t from, size_t count, int planes);

// The picture of one size from a file's elements: the 24-bit element with its 8-bit mask
// (it32 with its 4 zero bytes), or the PNG element, decoded. Throws when they are missing or
// damaged.
rgba_picture icns_picture(const std::vector<icns_element>& elements, uint32_t side);

}  // namespace pemra_test
