// Detection followed by whichever reader it selects, as the driver does it.
#include "detect.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pemra_fuzz::fresh_input(data, size);
  if (pemra_fuzz::guarded([] {
        if (const auto reader = pemra::reader_for(pemra::QueryFileType())) reader();
      }))
    pemra_fuzz::check_table();
  return 0;
}
