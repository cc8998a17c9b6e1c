// Builds raw Macintosh resource forks for the tests: the 256-byte header area, the data area,
// and the map with its header copy, type list and reference lists (no names).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace pemra_test {

struct mac_resource {
  bytes data;
  int16_t id = 128;
  uint8_t attr = 0;
  uint16_t name_offset = 0xFFFF;  // no name
};

struct mac_type_entry {
  std::string name;  // four characters
  std::vector<mac_resource> resources;
};

// Map header fields that only the dump shows.
struct mac_map_fields {
  uint32_t next_map = 0;
  uint16_t file_ref = 0;
  uint16_t file_attr = 0;
};

// A built fork and where its parts lie.
//
// Layout: header at 0 (DataOffset 256), the data blocks (4-byte length, then the data) of every
// resource in type order from 256 on, then the map: header copy, NextMap, FileRef, FileAttr,
// TypeOffset 28, NameOffset; the type list at map + 28 (count - 1, then 8-byte entries); the
// reference lists (12-byte entries) right after the type list, in type order; the name list
// (empty) at the end.
struct mac_fork {
  bytes file;
  uint32_t data_offset = 256;
  uint32_t map_offset = 0;
  uint32_t type_list = 0;                     // absolute offset of the type count field
  std::vector<uint32_t> ref_lists;            // absolute offset of each type's reference list
  std::vector<std::vector<uint32_t>> blocks;  // absolute offset of each resource's length field
};

mac_fork build_mac_fork(const std::vector<mac_type_entry>& types, const mac_map_fields& map = {});

// Overwrites big-endian fields of a built file.
void patch_be16(bytes& file, size_t at, uint16_t v);
void patch_be32(bytes& file, size_t at, uint32_t v);

// Runs the Mac reader alone in this process on the given fork, after resetting the program's
// state and applying the settings; captures standard output and standard error. The table
// (`generic`, `generic_count`) and the reader's tables stay filled for inspection.
run_result read_fork_in_process(const bytes& fork, const std::function<void()>& settings = {});

// Settings for read_fork_in_process that leave out the kinds named by the option letters among
// I (ICN#), # (ics#), l (icl4) and s (ics4).
std::function<void()> mac_kinds_left_out(const std::string& letters);

// Packs pixels most significant bits first, rows top first, each row a whole number of bytes.
bytes pack_pixels(unsigned width, unsigned height, unsigned bpp,
                  const std::function<unsigned(unsigned row, unsigned col)>& pixel);

}  // namespace pemra_test
