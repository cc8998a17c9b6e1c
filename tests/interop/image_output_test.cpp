// PNG and .icns files Pemra writes, from every input kind and from a modern true-colour icon, as
// ImageMagick, Pillow and icns2png decode them: the very pixels and alpha of the table the
// reader builds (read in this process), and for the classic 1-bit members the black and white
// that old readers show.
#include <gtest/gtest.h>

#include <set>

#include "decoders.h"
#include "icns_parse.h"
#include "ico_builder.h"
#include "inputs.h"
#include "png_builder.h"
#include "table_pixels.h"

using namespace interop;
using pemra_test::rgba_picture;
using pemra_test::scratch_dir;

namespace {

rgba_picture from_peer(const picture& p) {
  rgba_picture out;
  out.width = p.width;
  out.height = p.height;
  for (const rgba& c : p.px) out.rgba.insert(out.rgba.end(), {c.r, c.g, c.b, c.a});
  return out;
}

// The input cases of the other output tests and a modern icon: 32-bit images with alpha of
// every value at 16, 32, 48 and 128 pixels, and a 256-pixel PNG image.
struct image_case {
  std::string name;
  std::vector<std::pair<std::string, bytes>> files;
  std::vector<std::string> options;
  std::string input;
};

bytes modern_icon() {
  pemra_test::ico_builder b;
  for (const uint32_t side : {16u, 32u, 48u, 128u}) {
    pemra_test::ico_image img;
    img.width = img.height = side;
    img.bit_count = 32;
    for (uint32_t r = 0; r < side; ++r)
      for (uint32_t c = 0; c < side; ++c)
        img.rgb.push_back(((r * 17 + c) & 0xFF) << 24 | (c * 255 / side) << 16 |
                          (r * 255 / side) << 8 | ((r ^ c) & 0xFF));
    img.mask.assign(size_t{side} * side, 0);
    b.add(img);
  }
  pemra_test::png_image_params p;
  p.width = p.height = 256;
  for (uint32_t r = 0; r < 256; ++r)
    for (uint32_t c = 0; c < 256; ++c)
      p.samples.insert(p.samples.end(), {uint16_t(r), uint16_t(c), uint16_t(r ^ c),
                                         uint16_t((r + c) % 5 ? (r * c) & 0xFF : 0)});
  pemra_test::ico_image png;
  png.width = png.height = 256;
  png.raw = pemra_test::png_bytes(p);
  b.add(png);
  return b.build();
}

// A 16 x 16 grey 32-bit image whose plain plane coding has the length of raw RGB (3 bytes a
// pixel): the writer codes it longer, and the peers must still read its pixels.
bytes raw_length_icon(bool runs_of_three) {
  std::vector<uint8_t> plane;
  if (runs_of_three) {  // runs of 3 and single literals: one byte a sample
    while (plane.size() < 256) plane.insert(plane.end(), {10, 10, 10, 20});
  } else {  // literals of 128 and 124 (129 and 125 bytes), a run of 4 (2)
    for (int i = 0; i < 128; ++i) plane.push_back(static_cast<uint8_t>(i));
    for (int i = 0; i < 124; ++i) plane.push_back(static_cast<uint8_t>(200 + i % 2));
    plane.insert(plane.end(), 4, 250);
  }
  pemra_test::ico_image img;
  img.width = img.height = 16;
  img.bit_count = 32;
  for (const uint8_t v : plane) img.rgb.push_back(0xFFu << 24 | uint32_t{v} * 0x010101u);
  img.mask.assign(256, 0);
  return pemra_test::ico_builder().add(img).build();
}

std::vector<image_case> image_cases() {
  std::vector<image_case> cases;
  for (const input_case& c : output_cases()) cases.push_back({c.name, c.files, c.options, c.input});
  cases.push_back({"modern_truecolor", {{"in.ico", modern_icon()}}, {}, "in.ico"});
  cases.push_back({"raw_length_literals", {{"in.ico", raw_length_icon(false)}}, {}, "in.ico"});
  cases.push_back({"raw_length_runs", {{"in.ico", raw_length_icon(true)}}, {}, "in.ico"});
  return cases;
}

void PrintTo(const image_case& c, std::ostream* os) { *os << c.name; }

struct converted {
  scratch_dir dir;
  std::vector<rgba_picture> table;
  pemra_test::run_result run;
};

// Writes the input's files and converts it with the format options; the table is read in this
// process first.
std::unique_ptr<converted> convert_input(const image_case& c,
                                         const std::vector<std::string>& format,
                                         const std::string& out) {
  auto conv = std::make_unique<converted>();
  for (const auto& [name, content] : c.files) conv->dir.put(name, content);
  {
    const pemra_test::cwd_guard here(conv->dir.path());
    conv->table = pemra_test::table_pictures(c.input, c.options);
  }
  std::vector<std::string> args = format;
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"--", c.input, out});
  conv->run = interop::pemra(conv->dir, args);
  return conv;
}

decoded decode_png_pillow(const scratch_dir& dir, const std::string& file) {
  static const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGBA')
out = sys.stdout.buffer
out.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % im.size)
out.write(im.tobytes())
)";
  return netpbm_result(run_tool({find_tool("python3"), "-c", script, file}, dir.path().string()),
                       "Pillow");
}

