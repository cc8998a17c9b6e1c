// Writes the seed inputs of every fuzz target: small valid files of each input kind made with
// the test builders, so that the fuzzers start from the structures the readers accept.
//
//   fuzz_make_seeds <folder> [<folder of real files>]
//
// Creates <folder>/<target>/ for every target. The detector and the whole-conversion target get
// every file of every kind; the conversion target's inputs begin with its flag byte. Real files,
// when their folder is given, are copied only into the conversion target's folder (behind a flag
// byte), because the other targets read that folder directly.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "icns_builder.h"
#include "ico_builder.h"
#include "jp2_builder.h"
#include "mac_builder.h"
#include "mac_wrap_builder.h"
#include "os2_builder.h"
#include "png_builder.h"
#include "test_support.h"
#include "xbm_builder.h"

namespace fs = std::filesystem;
using pemra_test::bytes;

namespace {

unsigned pattern(unsigned seed, unsigned r, unsigned c) { return (r * 7 + c * 3 + seed) % 5; }

// .icns files: classic elements, 24-bit ones with masks, ARGB, PNG, a JPEG 2000 stream.
std::vector<std::pair<std::string, bytes>> icns_seeds() {
  using namespace pemra_test;
  const auto px = [](unsigned w, unsigned h, unsigned bpp, unsigned seed) {
    return pack_pixels(w, h, bpp, [=](unsigned r, unsigned c) { return pattern(seed, r, c) * 3; });
  };
  const auto plane = [](unsigned side, unsigned seed) {
    bytes b;
    for (unsigned i = 0; i < side * side; ++i)
      b.push_back(static_cast<uint8_t>(pattern(seed, i / side, i % side) * 50));
    return b;
  };
  bytes argb = {'A', 'R', 'G', 'B'};
  const bytes planes = icns_pack_planes({plane(16, 1), plane(16, 2), plane(16, 3), plane(16, 4)});
  argb.insert(argb.end(), planes.begin(), planes.end());
  bytes it32 = {0, 0, 0, 0};
  const bytes rgb128 = icns_pack_planes({plane(128, 5), plane(128, 6), plane(128, 7)}, 1);
  it32.insert(it32.end(), rgb128.begin(), rgb128.end());
  png_image_params png;
  png.width = png.height = 8;
  for (unsigned i = 0; i < 64 * 4; ++i) png.samples.push_back(static_cast<uint16_t>(i * 7 % 256));
  bytes icn = px(32, 32, 1, 1);
  const bytes mask = px(32, 32, 1, 2);
  icn.insert(icn.end(), mask.begin(), mask.end());
  // A JPEG 2000 codestream from the layout, and a JP2 file that Pillow codes, where it can.
  pemra_test::j2k_params j2k;
  j2k.precision = {8, 8, 8, 8};
  png_image_params rgba;
  rgba.width = rgba.height = 32;
  for (unsigned i = 0; i < 32 * 32 * 4; ++i)
    rgba.samples.push_back(static_cast<uint16_t>(i % 4 == 3 ? (i % 9 ? 255 : 0) : i * 13 % 256));
  const bytes jp2 = pillow_jpeg2000(png_bytes(rgba), "jp2");
  std::vector<std::pair<std::string, bytes>> seeds = {
      {"classic",
       icns_file({{"ICN#", icn}, {"icl8", px(32, 32, 8, 3)}, {"icl4", px(32, 32, 4, 4)}})},
      {"rgb", icns_file({{"TOC ", bytes(16, 0)},
                         {"is32", icns_pack_planes({plane(16, 8), plane(16, 9), plane(16, 10)})},
                         {"s8mk", plane(16, 11)},
                         {"it32", it32},
                         {"t8mk", plane(128, 12)}})},
      {"argb_png_jp2",
       icns_file({{"ic04", argb}, {"ic07", png_bytes(png)}, {"ic08", j2k_codestream(j2k)}})},
  };
  if (!jp2.empty()) seeds.emplace_back("jp2_pillow", icns_file({{"ic11", jp2}, {"ICN#", icn}}));
  return seeds;
}

// Mac forks: one family of the four kinds, two families, a compressed resource, other types.
std::vector<std::pair<std::string, bytes>> mac_seeds() {
  using namespace pemra_test;
  const auto px = [](unsigned w, unsigned h, unsigned bpp, unsigned seed) {
    return pack_pixels(w, h, bpp, [=](unsigned r, unsigned c) { return pattern(seed, r, c) * 3; });
  };
  const auto mono = [&](unsigned side, unsigned seed) {
    bytes b = px(side, side, 1, seed);
    const bytes m = px(side, side, 1, seed + 1);
    b.insert(b.end(), m.begin(), m.end());
    return b;
  };
  const mac_resource icn{mono(32, 1)}, ics{mono(16, 2)};
  const mac_resource icl{px(32, 32, 4, 3)}, ics4{px(16, 16, 4, 4)};
  mac_resource packed{{0xA8, 0x9F, 0x65, 0x72, 0, 0, 0, 0}};
  packed.attr = 0x01;
  // Two icl4 type entries whose references name one resource, and ICN# entries of its ID.
  mac_fork shared =
      build_mac_fork({{"icl4", {icl}}, {"icl4", {icl}}, {"ICN#", {icn}}, {"ICN#", {icn}}});
  for (size_t k = 5; k <= 7; ++k)
    shared.file[shared.ref_lists[1] + k] = shared.file[shared.ref_lists[0] + k];
  return {
      {"family",
       build_mac_fork({{"ICN#", {icn}}, {"ics#", {ics}}, {"icl4", {icl}}, {"ics4", {ics4}}}).file},
      {"shared_resource", shared.file},
      {"two_families",
       build_mac_fork({{"icl4", {icl, icl}}, {"ICN#", {icn}}, {"ICN#", {icn}}, {"ics4", {ics4}}})
           .file},
      {"compressed", build_mac_fork({{"ICN#", {packed}}, {"icl4", {icl}}}).file},
      {"other_types", build_mac_fork({{"STR ", {{bytes(5, 'a')}}}, {"ics#", {ics}}}).file},
      // The kinds -A converts besides: 8-bit, 48 and 16 x 12 icons, ICON, SICN, cicn, icns.
      {"every_kind",
       build_mac_fork({{"ICN#", {icn}},
                       {"icl8", {{px(32, 32, 8, 5)}}},
                       {"ich#", {{mono(48, 6)}}},
                       {"ich8", {{px(48, 48, 8, 7)}}},
                       {"icm#", {{bytes(48, 0x5A)}}},
                       {"icm4", {{px(16, 12, 4, 8)}}},
                       {"ICON", {{px(32, 32, 1, 9)}}},
                       {"SICN", {{px(16, 32, 1, 10)}}},
                       {"cicn",
                        {{cicn_resource({0,
                                         0,
                                         5,
                                         3,
                                         4,
                                         0,
                                         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                         std::vector<bool>(15, true),
                                         {{0, 1, 2, 3}, {1, 200, 100, 50}}})}}},
                       {"icns", {{icns_seeds().front().second}}}})
           .file},
  };
}

// Wrapped forks: the first Mac seed in each wrapper, with a data fork where there is one, and
// wrappers without a resource fork.
std::vector<std::pair<std::string, bytes>> macwrap_seeds() {
  using namespace pemra_test;
  const bytes fork = mac_seeds().front().second;
  const bytes data = {'d', 'a', 't', 'a'};
  binhex_options with_data;
  with_data.data = data;
  const auto text = [](const std::string& t) { return bytes(t.begin(), t.end()); };
  return {
      {"apple_single", apple_single(fork, false, true, data)},
      {"apple_double", apple_single(fork, true)},
      {"apple_double_no_fork", apple_single(fork, true, false)},
      {"macbinary1", macbinary(fork, 1, data)},
      {"macbinary2", macbinary(fork, 2)},
      {"macbinary3", macbinary(fork, 3, data)},
      {"binhex", text(binhex(fork, with_data))},
      {"binhex_no_fork", text(binhex({}, with_data))},
  };
}

// OS/2 files: chains of each version, a mixed chain, true-colour entries, single icons, a
// monochrome entry, a loop.
std::vector<std::pair<std::string, bytes>> os2_seeds() {
  using namespace pemra_test;
  const auto icon = [](int version, uint32_t w, uint32_t h, unsigned bits, unsigned seed) {
    const auto p = [seed](unsigned s) {
      return [=](uint32_t r, uint32_t c) { return pattern(seed + s, r, c) * 61; };
    };
    return os2_icon(version, w, h, bits, p(0), p(1), p(2));
  };
  os2_entry mono = icon(12, 16, 16, 1, 5);
  mono.mono = true;
  mono.mask.type = "IC";
  os2_entry short_table = icon(20, 8, 8, 4, 6);
  short_table.color.colors_used = 5;
  // The second entry leads back to itself.
  os2_file loop = os2_build({icon(12, 8, 8, 4, 7), icon(12, 8, 8, 1, 8)});
  put_le32(loop.data, loop.array_at[1] + 6, static_cast<uint32_t>(loop.array_at[1]));
  // Entries without a colour table: 24 bits in version 1.2, 32 and 16 bits in version 2.0.
  const auto wide = [&](int version, uint32_t side, unsigned bits, unsigned seed) {
    os2_entry e = icon(version, side, side, 8, seed);
    e.color.bit_count = bits;
    e.color.table_entries = 0;
    e.color_rows.clear();
    for (uint32_t r = 0; r < side; ++r) {
      for (uint32_t c = 0; c < side * bits / 8; ++c)
        e.color_rows.push_back(static_cast<uint8_t>(pattern(seed, r, c) * 53 + r * 9 + c));
      while (e.color_rows.size() % 4) e.color_rows.push_back(0);
    }
    return e;
  };
  // Three entries naming the rows of the first: the second with the same headers, the third
  // with another hot spot.
  const os2_entry twin = wide(12, 20, 24, 16);
  os2_file shared = os2_build({twin, twin, twin});
  for (const size_t i : {1, 2}) {
    put_le32(shared.data, shared.header_at[i] + 10, static_cast<uint32_t>(shared.mask_rows_at[0]));
    put_le32(shared.data, shared.color_header_at[i] + 10,
             static_cast<uint32_t>(shared.color_rows_at[0]));
  }
  shared.data[shared.header_at[2] + 6] ^= 1;
  return {
      {"shared_rows", shared.data},
      {"chain_wide", os2_build({wide(12, 20, 24, 12), wide(20, 16, 32, 13), wide(20, 8, 16, 14),
                                icon(12, 8, 8, 4, 15)})
                         .data},
      {"chain12", os2_build({icon(12, 32, 32, 4, 1), icon(12, 16, 16, 1, 2)}).data},
      {"chain20", os2_build({icon(20, 32, 32, 8, 3), short_table}).data},
      {"mixed", os2_build({icon(12, 20, 20, 4, 4), icon(20, 12, 5, 2, 9), mono}).data},
      {"single12", os2_build({icon(12, 16, 16, 4, 10)}, false).data},
      {"single20", os2_build({icon(20, 16, 16, 8, 11)}, false).data},
      {"loop", loop.data},
  };
}

// Windows icon files: each depth, a later header version, true-colour images, PNG images of
// several kinds, a damaged PNG entry, two entries naming one image.
std::vector<std::pair<std::string, bytes>> win_seeds() {
  using namespace pemra_test;
  const auto image = [](uint32_t w, uint32_t h, uint16_t bits, unsigned seed) {
    ico_image img;
    img.width = w;
    img.height = h;
    img.bit_count = bits;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) {
        img.pixels.push_back(static_cast<uint8_t>(pattern(seed, r, c) * 51));
        img.mask.push_back(pattern(seed + 1, r, c) == 0);
      }
    return img;
  };
  ico_image v5 = image(16, 16, 4, 3);
  v5.header_size = 124;
  ico_image png;
  png.raw = png_stub();
  ico_image deep = image(8, 8, 32, 4);
  // True-colour images: 24 bits, 32 bits with and without alpha, 16 bits plain and with masks.
  const auto wide = [](uint32_t side, uint16_t bits, unsigned seed, std::vector<uint32_t> masks) {
    ico_image img;
    img.width = img.height = side;
    img.bit_count = bits;
    img.compression = masks.empty() ? 0 : 3;
    img.masks = std::move(masks);
    for (uint32_t r = 0; r < side; ++r)
      for (uint32_t c = 0; c < side; ++c) {
        img.rgb.push_back((pattern(seed, r, c) * 0x3F1D27u + r * 0x10204u + c * 0x30201u) ^
                          (seed == 2 ? 0u : 0xFF000000u));
        img.mask.push_back(pattern(seed + 1, r, c) == 0);
      }
    return img;
  };
  // PNG images of several colour types, depths, tRNS and interlacing.
  const auto png_of = [](int type, int depth, bool interlaced, bool trns, unsigned seed) {
    png_image_params s;
    s.width = s.height = 8;
    s.color_type = type;
    s.bit_depth = depth;
    s.interlaced = interlaced;
    const int ch = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    for (uint32_t i = 0; i < 64u * ch; ++i)
      s.samples.push_back(static_cast<uint16_t>((i * 37 + seed) % (type == 3 ? 4 : 1u << depth)));
    if (type == 3) s.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    if (trns) s.trns = type == 3 ? bytes{0, 128, 255} : bytes(type == 2 ? 6 : 2, 0);
    ico_image img;
    img.width = img.height = 8;
    img.bit_count = 32;
    img.raw = png_bytes(s);
    return img;
  };
  ico_image late_crc = png_of(6, 16, false, false, 7);
  late_crc.raw.back() ^= 0xFF;
  ico_image many_colours = wide(17, 24, 6, {});
  for (size_t i = 0; i < many_colours.rgb.size(); ++i)
    many_colours.rgb[i] = static_cast<uint32_t>(i) * 0x030507u;
  many_colours.mask.assign(many_colours.mask.size(), 0);  // all 289 colours opaque
  return {
      {"truecolour", ico_builder()
                         .add(wide(16, 24, 1, {}))
                         .add(wide(16, 32, 3, {}))
                         .add(wide(8, 32, 2, {}))
                         .add(wide(8, 16, 4, {}))
                         .add(wide(8, 16, 5, {0xF800, 0x07E0, 0x001F}))
                         .build()},
      {"png_types", ico_builder()
                        .add(png_of(6, 8, false, false, 1))
                        .add(png_of(3, 2, false, true, 2))
                        .add(png_of(0, 16, true, true, 3))
                        .add(png_of(4, 8, false, false, 4))
                        .add(png_of(2, 16, true, false, 5))
                        .build()},
      {"depths", ico_builder()
                     .add(image(32, 32, 4, 1))
                     .add(image(16, 16, 1, 2))
                     .add(image(24, 24, 8, 5))
                     .add(image(10, 3, 2, 6))
                     .build()},
      {"header124", ico_builder().add(v5).build()},
      {"png_and_deep", ico_builder().add(png).add(deep).add(image(16, 16, 4, 7)).build()},
      {"shared_image", ico_builder().add(image(16, 16, 8, 8)).entries({0, 0}).build()},
      // Entries naming one image: a PNG stream whose end chunk's CRC is wrong, a true-colour
      // bitmap of more than 256 colours, a PNG that converts.
      {"shared_damaged_png", ico_builder().add(late_crc).entries({0, 0, 0}).build()},
      {"shared_truecolour", ico_builder().add(many_colours).entries({0, 0}).build()},
      {"shared_png", ico_builder().add(png_of(6, 8, false, false, 6)).entries({0, 0}).build()},
  };
}

