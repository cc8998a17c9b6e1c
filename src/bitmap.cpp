#include "bitmap.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fatal.h"

namespace pemra {

namespace {

std::vector<std::unique_ptr<uint8_t[]>>& pool() {
  static std::vector<std::unique_ptr<uint8_t[]>> blocks;
  return blocks;
}

int unzeroed_fill = -1;

}  // namespace

uint8_t* alloc_bytes(size_t n, block_fill fill) {
  run_memory.charge((uint64_t{n} + 15) / 16 * 16 + block_overhead);
  // Never hand out a null pointer, even for an empty map.
  const size_t size = n == 0 ? 1 : n;
  pool().push_back(fill == block_fill::zeroed ? std::make_unique<uint8_t[]>(size)
                                              : std::make_unique_for_overwrite<uint8_t[]>(size));
  uint8_t* const block = pool().back().get();
  if (fill == block_fill::unzeroed && unzeroed_fill >= 0) std::memset(block, unzeroed_fill, size);
  return block;
}

void fill_unzeroed_blocks(int byte) { unzeroed_fill = byte; }

rgb_triple* alloc_palette(size_t entries) {
  return reinterpret_cast<rgb_triple*>(alloc_bytes(entries * sizeof(rgb_triple)));
}

void reset_model_pool() { pool().clear(); }

icon_map init_empty_map(uint32_t width, uint32_t height, int32_t bits_per_pixel, block_fill fill) {
  const uint64_t row = map_bytes_per_row(width, static_cast<uint64_t>(bits_per_pixel));
  const uint64_t size = row * height;
  if (bits_per_pixel < 0 || bits_per_pixel > 8) error("Image too large to convert.");
  if (size > max_map_bytes) over_limit("Input file", "one of its images is larger than 256 MiB");
  if (size < height) run_memory.charge(height - size);
  run_work.charge(map_pixel_work(width, height));
  icon_map m{};
  m.width = width;
  m.height = height;
  m.bits_per_pixel = bits_per_pixel;
  m.bytes_per_row = static_cast<uint32_t>(row);
  m.size = static_cast<uint32_t>(size);
  m.colors = 1 << bits_per_pixel;
  m.palette = nullptr;
  m.bits = alloc_bytes(m.size, fill);
  return m;
}

}  // namespace pemra
