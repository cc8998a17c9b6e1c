// The settings of one run: set to their defaults at the start, then from the options, and read
// by the readers and writers.
#pragma once

#include <cstdint>
#include <string>

namespace pemra {

// Output kinds: the values of write_format.
inline constexpr int32_t format_os2_12 = 0;   // the default
inline constexpr int32_t format_os2_20 = 1;   // -2
inline constexpr int32_t format_windows = 2;  // -w
inline constexpr int32_t format_xpm3 = 3;     // -x
inline constexpr int32_t format_png = 4;      // -P
inline constexpr int32_t format_icns = 5;     // -M

extern int32_t write_format;        // one of the format_ values above
extern int32_t write_all;           // with XPM3: one numbered file per icon
extern int32_t dump_input;          // readers print diagnostic dumps on standard output
extern int32_t MacPalette;          // Mac colour maps keep mac_palette
extern int32_t cvtICNp;             // convert ICN# resources
extern int32_t cvticsp;             // convert ics# resources
extern int32_t cvticl4;             // convert icl4 resources
extern int32_t cvtics4;             // convert ics4 resources
extern int32_t XBMforg;             // XBM 1 bits: 0..15 colour, -1 transparent, -2 reverse
extern int32_t XBMback;             // XBM 0 bits, same coding
extern int32_t XBMrevbits;          // reverse the bit order of every XBM byte
extern std::string color_db_file;   // colour database path
extern bool color_db_given;         // -R named the database
extern int32_t quiet;               // -q: no banner and no progress lines
extern int32_t list_icons;          // -L: list the table's icons instead of writing a file
extern std::string icon_selection;  // -n LIST: the icons of the table to keep, e.g. "1,3-5"
extern int32_t keep_palette_only;   // -8: Windows and XPM3 output reduce true colour to 256
extern int32_t mac_all_icons;       // -A: every icon resource of a Macintosh file
// Set by the driver when the table goes to the OS/2 writers and nothing else reads it: a reader
// may then leave a two-colour image's colour map to be made as it is written (see
// generic_icon::clr_source). Left 0, every map is stored.
extern int32_t clr_rows_when_written;
// Set by the driver when it settles the table after the reader (see settle_reductions): a
// reader may then leave colour reductions running while it goes on, where the program may use
// more than one thread. Left 0, each is done at once.
extern int32_t reductions_in_background;

inline constexpr const char* default_color_db = "/XFree86/lib/X11/rgb.txt";

// Sets every setting back to its default.
void reset_settings();

}  // namespace pemra
