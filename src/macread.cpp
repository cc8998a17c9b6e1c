#include "macread.h"

#include "pemra.h"

namespace pemra {

// Placeholder until the module is written.
void read_mac_file() { error("Not built yet."); }
void reset_macread_state() {}

}  // namespace pemra
