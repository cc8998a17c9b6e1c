// PNG and .icns output as a user runs them, from every input family: the files hold the very
// pixels of the table the reader builds (read here in this process), -P -a writes numbered
// files as one set, and .icns files leave out what the format cannot hold, with a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "icns_parse.h"
#include "ico_builder.h"
#include "mac_builder.h"
#include "os2_builder.h"
#include "png_builder.h"
#include "sample_files.h"
#include "table_pixels.h"
#include "test_support.h"
#include "xbm_builder.h"

using namespace pemra_test;
namespace fs = std::filesystem;

namespace {

bool has(const run_result& r, const std::string& text) {
  return (r.out + r.err).find(text) != std::string::npos;
}

unsigned pattern(unsigned seed, unsigned r, unsigned c) { return (r * 5 + c * 3 + seed) % 7; }

ico_image palette_image(uint32_t side, uint16_t bits, unsigned seed) {
  ico_image img;
  img.width = img.height = side;
  img.bit_count = bits;
  for (uint32_t r = 0; r < side; ++r)
    for (uint32_t c = 0; c < side; ++c) {
      img.pixels.push_back(static_cast<uint8_t>((r * 7 + c * 3 + seed) % (1u << bits)));
      img.mask.push_back(pattern(seed, r, c) == 0);
    }
  return img;
}

// A 32-bit image with alpha: colour gradients, and alpha of every value across the rows.
ico_image truecolor_image(uint32_t side) {
  ico_image img;
  img.width = img.height = side;
  img.bit_count = 32;
  for (uint32_t r = 0; r < side; ++r)
    for (uint32_t c = 0; c < side; ++c) {
      const uint32_t a = (r * 255 / (side - 1)) & 0xFF;
      img.rgb.push_back(a << 24 | (c * 255 / side) << 16 | (r * 255 / side) << 8 |
                        ((r ^ c) & 0xFF));
    }
  img.mask.assign(size_t{side} * side, 0);
  return img;
}

// A 256 x 256 PNG image of RGBA pixels with alpha 0 and 255 and colour steps.
ico_image png_image() {
  png_image_params p;
  p.width = p.height = 256;
  for (uint32_t r = 0; r < 256; ++r)
    for (uint32_t c = 0; c < 256; ++c)
      p.samples.insert(p.samples.end(), {uint16_t(r & 0xF0), uint16_t(c & 0xE0), uint16_t(r ^ c),
                                         uint16_t((r / 16 + c / 16) % 3 ? 255 : 0)});
  ico_image img;
  img.width = img.height = 256;
  img.raw = png_bytes(p);
  return img;
}

os2_entry os2_masked(int version, uint32_t side, unsigned bits, unsigned seed) {
  // The XOR and AND bits together give opaque, transparent and inverted pixels.
  return os2_icon(
      version, side, side, bits, [=](uint32_t r, uint32_t c) { return pattern(seed, r, c) < 2; },
      [=](uint32_t r, uint32_t c) { return pattern(seed + 3, r, c) < 3; },
      [=](uint32_t r, uint32_t c) { return (r * 3 + c + seed) % (1u << bits); });
}

std::vector<unsigned> xbm_values(unsigned seed) {
  std::vector<unsigned> v;
  for (unsigned i = 0; i < 32; ++i) v.push_back((i * 37 + seed * 11) & 0xFF);
  return v;
}

struct input_case {
  const char* name;
  std::map<std::string, bytes> files;  // the first is the input
  std::string input;
  std::vector<std::string> options;
  size_t left_out;  // icons of the table that an .icns file leaves out
};

std::vector<input_case> input_cases() {
  const auto text = [](const std::string& s) { return bytes(s.begin(), s.end()); };
  return {
      {"windows_4bit",
       {{"in.ico",
         ico_builder().add(palette_image(32, 4, 1)).add(palette_image(16, 4, 2)).build()}},
       "in.ico",
       {},
       0},
      {"windows_8bit",
       {{"in.ico", ico_builder()
                       .add(palette_image(48, 8, 3))
                       .add(palette_image(24, 8, 4))
                       .add(palette_image(32, 8, 5))
                       .build()}},
       "in.ico",
       {},
       1},
      {"os2_12_with_masks",
       {{"in.os2", os2_build({os2_masked(12, 32, 4, 1), os2_masked(12, 16, 1, 2)}).data}},
       "in.os2",
       {},
       0},
      {"os2_20_with_masks",
       {{"in.os2", os2_build({os2_masked(20, 48, 8, 3), os2_masked(20, 32, 4, 4)}).data}},
       "in.os2",
       {},
       0},
      {"xbm_with_mask",
       {{"in.xbm", text(xbm_text(16, 16, xbm_values(1)))},
        {"mask.xbm", text(xbm_text(16, 16, xbm_values(2), false, "m"))}},
       "in.xbm",
       {"-f", "12", "-b", "r", "-m", "mask.xbm"},
       0},
      // icl4, ICN#, ics4, ics#: the second 32 and the second 16 are left out.
      {"mac_fork", {{"in.rsrc", mac_sample_fork()}}, "in.rsrc", {}, 2},
      {"modern_truecolor",
       {{"in.ico", ico_builder()
                       .add(truecolor_image(16))
                       .add(truecolor_image(32))
                       .add(truecolor_image(48))
                       .add(truecolor_image(128))
                       .add(png_image())
                       .build()}},
       "in.ico",
       {},
       0},
  };
}

void PrintTo(const input_case& c, std::ostream* os) { *os << c.name; }

class ImageOutput : public testing::TestWithParam<input_case> {
 protected:
  // Puts the files in the folder and reads the table the program builds from them.
  std::vector<rgba_picture> prepare(const scratch_dir& dir) {
    for (const auto& [name, content] : GetParam().files) dir.put(name, content);
    const cwd_guard here(dir.path());
    return table_pictures(GetParam().input, GetParam().options);
  }
  run_result pemra(const scratch_dir& dir, std::vector<std::string> format,
                   const std::string& out) {
    format.insert(format.end(), GetParam().options.begin(), GetParam().options.end());
    format.insert(format.end(), {GetParam().input, out});
    return run_binary(format, dir.path().string());
  }
};

rgba_picture png_file(const std::string& path) {
  rgba_picture p;
  std::string why;
  EXPECT_TRUE(decode_png_picture(read_file(path), p, why)) << path << ": " << why;
  return p;
}

TEST_P(ImageOutput, PngOfTheFirstIcon) {
  scratch_dir dir;
  const auto table = prepare(dir);
  ASSERT_FALSE(table.empty());
  const auto r = pemra(dir, {"-P"}, "out.png");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r, "Wrote PNG image on out.png.")) << r.err;
  EXPECT_EQ(picture_difference(table[0], png_file(dir.file("out.png"))), "");
}

