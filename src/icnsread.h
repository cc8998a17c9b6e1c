// The .icns container with its classic (mackinds.h), 24-bit, ARGB and PNG elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "generic.h"
#include "icnsformat.h"
#include "macformat.h"
#include "mackinds.h"

namespace pemra {

// --- .icns containers --------------------------------------------------------------------------

// The elements of the container data[0, size): "icns", its length (which must lie within
// `size`), then elements of a type, a length counting its 8 header bytes, and data. Returns why
// the list is damaged (the elements before the fault kept), or an empty text.
std::string list_icns_elements(const uint8_t* data, size_t size,
                               std::vector<icns_element>& elements);

// Whether an element of this type is an image (masks, the table of contents and the like are
// not).
bool icns_image_element(const char* type);

// Builds `icon` from image element `index` of a container whose elements are listed; `label`
// names the container in messages ("icns" for a file, "icns resource 128"). Returns why the
// element is not converted (damaged, JPEG 2000, over a limit), or an empty text.
std::string build_icns_icon(const uint8_t* data, const std::vector<icns_element>& elements,
                            size_t index, const std::string& label, generic_icon& icon);

// Reads `input` as an .icns file and fills `generic` and `generic_count`.
void read_icns_file();

}  // namespace pemra
