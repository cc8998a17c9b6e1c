#include "quantise.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <utility>

#include "parallel.h"
#include "run_limits.h"

namespace pemra {

namespace {

// Above this many distinct colours the quantiser works on cells of similar colours.
constexpr size_t max_exact_work = 8192;

struct weighted_color {
  std::array<int, 3> c;
  uint32_t count;
};

// A box of the median cut: a range of the colour array with its weighted sums.
struct color_box {
  size_t begin, end;
  double n;                    // the pixels
  std::array<double, 3> sum;   // of count x value, per channel
  std::array<double, 3> sum2;  // of count x value^2
  double error;                // weighted sum of squared distances from the mean
  int axis;                    // the channel of the largest spread
};

// The error and the widest channel from the sums.
void finish_box(color_box& box) {
  box.error = 0;
  box.axis = 0;
  double widest = -1;
  for (int ch = 0; ch < 3; ++ch) {
    const double spread = box.sum2[ch] - box.sum[ch] * box.sum[ch] / box.n;
    box.error += spread;
    if (spread > widest) {
      widest = spread;
      box.axis = ch;
    }
  }
  if (box.end - box.begin < 2) box.error = 0;
}

color_box make_box(const std::vector<weighted_color>& colors, size_t begin, size_t end) {
  // Summed as whole numbers (a pixel count below 2^32 times a value below 2^16, for fewer than
  // 2^16 colours) and only then made doubles: the same sums as doubles would give, where they
  // hold them exactly, as they do for every image (counts of at most 2^20 pixels).
  uint64_t n = 0;
  std::array<uint64_t, 3> sum{}, sum2{};
  for (size_t i = begin; i < end; ++i) {
    const uint64_t w = colors[i].count;
    n += w;
    for (int ch = 0; ch < 3; ++ch) {
      const uint64_t v = static_cast<uint32_t>(colors[i].c[ch]);
      sum[ch] += w * v;
      sum2[ch] += w * v * v;
    }
  }
  color_box box{begin, end, static_cast<double>(n), {}, {}, 0, 0};
  for (int ch = 0; ch < 3; ++ch) {
    box.sum[ch] = static_cast<double>(sum[ch]);
    box.sum2[ch] = static_cast<double>(sum2[ch]);
  }
  finish_box(box);
  return box;
}

// The two halves of `box` split at `cut`. Only the smaller half is summed; the other half's sums
// are the box's less those. The sums are whole numbers far below 2^53, exact in doubles, so the
// difference is the very sum the larger half would give.
std::pair<color_box, color_box> split_box(const std::vector<weighted_color>& colors,
                                          const color_box& box, size_t cut) {
  const bool lower_smaller = cut - box.begin <= box.end - cut;
  const color_box small =
      lower_smaller ? make_box(colors, box.begin, cut) : make_box(colors, cut, box.end);
  color_box large{lower_smaller ? cut : box.begin,
                  lower_smaller ? box.end : cut,
                  box.n - small.n,
                  {},
                  {},
                  0,
                  0};
  for (int ch = 0; ch < 3; ++ch) {
    large.sum[ch] = box.sum[ch] - small.sum[ch];
    large.sum2[ch] = box.sum2[ch] - small.sum2[ch];
  }
  finish_box(large);
  return lower_smaller ? std::pair{small, large} : std::pair{large, small};
}

std::array<double, 3> box_mean(const color_box& box) {
  return {box.sum[0] / box.n, box.sum[1] / box.n, box.sum[2] / box.n};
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
    // Without a branch, which the colours' values would mispredict half the time: every colour
    // is swapped with the first of the upper ones so far, which it joins or stays above. The
    // order within a half does not matter: every result below is a sum of whole numbers or
    // looks colours up one by one.
    size_t cut = box.begin;
    for (size_t i = box.begin; i < box.end; ++i) {
      const bool lower = colors[i].c[axis] <= median;
      std::swap(colors[cut], colors[i]);
      cut += lower;
    }
    const auto [lower, upper] = split_box(colors, box, cut);
    *worst = lower;
    boxes.push_back(upper);
  }
  std::vector<std::array<double, 3>> means;
  owner.assign(colors.size(), 0);
  for (const auto& box : boxes) {
    for (size_t i = box.begin; i < box.end; ++i) owner[i] = static_cast<uint32_t>(means.size());
    means.push_back(box_mean(box));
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

nearest_color::nearest_color(const std::vector<std::array<int, 3>>& palette, size_t cubes)
    : groups_(size_t{1} << (3 * (8 - group_shift))), cubes_(size_t{1} << (3 * (8 - cube_shift))) {
  for (size_t i = 0; i < palette.size(); ++i) {
    palette_.red.push_back(static_cast<float>(palette[i][0]));
    palette_.green.push_back(static_cast<float>(palette[i][1]));
    palette_.blue.push_back(static_cast<float>(palette[i][2]));
    palette_.index.push_back(static_cast<uint32_t>(i));
  }
  near_.resize(palette.size());
  far_.resize(palette.size());
  keep_.resize(palette.size());
  // Room for lists of the usual length in every cube: grown a list at a time, the block would be
  // copied again and again.
  candidates_.reserve(std::min(cubes, cubes_.size()) * 16);
}

size_t nearest_color::select(const entry_lists& from, size_t first, size_t n, int low_r, int low_g,
                             int low_b, int side) {
  // For each entry its squared distance from the cube (0 inside it) and from the cube's farthest
  // corner, beyond which no colour of the cube lies. In single precision, which holds these whole
  // numbers (below 2^18) exactly and which every x86-64 processor computes on vectors, and with
  // no branch in the loop.
  const float* const r = from.red.data() + first;
  const float* const g = from.green.data() + first;
  const float* const b = from.blue.data() + first;
  int* const near = near_.data();
  int* const far = far_.data();
  const float lr = static_cast<float>(low_r), lg = static_cast<float>(low_g),
              lb = static_cast<float>(low_b), hr = static_cast<float>(low_r + side - 1),
              hg = static_cast<float>(low_g + side - 1), hb = static_cast<float>(low_b + side - 1);
  for (size_t i = 0; i < n; ++i) {
    const float dr = std::max(0.0f, lr - r[i]) + std::max(0.0f, r[i] - hr),
                dg = std::max(0.0f, lg - g[i]) + std::max(0.0f, g[i] - hg),
                db = std::max(0.0f, lb - b[i]) + std::max(0.0f, b[i] - hb);
    const float fr = std::max(r[i] - lr, hr - r[i]), fg = std::max(g[i] - lg, hg - g[i]),
                fb = std::max(b[i] - lb, hb - b[i]);
    near[i] = static_cast<int>(dr * dr + dg * dg + db * db);
    far[i] = static_cast<int>(fr * fr + fg * fg + fb * fb);
  }
  // The nearest entry to any colour of the cube is no farther from it than this, and an entry
  // farther from the whole cube cannot be the nearest (nor tie with it).
  int bound = INT32_MAX;
  for (size_t i = 0; i < n; ++i) bound = std::min(bound, far[i]);
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    keep_[kept] = static_cast<uint32_t>(first + i);
    near[kept] = near[i];
    kept += near[i] <= bound;
  }
  return kept;
}

void nearest_color::list_group(size_t group) {
  constexpr unsigned per_side = 8 - group_shift;
  constexpr unsigned mask = (1u << per_side) - 1;
  const size_t kept = select(palette_, 0, palette_.index.size(),
                             static_cast<int>(group >> (2 * per_side)) << group_shift,
                             static_cast<int>(group >> per_side & mask) << group_shift,
                             static_cast<int>(group & mask) << group_shift, 1 << group_shift);
  const size_t first = grouped_.index.size();
  groups_[group] = {static_cast<uint32_t>(first), static_cast<uint32_t>(kept)};
  grouped_.red.resize(first + kept);
  grouped_.green.resize(first + kept);
  grouped_.blue.resize(first + kept);
  grouped_.index.resize(first + kept);
  for (size_t k = 0; k < kept; ++k) {
    const uint32_t i = keep_[k];
    grouped_.red[first + k] = palette_.red[i];
    grouped_.green[first + k] = palette_.green[i];
    grouped_.blue[first + k] = palette_.blue[i];
    grouped_.index[first + k] = palette_.index[i];
  }
}

void nearest_color::list_cube(size_t cube) {
  constexpr unsigned per_side = 8 - cube_shift;
  constexpr unsigned mask = (1u << per_side) - 1;
  const unsigned cr = static_cast<unsigned>(cube >> (2 * per_side)),
                 cg = static_cast<unsigned>(cube >> per_side) & mask,
                 cb = static_cast<unsigned>(cube) & mask;
  // Every colour of the cube lies in its group, so an entry the group leaves out cannot be the
  // nearest to it either.
  constexpr unsigned up = group_shift - cube_shift;
  const size_t group =
      (cr >> up) << (2 * (8 - group_shift)) | (cg >> up) << (8 - group_shift) | (cb >> up);
  if (groups_[group].first == UINT32_MAX) list_group(group);
  const size_t kept = select(grouped_, groups_[group].first, groups_[group].length,
                             static_cast<int>(cr << cube_shift), static_cast<int>(cg << cube_shift),
                             static_cast<int>(cb << cube_shift), 1 << cube_shift);
  // Sorted by the distance from the cube and then by palette index, as one key per entry: the
  // distance (below 2^18) and the index (below 2^16) above the entry's place in keep_.
  order_.resize(kept);
  for (size_t k = 0; k < kept; ++k)
    order_[k] = uint64_t(static_cast<uint32_t>(near_[k])) << 40 |
                uint64_t{grouped_.index[keep_[k]]} << 24 | k;
  // Short lists (the usual) by insertion: std::sort's set-up costs more than it saves there.
  if (kept <= 32) {
    for (size_t k = 1; k < kept; ++k) {
      const uint64_t v = order_[k];
      size_t j = k;
      for (; j > 0 && order_[j - 1] > v; --j) order_[j] = order_[j - 1];
      order_[j] = v;
    }
  } else {
    std::sort(order_.begin(), order_.end());
  }
  const size_t begin = candidates_.size();
  candidates_.resize(begin + kept);
  for (size_t k = 0; k < kept; ++k) {
    const size_t from = static_cast<size_t>(order_[k] & 0xFFFFFF);
    const uint32_t i = keep_[from];
    candidates_[begin + k] = {
        near_[from], static_cast<int16_t>(grouped_.red[i]), static_cast<int16_t>(grouped_.green[i]),
        static_cast<int16_t>(grouped_.blue[i]), static_cast<uint16_t>(grouped_.index[i])};
  }
  cubes_[cube] = {static_cast<uint32_t>(begin), static_cast<uint32_t>(kept)};
}

uint64_t quantise_memory(size_t colours) {
  // The colours to work on (16 bytes each, at most 32768 of them), the cells below, the centres'
  // sums and the index of each colour. Their order by cube (6 bytes each) is made once the cells
  // are freed, or where there are none, and fits in the cells' part.
  return 16ull * std::min<size_t>(colours, 32768) + (1u << 20) + uint64_t{colours};
}

quantised quantise(const std::vector<uint32_t>& colors, const std::vector<uint32_t>& counts,
                   size_t entries) {
  if (colors.size() <= entries) return quantise_precharged(colors, counts, entries);
  const budget_hold hold(quantise_memory(colors.size()));
  return quantise_precharged(colors, counts, entries);
}

quantised quantise_precharged(const std::vector<uint32_t>& colors,
                              const std::vector<uint32_t>& counts, size_t entries) {
  quantised q;
  if (colors.size() <= entries) {
    q.palette = colors;
    for (size_t i = 0; i < colors.size(); ++i) q.index.push_back(static_cast<uint8_t>(i));
    return q;
  }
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
    // Only the cells that hold a colour are summed, in the order of their numbers: a bitmap of
    // the cells in use gives each its place among them.
    auto cell_of = [](uint32_t c) {
      return (c >> 9 & 0x7C00) | (c >> 6 & 0x3E0) | (c >> 3 & 0x1F);
    };
    std::array<uint64_t, 512> used{};
    for (const uint32_t c : colors) used[cell_of(c) >> 6] |= uint64_t{1} << (cell_of(c) & 63);
    const std::unique_ptr<uint16_t[]> place(new uint16_t[32768]);  // set for the cells in use
    uint32_t in_use = 0;
    for (size_t k = 0; k < used.size(); ++k)
      for (uint64_t bits = used[k]; bits != 0; bits &= bits - 1)
        place[k * 64 + static_cast<size_t>(std::countr_zero(bits))] =
            static_cast<uint16_t>(in_use++);
    std::vector<std::array<uint64_t, 4>> cells(in_use, {0, 0, 0, 0});
    for (size_t i = 0; i < colors.size(); ++i) {
      const uint32_t c = colors[i];
      auto& cell = cells[place[cell_of(c)]];
      cell[0] += uint64_t{counts[i]} * (c >> 16);
      cell[1] += uint64_t{counts[i]} * (c >> 8 & 255);
      cell[2] += uint64_t{counts[i]} * (c & 255);
      cell[3] += counts[i];
    }
    work.reserve(cells.size());
    for (const auto& cell : cells)
      if (cell[3] != 0)  // colours of no pixels weigh nothing
        work.push_back({{static_cast<int>((cell[0] + cell[3] / 2) / cell[3]),
                         static_cast<int>((cell[1] + cell[3] / 2) / cell[3]),
                         static_cast<int>((cell[2] + cell[3] / 2) / cell[3])},
                        static_cast<uint32_t>(std::min<uint64_t>(cell[3], UINT32_MAX))});
  }
  // Each colour starts with its box as the centre it belongs to.
  std::vector<uint32_t> assigned;
  std::vector<std::array<double, 3>> centres = median_cut(work, entries, assigned);