// XBM text: the 8-bit form, the 16-bit form with and without a padding byte per row, a name
// without an underscore.
std::vector<std::pair<std::string, std::string>> xbm_seeds() {
  using pemra_test::xbm_text;
  const auto values = [](size_t n, unsigned seed, unsigned range) {
    std::vector<unsigned> v;
    for (size_t i = 0; i < n; ++i) v.push_back((i * 37 + seed) % range);
    return v;
  };
  return {
      {"bytes", xbm_text(16, 16, values(32, 1, 256))},
      {"odd_width", xbm_text(13, 5, values(10, 2, 256))},
      {"short_padded", xbm_text(12, 4, values(4, 3, 65536), true)},
      {"short_even", xbm_text(32, 2, values(4, 4, 65536), true)},
      {"bare_name", "#define width 8\n#define height 2\nstatic char bits[] = {\n 0x81, 0x7e };\n"},
  };
}

const char* const rgb_seed =
    "! a comment line\n"
    "255 250 250\t\tsnow\n"
    "  0   0   0\t\tblack\n"
    "255 255 255\t\twhite\n"
    "190 190 190\t\tgray\r\n"
    "  0 128 255\t\tsome blue\n"
    "1 2\n"
    "300 -1 7 odd\n"
    "10 20 30 last line without end";

