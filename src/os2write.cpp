/*
 * Turns the global icon table into an OS/2 icon file in two passes. A version-specific entry point
 * checks the sizes and has lay_out compute every file offset. It then writes one header block per
 * icon and finally all pixel rows through write_pixel_data. Nothing seeks to the computed offsets,
 * so they hold only while the header blocks and rows are written in the order and sizes that
 * lay_out assumed. Both versions share the header writer, a template that picks field widths by
 * header type.
 */
#include "os2write.h"

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "fatal.h"
#include "generic.h"
#include "iconio.h"
#include "rows.h"
#include "run_limits.h"
#include "stored_rows.h"

namespace pemra {

namespace {

// Bytes of one entry's header block besides its colour table: array header, mask header, the
// mask's 2-entry colour table and the colour header.
constexpr uint64_t header_block12 = 14 + 26 + 2 * 3 + 26;  // 72
// The same four parts with wider records: each bitmap header grows from 26 to 78 bytes and each of
// the mask's two colours from 3 to 4 bytes.
constexpr uint64_t header_block20 = 14 + 78 + 2 * 4 + 78;  // 178

uint64_t map_size(const icon_map& m) {
  return os2_map_size(m.width, m.height, static_cast<uint32_t>(m.bits_per_pixel));
}

// Offsets of every entry's header block, mask rows and colour rows; entry generic_count is 0,
// which makes the last entry's next_offset 0.
struct os2_layout {
  // Parallel arrays indexed by icon, each one longer than the table so that index i + 1 stays
  // valid for the last icon.
  std::vector<uint32_t> header, mask, color;
};

// Adds up sizes in file order: first every header block, then each icon's masks and colour rows.
// One 32x32 icon with 1-bit masks and a 16-entry table in version 1.2 has its header at 0, its
// mask rows at 72 + 3 * 16 = 120 and its colour rows at 120 + 2 * 128 = 376; the file ends at 376
// + 512 = 888.
os2_layout lay_out(uint64_t header_block, uint64_t table_entry_bytes) {
  const size_t n = static_cast<size_t>(generic_count < 0 ? 0 : generic_count);
  os2_layout l{std::vector<uint32_t>(n + 1, 0), std::vector<uint32_t>(n + 1, 0),
               std::vector<uint32_t>(n + 1, 0)};
  // Summed in 64 bits, so that a total past 4 GiB is seen by the check below instead of wrapping
  // round.
  std::vector<uint64_t> header(n), mask(n), color(n);
  uint64_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    header[i] = offset;
    offset += header_block + table_entry_bytes * table_entries(generic[i].clr_map);
  }
  for (size_t i = 0; i < n; ++i) {
    mask[i] = offset;
    // Both masks count as one block because a single mask header describes them.
    offset += map_size(generic[i].and_map) + map_size(generic[i].xor_map);
    color[i] = offset;
    offset += map_size(generic[i].clr_map);
  }
  // Offsets are 32-bit fields, so the whole file must stay below 4 GiB.
  if (offset > UINT32_MAX) error("Too much icon data for one OS/2 icon file.");
  // Comes after the limit check, so an oversized total is never reserved and the casts below lose
  // nothing.
  output.reserve(static_cast<size_t>(offset));
  for (size_t i = 0; i < n; ++i) {
    l.header[i] = static_cast<uint32_t>(header[i]);
    l.mask[i] = static_cast<uint32_t>(mask[i]);
    l.color[i] = static_cast<uint32_t>(color[i]);
  }
  return l;
}

// A colour table of `bytes` bytes; a header without one gets zeros, so the layout still holds.
void write_table(const void* table, uint64_t bytes) {
  if (table) {
    output.write(table, bytes);
    return;
  }
  for (uint64_t i = 0; i < bytes; ++i) write_char(0);
}

// A colour map that is not stored: each row made as it is written.
void write_expanded_rows(const generic_icon& icon) {
  // Declared before the row buffer, and so released after it.
  const budget_hold hold(icon.clr_map.bytes_per_row);
  std::vector<uint8_t> row(icon.clr_map.bytes_per_row);
  // Every call overwrites the same buffer, so a returned row is valid only until the next one is
  // requested.
  write_stored_rows(icon.clr_map, [&](uint32_t r) -> const uint8_t* {
    expanded_clr_row(icon, r, row.data());
    return row.data();
  });
}

// The order XOR, AND, colour must match lay_out. XOR goes first because rows are stored bottom up
// and it forms the lower half of the double-height mask bitmap.
void write_pixel_data() {
  for (int32_t i = 0; i < generic_count; ++i) {
    write_os2_map(generic[i].xor_map);
    write_os2_map(generic[i].and_map);
    if (!generic[i].clr_map.bits && generic[i].clr_source)
      write_expanded_rows(generic[i]);
    else
      write_os2_map(generic[i].clr_map);
  }
}

// header_size counts this 14-byte header plus one bitmap header, without colour tables: 14 + 26 =
// 40 or 14 + 78 = 92. A next_offset of 0 ends the chain.
os2_array_header array_header(uint32_t header_size, uint32_t next_offset) {
  return os2_array_header{os2_type_array, header_size, next_offset, 0, 0};
}

// One icon's array header and its two bitmap headers with their colour tables. Version 1.2 keeps
// the bitmap's size in 16 bits and its colours in 3 bytes; 2.0 keeps the size in 32 bits, adds the
// fields after the bit count and keeps its colours in 4 bytes.
template <class Header>
void write_os2_icon(const os2_array_header& array, const Header& mask, const Header& color) {
  constexpr bool v20 = std::is_same_v<Header, os2_bitmap_header20>;
  // Fields are written one at a time, so padding inside the structs never reaches the file.
  write_shortint(array.type);
  write_int(static_cast<int32_t>(array.header_size));
  write_int(static_cast<int32_t>(array.next_offset));
  write_shortint(array.display_width);
  write_shortint(array.display_height);
  // Each header is followed directly by its own colour table, the order that the header block
  // sizes are built on.
  for (const Header* h : {&mask, &color}) {
    write_shortint(h->type);
    write_int(static_cast<int32_t>(h->header_size));
    write_shortint(h->hotspot_x);
    write_shortint(h->hotspot_y);
    write_int(static_cast<int32_t>(h->bits_offset));
    write_int(static_cast<int32_t>(h->info_size));
    if constexpr (v20) {
      write_int(static_cast<int32_t>(h->bitmap_width));
      write_int(static_cast<int32_t>(h->bitmap_height));
    } else {
      write_shortint(h->bitmap_width);
      write_shortint(h->bitmap_height);
    }
    write_shortint(h->planes);
    write_shortint(h->bit_count);
    if constexpr (v20) {
      write_int(static_cast<int32_t>(h->compression));
      write_int(static_cast<int32_t>(h->image_size));
      write_int(static_cast<int32_t>(h->x_resolution));
      write_int(static_cast<int32_t>(h->y_resolution));
      write_int(static_cast<int32_t>(h->colors_used));
      write_int(static_cast<int32_t>(h->colors_important));
      write_shortint(h->units);
      write_shortint(h->reserved);
      write_shortint(h->recording);
      write_shortint(h->rendering);
      write_int(static_cast<int32_t>(h->size1));
      write_int(static_cast<int32_t>(h->size2));
      write_int(static_cast<int32_t>(h->color_encoding));
      write_int(static_cast<int32_t>(h->identifier));
    }
    // The length comes from bit_count, not from the table: 4 bits give 48 bytes in version 1.2 and
    // 64 in 2.0. The table must hold that many, and lay_out's table_entries must give the same
    // count, or all later offsets shift.
    write_table(h->color_table, (v20 ? 4 : 3) * two_to_the(h->bit_count));
  }
}

}  // namespace

