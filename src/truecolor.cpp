#include "truecolor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>

#include "palette.h"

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

// Nearest-colour search over a palette, pruned on the green channel: the entries are sorted by
// green, and the search walks outwards from the query's green until the green distance alone
// exceeds the best distance found.
class nearest_finder {
 public:
  explicit nearest_finder(const std::vector<std::array<int, 3>>& palette) : palette_(palette) {
    order_.resize(palette.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
    std::sort(order_.begin(), order_.end(),
              [&](uint32_t a, uint32_t b) { return palette_[a][1] < palette_[b][1]; });
    green_.resize(order_.size());
    for (size_t i = 0; i < order_.size(); ++i) green_[i] = palette_[order_[i]][1];
  }

  uint32_t find(int r, int g, int b) const {
    const size_t start =
        static_cast<size_t>(std::lower_bound(green_.begin(), green_.end(), g) - green_.begin());
    int best = INT32_MAX;
    uint32_t best_index = 0;
    auto consider = [&](size_t k) {
      const auto& p = palette_[order_[k]];
      const int dr = p[0] - r, dg = p[1] - g, db = p[2] - b;
      const int d = dr * dr + dg * dg + db * db;
      if (d < best || (d == best && order_[k] < best_index)) {
        best = d;
        best_index = order_[k];
      }
    };
    for (size_t k = start; k < order_.size(); ++k) {
      const int dg = green_[k] - g;
      if (dg * dg > best) break;
      consider(k);
    }
    for (size_t k = start; k-- > 0;) {
      const int dg = g - green_[k];
      if (dg * dg > best) break;
      consider(k);
    }
    return best_index;
  }

 private:
  const std::vector<std::array<int, 3>>& palette_;
  std::vector<uint32_t> order_;
  std::vector<int> green_;
};

struct weighted_color {
  std::array<int, 3> c;
  uint32_t count;
};

// A box of the median cut: a range of the colour array with its weighted sums.
struct color_box {
  size_t begin, end;
  double error;  // weighted sum of squared distances from the mean
  int axis;      // the channel of the largest spread
};

color_box make_box(const std::vector<weighted_color>& colors, size_t begin, size_t end) {
  double n = 0;
  std::array<double, 3> sum{}, sum2{};
  for (size_t i = begin; i < end; ++i) {
    const double w = colors[i].count;
    n += w;
    for (int ch = 0; ch < 3; ++ch) {
      sum[ch] += w * colors[i].c[ch];
      sum2[ch] += w * colors[i].c[ch] * colors[i].c[ch];
    }
  }
  color_box box{begin, end, 0, 0};
  double widest = -1;
  for (int ch = 0; ch < 3; ++ch) {
    const double spread = sum2[ch] - sum[ch] * sum[ch] / n;
    box.error += spread;
    if (spread > widest) {
      widest = spread;
      box.axis = ch;
    }
  }
  if (end - begin < 2) box.error = 0;
  return box;
}

std::array<double, 3> box_mean(const std::vector<weighted_color>& colors, const color_box& box) {
  double n = 0;
  std::array<double, 3> sum{};
  for (size_t i = box.begin; i < box.end; ++i) {
    n += colors[i].count;
    for (int ch = 0; ch < 3; ++ch)
      sum[ch] += static_cast<double>(colors[i].count) * colors[i].c[ch];
  }
  for (auto& s : sum) s /= n;
  return sum;
}

// Median cut: split the box of the largest error along its widest channel at the weighted
// median until there are `entries` boxes or no box holds two colours.
std::vector<std::array<double, 3>> median_cut(std::vector<weighted_color>& colors, size_t entries) {
  std::vector<color_box> boxes{make_box(colors, 0, colors.size())};
  while (boxes.size() < entries) {
    auto worst = std::max_element(boxes.begin(), boxes.end(),
                                  [](const auto& a, const auto& b) { return a.error < b.error; });
    if (worst->error <= 0) break;
    const color_box box = *worst;
    const int axis = box.axis;
    std::sort(colors.begin() + static_cast<ptrdiff_t>(box.begin),
              colors.begin() + static_cast<ptrdiff_t>(box.end),
              [axis](const auto& a, const auto& b) { return a.c[axis] < b.c[axis]; });
    uint64_t total = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += colors[i].count;
    uint64_t acc = 0;
    size_t cut = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      acc += colors[i].count;
      cut = i + 1;
      if (2 * acc >= total) break;
    }
    *worst = make_box(colors, box.begin, cut);
    boxes.push_back(make_box(colors, cut, box.end));
  }
  std::vector<std::array<double, 3>> means;
  for (const auto& box : boxes) means.push_back(box_mean(colors, box));
  return means;
}

