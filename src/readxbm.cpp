#include "readxbm.h"

#include "pemra.h"

namespace pemra {

// Placeholder until the module is written.

}  // namespace pemra
