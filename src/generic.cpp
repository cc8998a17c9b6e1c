#include "generic.h"

#include <cstdio>

#include "run_limits.h"

namespace pemra {

generic_icon* generic = nullptr;
int32_t generic_count = 0;
int32_t generic_skipped = 0;

void warn_skipped(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  ++generic_skipped;
}

icon_map init_generic_map() { return icon_map{}; }

void init_generic(int32_t n) {
  generic[n].and_map = init_generic_map();
  generic[n].xor_map = init_generic_map();
  generic[n].clr_map = init_generic_map();
  generic[n].rgba = nullptr;
}

generic_icon* alloc_generic_table(int32_t n) {
  run_memory.charge(static_cast<uint64_t>(n < 0 ? 0 : n) * table_entry_overhead);
  generic = reinterpret_cast<generic_icon*>(
      alloc_bytes(static_cast<size_t>(n < 0 ? 0 : n) * sizeof(generic_icon)));
  return generic;
}

}  // namespace pemra
