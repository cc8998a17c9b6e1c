#include "os2read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "decode_once.h"
#include "fatal.h"
#include "iconio.h"
#include "palette.h"
#include "reader_scope.h"
#include "rows.h"
#include "stored_rows.h"
#include "truecolor.h"

namespace pemra {

generic_icon* g = nullptr;

namespace {

// The table has room for one entry more than the icons it may hold.
constexpr int32_t generic_table_size = os2_max_icons + 1;

// What one call of read_os2_icon_file works with.
struct os2_reader {
  // The colour tables of the headers of the entry being read; their contents are copied into the
  // icon's palettes, so they are released when the next entry starts.
  std::vector<std::unique_ptr<uint8_t[]>> entry_tables;
  // The number of the entry being read, counted from 1, for messages.
  int entry_number = 0;
  // The icons of the entries read so far, by the bytes of their headers.
  decode_once once;
};

// The call in progress, for the record readers and icon builders whose argument lists the
// format's interface fixes; null between calls.
os2_reader* reading = nullptr;

uint8_t* new_table(size_t bytes) {
  // Outside a read the table is a block of the model, which lives for the run.
  if (!reading) return alloc_bytes(bytes);
  reading->entry_tables.push_back(std::make_unique<uint8_t[]>(bytes));  // zero-filled, so black
  return reading->entry_tables.back().get();
}

uint16_t read_u16() { return static_cast<uint16_t>(read_shortint()); }
uint32_t read_u32() { return static_cast<uint32_t>(read_int()); }

uint32_t compression_of(const os2_bitmap_header12&) { return 0; }
uint32_t compression_of(const os2_bitmap_header20& h) { return h.compression; }

// The reason an entry's bitmap cannot become part of an icon, or an empty text.
template <class Header>
std::string bitmap_problem(const Header& h, bool mask) {
  char text[96];
  if (compression_of(h) != os2_compression_none) return "compressed bitmaps are not supported.";
  if (h.planes != 1) {
    std::snprintf(text, sizeof text, "bitmaps of %u planes are not supported.",
                  static_cast<unsigned>(h.planes));
    return text;
  }
  if (mask && h.bit_count != 1) {
    std::snprintf(text, sizeof text, "a %u-bit mask bitmap is not supported.",
                  static_cast<unsigned>(h.bit_count));
    return text;
  }
  if (!mask && !map_depth_ok(h.bit_count) && !truecolor_depth(h.bit_count)) {
    std::snprintf(text, sizeof text, "%u-bit colour is not supported.",
                  static_cast<unsigned>(h.bit_count));
    return text;
  }
  return {};
}

// The listing's note of where the icon being added came from: its type code and chain entry.
void set_entry_source(int index, uint16_t type) {
  const char a = static_cast<char>(type & 0xFF), b = static_cast<char>(type >> 8);
  if (a > ' ' && a < 0x7F && b > ' ' && b < 0x7F)
    set_icon_source(generic_count, "%c%c entry %d", a, b, index);
  else
    set_icon_source(generic_count, "entry %d", index);
}

void skip_entry(int index, const std::string& why) {
  warn_skipped("Skipping OS/2 icon " + std::to_string(index) + ": " + why);
}

// A palette block of `colors` entries for a map, copied from a header's colour table.
rgb_triple* copy_palette(const os2_bitmap_header12& h, int32_t colors) {
  rgb_triple* p = alloc_palette(static_cast<size_t>(colors));
  std::memcpy(p, h.color_table, static_cast<size_t>(colors) * sizeof(rgb_triple));
  return p;
}

rgb_triple* copy_palette(const os2_bitmap_header20& h, int32_t colors) {
  rgb_triple* p = alloc_palette(static_cast<size_t>(colors));
  for (int32_t i = 0; i < colors; ++i) {
    const uint8_t* e = h.color_table + 4 * i;  // the fourth byte is unused
    p[i] = palette_color(e[0], e[1], e[2]);
  }
  return p;
}

// Ends the run unless `rows` stored rows of row_bytes pixels each lie in the file at offset.
// The padding behind the last row is never read, so it need not be there.
void require_rows(uint64_t offset, uint64_t rows, uint64_t row_bytes, uint64_t stride,
                  const char* what) {
  if (rows == 0) return;
  require_input(offset, (rows - 1) * stride + row_bytes, what);
}

// Builds the icon at `g`. Without a colour header the entry is a monochrome icon or pointer,
// whose one bitmap holds the XOR and AND masks: its colour map is the XOR mask over bw_palette,
// so opaque pixels are black where XOR is 0 and white where it is 1. Transparent pixels get the
// XOR bit too: 0 (black) leaves the screen as it is and 1 (white) inverts it, which is also how
// writers that keep only an image and an AND mask show them. In the model the XOR map marks
// inversion only, which is AND 1 with XOR 1: an opaque pixel with XOR 1 is white, so the
// icon's xor_map is the XOR mask with the AND mask applied.
template <class Header>
void add_generic_bitmap(const Header& mask, const Header* color) {
  const uint32_t width = mask.bitmap_width;
  const uint32_t height = mask.bitmap_height / 2u;  // an odd last row is not read
  const uint64_t mask_row = map_bytes_per_row(width, 1);
  require_rows(mask.bits_offset, 2ull * height, mask_row, stored_row_bytes(width, 1),
               "OS/2 mask bitmap rows");
  if (color) {
    const uint64_t row = map_bytes_per_row(color->bitmap_width, color->bit_count);
    require_rows(color->bits_offset, color->bitmap_height, row,
                 stored_row_bytes(color->bitmap_width, color->bit_count),
                 "OS/2 colour bitmap rows");
  }
  // The maps are charged to the run's memory budget as they are made. Several chain entries may
  // point at the same rows, and a chain that loops repeats its icons up to the icon limit, so
  // the file's size alone does not bound what its icons need.

  generic_icon& icon = *g;
  const int32_t mask_colors = static_cast<int32_t>(two_to_the(mask.bit_count) * mask.planes);
  icon.and_map = init_empty_map(width, height, mask.bit_count);
  icon.and_map.colors = mask_colors;
  icon.and_map.palette = copy_palette(mask, mask_colors);
  icon.xor_map = init_empty_map(width, height, mask.bit_count);
  icon.xor_map.colors = mask_colors;
  icon.xor_map.palette = icon.and_map.palette;  // one block for both masks

  // The XOR mask is the lower half of the bitmap, so its rows come first.
  input.seek(mask.bits_offset);
  read_generic_bitmap(icon.xor_map);
  read_generic_bitmap(icon.and_map);

  if (color && truecolor_depth(color->bit_count)) {
    // The masks are turned top-down first: the colour map is built from the AND mask.
    flip_a_map(&icon.and_map);
    flip_a_map(&icon.xor_map);
    channel_masks masks = default_masks(color->bit_count);
    masks.alpha = 0;
    const budget_hold pixels(truecolor_pixel_bytes(color->bitmap_width, color->bitmap_height));
    rgba_image img = decode_bitmap_rows(input.data() + color->bits_offset, color->bitmap_width,
                                        color->bitmap_height, color->bit_count, masks);
    // The file's masks stay the icon's masks (their colour table, the XOR bits of inverted
    // pixels); the image carries the AND mask as its alpha.
    apply_and_mask(img, icon.and_map);
    const icon_map and_map = icon.and_map, xor_map = icon.xor_map;
    set_truecolor_icon(icon, std::move(img),
                       "OS/2 icon " + std::to_string(reading ? reading->entry_number : 0));
    icon.and_map = and_map;
    icon.xor_map = xor_map;
    ++g;
    return;
  }
  if (color) {
    const int32_t colors = static_cast<int32_t>(two_to_the(color->bit_count) * color->planes);
    icon.clr_map = init_empty_map(color->bitmap_width, color->bitmap_height, color->bit_count);
    icon.clr_map.colors = colors;
    icon.clr_map.palette = copy_palette(*color, colors);
    input.seek(color->bits_offset);
    read_generic_bitmap(icon.clr_map);
  } else {
    icon.clr_map = init_empty_map(width, height, 1);
    icon.clr_map.palette = bw_palette;
    std::memcpy(icon.clr_map.bits, icon.xor_map.bits, icon.xor_map.size);
    for (uint32_t i = 0; i < icon.xor_map.size; ++i) icon.xor_map.bits[i] &= icon.and_map.bits[i];
  }
  flip_generic_map();
  ++g;
}

// Adds the icon of the entry whose headers were read from `start` up to the current position,
// with `add`, which builds it at `g` and moves `g` on. The headers decide the icon (the pixel
// rows are where they say), so an entry whose headers hold the same bytes as an earlier one's
// (a loop of the chain comes back to the same entry; two entries may name the same rows) shares
// that entry's icon.
template <class Add>
void add_once(os2_reader& r, uint64_t start, Add&& add) {
  const uint64_t end = input.tell();
  std::string key(reinterpret_cast<const char*>(input.data() + start),
                  static_cast<size_t>(end - start));
  generic_icon* const slot = g;
  bool shared = true;
  decode_shared(r.once, std::move(key), *slot, "OS/2 icon " + std::to_string(r.entry_number), [&] {
    shared = false;
    add();
    return std::string();
  });
  if (shared) ++g;
}

// Reads one entry at the current position, whose headers are all of one version, and adds its
// icon, or skips it with a warning when the model cannot hold it. `index` counts the entries of
// the chain from 1.
template <class Header>
void read_entry(os2_reader& r, int index, Header (*read_info)(), void (*add)(Header, Header)) {
  r.entry_tables.clear();
  r.entry_number = index;
  const uint64_t start = input.tell();
  const Header mask = read_info();
  if (mask.type == os2_type_bitmap)
    return skip_entry(index, "the entry is a plain bitmap (BM), not an icon or pointer.");
  std::string why = bitmap_problem(mask, true);
  if (why.empty() && (mask.bitmap_width == 0 || mask.bitmap_height < 2))
    why = "the bitmap is empty.";
  if (!why.empty()) return skip_entry(index, why);

  if (mask.type == os2_type_icon || mask.type == os2_type_pointer) {
    set_entry_source(index, mask.type);
    ++generic_count;
    add_once(r, start, [&] { add_generic_bitmap<Header>(mask, nullptr); });
    return;
  }

  // Any other type ("CI", "CP", or a code we do not know) has a colour bitmap behind the mask.
  const Header color = read_info();
  why = bitmap_problem(color, false);
  if (why.empty() &&
      (color.bitmap_width != mask.bitmap_width || color.bitmap_height != mask.bitmap_height / 2u))
    why = "the mask and colour bitmaps differ in size.";
  if (why.empty() && truecolor_depth(color.bit_count))
    why = truecolor_size_problem(color.bitmap_width, color.bitmap_height, "true-colour bitmaps");
  if (!why.empty()) return skip_entry(index, why);
  set_entry_source(index, mask.type);
  ++generic_count;
  add_once(r, start, [&] { add(mask, color); });
}

// Reads the entry whose first bitmap header starts at `pos`. Its header_size tells the version:
// 26 is version 1.2, 78 version 2.0. Some files hold another value there (the file's length, in
// samples of OS/2 toolkits); their information header's size then tells: 12 is version 1.2,
// anything else 2.0.
void read_entry_at(os2_reader& r, uint64_t pos, int index) {
  input.seek(pos + 2);
  const uint32_t header_size = read_u32();
  input.seek(pos + 14);
  const uint32_t info_size = read_u32();
  input.seek(pos);
  if (header_size == os2_header12_bytes ||
      (header_size != os2_header20_bytes && info_size == os2_info12_bytes))
    read_entry<os2_bitmap_header12>(r, index, read_os2_12_bitmap_info, add_os2_12_generic_bitmap);
  else
    read_entry<os2_bitmap_header20>(r, index, read_os2_20_bitmap_info, add_os2_20_generic_bitmap);
}

// True when the loop of the chain that starts with the array header at `start` (already read
// once) contains an entry that became an icon. Every header on the loop has been read, so each
// next_offset read here lies in the file.
bool loop_has_icon(uint64_t start, const std::vector<uint64_t>& converted, uint64_t entries) {
  uint64_t at = start;
  for (uint64_t step = 0; step <= entries; ++step) {
    if (std::find(converted.begin(), converted.end(), at) != converted.end()) return true;
    input.seek(at + 6);
    at = read_u32();
    if (at == start || at == 0) break;
  }
  return false;
}

// A bitmap header's fields, without its colour table. Version 1.2 keeps the bitmap's size in 16
// bits; 2.0 keeps it in 32 bits and adds the fields after the bit count.
template <class Header>
Header read_bitmap_fields(uint64_t header_bytes) {
  require_input(input.tell(), header_bytes, "OS/2 bitmap header");
  Header h{};
  h.type = read_u16();
  h.header_size = read_u32();
  h.hotspot_x = static_cast<int16_t>(read_shortint());
  h.hotspot_y = static_cast<int16_t>(read_shortint());
  h.bits_offset = read_u32();
  h.info_size = read_u32();
  if constexpr (std::is_same_v<Header, os2_bitmap_header20>) {
    h.bitmap_width = read_u32();
    h.bitmap_height = read_u32();
  } else {
    h.bitmap_width = read_u16();
    h.bitmap_height = read_u16();
  }
  h.planes = read_u16();
  h.bit_count = read_u16();
  if constexpr (std::is_same_v<Header, os2_bitmap_header20>) {
    h.compression = read_u32();
    h.image_size = read_u32();
    h.x_resolution = read_u32();
    h.y_resolution = read_u32();
    h.colors_used = read_u32();
    h.colors_important = read_u32();
    h.units = read_u16();
    h.reserved = read_u16();
    h.recording = read_u16();
    h.rendering = read_u16();
    h.size1 = read_u32();
    h.size2 = read_u32();
    h.color_encoding = read_u32();
    h.identifier = read_u32();
  }
  h.color_table = nullptr;
  return h;
}

}  // namespace

os2_array_header read_os2_arr_hdr() {
  require_input(input.tell(), os2_array_header_bytes, "OS/2 bitmap array header");
  os2_array_header a{};
  a.type = read_u16();
  a.header_size = read_u32();
  a.next_offset = read_u32();
  a.display_width = read_u16();
  a.display_height = read_u16();
  return a;
}

os2_bitmap_header12 read_os2_12_bitmap_info() {
  os2_bitmap_header12 h = read_bitmap_fields<os2_bitmap_header12>(os2_header12_bytes);
  if (h.planes == 1 && map_depth_ok(h.bit_count)) {
    const uint64_t bytes = 3 * two_to_the(h.bit_count) * h.planes;
    require_input(input.tell(), bytes, "OS/2 colour table");
    h.color_table = reinterpret_cast<rgb_triple*>(new_table(bytes));
    input.read(h.color_table, bytes);
  }
  return h;
}

os2_bitmap_header20 read_os2_20_bitmap_info() {
  // All 64 bytes of the information header are read, whatever info_size says.
  os2_bitmap_header20 h = read_bitmap_fields<os2_bitmap_header20>(os2_header20_bytes);
  if (h.planes == 1 && h.compression == 0 && map_depth_ok(h.bit_count)) {
    const uint64_t entries = two_to_the(h.bit_count) * h.planes;
    // Real files store only colors_used entries when that is smaller than the full table (a
    // 1-bit map with one colour, a 4-bit map with five); reading the full table there would
    // take the next header's bytes for colours and misplace that header.
    const uint64_t stored =
        h.colors_used != 0 && h.colors_used <= entries ? h.colors_used : entries;
    require_input(input.tell(), 4 * stored, "OS/2 colour table");
    h.color_table = new_table(4 * entries);
    input.read(h.color_table, 4 * stored);
  }
  return h;
}

void add_os2_12_generic_bitmap(os2_bitmap_header12 mask, os2_bitmap_header12 color) {
  add_generic_bitmap(mask, &color);
}

void add_os2_20_generic_bitmap(os2_bitmap_header20 mask, os2_bitmap_header20 color) {
  add_generic_bitmap(mask, &color);
}

void read_generic_bitmap(icon_map map) {
  // The rows land in file order, bottom row first; flip_a_map turns them top-down afterwards.
  read_stored_rows_in_file_order(map);
}

void flip_a_map(icon_map* map) { reverse_rows(*map); }

void flip_generic_map() {
  flip_a_map(&g->and_map);
  flip_a_map(&g->xor_map);
  flip_a_map(&g->clr_map);
}

void read_os2_icon_file() {
  os2_reader r;
  const reader_scope<os2_reader> scope(reading, r);
  generic_count = 0;
  g = alloc_generic_table(generic_table_size);

  input.seek(0);
  const uint16_t type = read_u16();
  input.seek(0);
  if (type != os2_type_array) {
    // One entry without an array header; whatever follows it is not looked at.
    read_entry_at(r, 0, 1);
    return;
  }

  os2_array_header array = read_os2_arr_hdr();
  read_entry_at(r, os2_array_header_bytes, 1);

  // Array headers already read, to notice a chain that leads back to an earlier entry. Such a
  // loop repeats its icons until the table is full; a loop that holds no icon it could repeat
  // is left at once.
  std::vector<bool> seen;
  budget_hold marks;                // seen and skipped: one bit per byte of the file each
  std::vector<bool> skipped;        // array headers whose entry was skipped
  std::vector<uint64_t> converted;  // array headers whose entry became an icon
  uint64_t entries = 1;
  bool loop_checked = false;
  if (generic_count == 1) converted.push_back(0);

  while (array.next_offset != 0) {
    const uint64_t at = array.next_offset;
    require_input(at, os2_array_header_bytes, "OS/2 bitmap array header");
    if (seen.empty()) {
      marks.add(2 * (input.size() / 8 + 8));
      seen.assign(input.size(), false);
      seen[0] = true;
      skipped.assign(input.size(), false);
    }
    if (seen[at] && !loop_checked) {
      if (!loop_has_icon(at, converted, entries)) {
        warning("OS/2 icon chain loops back to an earlier entry; the rest is ignored.");
        break;
      }
      loop_checked = true;
    }
    seen[at] = true;
    input.seek(at);
    array = read_os2_arr_hdr();
    if (generic_count + 1 > os2_max_icons) {
      warning("Compile time constant exceeded, too many icons.");
      break;
    }
    ++entries;
    // An entry skipped on an earlier pass of a loop would only be skipped again: its warning was
    // printed and its skip counted the first time. (One that converted converts again.)
    if (skipped[at]) continue;
    const int32_t before = generic_count;
    read_entry_at(r, at + os2_array_header_bytes, static_cast<int>(entries));
    if (generic_count != before)
      converted.push_back(at);
    else
      skipped[at] = true;
  }
}

}  // namespace pemra
