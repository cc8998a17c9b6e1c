// OS/2 icon file writers, versions 1.2 and 2.0.
#pragma once

namespace pemra {

void write_os2_file12();
void write_os2_file20();

}  // namespace pemra
