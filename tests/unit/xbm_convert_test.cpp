// XBM image and mask to one generic icon: the colour rule, masks, bit order and the -d dump.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap.h"
#include "generic.h"
#include "iconio.h"
#include "palette.h"
#include "pemra.h"
#include "settings.h"
#include "test_support.h"
#include "xbm_builder.h"
#include "xbmread.h"

using namespace pemra;
using pemra_test::bytes;
using pemra_test::xbm_text;

namespace {

struct xbm_settings {
  int32_t forg = 15;
  int32_t back = -1;
  int32_t revbits = 1;
  int32_t dump = 0;
};

using conversion = pemra_test::run_result;

// Runs the XBM reader on the given texts as the driver would after loading the files.
conversion convert(const std::string& image, const std::optional<std::string>& mask,
                   xbm_settings s = {}) {
  reset_run_state();
  init_palettes();
  XBMforg = s.forg;
  XBMback = s.back;
  XBMrevbits = s.revbits;
  dump_input = s.dump;
  input.assign(bytes(image.begin(), image.end()), "image.xbm");
  if (mask) maskfile.assign(bytes(mask->begin(), mask->end()), "mask.xbm");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  return pemra_test::run_captured(read_xbm_file);
}

// The map's pixels as hexadecimal digits, rows separated by '/'.
std::string pixels(const icon_map& m) {
  std::string s;
  for (uint32_t r = 1; r <= m.height; ++r) {
    if (r > 1) s += '/';
    for (uint32_t c = 1; c <= m.width; ++c) s += "0123456789abcdef"[get_bit(m, r, c)];
  }
  return s;
}

// A 3 x 2 image, rows 101 and 010 (XBM keeps the leftmost pixel in the low bit).
const std::string image_3x2 = xbm_text(3, 2, {0x05, 0x02});
// A 3 x 2 mask, rows 110 and 011.
const std::string mask_3x2 = xbm_text(3, 2, {0x03, 0x06}, false, "mask");

struct convert_case {
  const char* name;
  std::string image;
  std::optional<std::string> mask;
  xbm_settings settings;
  std::string err;
  std::string clr, and_, xor_;
};

convert_case row(const char* name, std::string image, std::optional<std::string> mask,
                 xbm_settings s, std::string err, std::string clr, std::string and_,
                 std::string xor_) {
  return {name,           std::move(image), std::move(mask), s,
          std::move(err), std::move(clr),   std::move(and_), std::move(xor_)};
}

void PrintTo(const convert_case& c, std::ostream* os) { *os << c.name; }

class Conversion : public testing::TestWithParam<convert_case> {};

TEST_P(Conversion, Maps) {
  const auto& c = GetParam();
  const conversion r = convert(c.image, c.mask, c.settings);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pemra_test::message_texts(r.err), c.err);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(generic_count, 1);
  const generic_icon& g = generic[0];
  EXPECT_EQ(pixels(g.clr_map), c.clr);
  EXPECT_EQ(pixels(g.and_map), c.and_);
  EXPECT_EQ(pixels(g.xor_map), c.xor_);
}

