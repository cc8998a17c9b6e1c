// XBM image (and optional XBM mask) to one generic icon.
#pragma once

namespace pemra {

void read_xbm_file();

}  // namespace pemra
