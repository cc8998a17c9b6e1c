// Input detection: the kind of the input file from its first bytes. Sits above the readers'
// format records and the wrapper reader; only the driver (and the tests and fuzzers that stand
// in for it) use it.
#pragma once

namespace pemra {

// The kinds of input QueryFileType tells apart, by the values it returns.
namespace input_kind {
inline constexpr int unknown = 0;
inline constexpr int mac_fork = 1;  // a Macintosh resource fork
inline constexpr int os2_12 = 2;    // an OS/2 1.2 icon file
inline constexpr int os2_20 = 3;    // an OS/2 2.0 icon file
inline constexpr int windows = 4;   // a Windows icon file
inline constexpr int xbm = 5;       // an X11 XBM file
// A Macintosh resource fork inside a wrapper (AppleSingle, AppleDouble, MacBinary, BinHex;
// query_mac_wrapper says which).
inline constexpr int wrapped_mac_fork = 6;
inline constexpr int icns = 7;          // a Macintosh .icns file
inline constexpr int wrapped_icns = 8;  // an .icns file as the data fork of such a wrapper
}  // namespace input_kind

// The input's kind from its first bytes: one of the input_kind values. Leaves `input` at no
// particular position.
int QueryFileType();

}  // namespace pemra
