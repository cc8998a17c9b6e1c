#include "winread.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode_once.h"
#include "dump.h"
#include "fatal.h"
#include "generic.h"
#include "iconio.h"
#include "palette.h"
#include "pngread.h"
#include "reader_scope.h"
#include "rows.h"
#include "settings.h"
#include "stored_rows.h"
#include "wintruecolor.h"

namespace pemra {

namespace {

// What one call of read_win_file works with.
struct win_reader {
  int image_number = 0;  // the image being read, counted from 1, for messages
};

// The call in progress, for the record readers whose argument lists the format's interface
// fixes; null between calls.
const win_reader* reading = nullptr;

int image_number() { return reading ? reading->image_number : 0; }

std::string image_part(const char* what) {
  return std::string(what) + " of image " + std::to_string(image_number());
}

bool png_signature_at(uint64_t offset) {
  return input.contains(offset, 8) && png_signature(input.data() + offset, 8);
}

// A map of the image's size at the given depth whose rows are read from the current position.
icon_map read_bitmap(const win_bitinfo& info, int32_t bpp, const char* what) {
  uint32_t width, height;
  win_image_size(info, width, height);
  // Every image of a directory is decoded on its own, so one image may be listed many times;
  // the maps are charged to the run's memory budget as they are made, which bounds the total.
  return read_stored_bitmap(width, height, bpp, image_part(what));
}

}  // namespace

win_header read_win_header() {
  win_header h{};
  h.idReserved = static_cast<uint16_t>(read_shortint());
  h.idType = static_cast<uint16_t>(read_shortint());
  h.idCount = static_cast<uint16_t>(read_shortint());
  return h;
}

win_direntry read_win_direntry() {
  win_direntry e{};
  e.Width = static_cast<uint8_t>(read_char());
  e.Height = static_cast<uint8_t>(read_char());
  e.ColorCount = static_cast<uint8_t>(read_char());
  e.Reserved = static_cast<uint8_t>(read_char());
  e.Planes = static_cast<uint16_t>(read_shortint());
  e.BitCount = static_cast<uint16_t>(read_shortint());
  e.BytesInRes = static_cast<uint32_t>(read_int());
  e.ImageOffset = static_cast<uint32_t>(read_int());
  return e;
}

win_rgb read_win_rgb() {
  win_rgb c{};
  c.blue = static_cast<uint8_t>(read_char());
  c.green = static_cast<uint8_t>(read_char());
  c.red = static_cast<uint8_t>(read_char());
  c.reserved = static_cast<uint8_t>(read_char());
  if (dump_input) dump_win_rgb(c);
  return c;
}

std::string win_skip_reason(const win_bitinfo& info) {
  if (info.biSize == core_header_bytes) return "12-byte core bitmap headers are not supported.";
  if (!map_depth_ok(info.biBitCount) && !truecolor_depth(info.biBitCount))
    return "images of " + std::to_string(info.biBitCount) + " bits per pixel are not supported.";
  // Colour masks (BI_BITFIELDS) describe 16 and 32-bit pixels.
  if (info.biCompression == bi_bitfields && (info.biBitCount == 16 || info.biBitCount == 32))
    return {};
  if (info.biCompression != bi_rgb)
    return "compressed bitmaps (biCompression " + std::to_string(info.biCompression) +
           ") are not supported.";
  return {};
}

win_bitinfo read_win_bitinfo() {
  const uint64_t start = input.tell();
  require_input(start, info_header_bytes, image_part("bitmap info header"));
  win_bitinfo b{};
  b.biSize = static_cast<uint32_t>(read_int());
  b.biWidth = static_cast<uint32_t>(read_int());
  b.biHeight = static_cast<uint32_t>(read_int());
  b.biPlanes = static_cast<uint16_t>(read_shortint());
  b.biBitCount = static_cast<uint16_t>(read_shortint());
  b.biCompression = static_cast<uint32_t>(read_int());
  b.biSizeImage = static_cast<uint32_t>(read_int());
  b.biXPelsPerMeter = static_cast<uint32_t>(read_int());
  b.biYPelsPerMeter = static_cast<uint32_t>(read_int());
  b.biClrUsed = static_cast<uint32_t>(read_int());
  b.biClrImportant = static_cast<uint32_t>(read_int());
  if (!win_skip_reason(b).empty() || b.biBitCount > 8) {
    // Nothing is computed for an image that is not converted or has no colour table to speak
    // of: show the header as stored.
    if (dump_input) dump_win_bitinfo(b);
    return b;
  }
  // The table length is always 2^biBitCount, whatever biClrUsed says.
  b.biClrUsed = 1u << b.biBitCount;
  if (dump_input) dump_win_bitinfo(b);
  // Later header versions (108, 124 bytes) begin with the same 40 bytes; the table follows the
  // whole header.
  const uint64_t header = b.biSize > info_header_bytes ? b.biSize : info_header_bytes;
  require_input(start, header, image_part("bitmap info header"));
  require_input(start + header, 4ull * b.biClrUsed, image_part("colour table"));
  input.seek(start + header);
  b.color_table.resize(b.biClrUsed);
  for (auto& c : b.color_table) c = read_win_rgb();
  return b;
}

icon_map read_win_clr_map(const win_bitinfo& info) {
  const int32_t bpp = info.biBitCount;
  if (!map_depth_ok(bpp))
    error("Windows image " + std::to_string(image_number()) + " has an unsupported bit count.");
  const uint32_t colors = 1u << bpp;
  icon_map m = read_bitmap(info, bpp, "XOR bitmap");
  m.palette = alloc_palette(colors);
  for (uint32_t k = 0; k < colors && k < info.color_table.size(); ++k) {
    const win_rgb& c = info.color_table[k];
    m.palette[k] = palette_color(c.blue, c.green, c.red);
  }
  if (dump_input) win_dump_map("ClrMap:", m);
  return m;
}

icon_map read_win_and_bits(const win_bitinfo& info) {
  icon_map m = read_bitmap(info, 1, "AND bitmap");
  m.palette = bw_palette;
  return m;
}

icon_map read_win_and_map(const win_bitinfo& info) {
  icon_map m = read_win_and_bits(info);
  if (dump_input) win_dump_map("AndMap:", m);
  return m;
}

icon_map win_empty_bw_map(const win_bitinfo& info) {
  uint32_t width, height;
  win_image_size(info, width, height);
  icon_map m = init_empty_map(width, height, 1);
  m.palette = bw_palette;
  return m;
}

namespace {

// Builds `g` from the image the entry points at; returns why it is skipped, or an empty text.
std::string read_image(const win_direntry& entry, int image_number, generic_icon& g) {
  const uint64_t offset = entry.ImageOffset;
  if (png_signature_at(offset)) return read_win_png(entry, image_number, g);
  input.seek(offset);
  const win_bitinfo info = read_win_bitinfo();
  if (std::string reason = win_skip_reason(info); !reason.empty()) return reason;
  if (info.biBitCount > 8) return read_win_truecolor(info, offset, image_number, g);
  g.clr_map = read_win_clr_map(info);
  g.and_map = read_win_and_map(info);
  g.xor_map = win_empty_bw_map(info);
  // Transparent pixels of the colour map become all ones (true-colour images come with them set).
  for (uint32_t row = 1; row <= g.and_map.height; ++row)
    for (uint32_t c = 1; c <= g.clr_map.width; ++c)
      if (get_bit(g.and_map, row, c)) set_bit(g.clr_map, row, c, 255);
  return {};
}

// What decides the image an entry gives: the image at its offset, which runs to the end of the
// file at most, and the entry's own fields (which only the dump shows today; they are kept in
// the key so that entries differing in any of them never share).
std::string entry_key(const win_direntry& e) {
  char key[16];
  const uint8_t head[4] = {e.Width, e.Height, e.ColorCount, e.Reserved};
  std::memcpy(key, head, 4);
  std::memcpy(key + 4, &e.Planes, 2);
  std::memcpy(key + 6, &e.BitCount, 2);
  std::memcpy(key + 8, &e.BytesInRes, 4);
  std::memcpy(key + 12, &e.ImageOffset, 4);
  return std::string(key, sizeof key);
}

}  // namespace

void read_win_file() {
  win_reader r;
  const reader_scope<const win_reader> in_progress(reading, r);
  input.seek(0);
  require_input(0, 6, "Windows icon header");
  const win_header header = read_win_header();
  if (dump_input) dump_win_header(header);

  require_input(6, 16ull * header.idCount, "icon directory");
  const budget_hold dir_memory(uint64_t{header.idCount} * sizeof(win_direntry));
  std::vector<win_direntry> dir(header.idCount);
  for (auto& e : dir) {
    e = read_win_direntry();
    if (dump_input) dump_win_direntry(e);
  }

  generic_count = 0;
  alloc_generic_table(header.idCount);
  decode_once once;
  for (size_t i = 0; i < dir.size(); ++i) {
    r.image_number = static_cast<int>(i + 1);
    generic_icon& g = generic[generic_count];
    const std::string reason =
        decode_shared(once, entry_key(dir[i]), g, "Windows image " + std::to_string(r.image_number),
                      [&] { return read_image(dir[i], r.image_number, g); });
    if (!reason.empty()) {
      warn_skipped("Skipping Windows image " + std::to_string(r.image_number) + ": " + reason);
      continue;
    }
    set_icon_source(generic_count, "image %d", r.image_number);
    ++generic_count;
  }
}

}  // namespace pemra
