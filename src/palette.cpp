/*
 * Turns constant colour tables and one computed table into the palettes other code reaches through
 * global pointers. The pointers are null until init_palettes() runs; convert() calls it first, so
 * each run() rebuilds them after reset_run_state() has reset the model's pool. Entries are built
 * through palette_color(), which keeps the byte order blue, green, red.
 */
#include "palette.h"

#include "bitmap.h"

namespace pemra {

rgb_triple* pc_palette = nullptr;
rgb_triple* mac_palette = nullptr;
rgb_triple* bw_palette = nullptr;
rgb_triple* mac_palette_256 = nullptr;

rgb_triple palette_color(uint8_t blue, uint8_t green, uint8_t red) { return {blue, green, red}; }

namespace {

struct bgr {
  uint8_t b, g, r;
};

// Index 0 is white and 15 black, so a 4-bit pixel set to all ones shows black.
constexpr bgr pc_colors[16] = {
    {0xFF, 0xFF, 0xFF}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0x80, 0x80, 0x80},
    {0xCC, 0xCC, 0xCC},  // light grey is CC, not C0
    {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00}, {0x00, 0x00, 0xFF},
    {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0x00, 0x00, 0x00},
};

constexpr bgr mac_colors[16] = {
    {0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF}, {0x10, 0x80, 0xFF}, {0x00, 0x00, 0xFF},
    {0x80, 0x00, 0xFF}, {0xB1, 0x11, 0x14}, {0xD4, 0x00, 0x00}, {0xC2, 0xC2, 0x00},
    {0x00, 0xFF, 0x00}, {0x00, 0xA2, 0x00}, {0x4B, 0x61, 0xC1}, {0x19, 0x9F, 0xC0},
    {0xE0, 0xE0, 0xE0}, {0xA1, 0xA1, 0xA1}, {0x52, 0x52, 0x52}, {0x00, 0x00, 0x00},
};

// Index 0 is black here, the reverse of the 16-colour tables, so a set bit picks white.
constexpr bgr bw_colors[2] = {{0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}};

// N is deduced from the table, so allocation and loop match its length.
template <int N>
rgb_triple* build(const bgr (&colors)[N]) {
  auto* p = alloc_palette(N);
  for (int i = 0; i < N; ++i) p[i] = palette_color(colors[i].b, colors[i].g, colors[i].r);
  return p;
}

rgb_triple* build_mac_256() {
  auto* p = alloc_palette(256);
  static constexpr uint8_t cube[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
  int n = 0;
  // Positions in cube give the index 36 * r + 6 * g + b: red 33, green FF, blue CC is 144 + 0 + 1
  // = 145.
  for (const uint8_t r : cube)
    for (const uint8_t g : cube)
      for (const uint8_t b : cube)
        if (n < 215) p[n++] = palette_color(b, g, r);  // the 216th, black, comes last
  // The multiples of hex 11 that cube lacks, so no ramp entry repeats a cube colour.
  static constexpr uint8_t ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
  for (const uint8_t v : ramp) p[n++] = palette_color(0, 0, v);
  for (const uint8_t v : ramp) p[n++] = palette_color(0, v, 0);
  for (const uint8_t v : ramp) p[n++] = palette_color(v, 0, 0);
  for (const uint8_t v : ramp) p[n++] = palette_color(v, v, v);
  // n is 255 here: 215 cube entries plus four ramps of ten.
  p[n] = palette_color(0, 0, 0);
  return p;
}

}  // namespace

void init_palettes() {
  pc_palette = build(pc_colors);
  mac_palette = build(mac_colors);
  bw_palette = build(bw_colors);
  mac_palette_256 = build_mac_256();
}

}  // namespace pemra