std::vector<std::array<int, 3>> rounded(const std::vector<std::array<double, 3>>& centres) {
  std::vector<std::array<int, 3>> out;
  for (const auto& c : centres)
    out.push_back(
        {static_cast<int>(c[0] + 0.5), static_cast<int>(c[1] + 0.5), static_cast<int>(c[2] + 0.5)});
  return out;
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
  rgba_image img;
  img.width = width;
  img.height = height;
  img.rgba.resize(static_cast<size_t>(width) * height * 4);
  const size_t bytes = static_cast<size_t>(bit_count) / 8;
  const size_t padded = (static_cast<size_t>(width) * bytes + 3) / 4 * 4;
  const mask_run r = run_of(masks.red), g = run_of(masks.green), b = run_of(masks.blue),
                 a = run_of(masks.alpha);
  for (uint32_t fr = 0; fr < height; ++fr) {
    const uint8_t* src = data + padded * fr;
    uint8_t* dst = img.rgba.data() + static_cast<size_t>(height - 1 - fr) * width * 4;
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

void alpha_to_and_map(const rgba_image& img, icon_map and_map) {
  for (uint32_t r = 0; r < img.height; ++r)
    for (uint32_t c = 0; c < img.width; ++c)
      set_bit(and_map, r + 1, c + 1, img.at(r, c)[3] < alpha_opaque_from ? 1 : 0);
}

quantised quantise(const std::vector<uint32_t>& colors, const std::vector<uint32_t>& counts,
                   size_t entries) {
  quantised q;
  if (colors.size() <= entries) {
    q.palette = colors;
    for (size_t i = 0; i < colors.size(); ++i) q.index.push_back(static_cast<uint8_t>(i));
    return q;
  }
  std::vector<weighted_color> work;
  work.reserve(colors.size());
  for (size_t i = 0; i < colors.size(); ++i)
    work.push_back({{static_cast<int>(colors[i] >> 16), static_cast<int>(colors[i] >> 8 & 255),
                     static_cast<int>(colors[i] & 255)},
                    counts[i]});
  std::vector<std::array<double, 3>> centres = median_cut(work, entries);

  // A few k-means passes move each centre to the mean of the colours nearest to it, which the
  // median cut's boxes only approximate.
  std::vector<uint32_t> assigned(work.size(), UINT32_MAX);
  for (int pass = 0; pass < 6; ++pass) {
    const std::vector<std::array<int, 3>> palette = rounded(centres);
    const nearest_finder nearest(palette);
    std::vector<std::array<double, 4>> sums(centres.size(), {0, 0, 0, 0});
    bool changed = false;
    for (size_t i = 0; i < work.size(); ++i) {
      const auto& w = work[i];
      const uint32_t k = nearest.find(w.c[0], w.c[1], w.c[2]);
      changed |= k != assigned[i];
      assigned[i] = k;
      for (int ch = 0; ch < 3; ++ch) sums[k][ch] += static_cast<double>(w.count) * w.c[ch];
      sums[k][3] += w.count;
    }
    if (!changed) break;
    for (size_t k = 0; k < centres.size(); ++k)
      if (sums[k][3] > 0)
        for (int ch = 0; ch < 3; ++ch) centres[k][ch] = sums[k][ch] / sums[k][3];
  }

  const std::vector<std::array<int, 3>> palette = rounded(centres);
  for (const auto& p : palette)
    q.palette.push_back(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]));
  // The colours kept their values while median_cut reordered them; look each up again.
  const nearest_finder nearest(palette);
  q.index.resize(colors.size());
  for (size_t i = 0; i < colors.size(); ++i)
    q.index[i] = static_cast<uint8_t>(nearest.find(static_cast<int>(colors[i] >> 16),
                                                   static_cast<int>(colors[i] >> 8 & 255),
                                                   static_cast<int>(colors[i] & 255)));
  return q;
}

icon_map rgba_to_clr_map(const rgba_image& img, icon_map and_map, const std::string& label) {
  // The distinct colours of the opaque pixels, sorted, with their pixel counts.
  std::vector<uint32_t> all;
  all.reserve(static_cast<size_t>(img.width) * img.height);
  for (uint32_t r = 0; r < img.height; ++r)
    for (uint32_t c = 0; c < img.width; ++c)
      if (!get_bit(and_map, r + 1, c + 1)) all.push_back(packed_rgb(img.at(r, c)));
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> colors, counts;
  for (size_t i = 0; i < all.size(); ++i) {
    if (colors.empty() || colors.back() != all[i]) {
      colors.push_back(all[i]);
      counts.push_back(0);
    }
    ++counts.back();
  }

  const quantised q = quantise(colors, counts, 256);
  if (colors.size() > 256)
    std::fprintf(stderr, "%s: %zu colours reduced to %zu.\n", label.c_str(), colors.size(),
                 q.palette.size());

  const int depth = depth_for(q.palette.size());
  icon_map m = init_empty_map(img.width, img.height, depth);
  m.palette = alloc_palette(static_cast<size_t>(m.colors));  // unused entries stay black
  for (size_t k = 0; k < q.palette.size(); ++k) {
    const uint32_t p = q.palette[k];
    m.palette[k] = palette_color(static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                                 static_cast<uint8_t>(p >> 16));
  }
  for (uint32_t r = 0; r < img.height; ++r)
    for (uint32_t c = 0; c < img.width; ++c) {
      uint8_t v = 255;
      if (!get_bit(and_map, r + 1, c + 1)) {
        const uint32_t rgb = packed_rgb(img.at(r, c));
        v = q.index[static_cast<size_t>(std::lower_bound(colors.begin(), colors.end(), rgb) -
                                        colors.begin())];
      }
      set_bit(m, r + 1, c + 1, v);
    }
  return m;
}

}  // namespace pemra
