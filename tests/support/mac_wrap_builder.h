// Wraps a resource fork (one from build_mac_fork, or any bytes) the ways Macintosh files travel:
// AppleSingle, AppleDouble, MacBinary I, II and III, and BinHex 4.0 text.
#pragma once

#include <cstdint>
#include <string>

#include "test_support.h"

namespace pemra_test {

// CRC-16 with the CCITT polynomial 0x1021 from 0, bit by bit (MacBinary II, BinHex 4.0).
uint16_t crc16_bitwise(const bytes& data);

// AppleSingle (version 2): the data fork (entry 1), the resource fork (entry 2, left out when
// with_fork is false) and a Finder info entry (entry 9), in that order. AppleDouble: the same
// without the data fork.
bytes apple_single(const bytes& fork, bool apple_double, bool with_fork = true,
                   const bytes& data = {});

// MacBinary of the given version (1, 2 or 3): the 128-byte header, then the data fork and the
// resource fork, each padded to 128 bytes. Versions 2 and 3 carry the header CRC.
bytes macbinary(const bytes& fork, int version, const bytes& data = {});
// Where the resource fork of a MacBinary file from macbinary() starts.
size_t macbinary_fork_at(const bytes& data);

struct binhex_options {
  bytes data;                   // the data fork
  std::string name = "Icons";   // file name in the header
  bool run_length = true;       // code runs of three or more bytes (0x90 is always escaped)
  std::string before;           // text before the marker line
  std::string line_end = "\r";  // the classic Macintosh line end
  int wrong_crc = -1;           // 0 header, 1 data fork, 2 resource fork: store a wrong CRC
};

// BinHex 4.0 text of the fork: the marker line, then the coded header, data fork and resource
// fork with their CRCs, in lines of 64 characters between two colons.
std::string binhex(const bytes& fork, const binhex_options& options = {});
// The six-bit text of the given bytes, without colons or line breaks (no run-length coding).
std::string binhex_chars(const bytes& b);

}  // namespace pemra_test
