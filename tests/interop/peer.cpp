/*
 * Finds and runs the peer tools, turns their Netpbm output into pictures and compares those pixel
 * by pixel. A test gets a tool's path from find_tool, runs it with run_tool and passes the
 * captured output to parse_netpbm; to_pam goes the other way and makes input for the tools. Tool
 * paths are remembered for the life of the process, while the parsing and comparing functions keep
 * no state between calls. The rest reads and writes colour lists in the rgb.txt form.
 */
#include "peer.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace interop {

namespace {

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The first match in PATH order wins. Empty PATH entries, which a shell takes as the current
// directory, are skipped, so a program in the working folder is not picked up through them.
std::string search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return "";
}

}  // namespace

std::string find_tool(const std::string& name) {
  // Misses are cached too, as empty strings, so each name is looked up once per process; for
  // python3 that saves starting an interpreter for every test.
  static std::map<std::string, std::string> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::string found;
  if (name == "convert" || name == "identify") {
    found = executable("/usr/bin/" + name) ? "/usr/bin/" + name : "";
  } else if (name == "python3") {
    const std::string py = "/usr/bin/python3";
    // The file being there is not enough: the import must succeed, or the tool counts as not
    // installed and the tests that require it are skipped.
    if (executable(py) && run_tool({py, "-c", "import PIL.Image"}, "").status == 0) found = py;
  } else {
    found = search_path(name);
  }
  cache[name] = found;
  return found;
}

std::string package_of(const std::string& name) {
  static const std::map<std::string, std::string> packages = {
      {"convert", "imagemagick"}, {"identify", "imagemagick"}, {"icotool", "icoutils"},
      {"python3", "python3-pil"}, {"cxpm", "xpmutils"},        {"sxpm", "xpmutils"},
      {"icns2png", "icnsutils"},  {"png2icns", "icnsutils"},
  };
  const auto it = packages.find(name);
  // Any name outside the table is taken for a Netpbm program, such as pamtopng or winicontopam.
  return it != packages.end() ? it->second : "netpbm";
}

proc_result run_tool(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& env) {
  return pemra_test::run_process(args, cwd, env);
}

