#include "wintruecolor.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "dump.h"
#include "iconio.h"
#include "pngread.h"
#include "rows.h"
#include "settings.h"
#include "stored_rows.h"
#include "truecolor.h"

namespace pemra {

namespace {

std::string label(int image_number) { return "Windows image " + std::to_string(image_number); }

// The channel masks of a BI_BITFIELDS image: in the header when it is long enough to hold them,
// otherwise in the 12 bytes after the 40-byte header. `table` is set to where the optional
// colour table (and then the pixels) begins.
channel_masks read_bitfields(const win_bitinfo& info, uint64_t start, int image_number,
                             uint64_t& table) {
  channel_masks m{};
  const uint64_t header = std::max<uint64_t>(info.biSize, info_header_bytes);
  const bool in_header = info.biSize >= info_header_bytes + 12;
  require_input(start + info_header_bytes, 12,
                "colour masks of image " + std::to_string(image_number));
  input.seek(start + info_header_bytes);
  m.red = static_cast<uint32_t>(read_int());
  m.green = static_cast<uint32_t>(read_int());
  m.blue = static_cast<uint32_t>(read_int());
  // Version 3 and later headers carry an alpha mask too.
  if (info.biSize >= info_header_bytes + 16) m.alpha = static_cast<uint32_t>(read_int());
  table = in_header ? header : header + 12;
  return m;
}

}  // namespace

std::string read_win_truecolor(const win_bitinfo& info, uint64_t start, int image_number,
                               generic_icon& icon) {
  const int bpp = info.biBitCount;
  uint32_t width, height;
  win_image_size(info, width, height);
  if (std::string why = truecolor_size_problem(width, height, "images"); !why.empty()) return why;

  channel_masks masks = default_masks(bpp);
  uint64_t table = std::max<uint64_t>(info.biSize, info_header_bytes);
  if (info.biCompression == bi_bitfields) {
    if (bpp == 24) return "24-bit images with colour masks are not supported.";
    masks = read_bitfields(info, start, image_number, table);
    if (std::string why = masks_problem(masks); !why.empty()) return why;
  }
  // Bitmaps above 8 bits may carry a colour table (a hint for palette displays); the pixels
  // follow it.
  const std::string part = " of image " + std::to_string(image_number);
  const uint64_t pixels_at = start + table + 4ull * info.biClrUsed;
  const uint64_t padded = stored_row_bytes(width, static_cast<uint64_t>(bpp));
  require_input(pixels_at, padded * height, "XOR bitmap" + part);
  const budget_hold pixel_memory(truecolor_pixel_bytes(width, height));
  // A 32-bit image whose fourth bytes are not all 0 takes its transparency from them and ignores
  // its AND mask, as Windows does, so a file cut short in that mask still converts; one whose
  // fourth bytes are all 0 was made for displays without alpha, and its AND mask tells what is
  // transparent. The fourth byte is alpha whatever the compression field says, unless the
  // colour masks use it.
  if (bpp == 32 && masks.alpha == 0 && ((masks.red | masks.green | masks.blue) >> 24) == 0)
    masks.alpha = 0xFF000000;
  rgba_image img = decode_bitmap_rows(input.data() + pixels_at, width, height, bpp, masks);
  input.seek(pixels_at + padded * height);
  if (masks.alpha == 0 || !any_alpha(img)) {
    // The AND bitmap, shown after the conversion.
    const icon_map and_map = read_stored_bitmap(width, height, 1, "AND bitmap" + part);
    apply_and_mask(img, and_map);
  }
  set_truecolor_icon(icon, std::move(img), label(image_number));
  if (dump_input) dump_converted_win_maps(icon);
  return {};
}

std::string read_win_png(const win_direntry& entry, int image_number, generic_icon& icon) {
  // The stream may run to the end of the file: like the bitmaps' sizes, BytesInRes is not
  // trusted (files with a wrong one convert), and the decoder stops at the stream's end chunk.
  const uint64_t offset = entry.ImageOffset;
  const uint64_t length = input.size() - offset;
  const uint8_t* data = input.data() + offset;

  png_header header{};
  std::string why;
  if (!read_png_header(data, length, header, why))
    return "the PNG image cannot be decoded: " + why + ".";
  if (dump_input) dump_png_header(header);
  // The decoder's own limits have refused images over max_truecolor_side already.
  const budget_hold pixel_memory(truecolor_pixel_bytes(header.width, header.height) +
                                 8ull * header.height);  // and the decoder's row pointers
  rgba_image img;
  if (!decode_png(data, length, header, img, why))
    return "the PNG image cannot be decoded: " + why + ".";

  set_truecolor_icon(icon, std::move(img), label(image_number));
  if (dump_input) dump_converted_win_maps(icon);
  return {};
}

}  // namespace pemra
