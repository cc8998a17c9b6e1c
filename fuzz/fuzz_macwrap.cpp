// The unwrappers: every input goes through each of them, whatever the detector would say of it,
// and then through detection and the wrapped-fork reader as the driver runs them. A fork that
// comes out stays within the input limit, and one cut out of the file is no larger than the file.
#include <cstdlib>

#include "detect.h"
#include "fuzz_common.h"
#include "macwrap.h"

namespace {

void expect(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pemra::mac_wrapper;
  // AppleDouble shares AppleSingle's unwrapper, and the MacBinary versions share one that reads
  // the version from the header.
  for (const mac_wrapper w :
       {mac_wrapper::apple_single, mac_wrapper::macbinary, mac_wrapper::binhex}) {
    pemra_fuzz::fresh_input(data, size);
    std::vector<uint8_t> fork;
    if (pemra_fuzz::guarded([&] { fork = pemra::unwrap_mac_fork(w); })) {
      expect(fork.size() <= pemra::max_input_bytes);
      if (w != mac_wrapper::binhex) expect(fork.size() <= size);
    }
  }
  pemra_fuzz::fresh_input(data, size);
  if (pemra_fuzz::guarded([] {
        if (pemra::QueryFileType() == pemra::input_kind::wrapped_mac_fork)
          pemra::read_wrapped_mac_file();
      }))
    pemra_fuzz::check_table();
  return 0;
}
