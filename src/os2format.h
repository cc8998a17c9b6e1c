// OS/2 icon files: the on-disk records of both versions, their type codes, header sizes and
// compression value. Read by the OS/2 reader, written by the OS/2 writer, tested by detection.
#pragma once

#include <cstdint>

#include "rgb.h"

namespace pemra {

// Two-character type codes, read as one little-endian 16-bit value.
inline constexpr uint16_t os2_type_array = 0x4142;          // "BA": bitmap array header
inline constexpr uint16_t os2_type_color_icon = 0x4943;     // "CI": colour icon
inline constexpr uint16_t os2_type_color_pointer = 0x5043;  // "CP": colour pointer, as "CI"
inline constexpr uint16_t os2_type_icon = 0x4349;           // "IC": monochrome icon, mask only
inline constexpr uint16_t os2_type_pointer = 0x5450;        // "PT": monochrome pointer, mask only
inline constexpr uint16_t os2_type_bitmap = 0x4D42;         // "BM": a plain bitmap, no icon

// Sizes of the fixed structures in the file.
inline constexpr uint32_t os2_array_header_bytes = 14;
inline constexpr uint32_t os2_header12_bytes = 26;  // 14-byte file header + 12-byte info header
inline constexpr uint32_t os2_header20_bytes = 78;  // 14-byte file header + 64-byte info header
inline constexpr uint32_t os2_info12_bytes = 12;    // the version 1.2 information header
// The value of header_size in the bitmap array header: the array header and the first bitmap
// header together.
inline constexpr uint32_t os2_array_block12_bytes = os2_array_header_bytes + os2_header12_bytes;
inline constexpr uint32_t os2_array_block20_bytes = os2_array_header_bytes + os2_header20_bytes;
// The information header sizes that mark version 2.0 (it may stop after any of its fields).
inline constexpr uint32_t os2_info20_min_bytes = 16;
inline constexpr uint32_t os2_info20_max_bytes = 64;
// The compression value of uncompressed version 2.0 bitmaps.
inline constexpr uint32_t os2_compression_none = 0;

// Bitmap array header, 14 bytes, the same in both versions.
struct os2_array_header {
  uint16_t type;            // "BA"
  uint32_t header_size;     // 40 (v1.2) or 92 (v2.0): this header plus the first bitmap header
  uint32_t next_offset;     // file offset of the next array header; 0 ends the chain
  uint16_t display_width;   // 0
  uint16_t display_height;  // 0
};

// Version 1.2 bitmap header: 14-byte file header and 12-byte information header, then the
// colour table of 2^bit_count entries of blue, green, red.
struct os2_bitmap_header12 {
  uint16_t type;           // "CI"
  uint32_t header_size;    // 26 marks version 1.2
  int16_t hotspot_x;       // half the width
  int16_t hotspot_y;       // half the height (of one mask in the mask bitmap)
  uint32_t bits_offset;    // file offset of the first stored (bottom) row
  uint32_t info_size;      // 12
  uint16_t bitmap_width;   // pixels
  uint16_t bitmap_height;  // rows; twice the icon's height in the mask bitmap
  uint16_t planes;         // 1
  uint16_t bit_count;      // bits per pixel
  rgb_triple* color_table;
};

// Version 2.0 bitmap header: the same file header and a 64-byte information header, then the
// colour table of 4-byte entries (blue, green, red, one unused byte).
struct os2_bitmap_header20 {
  uint16_t type;         // "CI"
  uint32_t header_size;  // 78 (any value but 26 marks version 2.0 when reading)
  int16_t hotspot_x;
  int16_t hotspot_y;
  uint32_t bits_offset;
  uint32_t info_size;  // 64
  uint32_t bitmap_width;
  uint32_t bitmap_height;
  uint16_t planes;  // 1
  uint16_t bit_count;
  uint32_t compression;       // 0: uncompressed
  uint32_t image_size;        // bytes of pixel data, padding included
  uint32_t x_resolution;      // 0
  uint32_t y_resolution;      // 0
  uint32_t colors_used;       // entries in the colour table; 0 means 2^bit_count
  uint32_t colors_important;  // the number of entries when it is 2 or less, else 0
  uint16_t units;             // 0
  uint16_t reserved;          // 0
  uint16_t recording;         // 0
  uint16_t rendering;         // 0
  uint32_t size1;             // 0
  uint32_t size2;             // 0
  uint32_t color_encoding;    // 0
  uint32_t identifier;        // 0
  uint8_t* color_table;       // 4 bytes per entry
};

// 2^n; 1 for n of 0 or less; saturates at UINT64_MAX from n = 64 on.
inline uint64_t two_to_the(int32_t n) {
  if (n <= 0) return 1;
  if (n >= 64) return UINT64_MAX;
  return uint64_t{1} << n;
}

}  // namespace pemra
