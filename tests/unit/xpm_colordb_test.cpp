// The X11 colour database: root redirection, reading rgb.txt, choosing a name, and where the
// database is looked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "palette.h"
#include "pemra.h"
#include "test_support.h"
#include "xpm3write.h"

using namespace pemra;
using pemra_test::scratch_dir;

namespace {

// Takes the components in red, green, blue order and stores them blue first, as rgb_triple is laid
// out. Build colours through this helper, since a braced rgb_triple{r, g, b} would swap red and
// blue without a compiler error.
rgb_triple rgb(uint8_t r, uint8_t g, uint8_t b) { return rgb_triple{b, g, r}; }

// Sets (or, with nullopt, removes) X11ROOT for the scope, then puts the old value back.
class x11root_guard {
 public:
  explicit x11root_guard(std::optional<std::string> value) {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after the setenv or unsetenv below.
    if (const char* old = std::getenv("X11ROOT")) old_ = old;
    if (value)
      ::setenv("X11ROOT", value->c_str(), 1);
    else
      ::unsetenv("X11ROOT");
  }
  ~x11root_guard() {
    // An empty old_ means the variable did not exist, so it is removed again rather than set to an
    // empty string, which is a different state.
    if (old_)
      ::setenv("X11ROOT", old_->c_str(), 1);
    else
      ::unsetenv("X11ROOT");
  }

 private:
  std::optional<std::string> old_;
};

// Replaces the global list of system database paths for one scope. The initializer copies the old
// list before the body overwrites it, and the destructor puts that copy back even when an ASSERT
// leaves the test early.
class system_paths_guard {
 public:
  explicit system_paths_guard(std::vector<std::string> paths) : old_(system_color_db_paths) {
    system_color_db_paths = std::move(paths);
  }
  ~system_paths_guard() { system_color_db_paths = old_; }

