// Windows icon files through the built program: a hand-made file end to end, a damaged file,
// every real icon of the corpus, and the written files checked by an independent icon tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "ico_builder.h"
#include "mac_builder.h"
#include "test_support.h"
#include "xbm_builder.h"

using namespace pemra_test;

namespace {

const std::string banner = "Pemra  v1.0\n";

int count_lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

uint32_t le16_at(const bytes& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }

ico_image mono_3x2() {
  ico_image img;
  img.width = 3;
  img.height = 2;
  img.bit_count = 1;
  img.table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  img.pixels = {1, 1, 0, 0, 1, 1};  // the transparent pixel (1,2) already holds all ones
  img.mask = {0, 1, 0, 0, 0, 0};
  return img;
}

TEST(WinCli, ConvertsWhatItCanAndWritesAWindowsIconFile) {
  scratch_dir dir;
  ico_image png;
  png.width = png.height = 16;
  png.bit_count = 32;
  png.raw = png_stub();  // cut short after its header, whose CRC is wrong
  dir.put("in.ico", ico_builder().add(png).add(mono_3x2()).build());
  const auto r = run_binary({"in.ico", "out.ico", "-w"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err),
            banner +
                "Reading Windows icon file from in.ico.\n"
                "Skipping Windows image 1: the PNG image cannot be decoded: IHDR: CRC "
                "error.\n"
                "1 icons in file.\n"
                "Wrote Windows icon file on out.ico.\n");
  // The one image comes out as it went in, under a directory of one entry, except that the
  // transparent pixel is black in the colour rows, so that Windows leaves the screen there.
  ico_image want = mono_3x2();
  want.pixels[1] = 0;
  EXPECT_EQ(read_file(dir.file("out.ico")), ico_builder().add(want).build());
}

// An image without columns keeps its rows: the dump, the XPM header and rows, and the OS/2
// hot spot (half the height) all see 0 x 3.
TEST(WinCli, ImageWithoutColumnsKeepsItsHeight) {
  scratch_dir dir;
  ico_image img;
  img.width = 0;
  img.height = 3;
  img.bit_count = 1;
  img.table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  dir.put("in.ico", ico_builder().add(img).build());
  dir.put("rgb.txt", std::string("0 0 0 black\n255 255 255 white\n"));
  auto r = run_binary({"-x", "-d", "-R", "rgb.txt", "in.ico", "out.xpm"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ClrMap:\nwidth, height: 0, 3\nbits, size: 1, 0\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("AndMap:\nwidth, height: 0, 3\n"), std::string::npos) << r.out;
  const bytes xpm = read_file(dir.file("out.xpm"));
  EXPECT_EQ(std::string(xpm.begin(), xpm.end()),
            "/* XPM */\nstatic char * image[] = {\n\"0 3 3 1\",\n\"  c none\",\n"
            "\"a c black\",\n\"b c white\",\n\"\",\n\"\",\n\"\"};\n");
  r = run_binary({"in.ico", "out.os2"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  const bytes os2 = read_file(dir.file("out.os2"));
  // The mask bitmap's header follows the 14-byte array header; its hot spot is at 6 and 8.
  EXPECT_EQ(le16_at(os2, 14 + 6), 0u);
  EXPECT_EQ(le16_at(os2, 14 + 8), 1u);
  EXPECT_EQ(le16_at(os2, 14 + 20), 6u);  // bitmap_height: both masks
}

// Windows output as Windows draws it, (screen AND mask) XOR colour, from inputs whose palettes
// do not have black at the all-ones index: an XBM with inverted background (standard palette,
// white at 0) and a Mac ICN# (black and white, white at 1). Opaque pixels show their colour,
// transparent ones the screen, inverted ones the screen inverted.
TEST(WinCli, WindowsShowsTransparentAndInvertedPixels) {
  scratch_dir dir;
  // 4 x 1: set, clear, set, clear; the mask leaves out pixel 4.
  dir.put("in.xbm", xbm_text(4, 1, {0x05}));
  dir.put("mask.xbm", xbm_text(4, 1, {0x07}, false, "m"));
  // ICN#: row 1 black, white, white (outside the mask), then all transparent.
  bytes icn(256, 0);
  icn[0] = 0x80;
  icn[128] = 0xC0;
  dir.put("in.rsrc", build_mac_fork({{"ICN#", {{icn}}}}).file);
  const uint32_t red = 0x800000, screen = 0x3366CC;
  struct draw_case {
    std::vector<std::string> args;
    std::vector<uint32_t> row;  // the first row as drawn
  };
  const draw_case cases[] = {
      {{"-w", "-f", "4", "-b", "r", "-m", "mask.xbm", "in.xbm", "out.ico"},
       {red, screen ^ 0xFFFFFF, red, screen}},
      {{"-w", "in.rsrc", "out.ico"}, {0x000000, 0xFFFFFF, screen, screen}},
  };
  for (const auto& c : cases) {
    const auto r = run_binary(c.args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<uint32_t> drawn = ico_draw(read_file(dir.file("out.ico")), 0, screen);
    ASSERT_GE(drawn.size(), c.row.size());
    EXPECT_EQ(std::vector<uint32_t>(drawn.begin(), drawn.begin() + 4), c.row) << c.args.back();
    for (size_t i = 4; i < drawn.size(); ++i)  // the rest of the ICN# is transparent
      ASSERT_EQ(drawn[i], screen) << "pixel " << i;
  }
}

TEST(WinCli, DamagedFileLeavesTheOldOutputAlone) {
  scratch_dir dir;
  bytes file = ico_builder().add(mono_3x2()).build();
  file.resize(file.size() - 1);
  dir.put("in.ico", file);
  dir.put("out.ico", std::string("old"));
  const auto r = run_binary({"-w", "in.ico", "out.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::fatal_text(r),
            "Input file is truncated: AND bitmap of image 1 ends past the end of the file.\n");
  EXPECT_EQ(pemra_test::message_texts(r.err), banner + "Reading Windows icon file from in.ico.\n");
  EXPECT_EQ(read_file(dir.file("out.ico")), bytes({'o', 'l', 'd'}));
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.ico", "out.ico"}));
}

// What each real file holds (from its description): icons converted and images skipped, or
// the one-line refusal.
struct corpus_outcome {
  int icons;
  int skipped;
  std::string refusal;  // standard output when the file is refused
};

const std::map<std::string, corpus_outcome>& corpus_outcomes() {
  static const std::map<std::string, corpus_outcome> table = {
      {"bugdom_Bugdom32.ico", {1, 0, ""}},
      {"imagers_Bad_smile-incorrect-image-length.ico", {1, 0, ""}},  // BytesInRes is not used
      {"imagers_bmp-24bpp-mask.ico", {1, 0, ""}},
      {"imagers_bmp-32bpp-alpha.ico", {1, 0, ""}},
      {"imagers_bmp-32bpp-conflicting-and-mask.ico", {1, 0, ""}},
      {"imagers_bmp_v5_with_icc.ico", {1, 0, ""}},
      {"imagers_crash-981fee302fe0fc543ee48292cc3d6ace7e97e633.ico", {0, 1, ""}},  // RLE4
      {"imagers_lenient-bpp.ico", {1, 0, ""}},
      {"imagers_multiple_entries_with_different_bit_depth.ico", {9, 0, ""}},
      {"imagers_png-32bpp-alpha.ico", {1, 0, ""}},
      {"imagers_png_l8.ico", {1, 0, ""}},
      {"imagers_png_rgb8.ico", {1, 0, ""}},
      {"imagers_ref_multiple_entries_with_different_bit_depth.ico.png",
       {0, 0, "Can't read that type of file.\n"}},
      {"imagers_ref_smile.ico.png", {0, 0, "Can't read that type of file.\n"}},
      {"imagers_smile.ico", {2, 0, ""}},
      // The AND mask is cut short, but a 32-bit image with alpha does not use it.
      {"imagers_truncated_mask_32bpp.ico", {1, 0, ""}},
      {"imagers_two-entry-order-test.ico", {2, 0, ""}},
      {"nethack_msdos.ico", {1, 0, ""}},
      {"nethack_winnt.ico", {2, 0, ""}},
      {"pillow_black_and_white.ico", {1, 0, ""}},
      {"pillow_decompression_bomb.ico",
       {0, 0, "Input file is truncated: XOR bitmap of image 1 ends past the end of the file.\n"}},
      {"pillow_deerstalker.cur", {1, 0, ""}},
      {"pillow_hopper.ico", {1, 0, ""}},
      {"pillow_hopper_256x256.ico", {1, 0, ""}},
      {"pillow_hopper_draw.ico", {1, 0, ""}},
      {"pillow_hopper_mask.ico", {1, 0, ""}},
      {"pillow_hopper_unexpected.ico", {1, 0, ""}},
      {"pillow_pillow.ico", {5, 0, ""}},
      {"pillow_python.ico", {3, 0, ""}},
      {"tk45_browser_icon1.ico", {1, 0, ""}},
      {"tk45_toybox_toybox.ico", {1, 0, ""}},
      {"vim.ico", {2, 0, ""}},
      {"vim_16c.ico", {1, 0, ""}},
      {"vim_alert.ico", {2, 0, ""}},
  };
  return table;
}

TEST(WinCli, EveryCorpusFileConvertsOrIsRefused) {
  PEMRA_REQUIRE_CORPUS();
  const auto files = corpus_files("ico");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    scratch_dir dir;
    dir.put("in.ico", read_file(path.string()));
    const auto r = run_binary({"-w", "in.ico", "out.ico"}, dir.path().string());
    const auto known = corpus_outcomes().find(name);
    if (known == corpus_outcomes().end()) {
      // A file added to the corpus later: it converts, or is refused in one line.
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
      if (r.status == 1) {
        EXPECT_EQ(count_lines_starting(r.out, ""), 1) << r.out;
      }
      continue;
    }
    const corpus_outcome& want = known->second;
    // A file whose every image is skipped converts to nothing, and says so.
    const std::string refusal =
        want.icons == 0 && want.skipped > 0 ? none_converted(want.skipped) : want.refusal;
    if (!refusal.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(pemra_test::fatal_text(r), refusal);
      EXPECT_FALSE(file_exists(dir.file("out.ico")));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count_lines_starting(r.err, "Skipping Windows image "), want.skipped) << r.err;
    EXPECT_EQ(count_lines_starting(r.err, std::to_string(want.icons) + " icons in file."), 1)
        << r.err;
    const bytes out = read_file(dir.file("out.ico"));
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(le16_at(out, 0), 0u);
    EXPECT_EQ(le16_at(out, 2), 1u);
    EXPECT_EQ(le16_at(out, 4), static_cast<uint32_t>(want.icons));

    // The program's own output converts to itself.
    const auto again = run_binary({"-w", "out.ico", "again.ico"}, dir.path().string());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(read_file(dir.file("again.ico")), out);
  }
}

// --- An independent reader ---------------------------------------------------------------------

struct shell_result {
  int status = -1;
  std::string out;
};

shell_result shell(const std::string& command) {
  shell_result r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

bool have_tool(const std::string& name) {
  return shell("command -v " + name + " >/dev/null 2>&1").status == 0;
}

// icotool lists the images of what we write, and every image it extracts from our file looks
// the same, composed over black, as the one it extracts from the original.
TEST(WinCli, IndependentToolSeesTheSameImages) {
  PEMRA_REQUIRE_CORPUS();
  if (!have_tool("icotool") || !have_tool("convert")) GTEST_SKIP() << "icotool or convert absent";
  for (const auto& [name, want] : corpus_outcomes()) {
    if (want.icons == 0) continue;
    const auto path = corpus_dir() / "ico" / name;
    if (!file_exists(path.string())) continue;
    SCOPED_TRACE(name);
    scratch_dir dir;
    dir.put("in.ico", read_file(path.string()));
    const std::string d = dir.path().string();
    const auto run = run_binary({"-w", "in.ico", "out.ico"}, d);
    ASSERT_EQ(run.status, 0);
    const auto listing = shell("icotool -l '" + d + "/out.ico' 2>/dev/null");
    EXPECT_EQ(count_lines_starting(listing.out, "--icon --index="), want.icons) << listing.out;

    ASSERT_EQ(shell("cd '" + d + "' && mkdir a b && icotool -x -o b out.ico 2>/dev/null").status,
              0);
    // Some damaged originals are beyond the tool; their pixels cannot be compared.
    if (shell("cd '" + d + "' && icotool -x -o a in.ico 2>/dev/null").status != 0) continue;
    // Our file holds every image of these files, in their order.
    auto pngs = [&](const std::string& sub) {
      const auto ls = shell("cd '" + d + "/" + sub + "' && ls | sort -t_ -k2 -n");
      std::vector<std::string> names;
      std::istringstream in(ls.out);
      for (std::string png; std::getline(in, png);) names.push_back(sub + "/" + png);
      return names;
    };
    const auto originals = pngs("a");
    const auto ours = pngs("b");
    ASSERT_EQ(ours.size(), originals.size());
    int compared = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // A quantised image cannot match; the unit tests bound its error.
      if (run.err.find("Windows image " + std::to_string(i + 1) + ": ") != std::string::npos) {
        ++compared;
        continue;
      }
      // Alpha below 128 is transparent, the rest opaque, as the conversion decides.
      const std::string flat =
          "' -channel A -threshold 50% +channel -background black -alpha remove rgb:- | md5sum";
      const auto a = shell("convert '" + d + "/" + originals[i] + flat);
      const auto b = shell("convert '" + d + "/" + ours[i] + flat);
      EXPECT_EQ(a.out, b.out) << ours[i] << " against " << originals[i];
      ++compared;
    }
    EXPECT_EQ(compared, want.icons);
  }
}

}  // namespace
