// The mac reader on its own, whatever the detector would say of the input: the first resource
// of each of the four kinds, then every icon resource (-A), with the dumps on in the second run
// so that they read what the conversion reads.
#include "fuzz_common.h"
#include "macread.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pemra_fuzz::fresh_input(data, size);
  if (pemra_fuzz::guarded([] { pemra::read_mac_file(); })) pemra_fuzz::check_table();
  pemra_fuzz::fresh_input(data, size);
  pemra::mac_all_icons = 1;
  if (pemra_fuzz::guarded([] { pemra::read_mac_file(); })) pemra_fuzz::check_table();
  return 0;
}
