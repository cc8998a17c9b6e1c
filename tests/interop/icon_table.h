// An icon table of the tests' own, independent of the program's code: the pictures the tests
// feed in, and Pemra's table as read back from its default (OS/2 1.2) output. Plus the input
// builders (OS/2 1.2 chain, Macintosh resource fork, XBM text) and an XPM3 reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer.h"

namespace interop {

// One icon: colour indices into a palette, an AND mask (1 = transparent) and an XOR mask
// (1 together with AND = inverted screen). All vectors hold one value per pixel, rows top-down.
struct test_icon {
  uint32_t width = 0;
  uint32_t height = 0;
  int bpp = 4;                // bits per pixel of the colour map
  std::vector<rgba> palette;  // 2^bpp entries
  std::vector<uint8_t> clr;   // palette index per pixel
  std::vector<uint8_t> and_mask;
  std::vector<uint8_t> xor_mask;
  size_t at(uint32_t x, uint32_t y) const { return static_cast<size_t>(y) * width + x; }
};

// A deterministic icon of the given size and depth: a palette of distinct colours, every index
// used, a ragged transparent region, and (when `with_xor`) inverted and XOR-only pixels.
test_icon make_icon(uint32_t width, uint32_t height, int bpp, unsigned seed, bool with_xor = false);

// The icon as a viewer shows it: transparent where the AND bit is set (and, when
// `xor_transparent`, also where only the XOR bit is set), else the palette colour.
picture render(const test_icon& icon, bool xor_transparent = false);

// An OS/2 1.2 icon file: a chain of bitmap arrays, one per icon.
bytes encode_os2_12(const std::vector<test_icon>& icons);
// Reads an OS/2 1.2 chain or single icon as Pemra writes it. An empty file is an empty table.
// Throws std::runtime_error naming what is wrong.
std::vector<test_icon> decode_os2_12(const bytes& file);

// A Windows icon file of BMP images (colour map, AND mask; the XOR mask is not stored). With
// `zero_directory` the directory's colour and bit counts are 0, as in many real files.
bytes encode_ico(const std::vector<test_icon>& icons, bool zero_directory = false);

// The bit count of each image of a Windows icon file, 0 for a PNG image.
std::vector<int> ico_bit_counts(const bytes& file);

// A raw Macintosh resource fork holding one resource per (type, data) pair, in that order.
struct mac_resource {
  std::string type;  // four characters
  bytes data;
};
bytes encode_mac_fork(const std::vector<mac_resource>& resources);

// Mac icon resources: a 1-bit image and mask (1 = black, 1 = opaque) of 32 x 32 or 16 x 16
// (all black inside the mask when `black`), and a 4-bit image of Mac colour indices.
bytes mac_mono_icon(uint32_t size, unsigned seed, bool black = false);
bytes mac_colour_icon(uint32_t size, unsigned seed);

// XBM text of a 1-bit picture (1 = set bit) as 8-bit values; the name prefix is `name`.
std::string encode_xbm(const std::vector<uint8_t>& bits, uint32_t width, uint32_t height,
                       const std::string& name);

// An XPM3 file: its colour keys and pixel rows. Throws std::runtime_error when malformed.
struct xpm_file {
  uint32_t width = 0, height = 0, ncolors = 0, cpp = 0;
  std::vector<std::pair<std::string, std::string>> colors;  // characters -> colour of key c
  std::vector<std::string> rows;
};
xpm_file parse_xpm(const std::string& text);
// The picture the file shows with the given database: "none" is transparent, "#rrggbb" is
// taken as it stands, names are looked up as written. Throws when a name is unknown.
picture render_xpm(const xpm_file& xpm, const color_db& db);

// The 16-colour palette the program maps Macintosh and XBM colours into (index 0 white ...
// 15 black).
const std::vector<rgba>& pc_colours();
// The 16-colour Macintosh palette, and the pc palette index of like colour for each entry.
const std::vector<rgba>& mac_colours();
const std::vector<uint8_t>& mac_to_pc();

}  // namespace interop
