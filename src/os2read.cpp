#include "os2read.h"

#include "pemra.h"

namespace pemra {

// Placeholder until the module is written.
void read_os2_icon_file() { error("Not built yet."); }
void reset_os2read_state() {}

}  // namespace pemra
