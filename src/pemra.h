// The command-line driver: options, the reader and writer dispatch and the conversion run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fatal.h"
#include "generic.h"
#include "settings.h"

namespace pemra {

// The colour argument of -f (or -b, as `option` says): "t"/"T" -1, "r"/"R" -2, a decimal number
// (digits only) its low four bits. Anything else ends the run with a message that lists the
// accepted values.
int32_t color_argument(const char* arg, char option = 'f');

// The -L listing: the distinct colours an icon shows (of its true-colour image where it has one,
// else the palette colours of its opaque pixels), and its line, "2  32x32  4-bit  16 colours
// icl4 128" with the number given.
size_t colours_used(const generic_icon& icon);
std::string icon_listing_line(int32_t number, const generic_icon& icon);

// The reader for a kind that QueryFileType returns, or null for an unrecognised input.
void (*reader_for(int kind))();

// One whole run of the program. Returns the exit status.
int run(int argc, char** argv);

// Resets every global of the program, and what a run keeps besides them, to its start-of-run
// value: the one place that knows them all.
void reset_run_state();

}  // namespace pemra
