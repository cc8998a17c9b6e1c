// Windows icon file reader: the icon directory and its device-independent bitmaps into generic
// icons, with the -d dumps of every structure read.
//
// The on-disk records are in winformat.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "winformat.h"

namespace pemra {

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

// The -d block of a map (win_dump_map) is in dump.h.

}  // namespace pemra
