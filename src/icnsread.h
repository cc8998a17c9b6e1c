// Macintosh icon images: the classic icon family kinds (ICN#, icl4, icl8, ich#, ... and ICON,
// SICN), which resource forks and .icns containers store alike, and the .icns container with
// its 24-bit, ARGB and PNG elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "generic.h"
#include "icnsformat.h"
#include "macformat.h"

namespace pemra {

// --- Classic icon kinds (their records in macformat.h) -------------------------------------

// Builds `icon` from an image of the kind and the stored mask bits (1 = opaque) that go with it:
// its own for the 1-bit kinds that carry one, the 1-bit family member's for colour kinds, none
// (an opaque icon) when `mask` is null. The colour map keeps the Macintosh indices with -p or at
// 8 bits (mac_palette_256), else maps them to pc_palette; 1-bit images are inverted onto
// bw_palette (1 = white); transparent pixels get all ones; an ics# moves its white pixels into
// its mask. With -d the three maps are printed before the colour steps.
void build_mac_kind_icon(generic_icon& icon, int kind, const uint8_t* image, const uint8_t* mask);

// Bytes the three maps of an icon of w x h at the given depth take, as the budget counts them.
uint64_t mac_icon_bytes(uint32_t width, uint32_t height, int32_t depth);

// --- .icns containers --------------------------------------------------------------------------

// The elements of the container data[0, size): "icns", its length (which must lie within
// `size`), then elements of a type, a length counting its 8 header bytes, and data. False, with
// the reason in `why` and the elements before the fault kept, when the list is damaged.
bool list_icns_elements(const uint8_t* data, size_t size, std::vector<icns_element>& elements,
                        std::string& why);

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
