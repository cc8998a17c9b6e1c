// Running the established image tools beside Pemra and reading what they produce: tool lookup,
// a process runner, Netpbm (PBM/PGM/PPM/PAM) parsing and picture comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace interop {

using bytes = std::vector<uint8_t>;

// Full path of a tool, or empty when it is not installed. ImageMagick's convert and identify are
// always taken from /usr/bin (a different program of the same name may come first on PATH);
// "python3" means Debian's /usr/bin/python3 with Pillow importable.
std::string find_tool(const std::string& name);

// The Debian package that provides a tool, for the skip message.
std::string package_of(const std::string& name);

using proc_result = pemra_test::run_result;

// Runs a program (argv[0] is a full path) in `cwd` with standard input from /dev/null; `env`
// entries "NAME=value" are added to (or replace in) the environment.
proc_result run_tool(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& env = {});

// One RGBA picture, 8 bits per channel, rows top-down.
struct rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
struct picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<rgba> px;
  rgba& at(uint32_t x, uint32_t y) { return px[static_cast<size_t>(y) * width + x]; }
  const rgba& at(uint32_t x, uint32_t y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Parses a stream of one or more Netpbm images (P4-P7; PAM tuple types BLACKANDWHITE,
// GRAYSCALE, RGB and their _ALPHA forms). Samples are scaled to 8 bits. A PBM black pixel is
// black. Throws std::runtime_error on malformed data.
std::vector<picture> parse_netpbm(const std::string& data);

// Writes a picture as PAM (RGB_ALPHA, maxval 255).
std::string to_pam(const picture& p);

// Same size, and every pixel either transparent in both (alpha 0; colour not compared) or
// opaque in both with the same colour. Reports the first differing pixels.
testing::AssertionResult same_picture(const picture& expected, const picture& actual);

// The visible part of a picture with alpha squashed to 0/255 by a threshold of 128, for peers
// that deliver alpha through their own scaling.
picture binarise_alpha(picture p);

// A colour database in the rgb.txt form: name -> colour, and the lines in file order.
struct color_db {
  std::vector<std::pair<std::string, rgba>> lines;
  std::map<std::string, rgba> by_name;
  void add(const std::string& name, rgba c);
  std::string text() const;  // "r g b\tname" lines
};
color_db parse_rgb_txt(const std::string& text);

// The system's X11 colour database, or empty when it is absent.
std::string system_rgb_txt();

}  // namespace interop

// Skips the test (visibly) when a tool is missing; otherwise stores its path in `var`.
#define REQUIRE_TOOL(var, name)                                                  \
  const std::string var = interop::find_tool(name);                              \
  if (var.empty())                                                               \
  GTEST_SKIP() << "peer tool " << (name) << " is not installed (Debian package " \
               << interop::package_of(name) << ")"
