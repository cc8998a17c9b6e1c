#include "detect.h"

#include <cstdint>
#include <cstring>

#include "icnsformat.h"
#include "iconio.h"
#include "macread.h"
#include "macwrap.h"
#include "os2format.h"

namespace pemra {

namespace {

// An XBM file starts with the "#define" of its width.
constexpr char xbm_magic[4] = {'#', 'd', 'e', 'f'};

}  // namespace

int QueryFileType() {
  if (is_mac_resource_fork()) return input_kind::mac_fork;

  if (const mac_wrapper w = query_mac_wrapper(); w != mac_wrapper::none)
    return mac_wrapper_holds_icns(w) ? input_kind::wrapped_icns : input_kind::wrapped_mac_fork;

  // An .icns file: "icns" and the length of the whole container, which the file must hold.
  if (icns_container_fits(input.data(), input.size())) return input_kind::icns;

  input.seek(0);
  const auto w = static_cast<uint16_t>(read_shortint());
  const int32_t d = read_int();
  input.seek(0);
  char text[5];
  input.read(text, 4);
  text[4] = '\0';

  const auto d16 = static_cast<uint16_t>(d);
  // Some OS/2 files hold another value in the header size (the file's length, in samples of
  // OS/2 toolkits); the size of the first information header then tells the version: 12 for
  // 1.2, 16 to 64 for 2.0 (whose header may stop after any of its fields).
  const auto by_info_header = [](uint32_t at) {
    input.seek(at);
    const auto info_size = static_cast<uint32_t>(read_int());
    input.seek(4);
    return info_size == os2_info12_bytes ? input_kind::os2_12
           : info_size >= os2_info20_min_bytes && info_size <= os2_info20_max_bytes
               ? input_kind::os2_20
               : input_kind::unknown;
  };
  switch (w) {
    case os2_type_array:  // the bitmap array header, then the first bitmap header
      return d16 == os2_array_block20_bytes   ? input_kind::os2_20
             : d16 == os2_array_block12_bytes ? input_kind::os2_12
                                              : by_info_header(2 * os2_array_header_bytes);
    case os2_type_color_icon:  // a single colour icon
    case os2_type_color_pointer:
    case os2_type_icon:  // a single monochrome icon
    case os2_type_pointer:
      return d16 == os2_header20_bytes   ? input_kind::os2_20
             : d16 == os2_header12_bytes ? input_kind::os2_12
                                         : by_info_header(os2_array_header_bytes);
    case 0:  // a Windows icon directory starts with a reserved 0 (win_header::idReserved)
      return input_kind::windows;
    default:
      return std::memcmp(text, xbm_magic, 4) == 0 ? input_kind::xbm : input_kind::unknown;
  }
}

}  // namespace pemra
