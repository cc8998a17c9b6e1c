#include "truecolor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>

#include "palette.h"
#include "rows.h"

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

int squared_distance(uint32_t a, uint32_t b) {
  const int dr = int(a >> 16) - int(b >> 16), dg = int(a >> 8 & 255) - int(b >> 8 & 255),
            db = int(a & 255) - int(b & 255);
  return dr * dr + dg * dg + db * db;
}

// Nearest-colour search over a palette, pruned on one channel: the entries are sorted by the
// channel in which the palette spreads most, and the search walks outwards from the query's
// value until the distance in that channel alone exceeds the best distance found.
class nearest_finder {
 public:
  explicit nearest_finder(const std::vector<std::array<int, 3>>& palette) {
    std::array<double, 3> sum{}, sum2{};
    for (const auto& p : palette)
      for (int ch = 0; ch < 3; ++ch) {
        sum[ch] += p[ch];
        sum2[ch] += double(p[ch]) * p[ch];
      }
    for (int ch = 1; ch < 3; ++ch)
      if (sum2[ch] - sum[ch] * sum[ch] / double(palette.size()) >
          sum2[axis_] - sum[axis_] * sum[axis_] / double(palette.size()))
        axis_ = ch;
    std::vector<uint32_t> order(palette.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return palette[a][static_cast<size_t>(axis_)] < palette[b][static_cast<size_t>(axis_)];
    });
    // The entries in that order, one array per channel, the sorting channel first.
    const int second = axis_ == 0 ? 1 : 0, third = axis_ == 2 ? 1 : 2;
    for (uint32_t i : order) {
      key_.push_back(palette[i][static_cast<size_t>(axis_)]);
      other1_.push_back(palette[i][static_cast<size_t>(second)]);
      other2_.push_back(palette[i][static_cast<size_t>(third)]);
      index_.push_back(i);
    }
    second_ = second;
    third_ = third;
    position_.resize(palette.size());
    for (size_t k = 0; k < index_.size(); ++k) position_[index_[k]] = static_cast<uint32_t>(k);
  }

  // The index of the nearest entry (the lowest of equally near ones). `hint`, an entry that is
  // probably near, only makes the search shorter.
  uint32_t find(int r, int g, int b, uint32_t hint = UINT32_MAX) const {
    const int q[3] = {r, g, b};
    const int key = q[axis_], o1 = q[second_], o2 = q[third_];
    const size_t start =
        static_cast<size_t>(std::lower_bound(key_.begin(), key_.end(), key) - key_.begin());
    int best = INT32_MAX;
    uint32_t best_index = 0;
    auto consider = [&](size_t k) {
      const int d0 = key_[k] - key, d1 = other1_[k] - o1, d2 = other2_[k] - o2;
      const int d = d0 * d0 + d1 * d1 + d2 * d2;
      if (d < best || (d == best && index_[k] < best_index)) {
        best = d;
        best_index = index_[k];
      }
    };
    if (hint < position_.size()) consider(position_[hint]);
    for (size_t k = start; k < key_.size(); ++k) {
      const int d0 = key_[k] - key;
      if (d0 * d0 > best) break;
      consider(k);
    }
    for (size_t k = start; k-- > 0;) {
      const int d0 = key - key_[k];
      if (d0 * d0 > best) break;
      consider(k);
    }
    return best_index;
  }

 private:
  int axis_ = 0, second_ = 1, third_ = 2;
  std::vector<int> key_, other1_, other2_;
  std::vector<uint32_t> index_;     // palette index of each sorted entry
  std::vector<uint32_t> position_;  // sorted position of each palette index
};

