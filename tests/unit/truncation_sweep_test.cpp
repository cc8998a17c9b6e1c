// Every prefix of a valid file of every input kind, through the whole program in this process:
// a conversion or a clean refusal, and a refusal leaves the output file as it was.
#include "truncation_sweep.h"

#include <gtest/gtest.h>

using namespace pemra_test;

namespace {

struct sweep {
  sample_file sample;
  bool cut_mask;
};

std::vector<sweep> sweeps() {
  std::vector<sweep> all;
  for (const auto& s : sample_files()) {
    all.push_back({s, false});
    if (!s.mask.empty()) all.push_back({s, true});
  }
  return all;
}

void PrintTo(const sweep& s, std::ostream* os) {
  *os << s.sample.name << (s.cut_mask ? " (mask cut)" : "");
}

class TruncationSweep : public testing::TestWithParam<sweep> {};

TEST_P(TruncationSweep, EveryPrefix) {
  const sweep& s = GetParam();
  const size_t size = (s.cut_mask ? s.sample.mask : s.sample.image).size();
  scratch_dir dir;
  cwd_guard cwd(dir.path());
  for (size_t n = 0; n <= size; ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n) + " of " + std::to_string(size) + " bytes");
    const int status = convert_prefix(s.sample, s.cut_mask, n, run_in_process);
    if (HasFailure()) return;
    // The whole file converts; a damaged mask is only ever ignored.
    if (n == size || s.cut_mask) {
      ASSERT_EQ(status, 0);
    }
  }
  // An empty file is never an icon.
  if (!s.cut_mask) {
    EXPECT_EQ(convert_prefix(s.sample, false, 0, run_in_process), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TruncationSweep, testing::ValuesIn(sweeps()), [](const auto& info) {
  return info.param.sample.name + (info.param.cut_mask ? "_cut_mask" : "");
});

}  // namespace