const std::string wrong_size = "XBM image and mask are different sizes, mask ignored.\n";
const std::string mask_unreadable = "Error reading XBM mask file, mask ignored.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    testing::Values(
        // Defaults: set bits black, clear bits transparent.
        row("defaults", image_3x2, std::nullopt, {}, "", "fff/fff", "010/101", "000/000"),
        row("black_on_white", image_3x2, std::nullopt, {0, 15}, "", "0f0/f0f", "000/000",
            "000/000"),
        row("background_reverse", image_3x2, std::nullopt, {15, -2}, "", "fff/fff", "010/101",
            "010/101"),
        row("foreground_reverse", image_3x2, std::nullopt, {-2, 4}, "", "f4f/4f4", "101/010",
            "101/010"),
        row("both_transparent", image_3x2, std::nullopt, {-1, -1}, "", "fff/fff", "111/111",
            "000/000"),
        // A mask-file bit 0 hides the pixel whatever the colours; 1 leaves it to the colour rule.
        row("mask_defaults", image_3x2, mask_3x2, {}, "", "fff/fff", "011/101", "000/000"),
        row("mask_opaque_colours", image_3x2, mask_3x2, {0, 12}, "", "0cf/f0c", "001/100",
            "000/000"),
        row("mask_reverse_only_inside", image_3x2, mask_3x2, {15, -2}, "", "fff/fff", "011/101",
            "010/001"),
        row("mask_16_bit_form", image_3x2, xbm_text(3, 2, {0x03, 0x06}, true, "m"), {0, 12}, "",
            "0cf/f0c", "001/100", "000/000"),
        // Unusable masks are reported and the image converts as without a mask.
        row("mask_other_height", image_3x2, xbm_text(3, 1, {0x03}, false, "m"), {0, 12}, wrong_size,
            "0c0/c0c", "000/000", "000/000"),
        row("mask_other_width", image_3x2, xbm_text(4, 2, {0x03, 0x06}, false, "m"), {0, 12},
            wrong_size, "0c0/c0c", "000/000", "000/000"),
        row("mask_without_array", image_3x2, "#define m_width 3\n#define m_height 2\n", {0, 12},
            mask_unreadable, "0c0/c0c", "000/000", "000/000"),
        row("mask_empty", image_3x2, "", {0, 12}, mask_unreadable, "0c0/c0c", "000/000", "000/000"),
        row("mask_giant", image_3x2,
            "#define m_width 65535\n#define m_height 65535\nstatic char m_bits[] = {\n0};\n",
            {0, 12}, mask_unreadable, "0c0/c0c", "000/000", "000/000"),
        // Bit order: by default the low bit of a byte is the leftmost pixel; -r keeps the bytes.
        row("bit_order_default", xbm_text(8, 1, {0x01}), xbm_text(8, 1, {0x03}), {0, 12}, "",
            "0cffffff", "00111111", "00000000"),
        row("bit_order_kept", xbm_text(8, 1, {0x01}), xbm_text(8, 1, {0x03}), {0, 12, 0}, "",
            "ffffffc0", "11111100", "00000000"),
        row("bit_order_16_bit", xbm_text(16, 1, {0x8001}, true), std::nullopt, {}, "",
            "ffffffffffffffff", "0111111111111110", "0000000000000000"),
        // An odd width: the half byte behind the last pixel must not colour that pixel.
        row("odd_width_last_column", xbm_text(9, 1, {0xff, 0x01}), std::nullopt, {0}, "",
            "000000000", "000000000", "000000000")),
    [](const auto& info) { return std::string(info.param.name); });

// The per-pixel rule for every colour setting, as foreground and as background, inside and
// outside the mask. The image is 1 1 0 0 and the mask-file bits 1 0 1 0 (inside, outside, ...).
TEST(Conversion, ColourRule) {
  struct pixel {
    char and_, xor_, clr;
  };
  const auto rule = [](int32_t c) {
    if (c == -1) return pixel{'1', '0', 'f'};
    if (c == -2) return pixel{'1', '1', 'f'};
    return pixel{'0', '0', "0123456789abcdef"[c]};
  };
  const pixel outside{'1', '0', 'f'};
  const std::string image = xbm_text(4, 1, {0x03});
  const std::string mask = xbm_text(4, 1, {0x05}, false, "m");
  std::vector<int32_t> settings = {-1, -2};
  for (int32_t c = 0; c < 16; ++c) settings.push_back(c);
  for (const int32_t c : settings) {
    const int32_t other = c == 5 ? 6 : 5;
    for (const bool as_foreground : {true, false}) {
      const xbm_settings s = as_foreground ? xbm_settings{c, other} : xbm_settings{other, c};
      const pixel fg = rule(s.forg), bg = rule(s.back);
      const pixel want[4] = {fg, outside, bg, outside};
      std::string and_, xor_, clr;
      for (const auto& p : want) {
        and_ += p.and_;
        xor_ += p.xor_;
        clr += p.clr;
      }
      const conversion r = convert(image, mask, s);
      ASSERT_EQ(r.status, 0);
      const std::string where = "C " + std::to_string(c) + (as_foreground ? " as -f" : " as -b");
      EXPECT_EQ(pixels(generic[0].and_map), and_) << where;
      EXPECT_EQ(pixels(generic[0].xor_map), xor_) << where;
      EXPECT_EQ(pixels(generic[0].clr_map), clr) << where;
    }
  }
}