TEST_P(ImageOutput, NumberedPngOfEveryIcon) {
  scratch_dir dir;
  const auto table = prepare(dir);
  const auto before = dir.listing();
  const auto r = pemra(dir, {"-P", "-a"}, "img");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::set<std::string> made;
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string name = "img" + std::to_string(i + 1) + ".png";
    made.insert(name);
    EXPECT_TRUE(has(r, "Wrote PNG image on " + name + ".")) << r.err;
    EXPECT_EQ(picture_difference(table[i], png_file(dir.file(name))), "") << name;
  }
  for (const std::string& name : dir.listing())  // nothing else, not "img" itself
    EXPECT_TRUE(made.count(name) || std::count(before.begin(), before.end(), name)) << name;
}

TEST_P(ImageOutput, IcnsOfEverySizeItHas) {
  scratch_dir dir;
  const auto table = prepare(dir);
  const auto r = pemra(dir, {"-M"}, "out.icns");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r, "Wrote Macintosh icns file on out.icns.")) << r.err;
  std::vector<icns_element> elements;
  ASSERT_NO_THROW(elements = parse_icns(read_file(dir.file("out.icns"))));
  const std::set<uint32_t> icns_sides = {16, 32, 48, 128, 256, 512, 1024};
  std::set<uint32_t> sides;
  size_t left_out = 0;
  for (const rgba_picture& p : table) {
    if (p.width != p.height || !icns_sides.count(p.width) || !sides.insert(p.width).second) {
      ++left_out;
      continue;
    }
    SCOPED_TRACE(std::to_string(p.width) + " pixels");
    rgba_picture got;
    ASSERT_NO_THROW(got = icns_picture(elements, p.width));
    EXPECT_EQ(picture_difference(p, got), "");
  }
  EXPECT_EQ(left_out, GetParam().left_out);
  size_t warnings = 0;
  for (size_t at = r.err.find("Leaving out icon "); at != std::string::npos;
       at = r.err.find("Leaving out icon ", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, left_out) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImageOutput, testing::ValuesIn(input_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

bytes odd_sizes_ico() {
  return ico_builder().add(palette_image(24, 4, 1)).add(palette_image(64, 8, 2)).build();
}

// An .icns file of nothing is refused, and an existing file stays as it was.
TEST(IcnsCli, OnlySizesTheFormatLacks) {
  scratch_dir dir;
  dir.put("in.ico", odd_sizes_ico());
  dir.put("out.icns", std::string("old"));
  const auto r = run_binary({"-M", "in.ico", "out.icns"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r, "Leaving out icon 1 (24 x 24, image 1)")) << r.err;
  EXPECT_TRUE(has(r, "Leaving out icon 2 (64 x 64, image 2)")) << r.err;
  EXPECT_TRUE(has(r, "so there is no .icns file to write.")) << r.out << r.err;
  EXPECT_EQ(read_file(dir.file("out.icns")), bytes({'o', 'l', 'd'}));
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.ico", "out.icns"}));
}

// An input without icons: nothing for -P, -P -a or -M to write, and no file is made.
TEST(ImageOutputCli, InputWithoutIcons) {
  scratch_dir dir;
  dir.put("in.rsrc", build_mac_fork({{"ICN#", {{bytes(256, 0xFF)}}}}).file);
  for (const char* kind : {"-P", "-M", "-Pa"}) {
    const auto r = run_binary({kind, "-I", "in.rsrc", "out"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << kind;
    EXPECT_TRUE(has(r, "The input holds no icon: there is nothing to convert.")) << r.err;
  }
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.rsrc"});
}

// The numbered PNG files are one set: when the last cannot be made, none is put in place.
TEST(ImageOutputCli, NumberedPngFilesAreOneSet) {
  scratch_dir dir;
  dir.put("in.ico", ico_builder()
                        .add(palette_image(16, 4, 1))
                        .add(palette_image(16, 4, 2))
                        .add(palette_image(16, 4, 3))
                        .build());
  dir.put("img1.png", std::string("old1"));
  fs::create_directory(dir.file("img3.png"));
  const auto r = run_binary({"-Pa", "in.ico", "img"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r, "Cannot create output file 'img3.png'")) << r.err;
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"img1.png", "img3.png", "in.ico"}));
  EXPECT_EQ(read_file(dir.file("img1.png")), bytes({'o', 'l', 'd', '1'}));
}

// A link is written through, and a pipe (here standard output, reached through a link in the
// folder) receives the whole file.
TEST(ImageOutputCli, LinksAndPipesAreWrittenThrough) {
  scratch_dir dir;
  dir.put("in.ico", ico_builder().add(palette_image(16, 4, 1)).build());
  fs::create_symlink("real.png", dir.file("link.png"));
  auto r = run_binary({"-P", "in.ico", "link.png"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir.file("link.png")));
  rgba_picture via_link = png_file(dir.file("real.png"));
  EXPECT_EQ(via_link.width, 16u);

  fs::create_symlink("/proc/self/fd/1", dir.file("stdout"));
  r = run_binary({"-M", "in.ico", "stdout"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  const bytes piped(r.out.begin(), r.out.end());
  std::vector<icns_element> elements;
  ASSERT_NO_THROW(elements = parse_icns(piped));
  EXPECT_EQ(elements.size(), 3u);  // ics#, is32, s8mk
}

}  // namespace

// Every real file: an input the program refuses stays refused; otherwise each numbered PNG file
// and each size of the .icns file holds the table's pixels, and an .icns file of nothing is
// refused.
TEST(ImageOutputCli, CorpusFiles) {
  PEMRA_REQUIRE_CORPUS();
  const std::set<uint32_t> icns_sides = {16, 32, 48, 128, 256, 512, 1024};
  size_t converted = 0;
  for (const char* sub : {"ico", "os2", "mac", "mac-wrapped", "xbm"})
    for (const auto& path : corpus_files(sub)) {
      SCOPED_TRACE(path.string());
      scratch_dir dir;
      int status = 0;
      const auto table = table_pictures(path.string(), {}, &status);
      const auto png = run_binary({"-Pa", "--", path.string(), dir.file("img")});
      const auto icns = run_binary({"-M", "--", path.string(), dir.file("out.icns")});
      if (status != 0) {
        EXPECT_EQ(png.status, 1);
        EXPECT_EQ(icns.status, 1);
        EXPECT_EQ(dir.listing(), std::vector<std::string>{});
        continue;
      }
      ASSERT_EQ(png.status, 0) << png.out << png.err;
      for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(picture_difference(table[i],
                                     png_file(dir.file("img" + std::to_string(i + 1) + ".png"))),
                  "")
            << "icon " << i + 1;
      std::set<uint32_t> sides;
      std::vector<size_t> kept;
      for (size_t i = 0; i < table.size(); ++i)
        if (table[i].width == table[i].height && icns_sides.count(table[i].width) &&
            sides.insert(table[i].width).second)
          kept.push_back(i);
      if (kept.empty()) {
        EXPECT_EQ(icns.status, 1);
        EXPECT_FALSE(file_exists(dir.file("out.icns")));
        continue;
      }
      ASSERT_EQ(icns.status, 0) << icns.out << icns.err;
      std::vector<icns_element> elements;
      ASSERT_NO_THROW(elements = parse_icns(read_file(dir.file("out.icns"))));
      for (const size_t i : kept) {
        rgba_picture got;
        ASSERT_NO_THROW(got = icns_picture(elements, table[i].width)) << "icon " << i + 1;
        EXPECT_EQ(picture_difference(table[i], got), "") << "icon " << i + 1;
      }
      ++converted;
    }
  EXPECT_GT(converted, 30u);
}

namespace {

// A 256 x 256 image that no palette holds (more than 256 colours), as PNG stream parameters.
png_image_params many_colours(int color_type, int bit_depth, bool interlaced) {
  png_image_params p;
  p.width = p.height = 256;
  p.color_type = color_type;
  p.bit_depth = bit_depth;
  p.interlaced = interlaced;
  const int channels = color_type == 6 ? 4 : color_type == 2 ? 3 : color_type == 4 ? 2 : 1;
  for (uint32_t r = 0; r < 256; ++r)
    for (uint32_t c = 0; c < 256; ++c)
      for (int k = 0; k < channels; ++k) {
        const uint32_t v = k == 0 ? r : k == 1 ? c : k == 2 ? (r * c) & 255 : (r + c) & 255;
        p.samples.push_back(static_cast<uint16_t>(bit_depth == 16 ? v * 257 + k : v));
      }
  return p;
}

bytes chunks_of(const bytes& png, const std::string& type) {
  bytes out;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length =
        size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type)
      out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + length);
    at += 12 + length;
  }
  return out;
}

