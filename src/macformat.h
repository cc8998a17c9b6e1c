// Macintosh resource forks: the on-disk records of the fork header, the map, the type list and
// the reference lists (all big-endian). Read by the resource-fork reader, shown by the dumps.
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

}  // namespace pemra
