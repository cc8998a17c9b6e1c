// A whole conversion in-process: detection, the reader it selects, then every writer in turn
// on the same table. The first byte picks dump mode and the Mac palette switches, so that those
// paths are reached too. What the OS/2 and Windows writers produce must read back with the
// program's own reader into the icons that were written; a PNG image must decode to the icon's
// pixels, and an .icns file's length field must be its length.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detect.h"
#include "fuzz_common.h"
#include "icnswrite.h"
#include "iconio.h"
#include "macread.h"
#include "os2read.h"
#include "os2write.h"
#include "pngout.h"
#include "pngread.h"
#include "winread.h"
#include "winwrite.h"
#include "xbmread.h"
#include "xpm3write.h"

namespace {

void expect(bool ok) {
  if (!ok) std::abort();
}

bool has_pixels(const pemra::generic_icon& g) {
  return g.and_map.width > 0 && g.and_map.height > 0 && g.clr_map.width > 0 && g.clr_map.height > 0;
}

bool same_palette(const pemra::icon_map& a, const pemra::icon_map& b, int32_t entries) {
  return std::memcmp(a.palette, b.palette, static_cast<size_t>(entries) * 3) == 0;
}

bool same_geometry(const pemra::icon_map& a, const pemra::icon_map& b) {
  return a.width == b.width && a.height == b.height && a.bits_per_pixel == b.bits_per_pixel;
}

// Pixels of `b` equal those of `a`; with a mask, only where the mask is 0.
bool same_pixels(const pemra::icon_map& a, const pemra::icon_map& b, const pemra::icon_map* mask) {
  for (uint32_t r = 1; r <= a.height; ++r)
    for (uint32_t c = 1; c <= a.width; ++c)
      if ((!mask || pemra::get_bit(*mask, r, c) == 0) &&
          pemra::get_bit(a, r, c) != pemra::get_bit(b, r, c))
        return false;
  return true;
}

// Reads what the writer left in `output` with `reader` and compares the icons with `written`.
// OS/2 files keep every map whole but skip empty icons and stop after 99; Windows files keep
// no XOR mask and show transparent pixels of the colour map as all ones.
void expect_read_back(const std::vector<pemra::generic_icon>& written, void (*reader)(),
                      bool windows) {
  std::vector<const pemra::generic_icon*> expected;
  for (const auto& g : written)
    if (windows || has_pixels(g)) expected.push_back(&g);
  if (!windows && expected.size() > static_cast<size_t>(pemra::os2_max_icons))
    expected.resize(static_cast<size_t>(pemra::os2_max_icons));
  // An OS/2 file without an icon in it is no file the reader could take.
  if (!windows && expected.empty()) return;
  const std::vector<uint8_t> file = pemra::output.bytes();
  pemra::input.assign(file, "round-trip");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  pemra::dump_input = 0;
  expect(pemra_fuzz::guarded(reader));
  pemra_fuzz::check_table();
  expect(static_cast<size_t>(pemra::generic_count) == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const pemra::generic_icon& was = *expected[i];
    const pemra::generic_icon& now = pemra::generic[i];
    if (!has_pixels(was)) continue;
    expect(same_geometry(was.and_map, now.and_map) && same_geometry(was.clr_map, now.clr_map));
    expect(same_pixels(was.and_map, now.and_map, nullptr));
    expect(same_pixels(was.clr_map, now.clr_map, windows ? &was.and_map : nullptr));
    expect(same_palette(was.clr_map, now.clr_map, was.clr_map.colors));
    if (!windows) {
      expect(same_pixels(was.xor_map, now.xor_map, nullptr));
      expect(same_palette(was.and_map, now.and_map, 2));
    }
  }
}

// The PNG image in `output` decodes to the icon's pixels.
void expect_png_pixels(const pemra::generic_icon& icon) {
  const std::vector<uint8_t> png = pemra::output.bytes();
  pemra::png_header header{};
  std::string why;
  expect(pemra::read_png_header(png.data(), png.size(), header, why));
  pemra::rgba_image img;
  expect(pemra::decode_png(png.data(), png.size(), header, img, why));
  pemra_fuzz::guarded([&] {
    const pemra::icon_rgba pixels(icon);
    expect(img.width == pixels.width() && img.height == pixels.height());
    expect(std::memcmp(img.rgba.data(), pixels.data(), img.rgba.size()) == 0);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  pemra_fuzz::fresh_input(data + 1, size - 1);
  pemra::dump_input = flags & 1;
  pemra::MacPalette = (flags >> 1) & 1;
  pemra::cvtICNp = (flags >> 2) & 1;
  pemra::cvticl4 = (flags >> 3) & 1;
  pemra::XBMforg = (flags >> 4) - 2;  // -2 .. 13
  const bool read = pemra_fuzz::guarded([] {
    const auto reader = pemra::reader_for(pemra::QueryFileType());
    if (!reader) pemra::error("Can't read that type of file.");
    reader();
  });
  if (!read) return 0;
  pemra_fuzz::check_table();
  // The table as read; the model pool keeps its maps alive through the readings back.
  const std::vector<pemra::generic_icon> table(pemra::generic,
                                               pemra::generic + pemra::generic_count);

  for (int32_t i = 0; i < static_cast<int32_t>(table.size()) && i < 4; ++i) {
    pemra::output.open();
    pemra_fuzz::guarded([i] { pemra::write_xpm3_file(i); });
  }
  for (int32_t i = 0; i < static_cast<int32_t>(table.size()) && i < 4; ++i) {
    pemra::output.open();
    if (pemra_fuzz::guarded([i] { pemra::write_png_file(i); })) expect_png_pixels(table[i]);
  }
  pemra::output.open();
  if (pemra_fuzz::guarded(pemra::write_icns_file)) {
    const std::vector<uint8_t>& icns = pemra::output.bytes();
    expect(icns.size() >= 8 && pemra::be32(icns.data() + 4) == icns.size());
  }
  struct writer {
    void (*write)();
    void (*read)();
    bool windows;
  };
  for (const writer& w : {writer{pemra::write_os2_file12, pemra::read_os2_icon_file, false},
                          writer{pemra::write_os2_file20, pemra::read_os2_icon_file, false},
                          writer{pemra::write_win_file, pemra::read_win_file, true}}) {
    pemra::generic = const_cast<pemra::generic_icon*>(table.data());
    pemra::generic_count = static_cast<int32_t>(table.size());
    pemra::output.open();
    if (pemra_fuzz::guarded(w.write)) expect_read_back(table, w.read, w.windows);
  }
  return 0;
}