// The outputs that store a 256 x 256 image as PNG (Windows icon, PNG, .icns) copy the image data
// of a source stream of 8-bit RGBA that encodes the pixels exactly, its ancillary chunks left
// out; any other stream is encoded again as 8-bit RGBA. Either way the pixels are the source's.
TEST(ImageOutputCli, PngStreamsOfTheSourceAreCopied) {
  struct stream_case {
    const char* name;
    int color_type, bit_depth;
    bool interlaced;
    bool copied;
  };
  const stream_case cases[] = {
      {"rgba", 6, 8, false, true},
      {"rgba interlaced", 6, 8, true, false},
      {"rgba 16-bit", 6, 16, false, false},
      {"rgb", 2, 8, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const png_image_params params = many_colours(c.color_type, c.bit_depth, c.interlaced);
    bytes source = png_bytes(params);
    // Ancillary chunks before and after the image data, which a decoder of the output must not
    // see: a gamma that would change the drawn colours, and text.
    const bytes gama = png_chunk("gAMA", {0, 0, 0x3A, 0x98});
    source.insert(source.begin() + static_cast<ptrdiff_t>(png_chunk_offset(source, "IDAT")),
                  gama.begin(), gama.end());
    const std::string words = "Comment\0made by a test";
    const bytes text = png_chunk("tEXt", bytes(words.begin(), words.end()));
    source.insert(source.begin() + static_cast<ptrdiff_t>(png_chunk_offset(source, "IEND")),
                  text.begin(), text.end());
    ico_image img;
    img.width = img.height = 256;
    img.raw = source;
    scratch_dir dir;
    dir.put("in.ico", ico_builder().add(img).build());
    const cwd_guard here(dir.path());
    const auto table = table_pictures("in.ico", {});
    ASSERT_EQ(table.size(), 1u);

    ASSERT_EQ(run_in_process({"-q", "-w", "in.ico", "out.ico"}).status, 0);
    ASSERT_EQ(run_in_process({"-q", "-P", "in.ico", "out.png"}).status, 0);
    ASSERT_EQ(run_in_process({"-q", "-M", "in.ico", "out.icns"}).status, 0);
    const bytes ico = read_file("out.ico");
    ASSERT_GE(ico.size(), 22u);
    const size_t size = ico[14] | size_t{ico[15]} << 8 | size_t{ico[16]} << 16,
                 offset = ico[18] | size_t{ico[19]} << 8 | size_t{ico[20]} << 16;
    ASSERT_EQ(offset + size, ico.size());
    const bytes in_ico(ico.begin() + static_cast<ptrdiff_t>(offset), ico.end());
    std::vector<icns_element> elements;
    ASSERT_NO_THROW(elements = parse_icns(read_file("out.icns")));
    ASSERT_EQ(elements.back().type, "ic08");
    const std::vector<bytes> streams = {in_ico, read_file("out.png"), elements.back().data};
    for (const bytes& png : streams) {
      rgba_picture got;
      std::string why;
      ASSERT_TRUE(decode_png_picture(png, got, why)) << why;
      EXPECT_EQ(picture_difference(table[0], got), "");
      // Signature, IHDR, the image data, IEND: nothing else.
      const bytes ihdr = chunks_of(png, "IHDR"), idat = chunks_of(png, "IDAT");
      EXPECT_EQ(png.size(), 8 + ihdr.size() + idat.size() + 12);
      ASSERT_EQ(ihdr.size(), 25u);
      EXPECT_EQ(ihdr[16], 8);  // bit depth
      EXPECT_EQ(ihdr[17], 6);  // RGBA
      EXPECT_EQ(ihdr[20], 0);  // not interlaced
      if (c.copied)
        EXPECT_EQ(idat, chunks_of(source, "IDAT"));
      else
        EXPECT_NE(idat, chunks_of(source, "IDAT"));
    }
  }
}

}  // namespace