// The picture of each side, in the order given, as Pillow's .icns reader gives it.
decoded decode_icns_pillow(const scratch_dir& dir, const std::string& file,
                           const std::vector<uint32_t>& sides) {
  static const char* script = R"(
import sys
from PIL import Image
out = sys.stdout.buffer
for side in sys.argv[2:]:
    im = Image.open(sys.argv[1])
    im.size = (int(side), int(side), 1)
    im.load()
    im = im.convert('RGBA')
    out.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'
              % im.size)
    out.write(im.tobytes())
)";
  std::vector<std::string> args = {find_tool("python3"), "-c", script, file};
  for (const uint32_t s : sides) args.push_back(std::to_string(s));
  return netpbm_result(run_tool(args, dir.path().string()), "Pillow");
}

// Every image icns2png extracts from a file into a folder of its own, as it names them
// ("out_32x32x32.png": the 24-bit image with its mask, or the PNG element; "out_32x32x1.png":
// the classic member). Its -s and -d options do not pick reliably, so it extracts all.
std::string icns2png_extract_all(const scratch_dir& dir, const std::string& file) {
  const std::string folder = "icns2png";
  std::filesystem::create_directory(dir.file(folder));
  const auto r = run_tool({find_tool("icns2png"), "-x", "-o", folder, file}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return folder + "/" + file.substr(0, file.rfind('.'));
}

// One extracted image, decoded by libpng.
rgba_picture icns2png_image(const scratch_dir& dir, const std::string& prefix, uint32_t side,
                            int depth) {
  const std::string png = prefix + "_" + std::to_string(side) + "x" + std::to_string(side) + "x" +
                          std::to_string(depth) + ".png";
  rgba_picture p;
  std::string why;
  EXPECT_TRUE(pemra_test::decode_png_picture(pemra_test::read_file(dir.file(png)), p, why))
      << png << ": " << why;
  return p;
}

// The first icon of each size an .icns file holds, in table order: side and table index.
std::vector<std::pair<uint32_t, size_t>> icns_sizes(const std::vector<rgba_picture>& table) {
  const std::set<uint32_t> format = {16, 32, 48, 128, 256, 512, 1024};
  std::set<uint32_t> seen;
  std::vector<std::pair<uint32_t, size_t>> kept;
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].width == table[i].height && format.count(table[i].width) &&
        seen.insert(table[i].width).second)
      kept.emplace_back(table[i].width, i);
  return kept;
}

// What a reader of the classic 1-bit members shows: transparent where the alpha is below 128;
// elsewhere black where the pixel is dark (luminance below half), else white. icns2png gives
// transparent pixels white, the image bit there being 0.
rgba_picture classic_mono(const rgba_picture& p) {
  rgba_picture out = p;
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    const uint8_t* c = &p.rgba[i];
    const bool black = c[3] >= 128 && 299 * c[0] + 587 * c[1] + 114 * c[2] < 128000;
    const uint8_t v = black ? 0 : 255;
    out.rgba[i] = out.rgba[i + 1] = out.rgba[i + 2] = v;
    out.rgba[i + 3] = c[3] >= 128 ? 255 : 0;
  }
  return out;
}

class ImageFiles : public testing::TestWithParam<image_case> {};

TEST_P(ImageFiles, PngReadsToTheTableInImageMagickAndPillow) {
  REQUIRE_TOOL(imagemagick, "convert");
  REQUIRE_TOOL(python, "python3");
  const auto conv = convert_input(GetParam(), {"-P", "-a"}, "img");
  ASSERT_EQ(conv->run.status, 0) << conv->run.out << conv->run.err;
  for (size_t i = 0; i < conv->table.size(); ++i) {
    const std::string file = "img" + std::to_string(i + 1) + ".png";
    SCOPED_TRACE(file);
    if (conv->table[i].width == 0 || conv->table[i].height == 0) continue;
    for (const decoded& d :
         {decode_imagemagick(conv->dir, file), decode_png_pillow(conv->dir, file)}) {
      ASSERT_EQ(d.error, "");
      ASSERT_EQ(d.images.size(), 1u);
      EXPECT_EQ(pemra_test::picture_difference(conv->table[i], from_peer(d.images[0])), "");
    }
  }
}

TEST_P(ImageFiles, IcnsReadsToTheTableInPillowAndIcns2png) {
  REQUIRE_TOOL(python, "python3");
  REQUIRE_TOOL(icns2png, "icns2png");
  const auto conv = convert_input(GetParam(), {"-M"}, "out.icns");
  const auto kept = icns_sizes(conv->table);
  if (kept.empty()) {
    EXPECT_EQ(conv->run.status, 1);
    EXPECT_FALSE(pemra_test::file_exists(conv->dir.file("out.icns")));
    return;
  }
  ASSERT_EQ(conv->run.status, 0) << conv->run.out << conv->run.err;
  std::vector<uint32_t> sides;
  for (const auto& k : kept) sides.push_back(k.first);
  const decoded pillow = decode_icns_pillow(conv->dir, "out.icns", sides);
  const std::string extracted = icns2png_extract_all(conv->dir, "out.icns");
  ASSERT_EQ(pillow.error, "");
  ASSERT_EQ(pillow.images.size(), kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    const auto [side, index] = kept[k];
    SCOPED_TRACE(std::to_string(side) + " pixels");
    const rgba_picture& expected = conv->table[index];
    EXPECT_EQ(pemra_test::picture_difference(expected, from_peer(pillow.images[k])), "")
        << "Pillow";
    EXPECT_EQ(
        pemra_test::picture_difference(expected, icns2png_image(conv->dir, extracted, side, 32)),
        "")
        << "icns2png";
    if (side <= 32) {
      EXPECT_EQ(pemra_test::picture_difference(classic_mono(expected),
                                               icns2png_image(conv->dir, extracted, side, 1)),
                "")
          << "icns2png, 1-bit";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImageFiles, testing::ValuesIn(image_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
