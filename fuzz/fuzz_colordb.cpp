// The colour database loader on arbitrary text, then colour lookups in the table it made.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_common.h"
#include "xpm3write.h"

namespace {

void expect(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pemra::reset_run_state();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const pemra::color_db_entry* table = pemra::parse_rgb_txt(text);
  expect(table != nullptr);
  // Every entry has a name that can stand inside an XPM3 string and lies within one line.
  size_t entries = 0;
  for (const pemra::color_db_entry* e = table; e->name; ++e, ++entries) {
    const size_t len = std::strlen(e->name);
    expect(len > 0 && len <= 1022);
    expect(std::strpbrk(e->name, "\"\\\n") == nullptr);
  }
  pemra::color_db = table;
  // A name comes from the table and belongs to an entry within 16 of the colour in each of red,
  // green and blue; a colour the table holds exactly always gets one.
  const auto near = [](uint8_t a, uint8_t b) { return (a > b ? a - b : b - a) <= 16; };
  const pemra::rgb_triple probes[] = {{0, 0, 0}, {255, 255, 255}, {0, 128, 255}};
  for (const auto& c : probes) {
    const char* name = pemra::find_color(c);
    bool exact = false, named_near = false;
    for (const pemra::color_db_entry* e = table; e->name; ++e) {
      exact |= e->color.red == c.red && e->color.green == c.green && e->color.blue == c.blue;
      if (e->name == name)
        named_near = near(e->color.red, c.red) && near(e->color.green, c.green) &&
                     near(e->color.blue, c.blue);
    }
    expect(name == nullptr || named_near);
    expect(!exact || name != nullptr);
    expect(entries > 0 || name == nullptr);
  }
  // The first entry matches its own colour exactly, and no entry before it can.
  if (entries > 0) expect(pemra::find_color(table[0].color) == table[0].name);
  pemra::reset_run_state();
  return 0;
}
