// The colour reducer: nearest-colour search, and the quantiser that chooses a palette for more
// colours than it may hold (median cut, then a few k-means passes). Works on colours alone; the
// true-colour module counts an image's colours and builds its map from the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pemra {

// The squared distance in RGB of two colours 0xRRGGBB.
inline int squared_distance(uint32_t a, uint32_t b) {
  const int dr = int(a >> 16) - int(b >> 16), dg = int(a >> 8 & 255) - int(b >> 8 & 255),
            db = int(a & 255) - int(b & 255);
  return dr * dr + dg * dg + db * db;
}

// Nearest-colour search over a palette of at most 65536 entries (squared distance in RGB; the
// lowest index of equally near entries). Colour space is cut into cubes of 32 x 32 x 32 values,
// and those into groups of 2 x 2 x 2. The first query in a cube lists the entries that can be
// nearest to some colour in it: those no farther from the cube than the least of the entries'
// distances from the cube's farthest corner; taken from the list of its group, which is made the
// same way from the whole palette. Queries in a cube look only at its list, nearest to the cube
// first, and stop at the first entry farther from the cube than the best distance found.
class nearest_color {
 public:
  // `cubes`: about how many cubes the queries will meet, for the room kept for their lists.
  explicit nearest_color(const std::vector<std::array<int, 3>>& palette, size_t cubes = 512);
  // The cube of a colour, and the group it lies in, as one number: the group's above the
  // cube's place in it. Queries that come in this order each build their lists once.
  static uint32_t cube_key(int r, int g, int b) {
    const unsigned ur = static_cast<unsigned>(r), ug = static_cast<unsigned>(g),
                   ub = static_cast<unsigned>(b);
    return (ur >> group_shift) << 7 | (ug >> group_shift) << 5 | (ub >> group_shift) << 3 |
           (ur >> cube_shift & 1) << 2 | (ug >> cube_shift & 1) << 1 | (ub >> cube_shift & 1);
  }
  static constexpr uint32_t cube_keys = 512;
  static constexpr unsigned group_of_key_shift = 3;  // cube_key >> this: the group
  // The index of the nearest entry. `hint`, an entry that is probably near, only makes the search
  // shorter. Each channel is 0 to 255.
  uint32_t find(int r, int g, int b, uint32_t hint = UINT32_MAX);

 private:
  static constexpr unsigned cube_shift = 5;   // cubes of 32 values a side, 8 x 8 x 8 of them
  static constexpr unsigned group_shift = 6;  // groups of 64 values a side, 4 x 4 x 4 of them
  static_assert(cube_shift == 5 && group_shift == 6, "cube_key packs these sizes");
  // Entries of a list, one array per channel (whole numbers in single precision, for the
  // vector units), with their palette indexes.
  struct entry_lists {
    std::vector<float> red, green, blue;
    std::vector<uint32_t> index;
  };
  struct candidate {
    int32_t from_cube;  // squared distance from the cube
    int16_t r, g, b;
    uint16_t index;
  };
  struct range {
    uint32_t first = UINT32_MAX;  // not listed yet
    uint32_t length = 0;
  };
  void list_group(size_t group);
  void list_cube(size_t cube);
  // Of entries [first, first + n) of `from`, those that can be nearest to a colour of the cube of
  // `side` values from (r, g, b) up: their positions in `from` into keep_ and their distances
  // from the cube into near_; returns how many.
  size_t select(const entry_lists& from, size_t first, size_t n, int r, int g, int b, int side);

  entry_lists palette_;
  entry_lists grouped_;  // the lists of the groups
  std::vector<range> groups_;
  std::vector<candidate> candidates_;  // the lists of the cubes
  std::vector<range> cubes_;
  std::vector<int> near_, far_;  // work space of select
  std::vector<uint32_t> keep_;
  std::vector<uint64_t> order_;  // work space of list_cube
};

inline uint32_t nearest_color::find(int r, int g, int b, uint32_t hint) {
  constexpr unsigned per_side = 8 - cube_shift;
  const size_t cube = static_cast<size_t>(r >> cube_shift) << (2 * per_side) |
                      static_cast<size_t>(g >> cube_shift) << per_side |
                      static_cast<size_t>(b >> cube_shift);
  if (cubes_[cube].first == UINT32_MAX) list_cube(cube);
  // The best distance and index as one key, distance above index: the smaller key is the
  // nearer entry, and of equally near ones the lower index, chosen without a branch.
  uint64_t best = UINT64_MAX;
  if (hint < palette_.index.size()) {
    const int dr = static_cast<int>(palette_.red[hint]) - r,
              dg = static_cast<int>(palette_.green[hint]) - g,
              db = static_cast<int>(palette_.blue[hint]) - b;
    best = uint64_t(static_cast<uint32_t>(dr * dr + dg * dg + db * db)) << 32 | hint;
  }
  const candidate* c = candidates_.data() + cubes_[cube].first;
  const candidate* const end = c + cubes_[cube].length;
  // Every entry that can be nearest is listed: the nearest is no farther than any entry's far
  // corner distance, and an entry left out is farther from the whole cube than that. The list is
  // sorted by the distance from the cube, a lower bound of the distance from the colour, so the
  // search ends at the first entry whose bound exceeds the best distance (one equal to it may
  // still tie, and the lower index wins). The list is never empty.
  for (; c != end && uint64_t(static_cast<uint32_t>(c->from_cube)) <= best >> 32; ++c) {
    const int d = (c->r - r) * (c->r - r) + (c->g - g) * (c->g - g) + (c->b - b) * (c->b - b);
    const uint64_t key = uint64_t(static_cast<uint32_t>(d)) << 32 | c->index;
    best = key < best ? key : best;
  }
  return static_cast<uint32_t>(best);
}

// The palette the quantiser chooses for the colours 0xRRGGBB with their pixel counts (at most
// `entries` colours, all of them when there are no more), and for each input colour the index
// of its nearest palette colour.
struct quantised {
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<uint8_t> index;     // one per input colour
};
quantised quantise(const std::vector<uint32_t>& colors, const std::vector<uint32_t>& counts,
                   size_t entries);
// The memory quantise charges to the run's budget for `colours` input colours while it works.
uint64_t quantise_memory(size_t colours);
// quantise without the charge, which the caller holds instead: it touches nothing but its
// arguments and its own memory, so it may run on another thread than the run's.
quantised quantise_precharged(const std::vector<uint32_t>& colors,
                              const std::vector<uint32_t>& counts, size_t entries);

}  // namespace pemra
