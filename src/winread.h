// Windows icon file reader.
#pragma once

namespace pemra {

void read_win_file();

}  // namespace pemra
