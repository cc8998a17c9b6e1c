#include "os2write.h"

#include "pemra.h"

namespace pemra {

// Placeholder until the module is written.
void write_os2_file12() { error("Not built yet."); }
void write_os2_file20() { error("Not built yet."); }

}  // namespace pemra
