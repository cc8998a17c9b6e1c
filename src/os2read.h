// OS/2 icon file reader: bitmap-array chains and single icons, versions 1.2 and 2.0.
#pragma once

namespace pemra {

void read_os2_icon_file();
void reset_os2read_state();

}  // namespace pemra
