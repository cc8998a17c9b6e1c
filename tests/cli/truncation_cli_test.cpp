// Prefixes of a valid file of every input kind through the built program: the process ends with
// status 0 or 1 (never a signal), and a refusal leaves the output file as it was.
#include <gtest/gtest.h>

#include "truncation_sweep.h"

using namespace pemra_test;

namespace {

TEST(TruncationCli, SampleOfPrefixes) {
  for (const auto& sample : sample_files()) {
    for (const bool cut_mask : {false, true}) {
      if (cut_mask && sample.mask.empty()) continue;
      const size_t size = (cut_mask ? sample.mask : sample.image).size();
      // Nine points spread over the file, and the last byte missing.
      std::vector<size_t> cuts;
      for (size_t k = 0; k <= 8; ++k) cuts.push_back(size * k / 8);
      cuts.push_back(size - 1);
      for (const size_t n : cuts) {
        SCOPED_TRACE(sample.name + (cut_mask ? " mask" : "") + ", prefix of " + std::to_string(n));
        scratch_dir dir;
        const auto run = [&](const std::vector<std::string>& args) {
          return run_binary(args, dir.path().string());
        };
        cwd_guard cwd(dir.path());
        convert_prefix(sample, cut_mask, n, run);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
