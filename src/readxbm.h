// X11 bitmap (XBM) text parser.
//
// Accepted text, line by line (lines of at most 253 characters, counting the newline):
//   #define <name> <decimal>            name ending in "width" or "height" (after its last
//                                        underscore, or the whole name) sets that dimension
//   static short <name>[] = {            16-bit values (the X10 form)
//   static unsigned char <name>[] = {    8-bit values
//   static char <name>[] = {             8-bit values
// The array name must end in "bits[]". The values are the hexadecimal numbers in the text after
// the array line. Every other line is ignored.
#pragma once

#include <cstdint>

#include "iconio.h"

namespace pemra {

// Character classes of the value text, by character code: '0'-'9', 'A'-'F' and 'a'-'f' give
// their digit value, the five delimiters (space, ',', '}', newline, tab) give -1, all others 0.
extern int16_t hexTable[256];
// Set once hexTable has been filled.
extern int initialized;

// Fills hexTable and sets initialized.
void initHexTable();

// The next hexadecimal number of the stream: hex digits accumulate, a delimiter ends the number
// once a digit has been seen, every other character (the x of 0x among them) is skipped. The
// value wraps modulo 2^32 and is returned as a signed 32-bit number. -1 at end of file, even
// when digits were read before it.
int32_t NextInt(in_stream& f);

// Parses an XBM file from the stream's current position. On success returns 0 and sets the
// width, the height and *data: height rows of (width + 7) / 8 bytes, top row first, in the bit
// order of the file (leftmost pixel in the least significant bit); the block belongs to the model
// pool. On any failure returns -1 and leaves all three untouched.
int ReadXBM(in_stream& f, uint32_t* width, uint32_t* height, uint8_t** data);

}  // namespace pemra