TEST(Conversion, MapLayoutAndPalettes) {
  const conversion r = convert(image_3x2, mask_3x2);
  ASSERT_EQ(r.status, 0);
  const generic_icon& g = generic[0];
  EXPECT_EQ(g.clr_map.bits_per_pixel, 4);
  EXPECT_EQ(g.clr_map.colors, 16);
  EXPECT_EQ(g.clr_map.palette, pc_palette);
  EXPECT_EQ(g.and_map.palette, bw_palette);
  EXPECT_EQ(g.xor_map.palette, bw_palette);
  for (const icon_map* m : {&g.clr_map, &g.and_map, &g.xor_map}) {
    EXPECT_EQ(m->width, 3u);
    EXPECT_EQ(m->height, 2u);
  }
  // AND rows 011 and 101; the mask map becomes the AND map whole, so the unused low bits of
  // each byte hold the inverted mask-file bits there (the file's padding is 0, so they are 1).
  ASSERT_EQ(g.and_map.size, 2u);
  EXPECT_EQ(g.and_map.bits[0], 0x7f);
  EXPECT_EQ(g.and_map.bits[1], 0xbf);
  EXPECT_EQ(bytes(g.xor_map.bits, g.xor_map.bits + 2), (bytes{0x00, 0x00}));
  // Colour rows of 3 pixels in 2 bytes each, all 15, the unused nibble clear.
  ASSERT_EQ(g.clr_map.size, 4u);
  EXPECT_EQ(bytes(g.clr_map.bits, g.clr_map.bits + 4), (bytes{0xff, 0xf0, 0xff, 0xf0}));
}

// The conversion works on whole bytes; it must give the bytes the plain rule gives pixel by
// pixel: the mask map (inverted mask-file bytes, or zeros) has the transparent and reversed
// pixels set in it and becomes the AND map whole, the XOR and colour maps start as zeros and
// get only their pixels. Random images of every width from 1 to 40, with and without a mask,
// for every pair of -f and -b settings. For OS/2 output the colour map is not stored but made a
// row at a time as it is written; those rows must be the same bytes.
TEST(Conversion, WholeBytePathMatchesThePixelRule) {
  std::mt19937 rng(14);
  std::vector<int32_t> settings = {-2, -1};
  for (int32_t c = 0; c < 16; ++c) settings.push_back(c);
  for (uint32_t width = 1; width <= 40; ++width) {
    for (const bool with_mask : {false, true}) {
      const uint32_t height = 1 + rng() % 3, row = (width + 7) / 8, clr_row = (width * 4 + 7) / 8;
      std::vector<unsigned> image(row * height), mask(row * height);
      for (auto& v : image) v = rng() & 0xFF;
      for (auto& v : mask) v = rng() & 0xFF;
      const int32_t rev = static_cast<int32_t>(rng() & 1);
      const std::string image_text = xbm_text(width, height, image);
      const std::string mask_text = xbm_text(width, height, mask, false, "m");
      const auto order = [rev](unsigned v) { return rev ? revbits(static_cast<uint8_t>(v)) : v; };
      for (const int32_t fg : settings) {
        for (const int32_t bg : settings) {
          bytes and_(row * height), xor_(row * height), clr(clr_row * height);
          for (size_t i = 0; i < and_.size(); ++i)
            and_[i] = with_mask ? static_cast<uint8_t>(~order(mask[i])) : 0;
          const auto bit = [&](const bytes& m, size_t r, size_t c) {
            return m[r * row + c / 8] >> (7 - c % 8) & 1;
          };
          for (size_t r = 0; r < height; ++r) {
            for (size_t c = 0; c < width; ++c) {
              const unsigned in = order(image[r * row + c / 8]) >> (7 - c % 8) & 1;
              const int32_t set = in ? fg : bg;
              if (bit(and_, r, c) == 0 && set < 0) {
                and_[r * row + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
                if (set == -2) xor_[r * row + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
              }
              const unsigned v = bit(and_, r, c) ? 15u : static_cast<unsigned>(set);
              clr[r * clr_row + c / 2] |= static_cast<uint8_t>(c % 2 ? v : v << 4);
            }
          }
          // The maps are not zeroed before they are written: over blocks of zeros and over
          // blocks of ones alike, every byte must come out as the rule says.
          for (const int fill : {0x00, 0xFF}) {
            for (const int32_t deferred : {1, 0}) {
              fill_unzeroed_blocks(fill);
              reset_run_state();
              init_palettes();
              clr_rows_when_written = deferred;
              XBMforg = fg;
              XBMback = bg;
              XBMrevbits = rev;
              input.assign(bytes(image_text.begin(), image_text.end()), "image.xbm");
              if (with_mask) maskfile.assign(bytes(mask_text.begin(), mask_text.end()), "mask.xbm");
              pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
              read_xbm_file();
              fill_unzeroed_blocks(-1);
              const generic_icon& g = generic[0];
              const std::string where =
                  "width " + std::to_string(width) + (with_mask ? " mask" : "") + " -f " +
                  std::to_string(fg) + " -b " + std::to_string(bg) + (rev ? "" : " -r") + " fill " +
                  std::to_string(fill) + (deferred ? " deferred" : "");
              ASSERT_EQ(bytes(g.and_map.bits, g.and_map.bits + g.and_map.size), and_) << where;
              ASSERT_EQ(bytes(g.xor_map.bits, g.xor_map.bits + g.xor_map.size), xor_) << where;
              ASSERT_EQ(g.clr_map.bits == nullptr, deferred == 1) << where;
              bytes made(g.clr_map.size, 0x5A);
              if (g.clr_map.bits)
                made.assign(g.clr_map.bits, g.clr_map.bits + g.clr_map.size);
              else
                for (uint32_t r = 1; r <= g.clr_map.height; ++r)
                  expanded_clr_row(g, r, made.data() + (r - 1) * g.clr_map.bytes_per_row);
              ASSERT_EQ(made, clr) << where;
            }
          }
        }
      }
    }
  }
}

TEST(Conversion, UnreadableImageEndsTheRun) {
  const conversion r = convert("#define t_width 8\n", std::nullopt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), "Error reading XBM file\n");
  EXPECT_EQ(r.out, "");
}

// An image the file backs but whose maps would take more memory than a run may use: 16-bit
// values as short as the parser allows ("0,") stand for 16 pixels in two characters, and the
// pixels (1 bit each) and maps (6 bits: no mask was given) of 8192 x 22000 pixels need 158 MB,
// where the 22.5 MB text allows 20 MiB + 6 bytes per byte, 156 MB.
TEST(Conversion, ImageAboveTheSizeLimitIsRefused) {
  std::string text = "#define t_width 8192\n#define t_height 22000\nstatic short t_bits[] = {\n";
  for (size_t i = 0; i < size_t{512} * 22000; ++i) text += "0,";
  text += "};\n";
  const conversion r = convert(text, std::nullopt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), pemra_test::over_memory_limit(text.size()));
  EXPECT_EQ(pemra_test::message_texts(r.err), "");
}

