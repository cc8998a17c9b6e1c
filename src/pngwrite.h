// PNG streams written with libpng, for outputs that hold true colour: 8 bits a channel, straight
// alpha, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace pemra {

// The PNG stream of a width x height image of red, green, blue, alpha bytes (4 a pixel, top row
// first) as an RGBA image of 8 bits a channel. Ends the run with a message when libpng fails.
// The caller charges the pixels; the stream is charged to the run's memory budget here.
std::vector<uint8_t> encode_png_rgba(const uint8_t* rgba, uint32_t width, uint32_t height);

}  // namespace pemra
