#include "generic.h"

#include <cstdarg>
#include <cstdio>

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

void init_generic(int32_t n) {
  generic[n].and_map = init_generic_map();
  generic[n].xor_map = init_generic_map();
  generic[n].clr_map = init_generic_map();
  generic[n].rgba = nullptr;
  generic[n].png = nullptr;
  generic[n].png_size = 0;
  generic[n].source[0] = '\0';
}

generic_icon* alloc_generic_table(int32_t n) {
  run_memory.charge(static_cast<uint64_t>(n < 0 ? 0 : n) * table_entry_overhead);
  generic = reinterpret_cast<generic_icon*>(
      alloc_bytes(static_cast<size_t>(n < 0 ? 0 : n) * sizeof(generic_icon)));
  return generic;
}

}  // namespace pemra
