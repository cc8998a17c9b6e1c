// The settings of one run: set to their defaults at the start, then from the options, and read
// by the readers and writers.
#pragma once

#include <cstdint>
#include <string>

namespace pemra {

extern int32_t write_format;       // 0 OS/2 1.2, 1 OS/2 2.0, 2 Windows, 3 XPM3
extern int32_t write_all;          // with XPM3: one numbered file per icon
extern int32_t dump_input;         // readers print diagnostic dumps on standard output
extern int32_t MacPalette;         // Mac colour maps keep mac_palette
extern int32_t cvtICNp;            // convert ICN# resources
extern int32_t cvticsp;            // convert ics# resources
extern int32_t cvticl4;            // convert icl4 resources
extern int32_t cvtics4;            // convert ics4 resources
extern int32_t XBMforg;            // XBM 1 bits: 0..15 colour, -1 transparent, -2 reverse
extern int32_t XBMback;            // XBM 0 bits, same coding
extern int32_t XBMrevbits;         // reverse the bit order of every XBM byte
extern std::string color_db_file;  // colour database path
extern bool color_db_given;        // -R named the database

inline constexpr const char* default_color_db = "/XFree86/lib/X11/rgb.txt";

// Sets every setting back to its default.
void reset_settings();

}  // namespace pemra
