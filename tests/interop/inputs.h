// The inputs the output tests convert: one or more of each input kind, with 1-, 2-, 4- and
// 8-bit colour maps and several sizes in one file.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "icon_table.h"

namespace interop {

struct input_case {
  std::string name;
  std::vector<std::pair<std::string, bytes>> files;  // written to the scratch folder
  std::vector<std::string> options;                  // before "--" and the input name
  std::string input;
  // The icons Pemra must hold, as the test derives them from the input it built.
  std::vector<test_icon> expected;
  bool has_2bit = false;
};

const std::vector<input_case>& output_cases();

// Test names show the case name rather than the object's bytes.
inline void PrintTo(const input_case& c, std::ostream* os) { *os << c.name; }

}  // namespace interop
