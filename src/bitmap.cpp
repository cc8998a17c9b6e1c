#include "bitmap.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fatal.h"

namespace pemra {

namespace {

// Zeroed blocks of this size or more are mapped from the system on their own: its pages are zero
// until written, and pages only read (a mask with nothing masked) never take memory. The heap
// would clear what it reuses, touching every page.
constexpr size_t mapped_from = 256 * 1024;

struct free_block {
  size_t mapped = 0;  // the length of a mapped block; 0 for one from the heap
  void operator()(uint8_t* p) const {
    if (mapped)
      ::munmap(p, mapped);
    else
      std::free(p);
  }
};
using pool_block = std::unique_ptr<uint8_t[], free_block>;

pool_block new_block(size_t size, block_fill fill) {
  if (fill == block_fill::zeroed && size >= mapped_from) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return pool_block(static_cast<uint8_t*>(p), free_block{size});
  }
  pool_block block(
      static_cast<uint8_t*>(fill == block_fill::zeroed ? std::calloc(size, 1) : std::malloc(size)));
  if (!block) throw std::bad_alloc();
  return block;
}

std::vector<pool_block>& pool() {
  static std::vector<pool_block> blocks;
  return blocks;
}

int unzeroed_fill = -1;

}  // namespace

uint8_t* alloc_bytes(size_t n, block_fill fill) {
  run_memory.charge(block_charge(n));
  // Never hand out a null pointer, even for an empty map.
  const size_t size = n == 0 ? 1 : n;
  pool_block fresh = new_block(size, fill);
  uint8_t* const block = fresh.get();
  pool().push_back(std::move(fresh));
  if (fill == block_fill::unzeroed && unzeroed_fill >= 0) std::memset(block, unzeroed_fill, size);
  return block;
}

void fill_unzeroed_blocks(int byte) { unzeroed_fill = byte; }

rgb_triple* alloc_palette(size_t entries) {
  return reinterpret_cast<rgb_triple*>(alloc_bytes(entries * sizeof(rgb_triple)));
}

void reset_model_pool() { pool().clear(); }

icon_map init_empty_map(uint32_t width, uint32_t height, int32_t bits_per_pixel, block_fill fill,
                        bool charge_work) {
  const uint64_t row = map_bytes_per_row(width, static_cast<uint64_t>(bits_per_pixel));
  const uint64_t size = row * height;
  if (bits_per_pixel < 0 || bits_per_pixel > 8) error("Image too large to convert.");
  if (size > max_map_bytes) over_limit("Input file", "one of its images is larger than 256 MiB");
  if (size < height && fill != block_fill::none) run_memory.charge(height - size);
  if (charge_work) run_work.charge(map_pixel_work(width, height));
  icon_map m{};
  m.width = width;
  m.height = height;
  m.bits_per_pixel = bits_per_pixel;
  m.bytes_per_row = static_cast<uint32_t>(row);
  m.size = static_cast<uint32_t>(size);
  m.colors = 1 << bits_per_pixel;
  m.palette = nullptr;
  m.bits = fill == block_fill::none ? nullptr : alloc_bytes(m.size, fill);
  return m;
}

}  // namespace pemra
