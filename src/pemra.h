// The command-line driver: options, the reader and writer dispatch and the conversion run.
#pragma once

#include <cstdint>

#include "fatal.h"
#include "settings.h"

namespace pemra {

// The colour argument of -f and -b: "t"/"T" -1, "r"/"R" -2, otherwise the low four bits of
// the decimal number at its start.
int32_t color_argument(const char* arg);

// The reader for a kind that QueryFileType returns, or null for an unrecognised input.
void (*reader_for(int kind))();

// One whole run of the program. Returns the exit status.
int run(int argc, char** argv);

// Resets every global of the program, and what a run keeps besides them, to its start-of-run
// value: the one place that knows them all.
void reset_run_state();

}  // namespace pemra