  // The colours in the order of their groups and cubes (a counting sort), cut into shares of
  // whole groups, one for each thread: each builds the search lists of its own groups and cubes
  // only, once in a pass.
  const size_t shares = std::min(parallel_threads(), std::max<size_t>(1, work.size() / 128));
  std::vector<uint32_t> by_cube(work.size());
  std::vector<size_t> share_start{0};
  std::vector<size_t> share_cubes;  // how many cubes each share's colours lie in
  {
    std::array<uint32_t, nearest_color::cube_keys + 1> start{};
    std::vector<uint16_t> key(work.size());
    for (size_t i = 0; i < work.size(); ++i) {
      key[i] =
          static_cast<uint16_t>(nearest_color::cube_key(work[i].c[0], work[i].c[1], work[i].c[2]));
      ++start[key[i] + 1u];
    }
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::array<uint32_t, nearest_color::cube_keys> next;
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (size_t i = 0; i < work.size(); ++i) by_cube[next[key[i]]++] = static_cast<uint32_t>(i);
    // A share ends at the first group boundary at or after its even part of the colours.
    constexpr size_t per_group = size_t{1} << nearest_color::group_of_key_shift;
    size_t cubes = 0;
    for (size_t k = 0; k < nearest_color::cube_keys; ++k) {
      cubes += start[k + 1] > start[k];
      if ((k + 1) % per_group != 0) continue;
      if (start[k + 1] >= work.size() * share_start.size() / shares ||
          k + 1 == nearest_color::cube_keys) {
        if (start[k + 1] == share_start.back()) continue;
        share_start.push_back(start[k + 1]);
        share_cubes.push_back(cubes);
        cubes = 0;
      }
    }
  }

