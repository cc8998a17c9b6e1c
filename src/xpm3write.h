// XPM3 writer and the X11 colour database.
#pragma once

namespace pemra {

void write_xpm3_file(int n);
void reset_xpm3_state();

}  // namespace pemra
