// Macintosh files as other systems carry them: the resource fork inside an AppleSingle or
// AppleDouble file, a MacBinary I, II or III file, or BinHex 4.0 text. The detector recognises
// the wrapper, the unwrappers take the resource fork out of it, and the reader hands that fork to
// the raw resource fork reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pemra {

enum class mac_wrapper {
  none,
  apple_single,  // magic 0x00051600
  apple_double,  // magic 0x00051607
  macbinary,     // MacBinary I: no header CRC
  macbinary2,    // MacBinary II: header CRC
  macbinary3,    // MacBinary III: header CRC and the "mBIN" signature
  binhex,        // BinHex 4.0 text
};

// Recognises a wrapper from the content of `input`: the magic number of AppleSingle and
// AppleDouble, the shape of a MacBinary header (for MacBinary I, which has no CRC, also a file
// name as a Mac writes it and a file size that matches its forks), the marker line of BinHex
// 4.0. These are quick checks; the unwrappers check everything else (versions, CRCs, lengths) and
// refuse a damaged file.
mac_wrapper query_mac_wrapper();

// The wrapper's name as the progress line shows it ("BinHex 4.0", "AppleDouble", ...).
const char* mac_wrapper_name(mac_wrapper w);

// CRC-16 with the CCITT polynomial 0x1021, starting from `crc` (0 for a new sum), as MacBinary II
// and BinHex 4.0 compute it.
uint16_t crc16_ccitt(const uint8_t* data, size_t n, uint16_t crc = 0);

// Takes the resource fork out of `input`, which holds a file of the given wrapper. Returns the
// fork's bytes, none when the wrapper has no resource fork or an empty one. A damaged wrapper
// (CRC mismatch, lengths past the end, characters BinHex does not use) ends the run.
std::vector<uint8_t> unwrap_mac_fork(mac_wrapper w);

// Whether the wrapped file's data fork is an .icns file (a quick look at its first bytes; the
// unwrappers check the rest).
bool mac_wrapper_holds_icns(mac_wrapper w);

// Takes the data fork out of `input`, checking the wrapper as unwrap_mac_fork does. None for
// AppleDouble, which carries no data fork.
std::vector<uint8_t> unwrap_mac_data_fork(mac_wrapper w);

// The reader for a wrapped .icns file: unwraps its data fork, makes it the input and reads it
// as an .icns file.
void read_wrapped_icns_file();

// The reader for a wrapped resource fork: unwraps it, makes the fork the input and reads it as
// the raw resource fork reader reads a file. A wrapper without a resource fork gives no icons;
// one whose fork is not a Macintosh resource fork is refused.
void read_wrapped_mac_file();

}  // namespace pemra