  // A few k-means passes move each centre to the mean of the colours nearest to it, which the
  // median cut's boxes only approximate. Three passes take nearly all of the gain. The sums are
  // of whole numbers, so the shares' sums add up to the same totals in any order.
  const size_t used_shares = share_cubes.size();
  std::vector<std::array<uint64_t, 4>> sums(used_shares * centres.size());
  std::vector<size_t> changed(used_shares);
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<std::array<int, 3>> palette = rounded(centres);
    std::fill(sums.begin(), sums.end(), std::array<uint64_t, 4>{0, 0, 0, 0});
    parallel_for(used_shares, [&](size_t share) {
      nearest_color nearest(palette, share_cubes[share]);
      std::array<uint64_t, 4>* const own = sums.data() + share * centres.size();
      size_t moved = 0;
      for (size_t j = share_start[share]; j < share_start[share + 1]; ++j) {
        const uint32_t i = by_cube[j];
        const auto& w = work[i];
        const uint32_t k = nearest.find(w.c[0], w.c[1], w.c[2], assigned[i]);
        moved += k != assigned[i];
        assigned[i] = k;
        for (int ch = 0; ch < 3; ++ch)
          own[k][ch] += uint64_t{w.count} * static_cast<uint32_t>(w.c[ch]);
        own[k][3] += w.count;
      }
      changed[share] = moved;
    });
    size_t moved = 0;
    for (size_t share = 0; share < used_shares; ++share) moved += changed[share];
    for (size_t k = 0; k < centres.size(); ++k) {
      std::array<uint64_t, 4> total{0, 0, 0, 0};
      for (size_t share = 0; share < used_shares; ++share)
        for (int ch = 0; ch < 4; ++ch) total[ch] += sums[share * centres.size() + k][ch];
      if (total[3] > 0)
        for (int ch = 0; ch < 3; ++ch)
          centres[k][ch] = static_cast<double>(total[ch]) / static_cast<double>(total[3]);
    }
    if (moved * 500 <= work.size()) break;  // settled
  }

  const std::vector<std::array<int, 3>> palette = rounded(centres);
  for (const auto& p : palette)
    q.palette.push_back(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]));
  // The colours kept their values while median_cut reordered them; look each up again, in even
  // shares of the colours as they come (sorted colours keep each share to a slab of colour
  // space).
  q.index.resize(colors.size());
  const size_t lookups = std::min(parallel_threads(), std::max<size_t>(1, colors.size() / 256));
  parallel_for(lookups, [&](size_t share) {
    nearest_color nearest(palette, nearest_color::cube_keys / lookups + 64);
    const size_t end = colors.size() * (share + 1) / lookups;
    for (size_t i = colors.size() * share / lookups; i < end; ++i)
      q.index[i] = static_cast<uint8_t>(nearest.find(static_cast<int>(colors[i] >> 16),
                                                     static_cast<int>(colors[i] >> 8 & 255),
                                                     static_cast<int>(colors[i] & 255)));
  });
  return q;
}

}  // namespace pemra