// The whole program on an unreadable image: the message, status 1 and no output file.
TEST(Conversion, UnreadableImageLeavesNoFile) {
  pemra_test::scratch_dir dir;
  dir.put("in.xbm",
          std::string("#define t_width 8\n#define t_height 8\nstatic char t_bits[] = {\n"));
  pemra_test::cwd_guard cwd(dir.path());
  const auto r = pemra_test::run_in_process({"in.xbm", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Pemra  v1.0\nReading X11 XBM icon file from in.xbm.\n");
  EXPECT_EQ(r.err.substr(r.err.rfind("pemra: ")), "pemra: 'in.xbm': Error reading XBM file\n");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.xbm"}));
}

struct dump_case {
  const char* name;
  std::optional<std::string> mask;
  xbm_settings settings;
  std::string out;
};

dump_case dump(const char* name, std::optional<std::string> mask, xbm_settings s, std::string out) {
  return {name, std::move(mask), s, std::move(out)};
}

void PrintTo(const dump_case& c, std::ostream* os) { *os << c.name; }

class Dump : public testing::TestWithParam<dump_case> {};

TEST_P(Dump, Text) {
  const auto& c = GetParam();
  xbm_settings s = c.settings;
  s.dump = 1;
  const conversion r = convert(image_3x2, c.mask, s);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.out);
}

// The drawing simulation on a field of 11: an opaque pixel shows its colour (0 ^ c), a
// transparent one the field inverted by the colour 15 (b ^ f = 4), a reversed one the field
// inverted twice (b ^ f ^ f = b).
INSTANTIATE_TEST_SUITE_P(
    Table, Dump,
    testing::Values(dump("defaults", std::nullopt, {},
                         "CLR mask:\nfff\nfff\nAND mask:\n010\n101\nXOR mask:\n000\n000\n"
                         "RESULT (on a field of 0xbb):\nf4f\n4f4\n"),
                    dump("background_reverse", std::nullopt, {15, -2},
                         "CLR mask:\nfff\nfff\nAND mask:\n010\n101\nXOR mask:\n010\n101\n"
                         "RESULT (on a field of 0xbb):\nfbf\nbfb\n"),
                    dump("colours_and_mask", mask_3x2, {10, 3},
                         "CLR mask:\na3f\nfa3\nAND mask:\n001\n100\nXOR mask:\n000\n000\n"
                         "RESULT (on a field of 0xbb):\na34\n4a3\n")),
    [](const auto& info) { return std::string(info.param.name); });

// Real files: each converts, to the pixels a plain reading of its text gives.
struct plain_xbm {
  uint32_t width = 0, height = 0;
  std::vector<unsigned> values;
  bool bit(uint32_t r, uint32_t c) const {
    return values[(r - 1) * ((width + 7) / 8) + (c - 1) / 8] >> ((c - 1) % 8) & 1;
  }
};

// The number after the first "<anything>_<key> ", or 0.
uint32_t defined(const std::string& text, const std::string& key) {
  const auto at = text.find("_" + key + " ");
  return at == std::string::npos ? 0 : std::stoul(text.substr(at + key.size() + 2));
}

plain_xbm plain_read(const std::string& text) {
  plain_xbm x;
  x.width = defined(text, "width");
  x.height = defined(text, "height");
  // Every "0x" after the opening brace starts a value.
  for (auto at = text.find("0x", text.find('{')); at != std::string::npos;
       at = text.find("0x", at + 2))
    x.values.push_back(static_cast<unsigned>(std::stoul(text.substr(at + 2, 8), nullptr, 16)));
  return x;
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Corpus, EveryFileConverts) {
  PEMRA_REQUIRE_CORPUS();
  const auto files = pemra_test::corpus_files("xbm");
  if (files.empty()) GTEST_SKIP() << "no XBM files in the corpus";
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::string text = file_text(path);
    const plain_xbm want = plain_read(text);
    ASSERT_EQ(want.values.size(), (want.width + 7) / 8 * want.height);
    const conversion r = convert(text, std::nullopt, {0, 8});
    ASSERT_EQ(r.status, 0) << r.err;
    const generic_icon& g = generic[0];
    ASSERT_EQ(g.clr_map.width, want.width);
    ASSERT_EQ(g.clr_map.height, want.height);
    uint32_t wrong = 0;
    for (uint32_t row = 1; row <= want.height; ++row)
      for (uint32_t col = 1; col <= want.width; ++col)
        wrong += get_bit(g.clr_map, row, col) != (want.bit(row, col) ? 0 : 8) ||
                 get_bit(g.and_map, row, col) != 0;
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(Corpus, ImageWithItsMask) {
  PEMRA_REQUIRE_CORPUS();
  const auto dir = pemra_test::corpus_dir() / "xbm";
  if (!std::filesystem::exists(dir / "vim_icon.xbm") ||
      !std::filesystem::exists(dir / "vim_mask.xbm"))
    GTEST_SKIP() << "vim_icon.xbm or vim_mask.xbm absent";
  const std::string icon = file_text(dir / "vim_icon.xbm"), mask = file_text(dir / "vim_mask.xbm");
  const plain_xbm i = plain_read(icon), m = plain_read(mask);
  const conversion r = convert(icon, mask, {0, 8});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(pemra_test::message_texts(r.err), "");
  const generic_icon& g = generic[0];
  uint32_t wrong = 0, hidden = 0;
  for (uint32_t row = 1; row <= i.height; ++row) {
    for (uint32_t col = 1; col <= i.width; ++col) {
      const bool inside = m.bit(row, col);
      hidden += !inside;
      const uint8_t clr = inside ? (i.bit(row, col) ? 0 : 8) : 15;
      wrong +=
          get_bit(g.and_map, row, col) != (inside ? 0 : 1) || get_bit(g.clr_map, row, col) != clr;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(hidden, 0u);  // the mask really hides something
}

}  // namespace
