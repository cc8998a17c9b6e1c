// The real files of the corpus: each converts to every output, or is refused with one clear
// line; what Pemra writes from them reads back in the peers as Pemra's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "decoders.h"

using namespace interop;
using pemra_test::scratch_dir;

namespace {

// "mac-wrapped" is covered through this list alone: the peer tests below name their folders
// themselves and fail when nothing in a folder converts.
const char* const folders[] = {"ico", "mac", "mac-wrapped", "os2", "xbm"};

std::vector<std::filesystem::path> all_corpus_files() {
  std::vector<std::filesystem::path> files;
  for (const char* f : folders) {
    const auto more = pemra_test::corpus_files(f);
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

// The X11 database, or a small one of our own where the system has none.
void put_database(const scratch_dir& dir) {
  // Without a system database the stream opens /dev/null and stays empty, and so does the text of
  // a file that cannot be read. Both cases then take the two-colour fallback, so rgb.txt always
  // holds at least some text for -R.
  std::ifstream f(system_rgb_txt().empty() ? "/dev/null" : system_rgb_txt());
  std::stringstream s;
  s << f.rdbuf();
  const std::string text = s.str().empty() ? "0 0 0\t\tblack\n255 255 255\t\twhite\n" : s.str();
  dir.put("rgb.txt", text);
}

// Gives the number that begins the line holding " icons in file.", so "3 icons in file." gives 3,
// or -1 when no such line exists. The search goes back to the preceding newline, because other
// messages may stand before it; on the first line it starts at 0. A line that does not begin with
// a number makes std::stoi throw.
int icons_reported(const std::string& err) {
  const auto at = err.find(" icons in file.");
  if (at == std::string::npos) return -1;
  const auto start = err.rfind('\n', at);
  return std::stoi(err.substr(start == std::string::npos ? 0 : start + 1));
}

// Keeps the last folder and the file name, such as "os2/a.ico", so that failure messages do not
// depend on where the corpus lies.
std::string rel(const std::filesystem::path& p) {
  return p.parent_path().filename().string() + "/" + p.filename().string();
}

TEST(Corpus, EveryFileConvertsToEveryOutputOrIsRefusedClearly) {
  PEMRA_REQUIRE_CORPUS();
  // The empty option set gives the default OS/2 1.2 output. The last set is the only one with four
  // elements, and the check of the output names below relies on that size: another set of four
  // options would be taken for -x -a.
  const std::vector<std::vector<std::string>> outputs = {
      {}, {"-2"}, {"-w"}, {"-x", "-R", "rgb.txt"}, {"-x", "-a", "-R", "rgb.txt"}};
  for (const auto& file : all_corpus_files()) {
    for (const auto& opts : outputs) {
      // Each combination of file and options starts in a fresh folder, so the listing shows what
      // this one run wrote and nothing from the run before.
      scratch_dir dir;
      put_database(dir);
      std::vector<std::string> args = opts;
      // "--" ends the options, so a path is taken as a file name whatever it begins with.
      args.insert(args.end(), {"--", file.string(), "out"});
      const auto r = pemra(dir, args);
      std::string how;
      for (const auto& o : opts) how += o + " ";
      SCOPED_TRACE(rel(file) + " with options " + how + "\nstdout: " + r.out + "stderr: " + r.err);
      // A crash or any other exit status ends the whole test here, since the checks below know
      // only success (0) and refusal (1).
      ASSERT_TRUE(r.status == 0 || r.status == 1);
      const auto listing = dir.listing();
      if (r.status == 1) {
        // One line of explanation at the end of standard error, nothing on standard output, and
        // no output file left behind.
        const std::string fatal = pemra_test::fatal_text(r);
        EXPECT_FALSE(fatal.empty());
        // The first newline must also be the last character, which makes it exactly one line. For
        // an empty text both sides would be npos and compare equal, so the check for emptiness
        // above is needed as well.
        EXPECT_EQ(fatal.find('\n'), fatal.size() - 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing, (std::vector<std::string>{"rgb.txt"}));
        continue;
      }
      // A missing count comes back as -1: the check fails, and the loop below then adds no names.
      const int icons = icons_reported(r.err);
      EXPECT_GE(icons, 0);
      std::vector<std::string> expected_files = {"rgb.txt"};
      // With -a each icon gets its own file, numbered from 1: three icons give out1.xpm, out2.xpm
      // and out3.xpm, and no icons give no file. The other option sets write the single file
      // "out", however many icons it holds.
      if (opts.size() == 4) {
        for (int i = 1; i <= icons; ++i)
          expected_files.push_back("out" + std::to_string(i) + ".xpm");
      } else {
        expected_files.push_back("out");
      }
      // The vectors are compared element by element, so the expected names need plain string
      // order, in which out10.xpm comes before out2.xpm.
      std::sort(expected_files.begin(), expected_files.end());
      EXPECT_EQ(listing, expected_files);
    }
  }
}

// Pemra's table of a corpus file, or nothing when Pemra refuses it.
bool table_of(const scratch_dir& dir, const std::filesystem::path& file,
              std::vector<test_icon>& table) {
  // The table is taken from the default output, so this conversion is the reference against which
  // the other outputs are judged. `table` is assigned only on success, and table.os2 stays behind
  // in `dir`. Output that does not decode throws and so fails the calling test instead of counting
  // as a refusal.
  const auto r = pemra(dir, {"--", file.string(), "table.os2"});
  if (r.status != 0) return false;
  table = decode_os2_12(pemra_test::read_file(dir.file("table.os2")));
  return true;
}

// The transparency of `shown` (alpha below 128) is the table's (AND bit set; XOR-only pixels too
// when `xor_transparent`).
void expect_same_transparency(const test_icon& icon, const picture& shown, bool xor_transparent,
                              const std::string& what) {
  // render gives alpha 0 or 255 and nothing between, so comparing with 0 is enough on the table's
  // side. The ASSERTs leave only this helper at the first differing pixel; the caller goes on with
  // its next image.
  const picture want = render(icon, xor_transparent);
  ASSERT_EQ(want.px.size(), shown.px.size()) << what;
  for (size_t k = 0; k < want.px.size(); ++k)
    ASSERT_EQ(want.px[k].a == 0, shown.px[k].a < 128) << what << " pixel " << k;
}

// With -8 every image is the table's palette form, as before true colour was kept; without it
// the true-colour images (32-bit and PNG images in the output) keep their colours and alpha, and
// the peers show each the same picture, with the table's transparency. Palette images are the
// same as with -8.
TEST(Corpus, WindowsOutputShowsTheTableInThePeers) {
  PEMRA_REQUIRE_CORPUS();
  REQUIRE_TOOL(icotool, "icotool");
  REQUIRE_TOOL(convert, "convert");
  REQUIRE_TOOL(winicontopam, "winicontopam");
  for (const char* folder : {"ico", "mac", "os2", "xbm"}) {
    // Refused files are skipped, so without this flag a folder in which every file is refused
    // would pass with nothing checked.
    bool converted_one = false;
    for (const auto& file : pemra_test::corpus_files(folder)) {
      SCOPED_TRACE(rel(file));
      scratch_dir dir;
      std::vector<test_icon> table;
      if (!table_of(dir, file, table)) continue;  // refused: the test above checks how
      converted_one = true;
      const auto r8 = pemra(dir, {"-w", "-8", "--", file.string(), "out8.ico"});
      ASSERT_EQ(r8.status, 0) << r8.out << r8.err;
      const auto r = pemra(dir, {"-w", "--", file.string(), "out.ico"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // Both conversions must have succeeded before this point, so a file without icons still has
      // its exit status checked; only the comparison with the peers is left out.
      if (table.empty()) {
        std::cout << "[ SKIPPED CHECK ] " << rel(file)
                  << ": no icons; icotool and ImageMagick refuse an icon file without images\n";
        continue;
      }
      const auto listing8 = icotool_list(dir, "out8.ico");
      ASSERT_EQ(listing8.error, "");
      std::vector<std::string> lines;
      for (size_t i = 0; i < table.size(); ++i) lines.push_back(icotool_line(int(i) + 1, table[i]));
      // The lines are built from the table's size, depth and palette, so the -8 output has to keep
      // the depth of each icon as well as its picture.
      EXPECT_EQ(listing8.lines, lines);
      for (const auto& d :
           {decode_imagemagick(dir, "out8.ico"), decode_ico_winicontopam(dir, "out8.ico")}) {
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.images.size(), table.size());
        for (size_t i = 0; i < table.size(); ++i)
          EXPECT_TRUE(same_picture(render(table[i]), d.images[i])) << "-8, image " << i;
      }

      const auto out = pemra_test::read_file(dir.file("out.ico"));
      // The bit count decides below how each image is compared: 4 marks a palette image, 32 a
      // true-colour one, and 0 stands for a PNG image, whose header has no such field.
      const std::vector<int> bits = ico_bit_counts(out);
      ASSERT_EQ(bits.size(), table.size());
      const auto listing = icotool_list(dir, "out.ico");
      ASSERT_EQ(listing.error, "");
      ASSERT_EQ(listing.lines.size(), table.size());
      const decoded im = decode_imagemagick(dir, "out.ico");
      const decoded pam = decode_ico_winicontopam(dir, "out.ico");
      const decoded ico = decode_ico_icotool(dir, "out.ico");
      // Joining the three error texts lets one check cover the three peers and print whichever of
      // them failed.
      ASSERT_EQ(im.error + pam.error + ico.error, "");
      ASSERT_EQ(im.images.size(), table.size());
      ASSERT_EQ(pam.images.size(), table.size());
      ASSERT_EQ(ico.images.size(), table.size());
      for (size_t i = 0; i < table.size(); ++i) {
        if (bits[i] != 0 && bits[i] <= 8) {
          EXPECT_EQ(listing.lines[i], lines[i]);
          EXPECT_TRUE(same_picture(render(table[i]), im.images[i])) << "image " << i;
          continue;
        }
        // True colour: the same colours and alpha in icotool and netpbm, the same picture in
        // ImageMagick.
        EXPECT_EQ(pam.images[i].px, ico.images[i].px) << "image " << i;
        EXPECT_TRUE(same_picture(binarise_alpha(pam.images[i]), binarise_alpha(im.images[i])))
            << "image " << i;
        // XOR-only pixels count as opaque here, because the Windows output shows them in their
        // colour; the XPM test passes true instead.
        expect_same_transparency(table[i], pam.images[i], false, "image " + std::to_string(i));
      }
    }
    EXPECT_TRUE(converted_one) << "no file of " << folder << " converted";
  }
}

TEST(Corpus, XpmOutputIsValidAndShowsTheTable) {
  PEMRA_REQUIRE_CORPUS();
  REQUIRE_TOOL(cxpm, "cxpm");
  REQUIRE_TOOL(xpmtoppm, "xpmtoppm");
  for (const char* folder : {"ico", "mac", "os2", "xbm"}) {
    bool converted_one = false;
    for (const auto& file : pemra_test::corpus_files(folder)) {
      SCOPED_TRACE(rel(file));
      scratch_dir dir;
      std::vector<test_icon> table;
      if (!table_of(dir, file, table)) continue;
      converted_one = true;
      // One database serves the conversion, the test's own reader and xpmtoppm, so a colour name
      // has the same value in each of them.
      put_database(dir);
      const auto r = pemra(dir, {"-x", "-a", "-R", "rgb.txt", "--", file.string(), "img"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto db_bytes = pemra_test::read_file(dir.file("rgb.txt"));
      const color_db db = parse_rgb_txt(std::string(db_bytes.begin(), db_bytes.end()));
      for (size_t i = 0; i < table.size(); ++i) {
        const std::string name = "img" + std::to_string(i + 1) + ".xpm";
        const auto check = run_tool({cxpm, name}, dir.path().string());
        EXPECT_EQ(check.status, 0) << name << ": " << check.err;
        const auto text = pemra_test::read_file(dir.file(name));
        const xpm_file xpm = parse_xpm(std::string(text.begin(), text.end()));
        // Pemra's XPM is read twice, by this renderer and by xpmtoppm, and the two pictures must
        // agree. A colour name that the database lacks throws here and fails the test.
        const picture shown = render_xpm(xpm, db);
        // netpbm reads at most 3 characters per pixel.
        if (xpm.cpp <= 3) {
          const decoded d = decode_xpm_xpmtoppm(dir, name, "rgb.txt");
          ASSERT_EQ(d.error, "") << name;
          EXPECT_TRUE(same_picture(shown, d.images.at(0))) << name;
        }
        // Transparent exactly where the table is transparent or inverted.
        expect_same_transparency(table[i], shown, true, name);
      }
    }
    EXPECT_TRUE(converted_one) << "no file of " << folder << " converted";
  }
}

TEST(Corpus, XbmFilesConvertToThePixelsImageMagickReads) {
  PEMRA_REQUIRE_CORPUS();
  REQUIRE_TOOL(convert, "convert");
  for (const auto& file : pemra_test::corpus_files("xbm")) {
    SCOPED_TRACE(rel(file));
    scratch_dir dir;
    const auto im = decode_imagemagick(dir, file.string());
    ASSERT_EQ(im.error, "");
    ASSERT_EQ(im.images.size(), 1u);
    // Black pixels are the set bits: black (colour 15) by default, the rest transparent.
    picture want = im.images[0];
    for (rgba& c : want.px) c = c.r == 0 ? rgba{0, 0, 0, 255} : rgba{0, 0, 0, 0};
    std::vector<test_icon> table;
    // Refusal is a failure here, unlike in the tests above: each XBM file of the corpus has to
    // convert, and to exactly one icon.
    ASSERT_TRUE(table_of(dir, file, table));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(same_picture(want, render(table[0])));
  }
}

TEST(Corpus, XbmMaskPairConvertsWithItsMask) {
  PEMRA_REQUIRE_CORPUS();
  REQUIRE_TOOL(convert, "convert");
  const auto root = pemra_test::corpus_dir() / "xbm";
  scratch_dir dir;
  const auto image = decode_imagemagick(dir, (root / "vim_icon.xbm").string());
  const auto mask = decode_imagemagick(dir, (root / "vim_mask.xbm").string());
  ASSERT_EQ(image.error + mask.error, "");
  picture want = image.images.at(0);
  for (size_t i = 0; i < want.px.size(); ++i) {
    // Black in the mask picture is a set mask bit and means the pixel belongs to the icon. Outside
    // it the pixel is transparent even where the image bit is set. Inside, a set bit takes colour
    // 1 (0, 0, 128) and a clear bit colour 14 (255, 255, 0), matching the -f and -b options passed
    // below.
    const bool inside = mask.images.at(0).px.at(i).r == 0;
    const bool set = want.px[i].r == 0;
    want.px[i] = !inside ? rgba{0, 0, 0, 0} : pc_colours()[set ? 1 : 14];
  }
  const auto r = pemra(dir, {"-f", "1", "-b", "14", "-m", (root / "vim_mask.xbm").string(), "--",
                             (root / "vim_icon.xbm").string(), "table.os2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto table = decode_os2_12(pemra_test::read_file(dir.file("table.os2")));
  ASSERT_EQ(table.size(), 1u);
  EXPECT_TRUE(same_picture(want, render(table[0])));
}

TEST(Corpus, OS2AndWindowsTwinsHoldTheSameIcons) {
  PEMRA_REQUIRE_CORPUS();
  const auto root = pemra_test::corpus_dir();
  const std::pair<const char*, const char*> twins[] = {
      {"os2/tk45_browser2_icon1.ico", "ico/tk45_browser_icon1.ico"},
      {"os2/tk45_toybox2_toybox.ico", "ico/tk45_toybox_toybox.ico"}};
  for (const auto& [os2, win] : twins) {
    SCOPED_TRACE(os2);
    // table_of writes to a fixed file name, so each twin is converted in its own folder.
    scratch_dir a, b;
    std::vector<test_icon> ta, tb;
    ASSERT_TRUE(table_of(a, root / os2, ta));
    ASSERT_TRUE(table_of(b, root / win, tb));
    ASSERT_EQ(ta.size(), 1u);
    ASSERT_EQ(tb.size(), 1u);
    // Only the rendered pictures are compared, so the twins may differ in palette order or in
    // colours hidden under transparent pixels.
    EXPECT_TRUE(same_picture(render(ta[0]), render(tb[0])));
  }
}

}  // namespace
