#include "winwrite.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fatal.h"
#include "generic.h"
#include "iconio.h"
#include "pngwrite.h"
#include "rows.h"
#include "settings.h"
#include "stored_rows.h"
#include "truecolor.h"

namespace pemra {

namespace {

// Bytes image i takes: info header, colour table, XOR bitmap, AND bitmap.
uint64_t image_bytes(const generic_icon& g) {
  return 40 + 4ull * table_entries(g.clr_map) + win_map_size(g.clr_map) + win_map_size(g.and_map);
}

// The directory stores width and height in one byte each, 0 standing for 256.
constexpr uint32_t max_side = 256;

// The palette entry of the map nearest to the grey level (0 black, 255 white): an exact match
// if there is one, else the least squared distance; the lower index among equals.
uint8_t nearest_grey(const icon_map& m, uint8_t level) {
  const uint32_t colors = m.colors > 0 ? static_cast<uint32_t>(m.colors) : 0;
  const uint32_t entries = m.palette ? std::min(table_entries(m), colors) : 0;
  uint32_t best = 0, best_distance = UINT32_MAX;
  for (uint32_t k = 0; k < entries; ++k) {
    const rgb_triple e = m.palette[k];
    uint32_t d = 0;
    for (const uint8_t v : {e.blue, e.green, e.red}) d += (v - level) * (v - level);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return static_cast<uint8_t>(best);
}

// Windows draws an icon as (screen AND mask) XOR colour. Under an AND bit of 1 the colour must
// therefore be black for the screen to show through, and white for it to be inverted, which is
// how the model's XOR map is kept. The model holds all ones there, which is black only in some
// palettes; this gives the colour rows with the black (or white) entry under the mask, or the
// entry nearest to it when the palette has neither.
std::vector<uint8_t> colour_rows_for_windows(const generic_icon& g) {
  const icon_map& clr = g.clr_map;
  std::vector<uint8_t> rows(clr.bits, clr.bits + clr.size);
  icon_map out = clr;
  out.bits = rows.data();
  const uint8_t black = nearest_grey(clr, 0), white = nearest_grey(clr, 255);
  const auto fix = [&](uint32_t r, uint32_t c) {
    if (get_bit(g.and_map, r, c)) set_bit(out, r, c, get_bit(g.xor_map, r, c) ? white : black);
  };
  const icon_map& and_map = g.and_map;
  if (and_map.bits_per_pixel != 1 || !and_map.bits) {
    for (uint32_t r = 1; r <= clr.height; ++r)
      for (uint32_t c = 1; c <= clr.width; ++c) fix(r, c);
    return rows;
  }
  // A 1-bit AND map: eight pixels of a zero byte are all drawn and keep their colour.
  const uint32_t height = std::min(clr.height, and_map.height);
  const uint32_t width = std::min(clr.width, and_map.width);
  for (uint32_t r = 1; r <= height; ++r) {
    const uint8_t* and_row = row_bits(and_map, r);
    for (uint32_t first = 1; first <= width; first += 8) {
      if (and_row[(first - 1) / 8] == 0) continue;
      for (uint32_t c = first; c < first + 8 && c <= width; ++c) fix(r, c);
    }
  }
  return rows;
}

// True-colour icons are written as such: 32-bit images with their alpha, and at 256 x 256 pixels
// a PNG image, as Windows itself stores that size. With -8 they are written from their palette
// form like every other icon.
bool written_truecolor(const generic_icon& g) { return g.rgba && !keep_palette_only; }
bool written_as_png(const generic_icon& g) {
  return written_truecolor(g) && g.clr_map.width == max_side && g.clr_map.height == max_side;
}

// Bytes of the XOR and AND bitmaps of a 32-bit image.
uint64_t truecolor_bitmap_bytes(const generic_icon& g) {
  const icon_map& m = g.clr_map;
  return stored_bitmap_bytes(m.width, m.height, 32) + stored_bitmap_bytes(m.width, m.height, 1);
}

// The 32-bit image of a true-colour icon: the info header, the XOR bitmap of blue, green, red
// and alpha bytes (straight alpha, as Windows takes it), and an AND bitmap with a 1 where alpha
// is below 128, for displays that draw without alpha. Both bottom row first.
void write_win_truecolor(const generic_icon& g) {
  const uint32_t width = g.clr_map.width, height = g.clr_map.height;
  win_bitinfo b{};
  b.biSize = 40;
  b.biWidth = width;
  b.biHeight = 2 * height;
  b.biPlanes = 1;
  b.biBitCount = 32;
  b.biCompression = bi_rgb;
  b.biSizeImage = static_cast<uint32_t>(truecolor_bitmap_bytes(g));
  write_win_icon(b);  // no colour table at 32 bits
  const budget_hold row_memory(4ull * width + stored_row_bytes(width, 1));
  std::vector<uint8_t> row(4ull * width);
  for (uint32_t i = 0; i < height; ++i) {
    const uint8_t* p = g.rgba + static_cast<size_t>(map_row_of_stored(height, i) - 1) * width * 4;
    for (uint32_t c = 0; c < width; ++c, p += 4) {
      row[4 * c] = p[2];
      row[4 * c + 1] = p[1];
      row[4 * c + 2] = p[0];
      row[4 * c + 3] = p[3];
    }
    output.write(row.data(), row.size());
  }
  std::vector<uint8_t> mask(stored_row_bytes(width, 1));
  for (uint32_t i = 0; i < height; ++i) {
    std::fill(mask.begin(), mask.end(), 0);
    const uint8_t* p = g.rgba + static_cast<size_t>(map_row_of_stored(height, i) - 1) * width * 4;
    for (uint32_t c = 0; c < width; ++c, p += 4)
      if (p[3] < alpha_opaque_from) mask[c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
    output.write(mask.data(), mask.size());
  }
}

}  // namespace

std::vector<win_rgb> convert_palette(const rgb_triple* palette, int32_t count) {
  std::vector<win_rgb> table(count > 0 ? static_cast<size_t>(count) : 0, win_rgb{0, 0, 0, 0});
  if (palette)
    for (size_t k = 0; k < table.size(); ++k)
      table[k] = win_rgb{palette[k].blue, palette[k].green, palette[k].red, 0};
  return table;
}

uint64_t win_map_size(const icon_map& map) {
  return stored_bitmap_bytes(map.width, map.height,
                             map.bits_per_pixel > 0 ? map.bits_per_pixel : 0);
}

void write_win_map(const icon_map& map) { write_stored_rows(map); }

void write_win_direntry(const win_direntry& e) {
  write_char(e.Width);
  write_char(e.Height);
  write_char(e.ColorCount);
  write_char(e.Reserved);
  write_shortint(e.Planes);
  write_shortint(e.BitCount);
  write_int(static_cast<int32_t>(e.BytesInRes));
  write_int(static_cast<int32_t>(e.ImageOffset));
}

void write_win_icon(const win_bitinfo& b) {
  write_int(static_cast<int32_t>(b.biSize));
  write_int(static_cast<int32_t>(b.biWidth));
  write_int(static_cast<int32_t>(b.biHeight));
  write_shortint(b.biPlanes);
  write_shortint(b.biBitCount);
  write_int(static_cast<int32_t>(b.biCompression));
  write_int(static_cast<int32_t>(b.biSizeImage));
  write_int(static_cast<int32_t>(b.biXPelsPerMeter));
  write_int(static_cast<int32_t>(b.biYPelsPerMeter));
  write_int(static_cast<int32_t>(b.biClrUsed));
  write_int(static_cast<int32_t>(b.biClrImportant));
  const uint32_t entries = b.biBitCount <= 8 ? 1u << b.biBitCount : 0;
  for (uint32_t k = 0; k < entries; ++k) {
    const win_rgb c = k < b.color_table.size() ? b.color_table[k] : win_rgb{0, 0, 0, 0};
    write_char(c.blue);
    write_char(c.green);
    write_char(c.red);
    write_char(c.reserved);
  }
}

namespace {

// While it lives, `generic` and `generic_count` are the table without the icons that are too
// large for a Windows icon file (each named in a warning); it ends the run when the table had
// icons and none of them fits.
class fitting_icons {
 public:
  fitting_icons() : table_(generic), count_(generic_count) {
    std::vector<generic_icon> kept;
    bool all_fit = true;
    for (int32_t i = 0; i < count_; ++i)
      all_fit =
          all_fit && table_[i].clr_map.width <= max_side && table_[i].clr_map.height <= max_side;
    if (all_fit) return;
    memory_.add(uint64_t{sizeof(generic_icon)} * static_cast<uint32_t>(count_));
    kept.reserve(static_cast<size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
      const icon_map& clr = table_[i].clr_map;
      if (clr.width <= max_side && clr.height <= max_side) {
        kept.push_back(table_[i]);
        continue;
      }
      const std::string source =
          table_[i].source[0] ? std::string(" (") + table_[i].source + ")" : "";
      warning("Icon " + std::to_string(i + 1) + source + " is left out: it has " +
              std::to_string(clr.width) + " x " + std::to_string(clr.height) +
              " pixels, a Windows icon file holds at most " + std::to_string(max_side) + " x " +
              std::to_string(max_side) + ".");
    }
    if (kept.empty())
      error("None of the icons fits in a Windows icon file: it holds at most " +
            std::to_string(max_side) + " x " + std::to_string(max_side) + " pixels.");
    kept_ = std::move(kept);
    generic = kept_.data();
    generic_count = static_cast<int32_t>(kept_.size());
  }
  ~fitting_icons() {
    generic = table_;
    generic_count = count_;
  }
  fitting_icons(const fitting_icons&) = delete;
  fitting_icons& operator=(const fitting_icons&) = delete;

 private:
  generic_icon* table_;
  int32_t count_;
  budget_hold memory_;
  std::vector<generic_icon> kept_;
};

}  // namespace

void write_win_file() {
  // idCount is a 16-bit field: a larger table cannot be stored without losing icons.
  if (generic_count > 0xFFFF)
    error("Too many icons for a Windows icon file: " + std::to_string(generic_count) +
          ", at most 65535.");
  // Icons larger than a directory entry can describe are left out with a warning; the file
  // holds the rest, and the table is seen without them until the writer returns.
  const fitting_icons fitting;
  const size_t count = generic_count > 0 ? static_cast<size_t>(generic_count) : 0;
  output.seek(0);

  // The PNG images are made first: the directory precedes the images and needs every offset.
  // An image decoded from a PNG stream of the same pixels is stored as that stream.
  std::vector<std::vector<uint8_t>> encoded(count);
  struct stream_bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  std::vector<stream_bytes> png(count);
  for (size_t i = 0; i < count; ++i) {
    const generic_icon& g = generic[i];
    if (!written_as_png(g)) continue;
    if (g.png) {
      png[i] = {g.png, g.png_size};
      continue;
    }
    encoded[i] = encode_png_rgba(g.rgba, g.clr_map.width, g.clr_map.height);
    png[i] = {encoded[i].data(), encoded[i].size()};
  }
  std::vector<uint64_t> offsets(count), sizes(count);
  uint64_t end = 6 + 16ull * count;
  for (size_t i = 0; i < count; ++i) {
    sizes[i] = written_as_png(generic[i])      ? png[i].size
               : written_truecolor(generic[i]) ? 40 + truecolor_bitmap_bytes(generic[i])
                                               : image_bytes(generic[i]);
    offsets[i] = end;
    end += sizes[i];
  }
  if (end > 0xFFFFFFFFull) error("The icons are too large for a Windows icon file.");
  output.reserve(static_cast<size_t>(end));

  write_shortint(0);  // idReserved
  write_shortint(1);  // idType: icon
  write_shortint(static_cast<int32_t>(count));

  for (size_t i = 0; i < count; ++i) {
    const icon_map& clr = generic[i].clr_map;
    win_direntry e{};
    e.Width = static_cast<uint8_t>(clr.width);  // 256 is stored as 0; larger was refused
    e.Height = static_cast<uint8_t>(clr.height);
    e.ColorCount = static_cast<uint8_t>(clr.colors);  // 256 colours are stored as 0
    e.Reserved = 0;
    e.Planes = 1;
    e.BitCount = static_cast<uint16_t>(clr.bits_per_pixel);
    if (written_truecolor(generic[i])) {
      e.ColorCount = 0;
      e.BitCount = 32;
    }
    e.BytesInRes = static_cast<uint32_t>(sizes[i]);
    e.ImageOffset = static_cast<uint32_t>(offsets[i]);
    write_win_direntry(e);
  }

  for (size_t i = 0; i < count; ++i) {
    if (written_as_png(generic[i])) {
      output.write(png[i].data, png[i].size);
      continue;
    }
    if (written_truecolor(generic[i])) {
      write_win_truecolor(generic[i]);
      continue;
    }
    const icon_map& clr = generic[i].clr_map;
    const icon_map& mask = generic[i].and_map;
    win_bitinfo b{};
    b.biSize = 40;
    b.biWidth = clr.width;
    b.biHeight = 2 * clr.height;
    b.biPlanes = 1;
    b.biBitCount = static_cast<uint16_t>(clr.bits_per_pixel);
    b.biCompression = bi_rgb;
    b.biSizeImage = static_cast<uint32_t>(win_map_size(mask) + win_map_size(clr));
    b.biXPelsPerMeter = 0;
    b.biYPelsPerMeter = 0;
    b.biClrUsed = static_cast<uint32_t>(clr.colors);
    b.biClrImportant = clr.colors == 2 ? 2 : 0;
    b.color_table = convert_palette(clr.palette, clr.colors);
    write_win_icon(b);
    const budget_hold rows_memory(clr.size);
    std::vector<uint8_t> rows = colour_rows_for_windows(generic[i]);
    icon_map shown = clr;
    shown.bits = rows.data();
    write_win_map(shown);
    write_win_map(mask);
  }
}

}  // namespace pemra
