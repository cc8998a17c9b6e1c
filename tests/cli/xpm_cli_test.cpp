// XPM3 output as a user runs it: numbered files with -a, the colour database and X11ROOT.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "test_support.h"

using namespace pemra_test;

namespace {

const std::string banner = "Pemra  v1.0\n";

// A Windows icon file of three 1-bit images, k pixels wide and 1 high (k = 1, 2, 3), every pixel
// white (colour 1) and opaque.
bytes three_icon_ico() {
  byte_builder b;
  b.le16(0).le16(1).le16(3);                   // reserved, type, count
  const uint32_t image_size = 40 + 8 + 4 + 4;  // header, 2 colours, one XOR row, one AND row
  for (uint32_t k = 1; k <= 3; ++k)
    b.u8(k)
        .u8(1)
        .u8(2)
        .u8(0)
        .le16(1)
        .le16(1)
        .le32(image_size)
        .le32(6 + 3 * 16 + (k - 1) * image_size);
  for (uint32_t k = 1; k <= 3; ++k) {
    b.le32(40).le32(k).le32(2).le16(1).le16(1).le32(0).le32(8).le32(0).le32(0).le32(2).le32(0);
    b.u8(0).u8(0).u8(0).u8(0);        // black
    b.u8(255).u8(255).u8(255).u8(0);  // white
    b.u8(0xFF << (8 - k)).fill(3);    // XOR row: k white pixels
    b.fill(4);                        // AND row: all opaque
  }
  return b.get();
}

std::string xpm_of(uint32_t k) {
  return "/* XPM */\n"
         "static char * image[] = {\n"
         "\"" +
         std::to_string(k) +
         " 1 3 1\",\n"
         "\"  c none\",\n"
         "\"a c black\",\n"
         "\"b c white\",\n"
         "\"" +
         std::string(k, 'b') + "\"};\n";
}

std::string text_of(const std::string& path) {
  const bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

TEST(XpmCli, AllIconsToNumberedFilesWithOneDatabaseRead) {
  scratch_dir dir;
  dir.put("in.ico", three_icon_ico());
  dir.put("rgb.txt", std::string("! test colours\n0 0 0\t\tblack\n255 255 255\t\twhite\n"));
  const auto r =
      run_binary({"-xa", "-R", "rgb.txt", "in.ico", "icon"}, dir.path().string(), {"X11ROOT="});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err), banner +
                                                  "Reading Windows icon file from in.ico.\n"
                                                  "3 icons in file.\n"
                                                  "Reading colors database rgb.txt...\n"
                                                  "Wrote XPM3 icon file on icon1.xpm.\n"
                                                  "Wrote XPM3 icon file on icon2.xpm.\n"
                                                  "Wrote XPM3 icon file on icon3.xpm.\n");
  EXPECT_EQ(dir.listing(),
            (std::vector<std::string>{"icon1.xpm", "icon2.xpm", "icon3.xpm", "in.ico", "rgb.txt"}));
  for (uint32_t k = 1; k <= 3; ++k)
    EXPECT_EQ(text_of(dir.file("icon" + std::to_string(k) + ".xpm")), xpm_of(k)) << k;
}

// -R with an absolute path under X11ROOT: the access test looks at the path as given, the
// database is read from X11ROOT followed by that path.
TEST(XpmCli, NamedDatabaseUnderX11Root) {
  scratch_dir dir;
  dir.put("in.ico", three_icon_ico());
  const std::string db = dir.put("rgb.txt", std::string("0 0 0 black\n255 255 255 white\n"));
  const std::string root = dir.file("root");

  // Nothing under the root: the run ends before any file is written.
  auto r =
      run_binary({"-x", "-R", db, "in.ico", "out.xpm"}, dir.path().string(), {"X11ROOT=" + root});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::message_texts(r.err),
            banner +
                "Reading Windows icon file from in.ico.\n3 icons in file.\n"
                "Reading colors database " +
                root + db + "...\n");
  EXPECT_EQ(pemra_test::fatal_text(r), "Cannot read colors database: '" + root + db + "'\n");
  EXPECT_FALSE(file_exists(dir.file("out.xpm")));

  // The copy under the root is the one read.
  std::filesystem::create_directories(root + dir.path().string());
  write_file(root + db, byte_builder().text("0 0 0 noir\n255 255 255 blanc\n").get());
  r = run_binary({"-x", "-R", db, "in.ico", "out.xpm"}, dir.path().string(), {"X11ROOT=" + root});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(text_of(dir.file("out.xpm")),
            "/* XPM */\nstatic char * image[] = {\n\"1 1 3 1\",\n\"  c none\",\n\"a c noir\",\n"
            "\"b c blanc\",\n\"b\"};\n");
}

