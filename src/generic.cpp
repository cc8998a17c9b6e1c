#include "generic.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fatal.h"
#include "run_limits.h"

namespace pemra {

generic_icon* generic = nullptr;
int32_t generic_count = 0;
int32_t generic_skipped = 0;

void warn_skipped(const std::string& message) {
  warning(message);
  ++generic_skipped;
}

void set_icon_source(int32_t n, const char* format, ...) {
  if (!generic || n < 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(generic[n].source, sizeof generic[n].source, format, args);
  va_end(args);
}

icon_map init_generic_map() { return icon_map{}; }

void expanded_clr_row(const generic_icon& icon, uint32_t row, uint8_t* out) {
  const uint32_t width = icon.clr_map.width;
  const uint32_t row_bytes = icon.and_map.bytes_per_row, clr_bytes = icon.clr_map.bytes_per_row;
  const uint8_t* image_row = icon.clr_source + static_cast<size_t>(row - 1) * row_bytes;
  const uint8_t* and_row = row_bits(icon.and_map, row);
  const uint8_t* pair = icon.clr_pairs;
  const uint8_t* usual = icon.clr_pairs + 16;
  const uint8_t* usual_and = icon.clr_pairs + 16 + 1024;
  // Bits of a row's last byte that hold pixels: the AND map's bits behind them say nothing.
  const unsigned last_keep = width % 8 ? (0xFF00u >> (width % 8)) & 0xFFu : 0xFFu;
  // A row of width w has (w + 7) / 8 image bytes and (w + 1) / 2 colour bytes, so every image
  // byte before the last has its four colour bytes in the row.
  for (uint32_t j = 0; j < row_bytes; ++j) {
    const unsigned in = image_row[j];
    const unsigned hidden = and_row[j] & (j + 1 == row_bytes ? last_keep : 0xFFu);
    if (hidden == usual_and[in] && 4 * j + 4 <= clr_bytes) {
      std::memcpy(out + 4 * j, usual + 4 * in, 4);
      continue;
    }
    for (uint32_t p = 0; p < 4 && 4 * j + p < clr_bytes; ++p) {
      const unsigned shift = 6 - 2 * p;
      out[4 * j + p] = pair[((in >> shift) & 3) << 2 | ((hidden >> shift) & 3)];
    }
  }
  if (width % 2) out[clr_bytes - 1] &= 0xF0;
}

void init_generic(int32_t n) {
  generic[n].and_map = init_generic_map();
  generic[n].xor_map = init_generic_map();
  generic[n].clr_map = init_generic_map();
  generic[n].rgba = nullptr;
  generic[n].clr_source = nullptr;
  generic[n].clr_pairs = nullptr;
  generic[n].png = nullptr;
  generic[n].png_size = 0;
  generic[n].pending_clr = 0;
  generic[n].source[0] = '\0';
}

generic_icon* alloc_generic_table(int32_t n) {
  run_memory.charge(static_cast<uint64_t>(n < 0 ? 0 : n) * table_entry_overhead);
  generic = reinterpret_cast<generic_icon*>(
      alloc_bytes(static_cast<size_t>(n < 0 ? 0 : n) * sizeof(generic_icon)));
  return generic;
}

}  // namespace pemra
