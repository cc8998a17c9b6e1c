/*
 * Assembles a Macintosh resource fork in memory, overwrites fields of a built one, and runs the
 * Mac reader on it inside the test process. The builder goes over the resources twice: the first
 * pass lays out the data blocks and fixes the sizes, the second writes the map from them. The
 * offsets returned with the bytes tell a test where to aim the patch functions.
 */
#include "mac_builder.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "iconio.h"
#include "macread.h"
#include "palette.h"
#include "pemra.h"

namespace pemra_test {

mac_fork build_mac_fork(const std::vector<mac_type_entry>& types, const mac_map_fields& fields) {
  mac_fork fork;
  byte_builder data;
  size_t resource_count = 0;
  // Kept besides the absolute fork.blocks because the reference lists store offsets relative to
  // the data area.
  std::vector<std::vector<uint32_t>> data_offsets;  // from the start of the data area
  for (const auto& t : types) {
    data_offsets.emplace_back();
    fork.blocks.emplace_back();
    for (const auto& r : t.resources) {
      data_offsets.back().push_back(static_cast<uint32_t>(data.size()));
      fork.blocks.back().push_back(fork.data_offset + static_cast<uint32_t>(data.size()));
      data.be32(static_cast<uint32_t>(r.data.size())).raw(r.data);
      ++resource_count;
    }
  }
  const auto data_len = static_cast<uint32_t>(data.size());
  fork.map_offset = fork.data_offset + data_len;
  const auto type_list_len = static_cast<uint32_t>(2 + 8 * types.size());
  // One type with one 128-byte resource gives data_len 132, map_offset 388, type_list 416 and
  // map_len 28 + 10 + 12 = 50.
  const auto map_len = static_cast<uint32_t>(28 + type_list_len + 12 * resource_count);
  fork.type_list = fork.map_offset + 28;

  byte_builder f;
  // The padding must end at fork.data_offset, or every recorded offset is off.
  f.be32(fork.data_offset).be32(fork.map_offset).be32(data_len).be32(map_len).pad_to(256);
  f.raw(data.get());
  f.be32(fork.data_offset).be32(fork.map_offset).be32(data_len).be32(map_len);
  f.be32(fields.next_map).be16(fields.file_ref).be16(fields.file_attr);
  f.be16(28).be16(map_len);  // TypeOffset, NameOffset (the empty name list at the end)
  // Counts are stored less one, so an empty list wraps to 0xFFFF.
  f.be16(static_cast<uint16_t>(types.size() - 1));
  uint32_t ref_offset = type_list_len;  // from the type count field
  for (const auto& t : types) {
    f.text(t.name.substr(0, 4));
    f.be16(static_cast<uint16_t>(t.resources.size() - 1)).be16(ref_offset);
    fork.ref_lists.push_back(fork.type_list + ref_offset);
    ref_offset += static_cast<uint32_t>(12 * t.resources.size());
  }
  // Must visit types in the order of the loop above, which has already fixed where each list
  // starts.
  for (size_t i = 0; i < types.size(); ++i)
    for (size_t j = 0; j < types[i].resources.size(); ++j) {
      const auto& r = types[i].resources[j];
      f.be16(static_cast<uint16_t>(r.id)).be16(r.name_offset).u8(r.attr).be24(data_offsets[i][j]);
      f.be32(0);  // handle
    }
  fork.file = f.get();
  return fork;
}

void patch_be16(bytes& file, size_t at, uint16_t v) {
  file.at(at) = static_cast<uint8_t>(v >> 8);
  file.at(at + 1) = static_cast<uint8_t>(v);
}

void patch_be32(bytes& file, size_t at, uint32_t v) {
  patch_be16(file, at, static_cast<uint16_t>(v >> 16));
  patch_be16(file, at + 2, static_cast<uint16_t>(v));
}

std::function<void()> mac_kinds_left_out(const std::string& letters) {
  // Captures a copy of the letters, so the function may outlive the argument; other letters have
  // no effect.
  return [letters] {
    for (const char o : letters) {
      if (o == 'I') pemra::cvtICNp = 0;
      if (o == '#') pemra::cvticsp = 0;
      if (o == 'l') pemra::cvticl4 = 0;
      if (o == 's') pemra::cvtics4 = 0;
    }
  };
}

run_result read_fork_in_process(const bytes& fork, const std::function<void()>& settings) {
  pemra::reset_run_state();
  pemra::init_palettes();
  // Applied after the reset, which would otherwise come on top of the test's settings; an empty
  // function is skipped.
  if (settings) settings();
  pemra::input.assign(fork, "fork");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  return run_captured(pemra::read_mac_file);
}

bytes pack_pixels(unsigned width, unsigned height, unsigned bpp,
                  const std::function<unsigned(unsigned row, unsigned col)>& pixel) {
  const unsigned row_bytes = (width * bpp + 7) / 8;
  bytes out(static_cast<size_t>(row_bytes) * height, 0);
  for (unsigned r = 1; r <= height; ++r)
    for (unsigned c = 1; c <= width; ++c) {
      const unsigned bit = (c - 1) * bpp;  // first bit of the pixel within its row
      // Needs a bpp that divides 8, so that no pixel straddles two bytes. At 4 bits, column 3
      // starts at bit 8 and lands in byte 1 with shift 4.
      const unsigned shift = 8 - bpp - bit % 8;
      out[(r - 1) * row_bytes + bit / 8] |=
          static_cast<uint8_t>((pixel(r, c) & ((1u << bpp) - 1)) << shift);
    }
  return out;
}

}  // namespace pemra_test
