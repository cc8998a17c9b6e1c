// Windows icon files: the on-disk records, header sizes and compression values. Read by the
// Windows readers, written by the Windows writer, tested by detection.
//
// Layout (all fields little-endian):
//   header (6 bytes) | directory (idCount x 16 bytes) | images, each at its own ImageOffset:
//   bitmap info header (40 bytes or more) | colour table (2^biBitCount x 4 bytes) |
//   XOR bitmap (the colour image) | AND bitmap (1 bit, set = transparent).
// Both bitmaps are stored bottom-up, every row padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace pemra {

inline constexpr uint32_t win_header_bytes = 6;
inline constexpr uint32_t win_direntry_bytes = 16;
// The bitmap info header of Windows 3 (BITMAPINFOHEADER) and the older core header.
inline constexpr uint32_t info_header_bytes = 40;
inline constexpr uint32_t core_header_bytes = 12;

// biCompression values.
inline constexpr uint32_t bi_rgb = 0;        // uncompressed
inline constexpr uint32_t bi_bitfields = 3;  // uncompressed, with colour masks

// The file header, at offset 0.
struct win_header {
  uint16_t idReserved;  // 0 (the input detector relies on it)
  uint16_t idType;      // 1 for icons, 2 for cursors; not checked
  uint16_t idCount;     // directory entries
};

// One directory entry. Only ImageOffset is used; the rest is shown in the dump.
struct win_direntry {
  uint8_t Width;       // low 8 bits of the width (0 for 256)
  uint8_t Height;      // low 8 bits of the height of one bitmap
  uint8_t ColorCount;  // low 8 bits of the colour count (0 for 256)
  uint8_t Reserved;
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t BytesInRes;   // bytes of the image
  uint32_t ImageOffset;  // file offset of the image's bitmap info header
};

// One colour table entry, in file order.
struct win_rgb {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
};

// The bitmap info header and the colour table that follows it.
struct win_bitinfo {
  uint32_t biSize;      // 40; larger (later header versions) moves the colour table
  uint32_t biWidth;     // pixels per row
  uint32_t biHeight;    // twice the image height: XOR and AND bitmap together
  uint16_t biPlanes;    // 1
  uint16_t biBitCount;  // bits per pixel of the XOR bitmap: 1, 2, 4, 8, 16, 24 or 32

  uint32_t biCompression;    // bi_rgb converts; bi_bitfields too at 16 and 32 bits
  uint32_t biSizeImage;      // bytes of both bitmaps; not used
  uint32_t biXPelsPerMeter;  // not used
  uint32_t biYPelsPerMeter;  // not used
  uint32_t biClrUsed;  // the table length actually used, 2^biBitCount (stored value if skipped)
  uint32_t biClrImportant;           // not used
  std::vector<win_rgb> color_table;  // 2^biBitCount entries; empty for an image that is skipped
};

// Width and height of the maps an image with this header becomes. An image without columns keeps
// its rows and one without rows keeps its columns: the maps are then empty, but the sizes still
// reach the writers (hot spots, headers) and the dumps.
inline void win_image_size(const win_bitinfo& info, uint32_t& width, uint32_t& height) {
  width = info.biWidth;
  height = info.biHeight / 2;
}

}  // namespace pemra