 private:
  std::vector<std::string> old_;
};

struct entry {
  uint8_t r, g, b;
  std::string name;
  // Compares all three components and the name, which lets a whole vector of entries be checked
  // with one EXPECT_EQ.
  bool operator==(const entry&) const = default;
};

// Used by the test framework to print entries that differ. The casts to int matter: a uint8_t
// would be streamed as a character, so 65 would appear as A.
std::ostream& operator<<(std::ostream& os, const entry& e) {
  return os << int(e.r) << ' ' << int(e.g) << ' ' << int(e.b) << " '" << e.name << "'";
}

// Copies a table into a vector, stopping at the entry whose name is null. The table pointer itself
// must not be null, so callers that read a file assert that first. Names become strings here, so
// the result does not depend on the table staying alive.
std::vector<entry> entries_of(const color_db_entry* table) {
  std::vector<entry> v;
  for (; table->name; ++table)
    v.push_back({table->color.red, table->color.green, table->color.blue, table->name});
  return v;
}

class ColorDb : public testing::Test {
 protected:
  // The database and its settings are global, so they are reset before the test as well as after
  // it: a test then neither depends on earlier ones nor leaves anything behind for later ones.
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
  scratch_dir dir;
};

// --- root redirection -------------------------------------------------------------------------

struct redirect_case {
  const char* name;
  // nullopt removes X11ROOT, while an empty string sets it to nothing. The cases "unset" and
  // "empty_root" cover both, and in both the path must come back unchanged.
  std::optional<std::string> root;
  std::string path;
  std::string want;
};

class Redirect : public testing::TestWithParam<redirect_case> {};

TEST_P(Redirect, PathUnderRoot) {
  x11root_guard env(GetParam().root);
  EXPECT_EQ(__XOS2RedirRoot(GetParam().path), GetParam().want);
}

// A root of 100 characters brings the length limit within reach. With "/" and 197 letters the sum
// is 100 + 198 + 2 = 300 and the root is still put in front; with one letter more it is 301 and
// the path is returned as it was.
const std::string root100(100, 'R');
INSTANTIATE_TEST_SUITE_P(
    Cases, Redirect,
    testing::Values(redirect_case{"unset", std::nullopt, "/XFree86/lib/X11/rgb.txt",
                                  "/XFree86/lib/X11/rgb.txt"},
                    redirect_case{"drive", "D:", "/XFree86/lib/X11/rgb.txt",
                                  "D:/XFree86/lib/X11/rgb.txt"},
                    redirect_case{"absolute", "/opt/x", "/my/rgb.txt", "/opt/x/my/rgb.txt"},
                    redirect_case{"backslash", "D:", "\\my\\rgb.txt", "D:\\my\\rgb.txt"},
                    redirect_case{"drive_letter_path", "D:", "C:/my/rgb.txt", "C:/my/rgb.txt"},
                    redirect_case{"relative", "D:", "my/rgb.txt", "my/rgb.txt"},
                    redirect_case{"empty", "D:", "", ""},
                    redirect_case{"empty_root", "", "/my/rgb.txt", "/my/rgb.txt"},
                    // root + path + 2 may reach 300 but not exceed it
                    redirect_case{"at_limit", root100, "/" + std::string(197, 'p'),
                                  root100 + "/" + std::string(197, 'p')},
                    redirect_case{"over_limit", root100, "/" + std::string(198, 'p'),
                                  "/" + std::string(198, 'p')}),
    [](const auto& info) { return std::string(info.param.name); });

// --- reading rgb.txt --------------------------------------------------------------------------

struct parse_case {
  // Becomes the last part of the test's name, so it has to be unique within the suite and made of
  // letters, digits and underscores only.
  const char* name;
  std::string text;
  std::vector<entry> want;
};

class ReadRgbTxt : public testing::TestWithParam<parse_case> {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

TEST_P(ReadRgbTxt, Entries) {
  scratch_dir dir;
  const auto path = dir.put("rgb.txt", GetParam().text);
  const color_db_entry* table = read_rgb_txt(path);
  // A null table stands for a failed read, not for a file without entries: the "empty_file" case
  // must pass this line and then yield an empty vector.
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(entries_of(table), GetParam().want);
}

const std::string x1016(1016, 'x');  // "1 2 3 " plus these fill the 1022 characters read
// Numbers are kept modulo 256, so 256 257 511 becomes 0, 1, 255. The text with the NUL is given
// its length of 12 explicitly, since a string built from the bare literal would stop at the NUL
// and lose "cd" and the line end. In the overlong case "9 9 9 hidden" sits on the same line as the
// long name, so it must not turn up as an entry of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRgbTxt,
    testing::Values(
        parse_case{"x11_line", "240 248 255\t\talice blue\n", {{240, 248, 255, "alice blue"}}},
        parse_case{"comments_and_empty_lines_skipped",
                   "! $Xorg: rgb.txt $\n\n  0   0 128\t\tnavy\n   \n! end\n255 0 0 red\n",
                   {{0, 0, 128, "navy"}, {255, 0, 0, "red"}}},
        parse_case{"file_order_kept_for_same_colour",
                   "1 1 1 a b\n1 1 1 ab\n",
                   {{1, 1, 1, "a b"}, {1, 1, 1, "ab"}}},
        parse_case{"crlf_line_end",
                   "1 2 3 dos name\r\n4 5 6 next\r\n",
                   {{1, 2, 3, "dos name"}, {4, 5, 6, "next"}}},
        parse_case{"last_line_without_line_end",
                   "1 2 3 first\n4 5 6 last one",
                   {{1, 2, 3, "first"}, {4, 5, 6, "last one"}}},
        parse_case{"trailing_blanks_kept", "7 8 9 Name  \n", {{7, 8, 9, "Name  "}}},
        parse_case{"low_8_bits",
                   "256 257 511 wrap\n99999999999999999999 0 0 big\n",
                   // 10^20 - 1 is -1 modulo 256
                   {{0, 1, 255, "wrap"}, {255, 0, 0, "big"}}},
        parse_case{"one_character_separates_numbers", "10,20,30 comma\n", {{10, 20, 30, "comma"}}},
        parse_case{"not_three_numbers_skipped",
                   "-1 0 0 negative\n1 2 name\n1 2 3\n1 2 3    \nred 1 2 3\n5 5 5 ok\n",
                   {{5, 5, 5, "ok"}}},
        parse_case{"names_unfit_for_xpm_skipped",
                   "1 1 1 say\"hi\n1 1 1 back\\slash\n2 2 2 fine\n",
                   {{2, 2, 2, "fine"}}},
        parse_case{"nul_ends_name", std::string("1 1 1 ab\0cd\n", 12), {{1, 1, 1, "ab"}}},
        parse_case{"overlong_line_cut_rest_ignored",
                   "1 2 3 " + x1016 + "9 9 9 hidden\n5 6 7 next\n",
                   {{1, 2, 3, x1016}, {5, 6, 7, "next"}}},
        parse_case{"empty_file", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColorDb, LargeDatabaseKeptWholeAndInOrder) {
  std::string text;
  std::vector<entry> want;
  for (int i = 0; i < 1200; ++i) {
    // Red and green together encode i, so no two entries share a colour: 1199 gives red 175, green
    // 4 and blue 80. A lost, repeated or moved entry therefore shows up in the comparison.
    const int r = i % 256, g = i / 256, b = 255 - i % 256;
    text += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\tcolour " +
            std::to_string(i) + "\n";
    want.push_back({uint8_t(r), uint8_t(g), uint8_t(b), "colour " + std::to_string(i)});
  }
  const color_db_entry* table = read_rgb_txt(dir.put("rgb.txt", text));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(entries_of(table), want);
}

TEST_F(ColorDb, UnreadableFilesGiveNoTable) {
  EXPECT_EQ(read_rgb_txt(dir.file("absent.txt")), nullptr);
  EXPECT_EQ(read_rgb_txt(dir.path().string()), nullptr);  // a directory opens but does not read
  // One byte over the limit, and nothing but empty lines, so the size is the only reason for the
  // null result.
  const std::string big(max_color_db_bytes + 1, '\n');
  EXPECT_EQ(read_rgb_txt(dir.put("big.txt", big)), nullptr);
}

// --- choosing a name --------------------------------------------------------------------------

struct find_case {
  const char* name;
  // Text of the database for this case. Its line order matters where two entries have the same
  // colour.
  std::string db;
  rgb_triple wanted;
  const char* want;  // null: no name
};

class FindColor : public testing::TestWithParam<find_case> {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

TEST_P(FindColor, Choice) {
  scratch_dir dir;
  // Sets the global table directly instead of going through load_color_db, so neither X11ROOT nor
  // the system paths play a part. find_color takes only a colour and searches whatever color_db
  // points to.
  color_db = read_rgb_txt(dir.put("rgb.txt", GetParam().db));
  ASSERT_NE(color_db, nullptr);
  const char* got = find_color(GetParam().wanted);
  // A null expectation means that no name may be found, which is a different result from an empty
  // name.
  if (!GetParam().want)
    EXPECT_EQ(got, nullptr);
  else
    EXPECT_STREQ(got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindColor,
    testing::Values(
        // Only an exact colour has a name: a nearer entry in one, two or all three components
        // is no name for it, however near.
        find_case{"one_off_in_red", "1 0 0 near\n", rgb(0, 0, 0), nullptr},
        find_case{"one_off_in_blue", "0 0 1 near\n", rgb(0, 0, 0), nullptr},
        find_case{"near_then_exact", "10 10 10 near\n0 0 0 black\n", rgb(0, 0, 0), "black"},
        find_case{"first_of_two_exact", "9 9 9 x\n1 2 3 first\n1 2 3 second\n", rgb(1, 2, 3),
                  "first"},
        find_case{"exact_among_near", "1 2 4 near\n1 2 3 exact\n1 2 2 later\n", rgb(1, 2, 3),
                  "exact"},
        find_case{"red_green_blue_not_mixed_up", "0 0 255 blue\n255 0 0 red\n", rgb(255, 0, 0),
                  "red"},
        find_case{"no_entries", "! nothing but a comment\n", rgb(1, 2, 3), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule as it reads, walking the whole table for every colour: the first entry of exactly
// the colour, else no name. The hashed exact matches must choose the same entries.
const char* plain_find_color(const color_db_entry* db, rgb_triple c) {
  for (const color_db_entry* e = db; e->name; ++e)
    if (e->color.red == c.red && e->color.green == c.green && e->color.blue == c.blue)
      return e->name;
  // The end of the table was reached without an exact match. For a table that holds only its end
  // entry this happens at once.
  return nullptr;
}

TEST_F(ColorDb, FindColorAgreesWithTheWholeWalk) {
  // Few distinct values, so that tables hold repeated colours, exact matches and ties.
  const uint8_t values[] = {0, 1, 2, 127, 128, 254, 255};
  // A small linear congruential generator with a fixed start. The index is taken from the upper
  // bits because the low bits of such a generator repeat after a short cycle.
  auto pick = [&](uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return values[(seed >> 16) % std::size(values)];
  };
  uint32_t seed = 7;
  std::vector<const color_db_entry*> tables;
  // Seven values in three components allow 343 colours, so the table of 3000 lines must contain
  // many repeats, while the short ones leave most lookups without a match.
  for (const int lines : {1, 2, 5, 40, 300, 3000}) {
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += std::to_string(pick(seed)) + " " + std::to_string(pick(seed)) + " " +
              std::to_string(pick(seed)) + " n" + std::to_string(i) + "\n";
    // The tables are collected first and searched later. No reset may come between, because both
    // rounds below use these pointers.
    tables.push_back(parse_rgb_txt(text));
  }
  tables.push_back(builtin_color_db);
  // Each table twice, the second time after the others, so that a table already seen is
  // looked up again.
  for (int round = 0; round < 2; ++round)
    for (const color_db_entry* table : tables) {
      // Switches tables by plain assignment, with no reset. find_color has to notice the change by
      // itself, or it would answer from the table searched before.
      color_db = table;
      for (int i = 0; i < 200; ++i) {
        const rgb_triple c = rgb(pick(seed), pick(seed), pick(seed));
        // Both sides are const char*, so ASSERT_EQ compares addresses, not text. The two searches
        // must pick the very same entry, and both must return null when there is none.
        ASSERT_EQ(find_color(c), plain_find_color(table, c))
            << int(c.red) << " " << int(c.green) << " " << int(c.blue);
      }
      // Random colours often miss, so the colour of each entry is looked up too. These lookups are
      // sure to hit, and a repeated colour must lead to its first entry.
      for (const color_db_entry* e = table; e->name; ++e)
        ASSERT_EQ(find_color(e->color), plain_find_color(table, e->color)) << e->name;
    }
}

TEST_F(ColorDb, BuiltInTableHoldsTheStandardNamesInOrder) {
  color_db = builtin_color_db;
  const auto all = entries_of(builtin_color_db);
  // The next lines index the first two entries, so the test stops here if the table is shorter.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], (entry{255, 250, 250, "snow"}));
  EXPECT_EQ(all[1], (entry{248, 248, 255, "ghost white"}));
  EXPECT_EQ(all.back(), (entry{144, 238, 144, "LightGreen"}));
  // Where several names share a colour, the first listed one is expected. 144, 238, 144 is also
  // the colour of the last entry, LightGreen, yet the answer is PaleGreen2.
  const std::pair<rgb_triple, const char*> names[] = {
      {rgb(0, 0, 0), "black"},           {rgb(255, 255, 255), "white"},
      {rgb(255, 0, 0), "red"},           {rgb(0, 0, 255), "blue"},
      {rgb(204, 204, 204), "gray80"},    {rgb(240, 248, 255), "alice blue"},
      {rgb(144, 238, 144), "PaleGreen2"}};  // listed long before "light green"
  for (const auto& [color, name] : names) EXPECT_STREQ(find_color(color), name);
  // Colours of the usual palettes that lie near a name but are not its colour have none: a name
  // would make a reader show the other colour (SlateGrey for 808080, green4 for 008000, ...).
  for (const rgb_triple c : {rgb(0x80, 0x80, 0x80), rgb(0x00, 0x80, 0x00), rgb(0x80, 0x00, 0x00),
                             rgb(0x80, 0x80, 0x00), rgb(0xC0, 0xC0, 0xC0), rgb(0x00, 0xDB, 0x00)})
    EXPECT_EQ(find_color(c), nullptr) << int(c.red) << " " << int(c.green) << " " << int(c.blue);
  // The others of the standard and the black-and-white palettes keep their exact names.
  init_palettes();
  // Indexed like pc_palette. A null marks a palette colour that has no exact entry in the built-in
  // table.
  const char* const pc_names[] = {"white", "navy",    nullptr,  nullptr, nullptr, nullptr,
                                  nullptr, nullptr,   "gray80", "blue",  "green", "cyan",
                                  "red",   "magenta", "yellow", "black"};
  for (int i = 0; i < 16; ++i) {
    if (pc_names[i])
      EXPECT_STREQ(find_color(pc_palette[i]), pc_names[i]) << i;
    else
      EXPECT_EQ(find_color(pc_palette[i]), nullptr) << i;
  }
  EXPECT_STREQ(find_color(bw_palette[0]), "black");
  EXPECT_STREQ(find_color(bw_palette[1]), "white");
}

// --- loading ----------------------------------------------------------------------------------

struct load_result {
  // Stays 0 when loading returns normally; otherwise it is the status carried by the exit_request.
  int status = 0;
  std::string err;
};

// Runs load_color_db with standard error captured. A fatal end arrives as an exit_request
// exception and is caught here, so the capture is ended on both paths; the framework allows only
// one capture of a stream at a time.
load_result load() {
  load_result r;
  testing::internal::CaptureStderr();
  try {
    load_color_db();
  } catch (const exit_request& e) {
    r.status = e.status;
  }
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// Which file is read when no -R was given: the default under X11ROOT, then the system list,
// then the built-in table.
struct fallback_case {
  const char* name;
  bool default_present;
  std::vector<std::string> system;  // names in the scratch folder; those starting with + exist
  std::string read;                 // what the message names: a scratch name or "builtin"
};

class Fallback : public testing::TestWithParam<fallback_case> {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

TEST_P(Fallback, ReadsTheFirstThatExists) {
  scratch_dir dir;
  const auto& c = GetParam();
  // With the scratch folder as root, the default path /XFree86/lib/X11/rgb.txt leads into it, so a
  // database installed on the machine cannot affect the result.
  x11root_guard env(dir.path().string());
  // The folders are made in each case, so only the file itself decides whether the default is
  // found.
  std::filesystem::create_directories(dir.path() / "XFree86/lib/X11");
  if (c.default_present) dir.put("XFree86/lib/X11/rgb.txt", std::string("1 1 1 from default\n"));
  std::vector<std::string> system;
  for (std::string name : c.system) {
    const bool exists = name[0] == '+';
    if (exists) {
      name = name.substr(1);
      // Each file names itself in its single entry, so the loaded table shows which file was read,
      // independently of the message.
      dir.put(name, "2 2 2 from " + name + "\n");
    }
    // Names without a plus are listed as well but not created. The search has to pass over them to
    // the next path.
    system.push_back(dir.file(name));
  }
  system_paths_guard paths(system);

  const auto r = load();
  EXPECT_EQ(r.status, 0);
  ASSERT_NE(color_db, nullptr);
  if (c.read == "builtin") {
    EXPECT_EQ(pemra_test::message_texts(r.err),
              "Reading colors database (built-in X11 colour names)...\n");
    // Compares pointers: the built-in table is used in place, not copied.
    EXPECT_EQ(color_db, builtin_color_db);
  } else if (c.read == "default") {
    // The expected path is the root and the default path simply joined as text, which is how the
    // redirection forms it.
    EXPECT_EQ(pemra_test::message_texts(r.err),
              "Reading colors database " + dir.path().string() + "/XFree86/lib/X11/rgb.txt...\n");
    EXPECT_STREQ(color_db[0].name, "from default");
  } else {
    EXPECT_EQ(pemra_test::message_texts(r.err),
              "Reading colors database " + dir.file(c.read) + "...\n");
    // One side is a std::string, so this compares the text and not the addresses.
    EXPECT_EQ(color_db[0].name, "from " + c.read);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fallback,
    testing::Values(fallback_case{"default_first", true, {"+sys1", "+sys2"}, "default"},
                    fallback_case{"first_system_file", false, {"+sys1", "+sys2"}, "sys1"},
                    fallback_case{"later_system_file", false, {"sys1", "+sys2"}, "sys2"},
                    fallback_case{"built_in_last", false, {"sys1", "sys2", "sys3"}, "builtin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColorDb, NamedDatabaseIsReadUnderTheRootAndAlone) {
  x11root_guard env(dir.path().string());
  std::filesystem::create_directories(dir.path() / "my");
  dir.put("my/rgb.txt", std::string("3 3 3 redirected\n"));
  // This system file exists and could be read. It is there to show that a database named by the
  // user takes its place.
  system_paths_guard paths({dir.put("sys", std::string("4 4 4 system\n"))});
  color_db_file = "/my/rgb.txt";
  color_db_given = true;
  const auto r = load();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Reading colors database " + dir.path().string() + "/my/rgb.txt...\n");
  ASSERT_NE(color_db, nullptr);
  EXPECT_STREQ(color_db[0].name, "redirected");

  // Missing under the root: no other file is tried.
  reset_xpm3_state();
  // The reset before this line drops the table of the first load. Without it load_color_db would
  // find a table present and do nothing, as LoadedOnceUntilReset shows.
  color_db_file = "/other/rgb.txt";
  const std::string want = dir.path().string() + "/other/rgb.txt";
  const auto failed = load();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(pemra_test::message_texts(failed.err), "Reading colors database " + want + "...\n");
  EXPECT_EQ(pemra_test::fatal_text(failed), "Cannot read colors database: '" + want + "'\n");
  // A failed load leaves no table behind, neither a partial one nor the built-in one.
  EXPECT_EQ(color_db, nullptr);
}

TEST_F(ColorDb, OversizedDatabaseEndsTheRun) {
  // The scratch path must be used exactly as given. With X11ROOT set, a path that starts with a
  // slash would have the root put in front.
  x11root_guard env(std::nullopt);
  color_db_file = dir.put("big.txt", std::string(max_color_db_bytes + 1, '!'));
  color_db_given = true;
  const auto r = load();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::message_texts(r.err), "Reading colors database " + color_db_file + "...\n");
  // read_rgb_txt returns null both for this file and for an unreadable one, but the message to the
  // user has to tell the two apart.
  EXPECT_EQ(pemra_test::fatal_text(r),
            "Colors database '" + color_db_file +
                "' exceeds a limit of this program: it is larger than 1 MiB.\n");
}

TEST_F(ColorDb, LoadedOnceUntilReset) {
  x11root_guard env(std::nullopt);
  const auto path = dir.put("rgb.txt", std::string("1 1 1 old\n"));
  color_db_file = path;
  color_db_given = true;
  EXPECT_EQ(load().status, 0);
  // The file changes under the same path, so a second read would be noticed by the name it yields.
  dir.put("rgb.txt", std::string("1 1 1 new\n"));
  EXPECT_EQ(load().err, "");  // already loaded: nothing read, nothing printed
  // The name comes from the table in memory and not from the file, which says "new" by now.
  EXPECT_STREQ(find_color(rgb(1, 1, 1)), "old");
  reset_xpm3_state();
  EXPECT_EQ(color_db, nullptr);
  // After the reset the database is named again, so that the next load reads this file and not one
  // from the default search.
  color_db_file = path;
  color_db_given = true;
  EXPECT_EQ(load().status, 0);
  EXPECT_STREQ(find_color(rgb(1, 1, 1)), "new");
}

}  // namespace
