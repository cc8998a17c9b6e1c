// Detection followed by whichever reader it selects, as the driver does it.
#include "fuzz_common.h"
#include "macread.h"
#include "os2read.h"
#include "winread.h"
#include "xbmread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pemra_fuzz::fresh_input(data, size);
  if (pemra_fuzz::guarded([] {
        switch (pemra::QueryFileType()) {
          case 1: pemra::read_mac_file(); break;
          case 2:
          case 3: pemra::read_os2_icon_file(); break;
          case 4: pemra::read_win_file(); break;
          case 5: pemra::read_xbm_file(); break;
          default: break;
        }
      }))
    pemra_fuzz::check_table();
  return 0;
}
