// One small valid input file of each kind the program reads, for tests that sweep across kinds.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace pemra_test {

struct sample_file {
  std::string name;  // also usable as a test name
  bytes image;       // the input file
  bytes mask;        // an XBM mask for -m; empty when the kind takes none
};

// A Mac fork with one icon of each kind, the same fork as AppleDouble, MacBinary II and BinHex
// 4.0 files, an OS/2 1.2 chain, an OS/2 2.0 chain (one entry with a short colour table), a
// Windows icon file of two images, an XBM image, and an XBM image with its mask.
std::vector<sample_file> sample_files();

// The Mac fork of sample_files(): one ICN#, ics#, icl4 and ics4 resource, each of ID 128.
bytes mac_sample_fork();

}  // namespace pemra_test
