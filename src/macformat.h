// Macintosh resource forks: the on-disk records of the fork header, the map, the type list and
// the reference lists (all big-endian). Read by the resource-fork reader, shown by the dumps.
// Also the classic icon kinds, which resource forks and .icns containers share.
#pragma once

#include <cstdint>

namespace pemra {

// The fork header at offset 0 (big-endian; the 240 reserved bytes that follow are not read).
struct mac_header {
  int32_t DataOffset;  // file offset of the resource data area
  int32_t MapOffset;   // file offset of the resource map
  int32_t DataLen;     // length of the data area (shown by the dump only)
  int32_t MapLen;      // length of the map (shown by the dump only)
};

// The resource map header at MapOffset.
struct mac_map {
  int32_t header_copy[4];  // the four header fields again, in header order
  int32_t NextMap;         // reserved (next map handle)
  uint16_t FileRef;        // reserved (file reference number)
  uint16_t FileAttr;       // fork attributes
  uint16_t TypeOffset;     // from the start of the map to the type list
  uint16_t NameOffset;     // from the start of the map to the name list (never read)
};

// One entry of the type list (8 bytes in the file).
struct mac_type {
  char Name[4];        // four-character type code, no terminator
  uint16_t Count;      // resources of this type minus one
  uint16_t RefOffset;  // from the start of the type list to this type's reference list
};

// The first 8 bytes of a reference list entry (the 4-byte handle is not read).
struct mac_ref {
  uint16_t Ident;       // resource ID
  uint16_t NameOffset;  // within the name list; 0xFFFF for a resource without a name
  uint8_t Attr;         // resource attributes; 0x01 marks a compressed resource
  int32_t DataOffset;   // 24 bits: from the start of the data area to the length field
};

// --- Classic icon kinds ------------------------------------------------------------------------

// One classic icon kind: the image alone, rows top first without padding, the leftmost pixel in
// the most significant bits; the 1-bit kinds (but ICON and SICN) append a mask of the same size,
// and the 4 and 8-bit kinds take the mask of the 1-bit kind of the same size letter.
struct mac_icon_kind {
  const char* name;
  uint32_t width;
  uint32_t height;
  int32_t depth;     // 1, 4 or 8 bits per pixel
  uint32_t bytes;    // bytes of one image, with its mask where it carries one
  uint32_t mask_at;  // where its own mask starts; 0 when it carries none
  int mask_kind;     // the kind whose mask a colour kind takes; -1 for none
  bool in_icns;      // may be an element of an .icns container
};

// In the order an icon family converts in: large before small, deeper after shallower.
enum mac_kind_index : int {
  kind_ICNp,
  kind_icl4,
  kind_icl8,
  kind_ichp,
  kind_ich4,
  kind_ich8,
  kind_icsp,
  kind_ics4,
  kind_ics8,
  kind_icmp,
  kind_icm4,
  kind_icm8,
  kind_ICON,
  kind_SICN,
  mac_icon_kind_count
};
extern const mac_icon_kind mac_icon_kinds[mac_icon_kind_count];

// The kind of a four-character type code (compared byte for byte), or -1.
int mac_icon_kind_of(const char* type);

}  // namespace pemra
