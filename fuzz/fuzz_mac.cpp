// The mac reader on its own, whatever the detector would say of the input.
#include "fuzz_common.h"
#include "macread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pemra_fuzz::fresh_input(data, size);
  if (pemra_fuzz::guarded([] { pemra::read_mac_file(); })) pemra_fuzz::check_table();
  return 0;
}
