// Macintosh resource-fork reader: the fork's header, map, type list and references, and the
// conversion of the four icon resource kinds ICN#, ics#, icl4 and ics4 into generic icons.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap.h"
#include "dump.h"
#include "generic.h"
#include "macformat.h"

namespace pemra {

// The data of a type entry's first resource. Only the bytes its icon kind uses are kept (256,
// 64, 512 or 128), so that many type entries naming one large resource cost little; for ICN#
// and ics# the mask half is complemented on loading (a set bit then means transparent).
struct mac_res_data {
  int32_t length;   // the resource's length prefix, as stored
  uint8_t* bytes;   // the bytes the kind uses; none for a compressed resource
  bool compressed;  // the resource is compressed and cannot be used
};

// The reader's tables, parallel and indexed by the position of a type entry in the type list.
extern int32_t Mac_typeCount;               // number of type entries (0 when the field is negative)
extern std::vector<mac_type> Mac_types;     // the type entries in file order
extern std::vector<mac_ref> Mac_refs;       // the first reference of each type entry
extern std::vector<mac_res_data> Mac_data;  // loaded for the four icon kinds only

// Maps each mac_palette index to the pc_palette index of like colour.
extern const uint8_t mac_to_pc_index[16];

// Record readers, at the current position of `input`.
mac_header read_mac_header();
mac_map read_mac_map();
mac_type read_mac_type();
mac_ref read_mac_ref();  // advances by 8 bytes

// 1 "ICN#", 2 "ics#", 3 "icl4", 4 "ics4", 0 anything else (compared byte for byte).
int MacResType(mac_type type);

// The data of the n-th type entry (from 1, in type-list order) of the given kind, or none.
const mac_res_data* find_mac_data(int32_t n, int kind);

// A map over a copy of the given pixel bytes (height * bytes_per_row of them); its palette is
// bw_palette for 1 bit, else mac_palette with -p, else pc_palette.
icon_map mac_init_generic(uint32_t width, uint32_t height, int32_t bits_per_pixel,
                          const uint8_t* pixels);
// The same geometry and palette over new zero bytes.
icon_map mac_empty_map(uint32_t width, uint32_t height, int32_t bits_per_pixel);
// Sets every target pixel to all ones where the mask is set.
void fix_transparency(icon_map mask, icon_map target);
// Moves the target's set pixels into the mask and clears the target.
void fix_small_map(icon_map mask, icon_map target);

// The diagnostic dumps (-d) dump_mac_header, dump_mac_info and dump_maps are in dump.h.

// True when `input` is a resource fork: its map starts with a copy of the fork header, or (for
// forks whose copy is zeroed) the parts lie as a fork's do. Leaves `input` at no particular
// position.
bool is_mac_resource_fork();

// Reads `input` as a raw resource fork and fills `generic` and `generic_count`.
void read_mac_file();

// Empties the reader's global tables (tests run several conversions in one process).
void reset_macread_state();

}  // namespace pemra
