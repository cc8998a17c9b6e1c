// Windows icon file writer.
#pragma once

namespace pemra {

void write_win_file();

}  // namespace pemra