void put(const fs::path& dir, const std::string& name, const bytes& content) {
  pemra_test::write_file((dir / name).string(), content);
}

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// The conversion target reads its first byte as flags (dump, Mac palette, kinds, XBM colours).
bytes with_flags(uint8_t flags, const bytes& content) {
  bytes b{flags};
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [<folder of real files>]\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  for (const char* t :
       {"detect", "mac", "macwrap", "icns", "os2", "win", "xbm", "xbm_mask", "colordb", "convert"})
    fs::create_directories(out / t);

  std::vector<std::pair<std::string, bytes>> all;
  for (auto& [name, b] : mac_seeds()) {
    put(out / "mac", name, b);
    all.emplace_back("mac_" + name, b);
  }
  for (auto& [name, b] : macwrap_seeds()) {
    put(out / "macwrap", name, b);
    all.emplace_back("macwrap_" + name, b);
  }
  for (auto& [name, b] : icns_seeds()) {
    put(out / "icns", name, b);
    all.emplace_back("icns_" + name, b);
  }
  put(out / "macwrap", "macbinary_icns", pemra_test::macbinary({}, 2, icns_seeds().front().second));
  for (auto& [name, b] : os2_seeds()) {
    put(out / "os2", name, b);
    all.emplace_back("os2_" + name, b);
  }
  for (auto& [name, b] : win_seeds()) {
    put(out / "win", name, b);
    all.emplace_back("win_" + name, b);
  }
  const auto xbm = xbm_seeds();
  for (auto& [name, t] : xbm) {
    put(out / "xbm", name, text_bytes(t));
    all.emplace_back("xbm_" + name, text_bytes(t));
  }
  // Image and mask joined by a NUL byte: a matching mask, a mask of another size, no mask.
  put(out / "xbm_mask", "matching", text_bytes(xbm[0].second + '\0' + xbm[0].second));
  put(out / "xbm_mask", "other_size", text_bytes(xbm[0].second + '\0' + xbm[1].second));
  put(out / "xbm_mask", "wide_pair", text_bytes(xbm[2].second + '\0' + xbm[2].second));
  put(out / "xbm_mask", "no_mask", text_bytes(xbm[1].second));
  put(out / "colordb", "rgb", text_bytes(rgb_seed));

  unsigned flags = 0;
  for (auto& [name, b] : all) {
    put(out / "detect", name, b);
    // Walk through the flag values so that dump mode, -p and the kind switches all appear.
    put(out / "convert", name, with_flags(static_cast<uint8_t>(flags), b));
    flags = (flags + 0x35) & 0xFF;
  }

  if (argc > 2 && fs::is_directory(argv[2])) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(argv[2], ec)) {
      // A file may come and go while the folder is read (another program's temporary file):
      // what cannot be looked at is left out.
      std::error_code file_ec;
      if (!e.is_regular_file(file_ec) || e.path().filename().string().front() == '.') continue;
      const auto size = e.file_size(file_ec);
      if (file_ec || size > (1u << 20)) continue;
      const bytes b = pemra_test::read_file(e.path().string());
      const std::string name =
          "real_" + e.path().parent_path().filename().string() + "_" + e.path().filename().string();
      put(out / "convert", name, with_flags(static_cast<uint8_t>(flags), b));
      flags = (flags + 0x35) & 0xFF;
    }
  }
  std::fprintf(stderr, "seeds written to %s\n", out.string().c_str());
  return 0;
}
