/*
 * Gives tests a plain picture form for icons and PNG streams, and a way to compare two of them.
 * Icons come either from map_icon and rgba_icon, placed in the program's global table by
 * install_table, or from a real conversion run by table_pictures, which reads the table that run
 * leaves behind. expected_picture turns either sort into RGBA pixels, decode_png_picture does the
 * same for a PNG stream, and picture_difference describes the first mismatch.
 */
#include "table_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "palette.h"
#include "pngread.h"

namespace pemra_test {

rgba_picture expected_picture(const pemra::generic_icon& icon) {
  const pemra::icon_map& clr = icon.clr_map;
  rgba_picture p;
  p.width = clr.width;
  p.height = clr.height;
  // Starting from zeros means transparent pixels can simply be skipped below.
  p.rgba.assign(size_t{p.width} * p.height * 4, 0);
  if (icon.rgba) {
    // Takes width * height * 4 bytes, so the true-colour image must be at least that long.
    p.rgba.assign(icon.rgba, icon.rgba + p.rgba.size());
    return p;
  }
  for (uint32_t r = 1; r <= clr.height; ++r)
    for (uint32_t c = 1; c <= clr.width; ++c) {
      // Map rows and columns count from 1, the output from 0: row 2, column 1 of a picture 16 wide
      // lands at byte 64.
      uint8_t* out = p.rgba.data() + ((size_t{r} - 1) * p.width + c - 1) * 4;
      if (pemra::get_bit(icon.and_map, r, c) || pemra::get_bit(icon.xor_map, r, c)) continue;
      if (!clr.palette) {  // black, as in the Windows writer's colour table
        out[3] = 255;
        continue;
      }
      // The pixel value indexes the palette directly, so the palette needs an entry for each value
      // that occurs.
      const pemra::rgb_triple e = clr.palette[pemra::get_bit(clr, r, c)];
      out[0] = e.red;
      out[1] = e.green;
      out[2] = e.blue;
      out[3] = 255;
    }
  return p;
}

pemra::generic_icon map_icon(uint32_t width, uint32_t height, int bpp, std::mt19937& rng,
                             bool masks) {
  pemra::generic_icon icon{};
  icon.clr_map = pemra::init_empty_map(width, height, bpp);
  // A full palette of 2^bpp colours gives each random pixel value a colour.
  icon.clr_map.palette = pemra::alloc_palette(size_t{1} << bpp);
  // Braces evaluate the three calls from left to right, so a given generator state leads to the
  // same colours.
  for (int k = 0; k < (1 << bpp); ++k)
    icon.clr_map.palette[k] = pemra::rgb_triple{
        static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
  for (uint32_t i = 0; i < icon.clr_map.size; ++i)
    icon.clr_map.bits[i] = static_cast<uint8_t>(rng());
  icon.and_map = pemra::init_empty_map(width, height, 1);
  icon.xor_map = pemra::init_empty_map(width, height, 1);
  for (pemra::icon_map* m : {&icon.and_map, &icon.xor_map}) {
    m->palette = pemra::bw_palette;
    // A bit survives the AND of two draws one time in four. Without masks the generator is not
    // advanced here, so later icons from it differ.
    for (uint32_t i = 0; i < m->size; ++i)
      m->bits[i] = masks ? static_cast<uint8_t>(rng() & rng()) : 0;
  }
  return icon;
}

// The image must hold width * height * 4 bytes, because expected_picture reads that many whatever
// the vector's size was.
pemra::generic_icon rgba_icon(uint32_t width, uint32_t height, const bytes& rgba) {
  pemra::generic_icon icon{};
  icon.clr_map = pemra::init_empty_map(width, height, 8);
  icon.clr_map.palette = pemra::alloc_palette(256);
  icon.and_map = pemra::init_empty_map(width, height, 1);
  icon.xor_map = pemra::init_empty_map(width, height, 1);
  uint8_t* pixels = pemra::alloc_bytes(rgba.size());
  std::copy(rgba.begin(), rgba.end(), pixels);
  icon.rgba = pixels;
  return icon;
}

void install_table(const std::vector<pemra::generic_icon>& icons) {
  // The table needs its room before the icons are copied in, and the count has to match it for
  // loops over the table.
  pemra::alloc_generic_table(static_cast<int32_t>(icons.size()));
  std::copy(icons.begin(), icons.end(), pemra::generic);
  pemra::generic_count = static_cast<int32_t>(icons.size());
}

std::vector<rgba_picture> table_pictures(const std::string& input,
                                         const std::vector<std::string>& options, int* status) {
  std::vector<std::string> args = options;
  args.insert(args.begin(), "-2");
  args.insert(args.end(), {"--", input, input + ".table.os2"});
  const run_result r = run_in_process(args);
  // Removed before the status is looked at, so a failed run leaves no output either; the result of
  // interest is the table in memory.
  std::filesystem::remove(input + ".table.os2");
  if (status)
    *status = r.status;
  else
    EXPECT_EQ(r.status, 0) << "reading " << input << ": " << r.out << r.err;
  std::vector<rgba_picture> pictures;
  // After a failed run the table is not read, and the list stays empty.
  if (r.status != 0) return pictures;
  for (int32_t n = 0; n < pemra::generic_count; ++n) {
    pemra::generic_icon& icon = pemra::generic[n];
    if (!icon.clr_map.bits && icon.clr_source) {
      // The OS/2 run left the colour rows to its writer; they are made here as it made them.
      uint8_t* bits = pemra::alloc_bytes(icon.clr_map.size);
      // Rows count from 1, so row 3 starts two row lengths in. The buffer is attached after the
      // last row, which keeps the icon unchanged while its rows are expanded.
      for (uint32_t row = 1; row <= icon.clr_map.height; ++row)
        pemra::expanded_clr_row(icon, row, bits + size_t{row - 1} * icon.clr_map.bytes_per_row);
      icon.clr_map.bits = bits;
    }
    pictures.push_back(expected_picture(icon));
  }
  return pictures;
}

bool decode_png_picture(const bytes& png, rgba_picture& out, std::string& why) {
  pemra::png_header header{};
  // The header is read first because the decoder takes it as input. A failure in either step
  // leaves `out` untouched.
  if (!pemra::read_png_header(png.data(), png.size(), header, why)) return false;
  pemra::rgba_image img;
  if (!pemra::decode_png(png.data(), png.size(), header, img, why)) return false;
  out.width = img.width;
  out.height = img.height;
  out.rgba = img.rgba;
  return true;
}

std::string picture_difference(const rgba_picture& expected, const rgba_picture& actual) {
  char text[160];
  // Sizes come first, since the coordinates below make sense only for equal widths.
  if (expected.width != actual.width || expected.height != actual.height) {
    std::snprintf(text, sizeof text, "size %u x %u, expected %u x %u", actual.width, actual.height,
                  expected.width, expected.height);
    return text;
  }
  for (size_t i = 0; i + 3 < expected.rgba.size() && i + 3 < actual.rgba.size(); i += 4) {
    const uint8_t* e = &expected.rgba[i];
    const uint8_t* a = &actual.rgba[i];
    if (e[0] != a[0] || e[1] != a[1] || e[2] != a[2] || e[3] != a[3]) {
      // Coordinates are column, then row: at width 16, byte 72 is pixel 18, shown as (2, 1).
      std::snprintf(text, sizeof text,
                    "pixel (%zu, %zu) is %02X%02X%02X/%02X, expected %02X%02X%02X/%02X",
                    i / 4 % expected.width, i / 4 / expected.width, a[0], a[1], a[2], a[3], e[0],
                    e[1], e[2], e[3]);
      return text;
    }
  }
  // Reached when the pixels both pictures have agree, so a difference in length is the last thing
  // to report.
  return expected.rgba.size() == actual.rgba.size() ? "" : "pixel data of another length";
}

}  // namespace pemra_test
