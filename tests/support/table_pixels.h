// The pixels an image output must show for each icon of the table a reader builds: worked out
// here from the model by the plain per-pixel rule, independent of the writers' code.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "generic.h"
#include "test_support.h"

namespace pemra_test {

// One picture: red, green, blue, alpha, 4 bytes a pixel, top row first.
struct rgba_picture {
  uint32_t width = 0;
  uint32_t height = 0;
  bytes rgba;
  bool operator==(const rgba_picture&) const = default;
};

// The icon as an image shows it: its true-colour image where it has one; else transparent
// (0, 0, 0, 0) where the AND or the XOR bit is set (no image can invert the screen), elsewhere
// the clr_map palette colour of the pixel, opaque.
rgba_picture expected_picture(const pemra::generic_icon& icon);

// Icons built in this process, for writer tests. A map icon has a clr_map of the depth with a
// palette of 2^bpp random colours and random pixels, and AND and XOR maps with about a quarter
// of their bits set each (none when `masks` is false); every byte is random, the bits past a
// row's last pixel included. An RGBA icon carries the given true-colour image (copied into the
// model pool) over an all-zero 8-bit clr_map and masks.
pemra::generic_icon map_icon(uint32_t width, uint32_t height, int bpp, std::mt19937& rng,
                             bool masks = true);
pemra::generic_icon rgba_icon(uint32_t width, uint32_t height, const bytes& rgba);

// Makes these icons the table (`generic`, `generic_count`).
void install_table(const std::vector<pemra::generic_icon>& icons);

// Reads an input in this process as the program does with these reader options (-f, -b, -m,
// -p, ...), converting it to a throw-away OS/2 2.0 file beside it, and gives each icon of the
// table the reader built, as expected_picture shows it. Fails the test when the run fails,
// unless `status` is given: it then receives the run's exit status.
std::vector<rgba_picture> table_pictures(const std::string& input,
                                         const std::vector<std::string>& options = {},
                                         int* status = nullptr);

// The pictures of a PNG stream decoded with libpng (through the program's decoder), or an
// error text in `why`.
bool decode_png_picture(const bytes& png, rgba_picture& out, std::string& why);

// Where two pictures differ first, for a failure message; empty when they are the same.
std::string picture_difference(const rgba_picture& expected, const rgba_picture& actual);

}  // namespace pemra_test
