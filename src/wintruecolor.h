// The images of a Windows icon file that hold true colour: bitmaps of 16, 24 and 32 bits per
// pixel and PNG images. Both become palette maps through the true-colour conversion.
#pragma once

#include <cstdint>
#include <string>

#include "generic.h"
#include "winformat.h"

namespace pemra {

// Builds `icon` from the 16, 24 or 32-bit image whose info header (already read into `info`)
// starts at `start`. Returns why the image is not converted (and leaves `icon` alone), or an
// empty text. Ends the run when the image's rows lie past the end of the file.
std::string read_win_truecolor(const win_bitinfo& info, uint64_t start, int image_number,
                               generic_icon& icon);

// Builds `icon` from the PNG image the directory entry points at. Returns why the image is not
// converted (a damaged stream, a size over the limit), or an empty text.
std::string read_win_png(const win_direntry& entry, int image_number, generic_icon& icon);

}  // namespace pemra
