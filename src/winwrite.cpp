#include "winwrite.h"

#include "pemra.h"

namespace pemra {

// Placeholder until the module is written.
void write_win_file() { error("Not built yet."); }

}  // namespace pemra