// For example, 20 x 10 pixels at 4 bits need 10 bytes a row, stored as 12, so 120 bytes in all.
uint64_t os2_map_size(uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
  return stored_bitmap_bytes(width, height, bits_per_pixel);
}

void write_os2_map(icon_map map) { write_stored_rows(map); }

std::vector<uint8_t> conv_palette(icon_map map) {
  return stored_color_table(map, table_entries(map), 4);
}

// The headers are copied but their color_table pointers still refer to the caller's memory, which
// must live until this returns.
void write_os2_icon12(os2_array_header array, os2_bitmap_header12 mask, os2_bitmap_header12 color) {
  write_os2_icon(array, mask, color);
}

void write_os2_icon20(os2_array_header array, os2_bitmap_header20 mask, os2_bitmap_header20 color) {
  write_os2_icon(array, mask, color);
}

void write_os2_file12() {
  output.seek(0);
  // Version 1.2 keeps widths and heights in 16 bits; cutting them down would write a file whose
  // headers no longer describe its rows.
  for (int32_t i = 0; i < generic_count; ++i) {
    const generic_icon& icon = generic[i];
    // The mask height is stored doubled, so 32767 is the tallest icon that passes (65534). The
    // 2ull keeps the doubling from wrapping in 32 bits.
    if (icon.and_map.width > 0xFFFF || 2ull * icon.and_map.height > 0xFFFF ||
        icon.clr_map.width > 0xFFFF || icon.clr_map.height > 0xFFFF) {
      char text[120];
      std::snprintf(text, sizeof text,
                    "Icon %d is too large for an OS/2 version 1.2 icon file; try -2.",
                    static_cast<int>(i + 1));
      error(text);
    }
  }
  const os2_layout at = lay_out(header_block12, 3);

  for (int32_t i = 0; i < generic_count; ++i) {
    const icon_map& and_map = generic[i].and_map;
    const icon_map& clr_map = generic[i].clr_map;
    // The records borrow these tables until the entry is written.
    std::vector<uint8_t> mask_table = stored_color_table(and_map, 2, 3);
    std::vector<uint8_t> color_table = stored_color_table(clr_map, table_entries(clr_map), 3);

    os2_bitmap_header12 mask{};
    mask.type = os2_type_color_icon;
    mask.header_size = os2_header12_bytes;
    // The hotspot is the icon's centre, taken from the single height, not the doubled one. The
    // limit above keeps it at 32767 or less, which fits int16_t.
    mask.hotspot_x = static_cast<int16_t>(and_map.width / 2);
    mask.hotspot_y = static_cast<int16_t>(and_map.height / 2);
    mask.bits_offset = at.mask[i];
    // Size of the header's tail, counted from this field itself: 4 + 2 + 2 + 2 + 2 bytes.
    mask.info_size = 12;
    mask.bitmap_width = static_cast<uint16_t>(and_map.width);
    // Covers the XOR and AND masks stacked in one bitmap, so a 32-pixel icon stores 64.
    mask.bitmap_height = static_cast<uint16_t>(2 * and_map.height);
    mask.planes = 1;
    mask.bit_count = 1;
    // The cast only suits the record's field type; write_table takes the table as plain bytes.
    mask.color_table = reinterpret_cast<rgb_triple*>(mask_table.data());

    os2_bitmap_header12 color{};
    color.type = os2_type_color_icon;
    color.header_size = os2_header12_bytes;
    color.hotspot_x = static_cast<int16_t>(clr_map.width / 2);
    color.hotspot_y = static_cast<int16_t>(clr_map.height / 2);
    color.bits_offset = at.color[i];
    color.info_size = 12;
    color.bitmap_width = static_cast<uint16_t>(clr_map.width);
    color.bitmap_height = static_cast<uint16_t>(clr_map.height);
    color.planes = 1;
    color.bit_count = static_cast<uint16_t>(clr_map.bits_per_pixel);
    color.color_table = reinterpret_cast<rgb_triple*>(color_table.data());

    // Entry i + 1 is the next icon's header block, or the closing 0 after the last icon.
    write_os2_icon12(array_header(40, at.header[i + 1]), mask, color);
  }
  write_pixel_data();
}

