// A whole conversion in-process: detection, the reader it selects, then every writer in turn
// on the same table. The first byte picks dump mode and the Mac palette switches, so that those
// paths are reached too.
#include "fuzz_common.h"
#include "macread.h"
#include "os2read.h"
#include "os2write.h"
#include "winread.h"
#include "winwrite.h"
#include "xbmread.h"
#include "xpm3write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  pemra_fuzz::fresh_input(data + 1, size - 1);
  pemra::dump_input = flags & 1;
  pemra::MacPalette = (flags >> 1) & 1;
  pemra::cvtICNp = (flags >> 2) & 1;
  pemra::cvticl4 = (flags >> 3) & 1;
  pemra::XBMforg = (flags >> 4) - 2;  // -2 .. 13
  const bool read = pemra_fuzz::guarded([] {
    switch (pemra::QueryFileType()) {
      case 1: pemra::read_mac_file(); break;
      case 2:
      case 3: pemra::read_os2_icon_file(); break;
      case 4: pemra::read_win_file(); break;
      case 5: pemra::read_xbm_file(); break;
      default: pemra::error("Can't read that type of file.");
    }
  });
  if (!read) return 0;
  pemra_fuzz::check_table();
  for (auto writer : {pemra::write_os2_file12, pemra::write_os2_file20, pemra::write_win_file}) {
    pemra::output.open();
    pemra_fuzz::guarded(writer);
  }
  for (int32_t i = 0; i < pemra::generic_count && i < 4; ++i) {
    pemra::output.open();
    pemra_fuzz::guarded([i] { pemra::write_xpm3_file(i); });
  }
  return 0;
}