// Without -R and with nothing at the default path, a system file or the built-in names serve.
TEST(XpmCli, WorksWithoutADatabaseFile) {
  scratch_dir dir;
  dir.put("in.ico", three_icon_ico());
  const auto r =
      run_binary({"-x", "in.ico", "out.xpm"}, dir.path().string(), {"X11ROOT=" + dir.file("none")});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string source = "(built-in X11 colour names)";
  for (const char* p : {"/usr/share/X11/rgb.txt", "/etc/X11/rgb.txt", "/usr/lib/X11/rgb.txt"})
    if (::access(p, R_OK) == 0) {
      source = p;
      break;
    }
  EXPECT_NE(r.err.find("Reading colors database " + source + "...\n"), std::string::npos) << r.err;
  EXPECT_EQ(text_of(dir.file("out.xpm")),
            xpm_of(1));  // black and white have these names everywhere
}

// The numbered files are one set: when the last one cannot be made or written, none is put in
// place, the old files stay and no temporary file is left.
struct set_failure {
  const char* name;
  std::function<void(const scratch_dir&)> prepare;
  rlim_t file_size_limit;  // 0: none
  std::string out;
};

class NumberedSetFails : public testing::TestWithParam<set_failure> {};

TEST_P(NumberedSetFails, AtItsLastFile) {
  const set_failure& c = GetParam();
  scratch_dir dir;
  dir.put("in.ico", three_icon_ico());
  dir.put("rgb.txt", std::string("0 0 0 black\n255 255 255 white\n"));
  dir.put("icon1.xpm", std::string("old1"));
  dir.put("icon2.xpm", std::string("old2"));
  c.prepare(dir);
  const auto before = dir.listing();
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // inherited: a write past the limit fails
  if (c.file_size_limit) {
    struct rlimit small = old_limit;
    small.rlim_cur = c.file_size_limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  const auto r =
      run_binary({"-xa", "-R", "rgb.txt", "in.ico", "icon"}, dir.path().string(), {"X11ROOT="});
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), c.out);
  EXPECT_EQ(r.err.find("Wrote"), std::string::npos) << r.err;
  EXPECT_EQ(dir.listing(), before);
  EXPECT_EQ(text_of(dir.file("icon1.xpm")), "old1");
  EXPECT_EQ(text_of(dir.file("icon2.xpm")), "old2");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberedSetFails,
    testing::Values(
        set_failure{
            "last_name_is_a_folder",
            [](const scratch_dir& d) { std::filesystem::create_directory(d.file("icon3.xpm")); }, 0,
            "Cannot create output file 'icon3.xpm': Is a directory.\n"},
        // The files grow by one byte each: the limit lets the first two be written, not the last.
        set_failure{"last_write_fails", [](const scratch_dir&) {}, xpm_of(2).size(),
                    "Cannot write output file: File too large.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A killing signal that arrives while the numbered files are being renamed into place (sent
// here by a preloaded library right after the first rename) does not stop the renames halfway:
// the set is completed, then the run ends by the signal, leaving no temporary file.
TEST(XpmCli, SignalDuringTheRenamesCompletesTheSet) {
  scratch_dir dir;
  dir.put("in.ico", three_icon_ico());
  dir.put("icon1.xpm", std::string("old1"));
  dir.put("icon2.xpm", std::string("old2"));
  const std::string mark = dir.file("hook.loaded");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const auto r =
      run_binary({"-xa", "in.ico", "icon"}, dir.path().string(),
                 {"X11ROOT=", std::string("LD_PRELOAD=") + PEMRA_RENAME_SIGNAL_LIBRARY,
                  "PEMRA_HOOK_MARK=" + mark,
                  // The sanitizer's runtime would refuse to come after the library.
                  std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
  if (!file_exists(mark)) GTEST_SKIP() << "the program takes no preloaded library";
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
  for (int k = 1; k <= 3; ++k)
    EXPECT_EQ(text_of(dir.file("icon" + std::to_string(k) + ".xpm")),
              xpm_of(static_cast<uint32_t>(k)));
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"hook.loaded", "icon1.xpm", "icon2.xpm",
                                                     "icon3.xpm", "in.ico"}));
}

// Numbered names are as long as the system allows; no fixed buffer limits the whole path.
TEST(XpmCli, NumberedFilesUnderALongPath) {
  scratch_dir dir;
  dir.put("in.ico", three_icon_ico());
  std::string folder;
  for (int i = 0; i < 5; ++i) folder += std::string(200, static_cast<char>('a' + i)) + "/";
  std::filesystem::create_directories(dir.file(folder));
  const std::string base = folder + std::string(240, 'n');  // 1,240 bytes, the names 246
  const auto r = run_binary({"-xa", "in.ico", base}, dir.path().string(), {"X11ROOT="});
  EXPECT_EQ(r.status, 0) << r.out;
  for (int k = 1; k <= 3; ++k)
    EXPECT_EQ(text_of(dir.file(base + std::to_string(k) + ".xpm")),
              xpm_of(static_cast<uint32_t>(k)));
}

}  // namespace
