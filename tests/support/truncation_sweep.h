// Runs the whole program on a prefix of a sample file and checks what a refused input must leave
// behind; shared by the in-process sweep and the sweep through the built binary.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sample_files.h"
#include "test_support.h"

namespace pemra_test {

// Runs the program in the current folder with the given arguments.
using program_runner = std::function<run_result(const std::vector<std::string>& args)>;

// Converts the first n bytes of the sample's image (or, with cut_mask, of its mask) in the current
// folder, which must hold nothing else, and checks with gtest assertions: status 0 or 1; on status
// 1 at most one line on standard output, and "out" as it was (absent, or for every other group of
// four prefixes, bytes put there before the run); on status 0 a new "out"; never a file left
// besides the inputs and "out". The output format changes with n, so that every writer sees
// prefixes. Returns the status.
int convert_prefix(const sample_file& sample, bool cut_mask, size_t n, const program_runner& run);

}  // namespace pemra_test
