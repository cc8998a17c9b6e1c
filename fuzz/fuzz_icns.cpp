// The .icns reader on its own, whatever the detector would say of the input, and the same bytes
// as the data fork of a MacBinary file, through detection and the wrapped-file reader.
#include "detect.h"
#include "fuzz_common.h"
#include "icnsread.h"
#include "macwrap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pemra_fuzz::fresh_input(data, size);
  if (pemra_fuzz::guarded([] { pemra::read_icns_file(); })) pemra_fuzz::check_table();
  pemra_fuzz::fresh_input(data, size);
  if (pemra_fuzz::guarded([] {
        if (pemra::QueryFileType() == pemra::input_kind::icns) pemra::read_icns_file();
      }))
    pemra_fuzz::check_table();
  return 0;
}
