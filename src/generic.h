// The neutral model every reader fills and every writer reads: a table of generic icons.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap.h"

namespace pemra {

// One icon image as three maps of the same size.
struct generic_icon {
  icon_map and_map;  // 1 bit; set = transparent (the screen shows through)
  icon_map xor_map;  // 1 bit; set together with the AND bit = inverted screen
  icon_map clr_map;  // 1, 2, 4 or 8 bits; indices into its own palette
  // The true-colour image the icon came from, where its source had one (16, 24 and 32-bit
  // bitmaps, PNG): straight (not premultiplied) red, green, blue, alpha, 4 bytes a pixel, top
  // row first, clr_map.width x clr_map.height pixels, from the model pool. Null for palette
  // sources. The maps above are its palette form; writers that can hold more than 256 colours
  // or alpha use this instead.
  const uint8_t* rgba;
  // That image as a PNG stream of its own (signature, IHDR, IDAT and IEND chunks, png_size
  // bytes, from the model pool) where it came from a PNG stream of 8-bit RGBA that encodes
  // exactly these pixels; null otherwise. A PNG output of rgba as it is copies these bytes.
  const uint8_t* png;
  uint32_t png_size;
  // Not 0 while clr_map waits for a colour reduction that runs on another thread (see
  // settle_reductions); clr_map then has the image's width and height but no pixels.
  uint32_t pending_clr;
  // Set, with clr_map.bits null, where the 4-bit colour map of a two-colour image is not stored
  // but made a row at a time where it is written (expanded_clr_row): stored whole it would take
  // four times the memory of the image itself. Only the OS/2 writers meet such an icon.
  const uint8_t* clr_source;  // the image: 1 bit a pixel, rows of and_map.bytes_per_row bytes
  const uint8_t* clr_pairs;   // clr_pair_table_bytes bytes, as make_clr_pairs fills them
  // Where in the input the icon came from, for the -L listing: "icl4 128" (a Macintosh resource
  // kind and ID), "image 3" (a Windows directory entry), "CI entry 2" (an OS/2 chain entry),
  // "XBM". Empty when the reader did not say.
  char source[32];
};

// The table that turns a 1-bit image and the AND map into a 4-bit colour map: 16 bytes, each the
// colours of two pixels, indexed by the left image bit, the right image bit, the left AND bit and
// the right AND bit. Then, for the usual case, a byte of eight image pixels whose AND bits are
// `hidden(image byte)`: for each image byte its four colour bytes, then its usual AND byte.
// `colour(image_bit, hidden)` gives a pixel's colour (0..15).
constexpr size_t clr_pair_table_bytes = 16 + 256 * 4 + 256;
template <class Colour, class Hidden>
void make_clr_pairs(uint8_t* table, Colour colour, Hidden hidden) {
  for (unsigned i = 0; i < 16; ++i)
    table[i] = static_cast<uint8_t>((colour((i & 8) != 0, (i & 2) != 0) & 15) << 4 |
                                    (colour((i & 4) != 0, (i & 1) != 0) & 15));
  for (unsigned in = 0; in < 256; ++in) {
    const unsigned and_byte = hidden(in) & 0xFFu;
    table[16 + 1024 + in] = static_cast<uint8_t>(and_byte);
    for (unsigned p = 0; p < 4; ++p) {
      const unsigned shift = 6 - 2 * p;
      table[16 + 4 * in + p] = table[((in >> shift) & 3) << 2 | ((and_byte >> shift) & 3)];
    }
  }
}

// Row `row` (from 1) of the colour map of `icon` made from its 1-bit image and its AND map
// through its pair table (clr_source and clr_pairs): clr_map.bytes_per_row bytes into `out`, the
// half byte behind an odd row's last pixel 0.
void expanded_clr_row(const generic_icon& icon, uint32_t row, uint8_t* out);

// Sets the source description of entry n of the table, allocated by the caller (cut to fit;
// printf-style).
void set_icon_source(int32_t n, const char* format, ...) __attribute__((format(printf, 2, 3)));

extern generic_icon* generic;  // the table, allocated by the one reader that runs
extern int32_t generic_count;  // entries in use
// Images of the input that a reader skipped with a warning; each is counted once.
extern int32_t generic_skipped;

// Prints the warning for an image of the input that cannot be converted (one line on standard
// error, the newline added) and counts the image in generic_skipped.
void warn_skipped(const std::string& message);

// A map whose eight fields are all zero.
icon_map init_generic_map();
// Clears the three maps of entry n of the table.
void init_generic(int32_t n);

// Allocates a new zeroed table of n entries from the model pool and stores it in `generic`.
// generic_count is left to the caller. Every entry is charged to the run's memory budget with
// what readers and writers keep per icon.
generic_icon* alloc_generic_table(int32_t n);

}  // namespace pemra
