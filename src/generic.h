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
  // Where in the input the icon came from, for the -L listing: "icl4 128" (a Macintosh resource
  // kind and ID), "image 3" (a Windows directory entry), "CI entry 2" (an OS/2 chain entry),
  // "XBM". Empty when the reader did not say.
  char source[32];
};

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
