#include "truecolor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fatal.h"
#include "palette.h"
#include "quantise.h"
#include "rows.h"
#include "settings.h"

namespace pemra {

namespace {

// One run of 1 bits: where it starts and how long it is; length 0 for a zero mask.
struct mask_run {
  unsigned shift = 0;
  unsigned length = 0;
};

mask_run run_of(uint32_t mask) {
  if (mask == 0) return {};
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  return {shift, static_cast<unsigned>(std::countr_one(mask >> shift))};
}

bool one_run(uint32_t mask) {
  if (mask == 0) return false;
  const mask_run r = run_of(mask);
  return r.length == 32 || (mask >> r.shift) == (1u << r.length) - 1;
}

// A channel value of `length` bits scaled to 0..255, rounded.
uint8_t scale_channel(uint32_t pixel, mask_run r) {
  if (r.length == 0) return 255;
  const uint64_t max = (uint64_t{1} << r.length) - 1;
  const uint64_t v = (pixel >> r.shift) & max;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

int depth_for(size_t colors) { return colors <= 2 ? 1 : colors <= 16 ? 4 : 8; }

uint32_t packed_rgb(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

}  // namespace

channel_masks default_masks(int bit_count) {
  if (bit_count == 16) return {0x7C00, 0x03E0, 0x001F, 0};
  if (bit_count == 32) return {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  return {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
}

std::string masks_problem(const channel_masks& m) {
  if (!one_run(m.red) || !one_run(m.green) || !one_run(m.blue) ||
      (m.alpha != 0 && !one_run(m.alpha)))
    return "its colour masks are not runs of bits.";
  if ((m.red & m.green) || (m.red & m.blue) || (m.green & m.blue) ||
      (m.alpha & (m.red | m.green | m.blue)))
    return "its colour masks overlap.";
  return {};
}

rgba_image decode_bitmap_rows(const uint8_t* data, uint32_t width, uint32_t height, int bit_count,
                              const channel_masks& masks) {
  run_work.charge(truecolor_pixel_work * width * height);
  rgba_image img;
  img.width = width;
  img.height = height;
  img.rgba.resize(static_cast<size_t>(width) * height * 4);
  const size_t bytes = static_cast<size_t>(bit_count) / 8;
  const size_t padded = stored_row_bytes(width, static_cast<uint64_t>(bit_count));
  const mask_run r = run_of(masks.red), g = run_of(masks.green), b = run_of(masks.blue),
                 a = run_of(masks.alpha);
  for (uint32_t fr = 0; fr < height; ++fr) {
    const uint8_t* src = data + padded * fr;
    // The first stored row is the bottom row.
    uint8_t* dst =
        img.rgba.data() + static_cast<size_t>(map_row_of_stored(height, fr) - 1) * width * 4;
    for (uint32_t c = 0; c < width; ++c, src += bytes, dst += 4) {
      uint32_t pixel = 0;
      for (size_t k = 0; k < bytes; ++k) pixel |= static_cast<uint32_t>(src[k]) << (8 * k);
      dst[0] = scale_channel(pixel, r);
      dst[1] = scale_channel(pixel, g);
      dst[2] = scale_channel(pixel, b);
      dst[3] = scale_channel(pixel, a);
    }
  }
  return img;
}

bool any_alpha(const rgba_image& img) {
  for (size_t i = 3; i < img.rgba.size(); i += 4)
    if (img.rgba[i] != 0) return true;
  return false;
}

std::string truecolor_size_problem(uint32_t width, uint32_t height, const char* what) {
  if (width <= max_truecolor_side && height <= max_truecolor_side) return {};
  return std::string(what) + " larger than " + std::to_string(max_truecolor_side) + " x " +
         std::to_string(max_truecolor_side) + " pixels exceed a limit of this program.";
}

void alpha_to_and_map(const rgba_image& img, icon_map and_map) {
  // Whole bytes of the map at a time: rows of whole bytes, the leftmost pixel in the most
  // significant bit.
  for (uint32_t r = 0; r < img.height; ++r) {
    const uint8_t* p = img.at(r, 0);
    uint8_t* out = row_bits(and_map, r + 1);
    for (uint32_t c = 0; c < img.width; c += 8, ++out) {
      unsigned byte = 0;
      const uint32_t n = std::min<uint32_t>(8, img.width - c);
      for (uint32_t k = 0; k < n; ++k, p += 4)
        byte |= static_cast<unsigned>(p[3] < alpha_opaque_from) << (7 - k);
      *out = static_cast<uint8_t>(byte);
    }
  }
}

reduction_note last_reduction;

void print_reduction_note(const std::string& label, const reduction_note& note) {
  warning(label + ": " + std::to_string(note.from) + " colours reduced to " +
          std::to_string(note.to) + ".");
}

namespace {

// The stand-in palette form of an image whose palette form no writer shows: each channel rounded to
// the nearest of 6 levels (0, 51, ..., 255), index 36 red + 6 green + blue. Black is entry 0;
// pixels whose AND bit is 1 are all ones.
icon_map uniform_clr_map(const uint8_t* rgba, uint32_t width, uint32_t height, icon_map and_map) {
  icon_map m = init_empty_map(width, height, 8);
  m.palette = alloc_palette(256);  // entries 216 to 255 stay black
  for (unsigned k = 0; k < 216; ++k)
    m.palette[k] =
        palette_color(static_cast<uint8_t>(k % 6 * 51), static_cast<uint8_t>(k / 6 % 6 * 51),
                      static_cast<uint8_t>(k / 36 * 51));
  const auto level = [](uint8_t v) { return (v * 5u + 127) / 255; };
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* and_row = row_bits(and_map, r + 1);
    uint8_t* out = row_bits(m, r + 1);
    const uint8_t* p = rgba + static_cast<size_t>(r) * width * 4;
    for (uint32_t c = 0; c < width; ++c, p += 4)
      out[c] = row_pixel(and_row, c + 1, 1)
                   ? 255
                   : static_cast<uint8_t>(36 * level(p[0]) + 6 * level(p[1]) + level(p[2]));
  }
  return m;
}

// rgba_to_clr_map, which reports a reduction only when `report` is set.
icon_map palette_form(rgba_image img, icon_map and_map, const std::string& label, bool report) {
  const uint32_t width = img.width, height = img.height;
  const size_t pixels = static_cast<size_t>(width) * height;
  const auto clear = [&and_map](uint32_t r, uint32_t c) {
    return row_pixel(row_bits(and_map, r + 1), c + 1, 1);
  };
  // The opaque pixels sorted by colour, one word each: the colour's low 12 bits above the pixel's
  // place (row x 1024 + column, below 2^20: images are at most 1024 x 1024), in runs of equal high
  // 12 bits. A radix sort of two counting passes: the places by the low 12 bits, then, in that
  // order, into the runs of their high 12 bits, so each run is in the order of its words. The
  // distinct colours and their pixel counts follow from the sorted words, and the map is written
  // from them again, so no table per pixel is needed beyond them: 8 bytes per pixel while
  // sorting, 4 after it, and 8 per distinct colour.
  static_assert(uint64_t{max_truecolor_side} * max_truecolor_side <= (uint64_t{1} << 20));
  if (width > max_truecolor_side || height > max_truecolor_side)
    error("Image too large to convert.");  // the readers refuse these long before
  run_work.charge(truecolor_image_work);
  budget_hold work(4ull * pixels);
  std::vector<uint32_t> starts(4097, 0), low_starts(4097, 0);
  size_t opaque = 0;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* p = img.at(r, 0);
    for (uint32_t c = 0; c < width; ++c, p += 4)
      if (!clear(r, c)) {
        const uint32_t rgb = packed_rgb(p);
        ++starts[(rgb >> 12) + 1];
        ++low_starts[(rgb & 0xFFF) + 1];
        ++opaque;
      }
  }
  const bool any_transparent = opaque < pixels;
  for (size_t k = 1; k <= 4096; ++k) {
    starts[k] += starts[k - 1];
    low_starts[k] += low_starts[k - 1];
  }
  // Both filled completely below before they are read: left unzeroed.
  const std::unique_ptr<uint32_t[]> sorted(new uint32_t[opaque]);
  {
    const budget_hold by_low_hold(4ull * opaque);
    const std::unique_ptr<uint32_t[]> by_low(new uint32_t[opaque]);
    for (uint32_t r = 0; r < height; ++r) {
      const uint8_t* p = img.at(r, 0);
      for (uint32_t c = 0; c < width; ++c, p += 4)
        if (!clear(r, c)) by_low[low_starts[packed_rgb(p) & 0xFFF]++] = r << 10 | c;
    }
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (size_t k = 0; k < opaque; ++k) {
      const uint32_t place = by_low[k];
      const uint32_t rgb = packed_rgb(img.at(place >> 10, place & 1023));
      sorted[next[rgb >> 12]++] = (rgb & 0xFFF) << 20 | place;
    }
  }
  // The sorted words hold all that is needed of the pixels: their memory goes back to the heap,
  // where the quantiser's work reuses it.
  std::vector<uint8_t>().swap(img.rgba);
  size_t distinct = 0;
  for (uint32_t high = 0; high < 4096; ++high) {
    const uint32_t* const run = sorted.get() + starts[high];
    const size_t n = starts[high + 1] - starts[high];
    for (size_t k = 0; k < n; ++k) distinct += k == 0 || (run[k] >> 20) != (run[k - 1] >> 20);
  }
  work.add(8ull * distinct);
  std::vector<uint32_t> colors, counts;
  colors.reserve(distinct);
  counts.reserve(distinct);
  for (uint32_t high = 0; high < 4096; ++high)
    for (uint32_t k = starts[high]; k < starts[high + 1]; ++k) {
      if (k == starts[high] || (sorted[k] >> 20) != (sorted[k - 1] >> 20)) {
        colors.push_back(high << 12 | sorted[k] >> 20);
        counts.push_back(0);
      }
      ++counts.back();
    }

  // Windows draws an icon as (screen AND mask) XOR colour, and its writer puts the palette's
  // black entry under the mask. Only an exact black leaves the screen as it is there, so an
  // image with transparent pixels keeps one in its palette: counted in the colours when the
  // depth is chosen, and set aside from the quantiser's 256 entries.
  const bool need_black = any_transparent && (colors.empty() || colors[0] != 0);  // sorted
  const bool reduce = colors.size() + (need_black ? 1 : 0) > 256;
  if (reduce) {
    const uint64_t passed = std::min<uint64_t>(colors.size(), 32768);
    run_work.charge(quantiser_work + quantiser_colour_work * passed +
                    quantiser_colour_work / 4 * (colors.size() - passed));
  }
  quantised q = quantise(colors, counts, any_transparent && reduce ? 255 : 256);
  if (any_transparent && std::find(q.palette.begin(), q.palette.end(), 0u) == q.palette.end()) {
    const uint32_t black = static_cast<uint32_t>(q.palette.size());
    q.palette.push_back(0);
    // The opaque colours nearer to black than to their quantised entry take black instead.
    if (reduce)
      for (size_t i = 0; i < colors.size(); ++i)
        if (squared_distance(colors[i], 0) < squared_distance(colors[i], q.palette[q.index[i]]))
          q.index[i] = static_cast<uint8_t>(black);
  }
  last_reduction = {};
  if (reduce && report) {
    last_reduction = {colors.size(), q.palette.size()};
    print_reduction_note(label, last_reduction);
  }

  const int depth = depth_for(q.palette.size());
  icon_map m = init_empty_map(width, height, depth);
  m.palette = alloc_palette(static_cast<size_t>(m.colors));  // unused entries stay black
  for (size_t k = 0; k < q.palette.size(); ++k) {
    const uint32_t p = q.palette[k];
    m.palette[k] = palette_color(static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                                 static_cast<uint8_t>(p >> 16));
  }
  // The map's block starts zeroed; each pixel's value is or-ed into its place: all ones where
  // the AND bit is 1, the palette index of its colour elsewhere.
  const unsigned b = static_cast<unsigned>(depth);
  const auto put = [&m, b](uint32_t place, unsigned value) {
    const pixel_place at = place_in_row((place & 1023) + 1, b);
    uint8_t* const row = row_bits(m, (place >> 10) + 1);
    row[at.byte] = static_cast<uint8_t>(row[at.byte] | value << at.shift);
  };
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c)
      if (clear(r, c)) put(r << 10 | c, (1u << b) - 1);
  size_t number = 0;
  for (uint32_t high = 0; high < 4096; ++high)
    for (uint32_t k = starts[high]; k < starts[high + 1]; ++k) {
      if (k != 0 && (k == starts[high] || (sorted[k] >> 20) != (sorted[k - 1] >> 20))) ++number;
      put(sorted[k] & 0xFFFFF, q.index[number]);
    }
  return m;
}

}  // namespace

icon_map rgba_to_clr_map(rgba_image img, icon_map and_map, const std::string& label) {
  return palette_form(std::move(img), and_map, label, true);
}

bool palette_output() {
  // A listing shows the true-colour image itself; PNG and .icns output hold it whole.
  if (list_icons || write_format == format_png || write_format == format_icns) return false;
  if (write_format == format_windows || write_format == format_xpm3) return keep_palette_only != 0;
  return true;
}

void apply_and_mask(rgba_image& img, icon_map and_map) {
  for (uint32_t r = 0; r < img.height; ++r) {
    const uint8_t* and_row = row_bits(and_map, r + 1);
    uint8_t* p = img.rgba.data() + static_cast<size_t>(r) * img.width * 4;
    for (uint32_t c = 0; c < img.width; ++c, p += 4) p[3] = row_pixel(and_row, c + 1, 1) ? 0 : 255;
  }
}

void set_truecolor_icon(generic_icon& icon, rgba_image img, const std::string& label) {
  const uint32_t width = img.width, height = img.height;
  icon.and_map = init_empty_map(width, height, 1);
  icon.and_map.palette = bw_palette;
  alpha_to_and_map(img, icon.and_map);
  icon.xor_map = init_empty_map(width, height, 1);
  icon.xor_map.palette = bw_palette;
  uint8_t* kept = alloc_bytes(img.rgba.size());
  if (!img.rgba.empty()) std::memcpy(kept, img.rgba.data(), img.rgba.size());
  icon.rgba = kept;
  icon.png = nullptr;
  icon.png_size = 0;
  // The source's PNG stream, kept for the outputs that store the image as PNG: they copy it
  // rather than compress the pixels again. The ancillary chunks are left out, as an encoding of
  // the pixels would have none. Windows icon files store only their 256 x 256 images as PNG,
  // .icns files only their square ones of 256 pixels and more.
  const bool square_256_up = width == height && width >= 256;
  const bool png_output =
      !list_icons &&
      (write_format == format_png || (write_format == format_icns && square_256_up) ||
       (write_format == format_windows && !keep_palette_only && width == 256 && height == 256));
  if (png_output && img.png_ihdr && img.png_idat_size <= UINT32_MAX - 64) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const size_t size = sizeof signature + 25 + img.png_idat_size + sizeof iend;
    uint8_t* stream = alloc_bytes(size, block_fill::unzeroed);
    std::memcpy(stream, signature, sizeof signature);
    std::memcpy(stream + 8, img.png_ihdr, 25);
    std::memcpy(stream + 33, img.png_idat, img.png_idat_size);
    std::memcpy(stream + 33 + img.png_idat_size, iend, sizeof iend);
    icon.png = stream;
    icon.png_size = static_cast<uint32_t>(size);
  }
  // A -d dump shows the palette form as the OS/2 output would have it.
  const bool shown = palette_output();
  icon.clr_map = shown || dump_input ? palette_form(std::move(img), icon.and_map, label, shown)
                                     : uniform_clr_map(kept, width, height, icon.and_map);
}

}  // namespace pemra
