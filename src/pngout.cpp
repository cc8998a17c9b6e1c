#include "pngout.h"

#include <cstring>
#include <memory>
#include <string>

#include "fatal.h"
#include "iconio.h"
#include "pngwrite.h"
#include "run_limits.h"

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

// The palette order of the values a table found: `order` gives the palette index of the value
// found k-th, the entries with alpha 0 first, so that tRNS is as short as it can be, and
// `palette` their red, green, blue, alpha in palette order.
void palette_order(const color_index& colors, uint8_t* order, std::vector<uint8_t>& palette) {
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
}

// Whether the pixels have a palette form: at most 256 values, every alpha 0 or 255. The values
// are left in `colors` in the order found.
bool has_palette_form(const icon_rgba& pixels, color_index& colors) {
  const size_t count = size_t{pixels.width()} * pixels.height();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels.data() + 4 * i;
    if ((p[3] != 0 && p[3] != 255) || colors.find_or_add(packed(p)) < 0) return false;
  }
  return true;
}

// The palette image of an icon without a true-colour image, made from its maps without the
// RGBA pixels (a quarter of the memory): the same stream as encode_icon_png gives for them.
// Empty when the pixels have more than 256 values (an 8-bit map of 256 colours with
// transparent pixels).
std::vector<uint8_t> encode_maps_png(const generic_icon& icon) {
  const icon_map& clr = icon.clr_map;
  const uint32_t w = clr.width, h = clr.height;
  const unsigned depth = map_depth_ok(clr.bits_per_pixel) ? clr.bits_per_pixel : 0;
  // A pixel's key: its colour index, or 256 where it is transparent; each key's slot in the
  // table of values, found as the keys first appear.
  constexpr int transparent = 256;
  int slot[257];
  for (int& k : slot) k = -1;
  auto colors = std::make_unique<color_index>();
  const size_t count = size_t{w} * h;
  const budget_hold hold(count);
  std::vector<uint8_t> indices(count);
  uint8_t* out = indices.data();
  for (uint32_t r = 1; r <= h; ++r)
    for (uint32_t c = 1; c <= w; ++c) {
      const bool clear = get_bit(icon.and_map, r, c) || get_bit(icon.xor_map, r, c);
      const int key = clear ? transparent : depth ? row_pixel(row_bits(clr, r), c, depth) : 0;
      if (slot[key] < 0) {
        uint8_t rgba[4] = {0, 0, 0, 0};
        if (!clear) {
          palette_rgb(clr, static_cast<uint8_t>(key), rgba);
          rgba[3] = 255;
        }
        slot[key] = colors->find_or_add(packed(rgba));
        if (slot[key] < 0) return {};
      }
      *out++ = static_cast<uint8_t>(slot[key]);
    }
  uint8_t order[color_index::most];
  std::vector<uint8_t> palette;
  palette_order(*colors, order, palette);
  for (uint8_t& i : indices) i = order[i];
  return encode_png_palette(indices.data(), w, h, palette.data(), colors->count());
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
  if (!has_palette_form(pixels, *colors))
    return encode_png_rgba(pixels.data(), pixels.width(), pixels.height());
  uint8_t order[color_index::most];
  std::vector<uint8_t> palette;
  palette_order(*colors, order, palette);
  const size_t count = size_t{pixels.width()} * pixels.height();
  const budget_hold hold(count);
  std::vector<uint8_t> indices(count);
  for (size_t i = 0; i < count; ++i)
    indices[i] = order[colors->find_or_add(packed(pixels.data() + 4 * i))];
  return encode_png_palette(indices.data(), pixels.width(), pixels.height(), palette.data(),
                            colors->count());
}

std::vector<uint8_t> encode_generic_png(const generic_icon& icon) {
  if (!icon.rgba) {
    std::vector<uint8_t> stream = encode_maps_png(icon);
    if (!stream.empty()) return stream;
  }
  const icon_rgba pixels(icon);
  // A true-colour image decoded from a PNG stream of these very pixels is that stream again,
  // unless a palette image holds it. The copy is charged as the encoder charges its stream,
  // which the caller releases.
  if (icon.png && !has_palette_form(pixels, *std::make_unique<color_index>())) {
    run_memory.charge(icon.png_size);
    return std::vector<uint8_t>(icon.png, icon.png + icon.png_size);
  }
  return encode_icon_png(pixels);
}

void write_png_file(int n) {
  const generic_icon& icon = generic[n];
  const uint32_t w = icon.clr_map.width, h = icon.clr_map.height;
  if (w == 0 || h == 0)
    error("Icon " + std::to_string(n + 1) + " has no pixels (" + std::to_string(w) + " x " +
          std::to_string(h) + "), and a PNG image cannot be empty.");
  std::vector<uint8_t> stream = encode_generic_png(icon);
  output.write(stream.data(), stream.size());
  // The encoder charged the stream's whole block; it is freed here.
  const uint64_t charged = stream.capacity();
  stream = std::vector<uint8_t>();
  run_memory.release(charged);
}

}  // namespace pemra
