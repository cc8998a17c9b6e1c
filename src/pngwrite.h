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

// The PNG stream of a width x height image of palette indices (one byte a pixel, top row first)
// over `entries` colours of red, green, blue, alpha bytes (4 an entry; 1 to 256 entries, every
// index below `entries`): a palette image of the fewest bits a pixel (1, 2, 4 or 8) that hold the
// entries, with a tRNS chunk up to the last entry whose alpha is not 255 (none when all are
// opaque). Ends the run with a message when libpng fails. The caller charges the indices; the
// stream is charged to the run's memory budget here.
std::vector<uint8_t> encode_png_palette(const uint8_t* indices, uint32_t width, uint32_t height,
                                        const uint8_t* palette_rgba, uint32_t entries);

}  // namespace pemra