void write_os2_file20() {
  output.seek(0);
  for (int32_t i = 0; i < generic_count; ++i) {
    // Only the doubled mask height can outgrow its 32-bit field, so it is the one size checked
    // here.
    if (2ull * generic[i].and_map.height > UINT32_MAX) {
      char text[120];
      std::snprintf(text, sizeof text, "Icon %d is too large for an OS/2 icon file.",
                    static_cast<int>(i + 1));
      error(text);
    }
  }
  const os2_layout at = lay_out(header_block20, 4);

  for (int32_t i = 0; i < generic_count; ++i) {
    const icon_map& and_map = generic[i].and_map;
    const icon_map& xor_map = generic[i].xor_map;
    const icon_map& clr_map = generic[i].clr_map;
    std::vector<uint8_t> mask_table = stored_color_table(and_map, 2, 4);
    std::vector<uint8_t> color_table = conv_palette(clr_map);
    const uint32_t colors = table_entries(clr_map);

    os2_bitmap_header20 mask{};
    mask.type = os2_type_color_icon;
    mask.header_size = os2_header20_bytes;
    mask.hotspot_x = static_cast<int16_t>(and_map.width / 2);
    mask.hotspot_y = static_cast<int16_t>(and_map.height / 2);
    mask.bits_offset = at.mask[i];
    mask.info_size = 64;
    mask.bitmap_width = and_map.width;
    mask.bitmap_height = 2 * and_map.height;
    mask.planes = 1;
    mask.bit_count = 1;
    // Counts both masks, matching the doubled height. The cast cannot cut it, since lay_out has
    // already held the whole file below 4 GiB.
    mask.image_size = static_cast<uint32_t>(map_size(and_map) + map_size(xor_map));
    mask.colors_used = 2;
    mask.colors_important = 2;
    mask.color_table = mask_table.data();

    os2_bitmap_header20 color{};
    color.type = os2_type_color_icon;
    color.header_size = os2_header20_bytes;
    color.hotspot_x = static_cast<int16_t>(clr_map.width / 2);
    color.hotspot_y = static_cast<int16_t>(clr_map.height / 2);
    color.bits_offset = at.color[i];
    color.info_size = 64;
    color.bitmap_width = clr_map.width;
    color.bitmap_height = clr_map.height;
    color.planes = 1;
    color.bit_count = static_cast<uint16_t>(clr_map.bits_per_pixel);
    color.image_size = static_cast<uint32_t>(map_size(clr_map));
    color.colors_used = colors;
    // A two-colour map reports 2, while a 16-colour one reports 0, which bitmap headers take to
    // mean that all colours matter.
    color.colors_important = colors <= 2 ? colors : 0;
    color.color_table = color_table.data();

    write_os2_icon20(array_header(92, at.header[i + 1]), mask, color);
  }
  // Must follow the last header block, because the first mask offset is where the header blocks
  // end.
  write_pixel_data();
}

}  // namespace pemra
