#include "xpm3write.h"

#include "pemra.h"

namespace pemra {

// Placeholder until the module is written.
void write_xpm3_file(int) { error("Not built yet."); }
void reset_xpm3_state() {}

}  // namespace pemra
