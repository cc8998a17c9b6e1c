// Macintosh .icns file writer: every icon of the table at a size the format has, in one file.
//
// The file is the 4 bytes "icns", the file's length (4, big-endian), then elements of a type (4),
// a length (4, counting these 8 bytes) and the data:
//   16 x 16    ics# (1-bit image and mask)  is32 (24-bit RGB, coded)  s8mk (8-bit alpha)
//   32 x 32    ICN# (1-bit image and mask)  il32                      l8mk
//   48 x 48                                 ih32                      h8mk
//   128 x 128                               it32 (4 zero bytes, then coded RGB)  t8mk
//   256, 512 and 1024 pixels square: ic08, ic09, ic10, each a PNG stream (RGBA, 8 bits).
// The 24-bit elements hold three planes (all red, then green, then blue), each coded on its own
// (icns_pack_plane). The 1-bit members let readers that know only the classic icons show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pemra {

// Writes the table to `output` from offset 0. Icons of a size the format lacks, and icons of a
// size already written, are left out with a warning each; when nothing is left the run ends
// with a message and no file.
void write_icns_file();

// Appends the coding of one plane of `count` samples, taken every `stride` bytes from `samples`:
// a byte n below 128 followed by n + 1 literal samples, or a byte n of 128 and more followed by
// one sample that repeats n - 125 times (3 to 130). No code reaches past the plane's end.
void icns_pack_plane(const uint8_t* samples, size_t count, size_t stride,
                     std::vector<uint8_t>& out);

// The data of a 24-bit element for a side x side image of red, green, blue, alpha bytes: the
// three coded planes, after 4 zero bytes for it32 (`it32_prefix`). A reader takes data of exactly
// side x side x 3 bytes for raw RGB, so the coding never has that length, counted with or
// without the prefix. The data's block is charged to the run's memory budget here.
std::vector<uint8_t> icns_rgb_data(const uint8_t* rgba, uint32_t side, bool it32_prefix);

}  // namespace pemra
