// Windows icon file reader: the icon directory and its device-independent bitmaps into generic
// icons, with the -d dumps of every structure read.
//
// Layout (all fields little-endian):
//   header (6 bytes) | directory (idCount x 16 bytes) | images, each at its own ImageOffset:
//   bitmap info header (40 bytes or more) | colour table (2^biBitCount x 4 bytes) |
//   XOR bitmap (the colour image) | AND bitmap (1 bit, set = transparent).
// Both bitmaps are stored bottom-up, every row padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"

namespace pemra {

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

  uint32_t biCompression;    // 0 converts; 3 (colour masks) too at 16 and 32 bits
  uint32_t biSizeImage;      // bytes of both bitmaps; not used
  uint32_t biXPelsPerMeter;  // not used
  uint32_t biYPelsPerMeter;  // not used
  uint32_t biClrUsed;  // the table length actually used, 2^biBitCount (stored value if skipped)
  uint32_t biClrImportant;           // not used
  std::vector<win_rgb> color_table;  // 2^biBitCount entries; empty for an image that is skipped
};

// Reads the whole input from offset 0 and fills generic and generic_count. Images that cannot be
// converted are skipped with a warning; damaged files end the run with a message.
void read_win_file();

// The field readers below read `input` at its current position; the caller has checked that the
// bytes are in the file.
win_header read_win_header();
win_direntry read_win_direntry();
win_rgb read_win_rgb();

// Reads the info header at the current position and, for an image that converts, the colour
// table after it (biSize bytes after the start of the header). For an image that is skipped, and
// for one of more than 8 bits per pixel, the record comes back with an empty colour table and
// the stored biClrUsed. Ends the run when the
// header or the table lies past the end of the file.
win_bitinfo read_win_bitinfo();

// Why an image with this header is not converted (a sentence for the warning); empty when it
// converts.
std::string win_skip_reason(const win_bitinfo& info);

// The XOR bitmap at the current position as a top-down map with its own palette, and the AND
// bitmap after it. Both end the run when the rows lie past the end of the file.
icon_map read_win_clr_map(const win_bitinfo& info);
icon_map read_win_and_map(const win_bitinfo& info);
// The AND bitmap as read_win_and_map reads it, without its -d block (for images whose dump
// shows it after the conversion).
icon_map read_win_and_bits(const win_bitinfo& info);

// An all-zero 1-bit map of the image's size over bw_palette.
icon_map win_empty_bw_map(const win_bitinfo& info);

// The -d block of a map: its title, size and pixels.
void win_dump_map(const char* title, const icon_map& m);

// Width and height of the maps an image with this header becomes.
void win_image_size(const win_bitinfo& info, uint32_t& width, uint32_t& height);

}  // namespace pemra
