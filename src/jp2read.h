// JPEG 2000 images inside icon files (a bare codestream or a JP2 file), decoded with OpenJPEG
// into true-colour images. The header is read by our own code first: the image's size, its
// components, its tiles and a JP2 palette are checked against our limits before OpenJPEG sees
// a byte, since OpenJPEG allocates its tile records as it reads the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "truecolor.h"

namespace pemra {

// The first bytes of a JP2 file ("\0\0\0\x0CjP  ") or of a bare codestream (SOC, SIZ).
bool jpeg2000_signature(const uint8_t* data, size_t size);

// What the image size (SIZ) marker of the stream says.
struct jpeg2000_header {
  uint32_t width;
  uint32_t height;
  uint32_t components;
  uint32_t tiles;
  uint32_t palette_channels;  // the planes a JP2 palette makes from the components; 0: none
  bool jp2;                   // a JP2 file, not a bare codestream
};

// Reads the header of the JPEG 2000 stream in data[0, size). On failure `why` completes
// "... JPEG 2000 image ": "cannot be decoded: <reason>" for a damaged stream, "is not supported:
// <reason>" for a component layout we do not convert (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
// components of at most 16 bits, none subsampled), "exceeds a limit of this program: <reason>"
// for one over max_truecolor_side.
bool read_jpeg2000_header(const uint8_t* data, size_t size, jpeg2000_header& header,
                          std::string& why);

// Decodes the stream, whose header has been read, into an image whose pixels the caller has
// already allowed for (width x height x 4 bytes); OpenJPEG's working memory is charged here,
// before it decodes. Samples of other precisions are scaled to 8 bits; grey is spread to red,
// green and blue; without an alpha component the image is opaque. False, with `why` as for
// read_jpeg2000_header, when decoding fails.
bool decode_jpeg2000(const uint8_t* data, size_t size, const jpeg2000_header& header,
                     rgba_image& img, std::string& why);

}  // namespace pemra
