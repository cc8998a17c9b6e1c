// XBM text for tests, in the layout X11 tools write it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pemra_test {

// "#define <name>_width", "#define <name>_height", the array line, then the values twelve to a
// line as 0x.. (four hex digits for 16-bit values) and the closing "};".
inline std::string xbm_text(unsigned width, unsigned height, const std::vector<unsigned>& values,
                            bool wide = false, const std::string& name = "test") {
  std::string t = "#define " + name + "_width " + std::to_string(width) + "\n" + "#define " + name +
                  "_height " + std::to_string(height) + "\n" +
                  (wide ? "static short " : "static unsigned char ") + name + "_bits[] = {\n";
  for (size_t i = 0; i < values.size(); ++i) {
    char v[16];
    std::snprintf(v, sizeof v, wide ? "0x%04x" : "0x%02x", values[i]);
    t += (i % 12 == 0 ? "   " : " ") + std::string(v) + (i + 1 < values.size() ? "," : "");
    if (i % 12 == 11 || i + 1 == values.size()) t += "\n";
  }
  return t + "};\n";
}

}  // namespace pemra_test
