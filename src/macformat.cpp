#include "macformat.h"

#include <cstring>

namespace pemra {

// Sizes from the format: w x h pixels, image bytes (with the mask for the 1-bit kinds).
const mac_icon_kind mac_icon_kinds[mac_icon_kind_count] = {
    {"ICN#", 32, 32, 1, 256, 128, kind_ICNp, true},  // image 128 bytes, then its mask
    {"icl4", 32, 32, 4, 512, 0, kind_ICNp, true},    //
    {"icl8", 32, 32, 8, 1024, 0, kind_ICNp, true},   //
    {"ich#", 48, 48, 1, 576, 288, kind_ichp, true},  // image 288 bytes, then its mask
    {"ich4", 48, 48, 4, 1152, 0, kind_ichp, true},   //
    {"ich8", 48, 48, 8, 2304, 0, kind_ichp, true},   //
    {"ics#", 16, 16, 1, 64, 32, kind_icsp, true},    // image 32 bytes, then its mask
    {"ics4", 16, 16, 4, 128, 0, kind_icsp, true},    //
    {"ics8", 16, 16, 8, 256, 0, kind_icsp, true},    //
    {"icm#", 16, 12, 1, 48, 24, kind_icmp, true},    // image 24 bytes, then its mask
    {"icm4", 16, 12, 4, 96, 0, kind_icmp, true},     //
    {"icm8", 16, 12, 8, 192, 0, kind_icmp, true},    //
    {"ICON", 32, 32, 1, 128, 0, -1, false},          // no mask: opaque
    {"SICN", 16, 16, 1, 32, 0, -1, false},           // each image of the list; no mask
};

int mac_icon_kind_of(const char* type) {
  for (int k = 0; k < mac_icon_kind_count; ++k)
    if (std::memcmp(type, mac_icon_kinds[k].name, 4) == 0) return k;
  return -1;
}

}  // namespace pemra