namespace {

// Reads Netpbm header tokens, skipping white space and # comments.
struct pnm_reader {
  // Only a reference is held, so the string must outlive the reader. Header and raster reads
  // advance the same pos.
  const std::string& d;
  size_t pos;
  void skip_space() {
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(d[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
  }
  // Stops on the white-space character that ends the token without consuming it; parse_netpbm
  // relies on this when it steps over one byte before a raster.
  std::string token() {
    skip_space();
    const size_t start = pos;
    while (pos < d.size() && !std::isspace(static_cast<unsigned char>(d[pos]))) ++pos;
    if (start == pos) throw std::runtime_error("Netpbm header ends early");
    return d.substr(start, pos - start);
  }
  unsigned number() {
    const std::string t = token();
    if (t.find_first_not_of("0123456789") != std::string::npos)
      throw std::runtime_error("Netpbm header: not a number: " + t);
    return static_cast<unsigned>(std::stoul(t));
  }
  unsigned sample(unsigned maxval) {
    // A maxval above 255 means two bytes per sample, high byte first: 0x01 0x02 reads as 258.
    if (pos + (maxval > 255 ? 2 : 1) > d.size())
      throw std::runtime_error("Netpbm raster ends early");
    unsigned v = static_cast<uint8_t>(d[pos++]);
    if (maxval > 255) v = v << 8 | static_cast<uint8_t>(d[pos++]);
    return v;
  }
};

// Adding half of maxval rounds to nearest: 7 of 15 gives (1785 + 7) / 15 = 119. The caller must
// have refused a maxval of 0.
uint8_t scale(unsigned v, unsigned maxval) {
  return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
}

}  // namespace

std::vector<picture> parse_netpbm(const std::string& data) {
  std::vector<picture> pictures;
  pnm_reader rd{data, 0};
  for (;;) {
    rd.skip_space();
    // Tested after skipping white space, so a trailing newline starts no further image, and empty
    // input gives an empty list rather than an error.
    if (rd.pos >= data.size()) break;
    const std::string magic = rd.token();
    picture p;
    // A bitmap has no maxval field and keeps 1. Depth starts at 0 so that a PAM header without
    // DEPTH is refused below.
    unsigned maxval = 1, depth = 0;
    if (magic == "P7") {
      for (;;) {
        const std::string key = rd.token();
        if (key == "ENDHDR") break;
        if (key == "WIDTH")
          p.width = rd.number();
        else if (key == "HEIGHT")
          p.height = rd.number();
        else if (key == "DEPTH")
          depth = rd.number();
        else if (key == "MAXVAL")
          maxval = rd.number();
        else if (key == "TUPLTYPE")
          rd.token();
        else
          throw std::runtime_error("PAM header: unknown key " + key);
      }
      ++rd.pos;  // the newline after ENDHDR
    } else if (magic == "P4" || magic == "P5" || magic == "P6") {
      p.width = rd.number();
      p.height = rd.number();
      if (magic == "P5" || magic == "P6") maxval = rd.number();
      // Step over exactly one byte: skip_space here would also swallow raster bytes that happen to
      // equal a space or '#'.
      ++rd.pos;  // the single white-space character before the raster
      depth = magic == "P6" ? 3 : 1;
    } else {
      throw std::runtime_error("not a Netpbm image: " + magic);
    }
    // Checked before the resize, so a bad header cannot ask for a huge buffer. The 64-bit product
    // cannot wrap, and the limit is 16777216 pixels, for example 4096 x 4096.
    if (maxval == 0 || maxval > 65535 || depth == 0 || depth > 4 ||
        uint64_t{p.width} * p.height > (1u << 24))
      throw std::runtime_error("unsupported Netpbm image");
    p.px.resize(static_cast<size_t>(p.width) * p.height);
    const bool alpha = depth == 2 || depth == 4;
    for (uint32_t y = 0; y < p.height; ++y) {
      for (uint32_t x = 0; x < p.width; ++x) {
        rgba& c = p.at(x, y);
        if (magic == "P4") {
          // Rows are padded to whole bytes and the leftmost pixel is the highest bit. With width
          // 13 a row takes 2 bytes, and x = 10 is bit 5 of the second.
          const size_t row_bytes = (p.width + 7) / 8;
          const size_t at = rd.pos + y * row_bytes + x / 8;
          if (at >= data.size()) throw std::runtime_error("PBM raster ends early");
          const bool black = (static_cast<uint8_t>(data[at]) >> (7 - x % 8)) & 1;
          c.r = c.g = c.b = black ? 0 : 255;
          continue;
        }
        if (depth >= 3) {
          c.r = scale(rd.sample(maxval), maxval);
          c.g = scale(rd.sample(maxval), maxval);
          c.b = scale(rd.sample(maxval), maxval);
        } else {
          unsigned v = rd.sample(maxval);
          // In a PAM BLACKANDWHITE image 0 is black and 1 is white, as in a grey scale.
          c.r = c.g = c.b = scale(v, maxval);
        }
        // Alpha is the last sample of its tuple, so it must be read after the colours.
        c.a = alpha ? scale(rd.sample(maxval), maxval) : 255;
      }
    }
    // The bitmap branch indexes from rd.pos without moving it, so the whole raster is passed here
    // to reach the next image.
    if (magic == "P4") rd.pos += static_cast<size_t>(p.height) * ((p.width + 7) / 8);
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// The pixel bytes must follow the header's DEPTH 4 order. parse_netpbm gives back the same values,
// since scaling with maxval 255 changes nothing.
std::string to_pam(const picture& p) {
  std::string s = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                  "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (const rgba& c : p.px) {
    s.push_back(static_cast<char>(c.r));
    s.push_back(static_cast<char>(c.g));
    s.push_back(static_cast<char>(c.b));
    s.push_back(static_cast<char>(c.a));
  }
  return s;
}

namespace {
std::string show(const rgba& c) {
  if (c.a == 0) return "transparent";
  std::ostringstream o;
  o << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ",a" << int(c.a) << ")";
  return o.str();
}
}  // namespace

// Sizes are compared first because at() does no bounds check. Unless both pixels have alpha 0,
// alpha must match exactly as well: 254 against 255 is a difference.
testing::AssertionResult same_picture(const picture& expected, const picture& actual) {
  if (expected.width != actual.width || expected.height != actual.height)
    return testing::AssertionFailure() << "size " << actual.width << "x" << actual.height
                                       << ", expected " << expected.width << "x" << expected.height;
  int differences = 0;
  std::ostringstream first;
  for (uint32_t y = 0; y < expected.height; ++y)
    for (uint32_t x = 0; x < expected.width; ++x) {
      const rgba& e = expected.at(x, y);
      const rgba& a = actual.at(x, y);
      const bool same = (e.a == 0 && a.a == 0) || e == a;
      // The count goes on past four so that the message gives the full total, but only the first
      // four are described.
      if (!same && ++differences <= 4)
        first << " (x " << x << ", y " << y << "): " << show(a) << " for " << show(e) << ";";
    }
  if (differences == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences << " pixels differ:" << first.str();
}

picture binarise_alpha(picture p) {
  // 128 becomes 255 and 127 becomes 0. Colours stay as they were, even under alpha 0, where
  // same_picture ignores them.
  for (rgba& c : p.px) c.a = c.a >= 128 ? 255 : 0;
  return p;
}

void color_db::add(const std::string& name, rgba c) {
  lines.emplace_back(name, c);
  // emplace leaves an existing entry alone, so a repeated name keeps its first colour here, while
  // lines holds every occurrence.
  by_name.emplace(name, c);
}

std::string color_db::text() const {
  std::string s;
  for (const auto& [name, c] : lines)
    s += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\t\t" +
         name + "\n";
  return s;
}

color_db parse_rgb_txt(const std::string& text) {
  color_db db;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the carriage return of a CRLF file, which would otherwise become part of the name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    int r, g, b;
    if (!(fields >> r >> g >> b)) continue;  // comments such as "! $Xorg..."
    std::string name;
    // Takes the rest of the line, so names with spaces, such as "light blue", stay whole.
    std::getline(fields >> std::ws, name);
    if (name.empty()) continue;
    db.add(name,
           rgba{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255});
  }
  return db;
}

std::string system_rgb_txt() {
  for (const char* p : {"/usr/share/X11/rgb.txt", "/etc/X11/rgb.txt"}) {
    std::ifstream f(p);
    if (f) return p;
  }
  return "";
}

}  // namespace interop
