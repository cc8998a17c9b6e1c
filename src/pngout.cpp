#include "pngout.h"

#include <cstring>
#include <memory>
#include <string>

#include "fatal.h"
#include "iconio.h"
#include "pngwrite.h"

namespace pemra {

namespace {

uint64_t pixel_bytes(const generic_icon& icon) {
  return 4ull * icon.clr_map.width * icon.clr_map.height;
}

// The colour of palette entry k of a map as red, green, blue; black where the map has no
// palette.
void palette_rgb(const icon_map& map, uint8_t k, uint8_t* out) {
  if (!map.palette || k >= static_cast<uint32_t>(map.colors)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const rgb_triple e = map.palette[k];
  out[0] = e.red;
  out[1] = e.green;
  out[2] = e.blue;
}

// The distinct pixel values of an image, up to 256, each with its palette index. An open
// addressing table of 1024 slots, kept at most a quarter full.
class color_index {
 public:
  static constexpr uint32_t most = 256;

  // The index of the value, adding it when it is new; -1 when it would be the 257th.
  int find_or_add(uint32_t value) {
    uint32_t slot = hash(value);
    while (used_[slot]) {
      if (keys_[slot] == value) return index_[slot];
      slot = (slot + 1) & (slots - 1);
    }
    if (count_ == most) return -1;
    used_[slot] = true;
    keys_[slot] = value;
    index_[slot] = static_cast<uint16_t>(count_);
    values_[count_] = value;
    return static_cast<int>(count_++);
  }
  uint32_t count() const { return count_; }
  uint32_t value(uint32_t k) const { return values_[k]; }

 private:
  static constexpr uint32_t slots = 1024;
  static uint32_t hash(uint32_t v) { return (v * 2654435761u) >> 22; }

  bool used_[slots] = {};
  uint32_t keys_[slots] = {};
  uint16_t index_[slots] = {};
  uint32_t values_[most] = {};
  uint32_t count_ = 0;
};

uint32_t packed(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The palette of the pixels, when they have one: at most 256 values, every alpha 0 or 255.
// `order` gives the palette index of the value the table found k-th; the entries with alpha 0
// come first, so that tRNS is as short as it can be.
bool palette_form(const icon_rgba& pixels, color_index& colors, uint8_t* order,
                  std::vector<uint8_t>& palette) {
  const size_t count = size_t{pixels.width()} * pixels.height();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels.data() + 4 * i;
    if ((p[3] != 0 && p[3] != 255) || colors.find_or_add(packed(p)) < 0) return false;
  }
  const uint32_t entries = colors.count();
  uint32_t next = 0;
  for (const bool transparent : {true, false})
    for (uint32_t k = 0; k < entries; ++k)
      if (((colors.value(k) & 255) == 0) == transparent) order[k] = static_cast<uint8_t>(next++);
  palette.assign(size_t{entries} * 4, 0);
  for (uint32_t k = 0; k < entries; ++k) {
    const uint32_t v = colors.value(k);
    uint8_t* e = palette.data() + 4 * order[k];
    e[0] = static_cast<uint8_t>(v >> 24);
    e[1] = static_cast<uint8_t>(v >> 16);
    e[2] = static_cast<uint8_t>(v >> 8);
    e[3] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace

icon_rgba::icon_rgba(const generic_icon& icon)
    : hold_(pixel_bytes(icon)), width_(icon.clr_map.width), height_(icon.clr_map.height) {
  pixels_.resize(static_cast<size_t>(pixel_bytes(icon)));
  if (icon.rgba) {
    std::memcpy(pixels_.data(), icon.rgba, pixels_.size());
    return;
  }
  const icon_map& clr = icon.clr_map;
  const unsigned depth = map_depth_ok(clr.bits_per_pixel) ? clr.bits_per_pixel : 0;
  for (uint32_t r = 1; r <= height_; ++r) {
    uint8_t* out = pixels_.data() + size_t{r - 1} * width_ * 4;
    for (uint32_t c = 1; c <= width_; ++c, out += 4) {
      if (get_bit(icon.and_map, r, c) || get_bit(icon.xor_map, r, c)) continue;  // stays 0
      palette_rgb(clr, depth ? row_pixel(row_bits(clr, r), c, depth) : 0, out);
      out[3] = 255;
    }
  }
}

std::vector<uint8_t> encode_icon_png(const icon_rgba& pixels) {
  auto colors = std::make_unique<color_index>();
  uint8_t order[color_index::most];
  std::vector<uint8_t> palette;
  if (!palette_form(pixels, *colors, order, palette))
    return encode_png_rgba(pixels.data(), pixels.width(), pixels.height());
  const size_t count = size_t{pixels.width()} * pixels.height();
  const budget_hold hold(count);
  std::vector<uint8_t> indices(count);
  for (size_t i = 0; i < count; ++i)
    indices[i] = order[colors->find_or_add(packed(pixels.data() + 4 * i))];
  return encode_png_palette(indices.data(), pixels.width(), pixels.height(), palette.data(),
                            colors->count());
}

void write_png_file(int n) {
  const generic_icon& icon = generic[n];
  const uint32_t w = icon.clr_map.width, h = icon.clr_map.height;
  if (w == 0 || h == 0)
    error("Icon " + std::to_string(n + 1) + " has no pixels (" + std::to_string(w) + " x " +
          std::to_string(h) + "), and a PNG image cannot be empty.");
  std::vector<uint8_t> stream;
  {
    const icon_rgba pixels(icon);
    stream = encode_icon_png(pixels);
  }
  output.write(stream.data(), stream.size());
  // The encoder charged the stream's whole block; it is freed here.
  const uint64_t charged = stream.capacity();
  stream = std::vector<uint8_t>();
  run_memory.release(charged);
}

}  // namespace pemra
