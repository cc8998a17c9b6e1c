// The command-line driver: settings, the fatal-error routine and the conversion run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pemra {

// Settings, fixed once the options are parsed.
extern int32_t write_format;  // 0 OS/2 1.2, 1 OS/2 2.0, 2 Windows, 3 XPM3
extern int32_t write_all;     // with XPM3: one numbered file per icon
extern int32_t dump_input;    // readers print diagnostic dumps on standard output
extern int32_t MacPalette;    // Mac colour maps keep mac_palette
extern int32_t cvtICNp;       // convert ICN# resources
extern int32_t cvticsp;       // convert ics# resources
extern int32_t cvticl4;       // convert icl4 resources
extern int32_t cvtics4;       // convert ics4 resources
extern int32_t XBMforg;       // XBM 1 bits: 0..15 colour, -1 transparent, -2 reverse
extern int32_t XBMback;       // XBM 0 bits, same coding
extern int32_t XBMrevbits;    // reverse the bit order of every XBM byte
extern std::string color_db_file;  // colour database path
extern bool color_db_given;        // -R named the database

inline constexpr const char* default_color_db = "/XFree86/lib/X11/rgb.txt";

// Thrown to end a run; the driver's entry point turns it into the exit status. Nothing in the
// library calls std::exit, so tests and fuzz targets can observe every fatal path in-process.
struct exit_request {
  int status;
};

// Prints the message and a newline on standard output and ends the run with status 1.
[[noreturn]] void error(std::string_view message);
// Ends the run with the given status; the caller has printed its own message.
[[noreturn]] void end_run(int status);

// The colour argument of -f and -b: "t"/"T" -1, "r"/"R" -2, otherwise the low four bits of
// the decimal number at its start.
int32_t color_argument(const char* arg);

// The reader for a kind that QueryFileType returns, or null for an unrecognised input.
void (*reader_for(int kind))();

// One whole run of the program. Returns the exit status.
int run(int argc, char** argv);

// Resets every global of the program to its start-of-run value.
void reset_run_state();

}  // namespace pemra
