// An XBM image with an XBM mask: the input is split at its first NUL byte into image and mask.
#include <algorithm>

#include "fuzz_common.h"
#include "xbmread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* split = std::find(data, data + size, 0);
  pemra_fuzz::fresh_input(data, static_cast<size_t>(split - data));
  const uint8_t* mask = split == data + size ? split : split + 1;
  pemra::maskfile.assign(std::vector<uint8_t>(mask, data + size), "fuzz-mask");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  if (pemra_fuzz::guarded([] { pemra::read_xbm_file(); })) pemra_fuzz::check_table();
  return 0;
}
