// Shared pieces of the fuzz targets: a clean program state per input and the run guard that
// turns the program's fatal exits (the normal end of a run on bad input) into a plain return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "generic.h"
#include "iconio.h"
#include "palette.h"
#include "pemra.h"

namespace pemra_fuzz {

// Resets every global, builds the palettes and loads the bytes as the input file.
inline void fresh_input(const uint8_t* data, size_t size) {
  pemra::reset_run_state();
  pemra::init_palettes();
  pemra::input.assign(std::vector<uint8_t>(data, data + size), "fuzz-input");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
}

// Runs f; a fatal exit of the program is an expected outcome, not a failure.
template <typename F>
bool guarded(F&& f) {
  try {
    f();
    return true;
  } catch (const pemra::exit_request&) {
    return false;
  }
}

// Checks what every reader promises: a table whose maps are consistent with their geometry.
void check_table();

}  // namespace pemra_fuzz
