#include "xbmread.h"

#include "pemra.h"

namespace pemra {

// Placeholder until the module is written.
void read_xbm_file() { error("Not built yet."); }

}  // namespace pemra