// Above this many distinct colours the quantiser works on cells of similar colours.
constexpr size_t max_exact_work = 8192;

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
// `owner` receives the box of each colour, in the order the cut leaves them.
std::vector<std::array<double, 3>> median_cut(std::vector<weighted_color>& colors, size_t entries,
                                              std::vector<uint32_t>& owner) {
  std::vector<color_box> boxes{make_box(colors, 0, colors.size())};
  while (boxes.size() < entries) {
    auto worst = std::max_element(boxes.begin(), boxes.end(),
                                  [](const auto& a, const auto& b) { return a.error < b.error; });
    if (worst->error <= 0) break;
    const color_box box = *worst;
    const int axis = box.axis;
    // The weighted median along the axis from a histogram of its 256 values, then a partition:
    // linear in the box, where sorting it would not be.
    std::array<uint64_t, 256> histogram{};
    uint64_t total = 0;
    int top = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      histogram[static_cast<size_t>(colors[i].c[axis])] += colors[i].count;
      total += colors[i].count;
      top = std::max(top, colors[i].c[axis]);
    }
    int median = 0;
    for (uint64_t acc = 0; median < top; ++median) {
      acc += histogram[static_cast<size_t>(median)];
      if (2 * acc >= total) break;
    }
    // Both halves keep at least one colour: the top value always goes to the upper one.
    if (median >= top) --median;
    while (median > 0 && histogram[static_cast<size_t>(median)] == 0) --median;
    const auto middle =
        std::partition(colors.begin() + static_cast<ptrdiff_t>(box.begin),
                       colors.begin() + static_cast<ptrdiff_t>(box.end),
                       [axis, median](const auto& w) { return w.c[axis] <= median; });
    const size_t cut = static_cast<size_t>(middle - colors.begin());
    *worst = make_box(colors, box.begin, cut);
    boxes.push_back(make_box(colors, cut, box.end));
  }
  std::vector<std::array<double, 3>> means;
  owner.assign(colors.size(), 0);
  for (const auto& box : boxes) {
    for (size_t i = box.begin; i < box.end; ++i) owner[i] = static_cast<uint32_t>(means.size());
    means.push_back(box_mean(colors, box));
  }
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
  // The colours to work on (16 bytes each, at most 32768 of them), the cells below, the centres'
  // sums and the index of each colour.
  const budget_hold hold(16ull * std::min<size_t>(colors.size(), 32768) + (1u << 20) +
                         uint64_t{colors.size()});
  std::vector<weighted_color> work;
  if (colors.size() <= max_exact_work) {
    work.reserve(colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
      work.push_back({{static_cast<int>(colors[i] >> 16), static_cast<int>(colors[i] >> 8 & 255),
                       static_cast<int>(colors[i] & 255)},
                      counts[i]});
  } else {
    // Many colours (a large image): the palette is chosen from the mean colours of 32768
    // cells of 8 x 8 x 8 values, fewer than the colours, which bounds the work of the passes;
    // every colour is still mapped to its nearest palette entry below.
    std::vector<std::array<uint64_t, 4>> cells(32768, {0, 0, 0, 0});
    for (size_t i = 0; i < colors.size(); ++i) {
      const uint32_t c = colors[i];
      auto& cell = cells[(c >> 9 & 0x7C00) | (c >> 6 & 0x3E0) | (c >> 3 & 0x1F)];
      cell[0] += uint64_t{counts[i]} * (c >> 16);
      cell[1] += uint64_t{counts[i]} * (c >> 8 & 255);
      cell[2] += uint64_t{counts[i]} * (c & 255);
      cell[3] += counts[i];
    }
    for (const auto& cell : cells)
      if (cell[3] != 0)
        work.push_back({{static_cast<int>((cell[0] + cell[3] / 2) / cell[3]),
                         static_cast<int>((cell[1] + cell[3] / 2) / cell[3]),
                         static_cast<int>((cell[2] + cell[3] / 2) / cell[3])},
                        static_cast<uint32_t>(std::min<uint64_t>(cell[3], UINT32_MAX))});
  }
  // Each colour starts with its box as the centre it belongs to.
  std::vector<uint32_t> assigned;
  std::vector<std::array<double, 3>> centres = median_cut(work, entries, assigned);

  // A few k-means passes move each centre to the mean of the colours nearest to it, which the
  // median cut's boxes only approximate. Three passes take nearly all of the gain.
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<std::array<int, 3>> palette = rounded(centres);
    const nearest_finder nearest(palette);
    std::vector<std::array<double, 4>> sums(centres.size(), {0, 0, 0, 0});
    size_t changed = 0;
    for (size_t i = 0; i < work.size(); ++i) {
      const auto& w = work[i];
      const uint32_t k = nearest.find(w.c[0], w.c[1], w.c[2], assigned[i]);
      changed += k != assigned[i];
      assigned[i] = k;
      for (int ch = 0; ch < 3; ++ch) sums[k][ch] += static_cast<double>(w.count) * w.c[ch];
      sums[k][3] += w.count;
    }
    for (size_t k = 0; k < centres.size(); ++k)
      if (sums[k][3] > 0)
        for (int ch = 0; ch < 3; ++ch) centres[k][ch] = sums[k][ch] / sums[k][3];
    if (changed * 500 <= work.size()) break;  // settled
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
  // The distinct colours of the opaque pixels, sorted, with their pixel counts. Each pixel finds
  // the number of its colour again by a binary search, which needs no table per pixel: the
  // working memory stays at 8 bytes per pixel.
  const size_t pixels = static_cast<size_t>(img.width) * img.height;
  budget_hold work(8ull * pixels);
  std::vector<uint32_t> colors;
  colors.reserve(pixels);
  bool any_transparent = false;
  for (uint32_t r = 0; r < img.height; ++r)
    for (uint32_t c = 0; c < img.width; ++c)
      if (!get_bit(and_map, r + 1, c + 1))
        colors.push_back(packed_rgb(img.at(r, c)));
      else
        any_transparent = true;
  std::sort(colors.begin(), colors.end());
  std::vector<uint32_t> counts;
  counts.reserve(colors.size());
  size_t distinct = 0;
  for (size_t i = 0; i < colors.size();) {
    size_t j = i;
    while (j < colors.size() && colors[j] == colors[i]) ++j;
    colors[distinct++] = colors[i];
    counts.push_back(static_cast<uint32_t>(j - i));
    i = j;
  }
  colors.resize(distinct);
  const auto color_number = [&colors](uint32_t rgb) {
    return static_cast<size_t>(std::lower_bound(colors.begin(), colors.end(), rgb) -
                               colors.begin());
  };

  // Windows draws an icon as (screen AND mask) XOR colour, and its writer puts the palette's
  // black entry under the mask. Only an exact black leaves the screen as it is there, so an
  // image with transparent pixels keeps one in its palette: counted in the colours when the
  // depth is chosen, and set aside from the quantiser's 256 entries.
  const bool need_black = any_transparent && (colors.empty() || colors[0] != 0);  // sorted
  const bool reduce = colors.size() + (need_black ? 1 : 0) > 256;
  quantised q = quantise(colors, counts, any_transparent && reduce ? 255 : 256);
  if (any_transparent &&
      std::find(q.palette.begin(), q.palette.end(), 0u) == q.palette.end()) {
    const uint32_t black = static_cast<uint32_t>(q.palette.size());
    q.palette.push_back(0);
    // The opaque colours nearer to black than to their quantised entry take black instead.
    if (reduce)
      for (size_t i = 0; i < colors.size(); ++i)
        if (squared_distance(colors[i], 0) < squared_distance(colors[i], q.palette[q.index[i]]))
          q.index[i] = static_cast<uint8_t>(black);
  }
  if (reduce)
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
      const uint8_t v = get_bit(and_map, r + 1, c + 1)
                            ? 255
                            : q.index[color_number(packed_rgb(img.at(r, c)))];
      set_bit(m, r + 1, c + 1, v);
    }
  return m;
}

}  // namespace pemra
