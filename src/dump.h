// The -d dumps on standard output: a map's pixels (printmap), the maps of an icon and the records
// of each format as its reader read them. The readers call these at the points where the dump
// shows what was read; nothing here reads the input. Text taken from a file is shown through
// printable_text (fatal.h), which the messages use as well.
#pragma once

#include <vector>

#include "bitmap.h"
#include "generic.h"
#include "icnsformat.h"
#include "macformat.h"
#include "pngread.h"  // png_header
#include "winformat.h"

namespace pemra {

// The model: a newline, then one line per row of hexadecimal digits, two per pixel in maps of
// more than 4 bits per pixel; a map without columns prints the newline alone.
void printmap(icon_map map);

// Macintosh resource forks: the fork header beside the map header, a type entry beside its
// first reference, and the three maps of a converted icon.
void dump_mac_header(mac_header header, mac_map map);
void dump_mac_info(mac_type type, mac_ref ref);
void dump_maps(generic_icon icon);
// A reference after the first of its list, in the right-hand column of dump_mac_info.
void dump_mac_further_ref(mac_ref ref);
// The PixMap and the two BitMaps at the start of a cicn resource (`p` holds their 82 bytes).
void dump_cicn_records(const uint8_t* p);

// Windows icon files: the header, a directory entry, a bitmap info header, one colour table
// entry, and a map with its title, size and pixels ("ClrMap:", "AndMap:").
void dump_win_header(const win_header& h);
void dump_win_direntry(const win_direntry& e);
void dump_win_bitinfo(const win_bitinfo& b);
void dump_win_rgb(const win_rgb& c);
void win_dump_map(const char* title, const icon_map& m);
// The colour map and the AND map of an image converted from true colour, in that order.
void dump_converted_win_maps(const generic_icon& icon);

// The header of a PNG image inside an icon file.
void dump_png_header(const png_header& header);

// The .icns container's header and its element list, as the -d dump shows them.
void dump_icns_elements(const uint8_t* data, const std::vector<icns_element>& elements);

}  // namespace pemra
