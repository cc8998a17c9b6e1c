/*
 * Cuts one input of a sample short, runs the program through the caller's runner and compares the
 * folder afterwards with what the returned status permits. The length n alone selects the output
 * format and whether an old output exists. Each call rewrites its inputs and puts or removes the
 * old output, so calls for one sample can follow one another in the same folder.
 */
#include "truncation_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace pemra_test {

int convert_prefix(const sample_file& sample, bool cut_mask, size_t n, const program_runner& run) {
  static const std::vector<std::vector<std::string>> formats = {{}, {"-2"}, {"-w"}, {"-x"}};
  const bytes old_output = {'k', 'e', 'e', 'p'};
  const bytes& whole = cut_mask ? sample.mask : sample.image;
  // n must not exceed the size of the chosen file, or the end iterator would pass whole.end().
  const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));

  std::vector<std::string> args = formats[n % formats.size()];
  std::vector<std::string> inputs = {"in"};
  write_file("in", cut_mask ? sample.image : cut);
  if (!sample.mask.empty()) {
    write_file("mask", cut_mask ? cut : sample.mask);
    args.insert(args.end(), {"-m", "mask"});
    inputs.push_back("mask");
  }
  // Lengths 0 to 3 start with an old output and 4 to 7 without: n = 5 runs with -2 and no "out".
  const bool had_output = n / formats.size() % 2 == 0;  // both cases for every format
  if (had_output)
    write_file("out", old_output);
  else
    std::filesystem::remove("out");
  args.insert(args.end(), {"in", "out"});

  const run_result r = run(args);
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
  std::vector<std::string> expected = inputs;
  if (r.status == 1) {
    EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    if (!r.out.empty()) {
      EXPECT_EQ(r.out.back(), '\n') << r.out;
    }
    if (had_output) {
      EXPECT_EQ(read_file("out"), old_output);
      expected.push_back("out");
    }
  } else if (r.status == 0) {
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(file_exists("out"));
    // EXPECT_TRUE does not leave the function, so a missing file is kept from read_file here.
    if (file_exists("out")) {
      EXPECT_NE(read_file("out"), old_output);
    }
    expected.push_back("out");
  }
  std::vector<std::string> present;
  for (const auto& e : std::filesystem::directory_iterator("."))
    present.push_back(e.path().filename().string());
  std::sort(present.begin(), present.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(present, expected);
  return r.status;
}

}  // namespace pemra_test
