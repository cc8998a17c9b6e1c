// XPM3 writer and the X11 colour database (rgb.txt) that names its colours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "palette.h"
#include "run_limits.h"

namespace pemra {

// One colour of the database.
struct color_db_entry {
  rgb_triple color;  // red, green and blue from the line's three numbers (low 8 bits of each)
  const char* name;  // the name as the line gives it; null in the entry that closes a table
};

// The database in use: entries in file order, closed by an entry whose name is null. Null until
// the first XPM3 file of the run loads it.
extern const color_db_entry* color_db;

// Where the database is looked for after the default path when no -R was given, in this order.
// A configuration list rather than run state: reset_xpm3_state() leaves it alone, and tests may
// replace it.
extern std::vector<std::string> system_color_db_paths;

// The standard X11 colour names, used when no database file can be found (defined in
// x11colors.cpp), and the name the loading message gives it.
extern const color_db_entry builtin_color_db[];
inline constexpr const char* builtin_color_db_name = "(built-in X11 colour names)";

// An absolute path (first character '/' or '\') prefixed with the value of X11ROOT when that
// variable is set and the result stays within 300 bytes (value + path + 2); otherwise the path
// unchanged.
std::string __XOS2RedirRoot(std::string_view path);

// Reads a database file. Null when the file cannot be opened or read, or is larger than
// max_color_db_bytes. Lines that do not hold three decimal numbers and a name are skipped.
// The table lives until reset_xpm3_state(). Prints nothing.
const color_db_entry* read_rgb_txt(const std::string& path);
// The same for database text already in memory (no size limit applies).
const color_db_entry* parse_rgb_txt(std::string_view text);

// The name of the entry of color_db chosen for the colour (the first exact match, else the
// component-wise nearest entry, see xpm3write.cpp), or null when the database holds no entry
// or the chosen entry lies more than 16 from the colour in red, green or blue.
const char* find_color(rgb_triple color);

// Loads color_db unless it is loaded already; a failure ends the run with status 1.
void load_color_db();

// Writes generic icon n to `output` as one XPM3 file, loading the database first if need be.
void write_xpm3_file(int n);

// Drops the loaded database (and every table read_rgb_txt made), so the next run loads afresh.
void reset_xpm3_state();

}  // namespace pemra
