// XPM3 files Pemra writes, from every input kind (8-bit colour maps included), as libXpm's
// checker, netpbm's xpmtoppm and ImageMagick read them: the colours the database gives for the
// names written, transparent where the icon is transparent or inverted.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "decoders.h"
#include "inputs.h"

using namespace interop;
using pemra_test::scratch_dir;

namespace {

// A database naming every colour of the icons exactly, so the files must show the icons.
color_db exact_db(const std::vector<test_icon>& table) {
  color_db db;
  std::set<std::string> seen;
  for (const auto& ic : table)
    for (const rgba& c : ic.palette) {
      char name[16];
      std::snprintf(name, sizeof name, "pemra%02x%02x%02x", c.r, c.g, c.b);
      if (seen.insert(name).second) db.add(name, c);
    }
  return db;
}

std::string squash(const std::string& name) {
  std::string s;
  for (char ch : name)
    if (ch != ' ') s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  return s;
}

// The names ImageMagick's XPM reader resolves (its colour list marks them XPM), with values.
std::map<std::string, rgba> imagemagick_xpm_names() {
  std::map<std::string, rgba> names;
  const auto r = run_tool({find_tool("convert"), "-list", "color"}, "");
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string name, value, tag;
    if (!(f >> name >> value) || value.rfind("srgb(", 0) != 0) continue;
    bool xpm = false;
    while (f >> tag) xpm = xpm || tag == "XPM";
    unsigned r8, g8, b8;
    if (!xpm || std::sscanf(value.c_str(), "srgb(%u,%u,%u)", &r8, &g8, &b8) != 3) continue;
    names[squash(name)] =
        rgba{static_cast<uint8_t>(r8), static_cast<uint8_t>(g8), static_cast<uint8_t>(b8), 255};
  }
  return names;
}

color_db system_db() {
  const std::string path = system_rgb_txt();
  if (path.empty()) return {};
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return parse_rgb_txt(s.str());
}

// The X11 database cut down to the names ImageMagick knows with the same values.
color_db imagemagick_db() {
  const auto known = imagemagick_xpm_names();
  color_db db;
  for (const auto& [name, c] : system_db().lines) {
    const auto it = known.find(squash(name));
    if (it != known.end() && it->second == c) db.add(name, c);
  }
  return db;
}

// One input converted with -x -a and a database: the input's icons and the numbered XPM files.
struct converted {
  scratch_dir dir;
  std::vector<test_icon> table;  // the icons the input holds
  std::vector<xpm_file> xpm;     // parsed, one per icon
  std::vector<std::string> files;
};

std::unique_ptr<converted> convert_to_xpm(const input_case& c, const color_db* db) {
  auto conv = std::make_unique<converted>();
  for (const auto& [name, content] : c.files) conv->dir.put(name, content);
  conv->table = c.expected;
  const color_db exact = exact_db(conv->table);
  conv->dir.put("rgb.txt", (db ? *db : exact).text());
  std::vector<std::string> args = c.options;
  args.insert(args.begin(), {"-x", "-a", "-R", "rgb.txt"});
  args.insert(args.end(), {"--", c.input, "img"});
  const auto r = pemra(conv->dir, args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (size_t i = 0; i < conv->table.size(); ++i) {
    const std::string name = "img" + std::to_string(i + 1) + ".xpm";
    conv->files.push_back(name);
    const auto bytes = pemra_test::read_file(conv->dir.file(name));
    try {
      conv->xpm.push_back(parse_xpm(std::string(bytes.begin(), bytes.end())));
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
      conv->xpm.emplace_back();
    }
    EXPECT_EQ(conv->xpm.back().width, conv->table[i].width) << name;
    EXPECT_EQ(conv->xpm.back().height, conv->table[i].height) << name;
  }
  EXPECT_FALSE(pemra_test::file_exists(
      conv->dir.file("img" + std::to_string(conv->table.size() + 1) + ".xpm")));
  return conv;
}

std::string case_name(const testing::TestParamInfo<input_case>& info) { return info.param.name; }

class XpmOutput : public testing::TestWithParam<input_case> {};

TEST_P(XpmOutput, LibXpmAcceptsEveryFile) {
  REQUIRE_TOOL(cxpm, "cxpm");
  // sxpm -nod still needs an X display; cxpm is libXpm's parser without one.
  const auto conv = convert_to_xpm(GetParam(), nullptr);
  for (const auto& file : conv->files) {
    const auto r = run_tool({cxpm, file}, conv->dir.path().string());
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    EXPECT_EQ(r.err, "") << file;
  }
}

TEST_P(XpmOutput, XpmtoppmShowsTheTable) {
  REQUIRE_TOOL(xpmtoppm, "xpmtoppm");
  // With a database that names every colour of the table, the file shows the table exactly.
  const auto conv = convert_to_xpm(GetParam(), nullptr);
  for (size_t i = 0; i < conv->files.size(); ++i) {
    const decoded d = decode_xpm_xpmtoppm(conv->dir, conv->files[i], "rgb.txt");
    ASSERT_EQ(d.error, "") << conv->files[i];
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_TRUE(same_picture(render(conv->table[i], true), d.images[0])) << conv->files[i];
  }
}

// Only the transparency of a picture, for comparing files whose colours are nearest matches.
picture alpha_only(picture p) {
  for (rgba& c : p.px) c = c.a ? rgba{1, 1, 1, 255} : rgba{0, 0, 0, 0};
  return p;
}

TEST_P(XpmOutput, XpmtoppmShowsTheX11Names) {
  REQUIRE_TOOL(xpmtoppm, "xpmtoppm");
  const color_db db = system_db();
  if (db.lines.empty()) GTEST_SKIP() << "no X11 colour database (Debian package x11-common)";
  const auto conv = convert_to_xpm(GetParam(), &db);
  for (size_t i = 0; i < conv->files.size(); ++i) {
    const decoded d = decode_xpm_xpmtoppm(conv->dir, conv->files[i], "rgb.txt");
    ASSERT_EQ(d.error, "") << conv->files[i];
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_TRUE(same_picture(render_xpm(conv->xpm[i], db), d.images[0])) << conv->files[i];
    EXPECT_TRUE(same_picture(alpha_only(render(conv->table[i], true)), alpha_only(d.images[0])))
        << conv->files[i];
  }
}

TEST_P(XpmOutput, ImageMagickShowsTheNamesItKnows) {
  REQUIRE_TOOL(convert, "convert");
  // ImageMagick's XPM reader refuses a whole file when it does not know one colour name, and
  // it knows only part of the X11 names: the database is cut down to those.
  if (system_rgb_txt().empty())
    GTEST_SKIP() << "no X11 colour database (Debian package x11-common)";
  const color_db db = imagemagick_db();
  ASSERT_GT(db.lines.size(), 100u) << "ImageMagick's colour list did not read";
  const auto conv = convert_to_xpm(GetParam(), &db);
  for (size_t i = 0; i < conv->files.size(); ++i) {
    const decoded d = decode_imagemagick(conv->dir, conv->files[i]);
    ASSERT_EQ(d.error, "") << conv->files[i];
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_TRUE(same_picture(render_xpm(conv->xpm[i], db), d.images[0])) << conv->files[i];
    EXPECT_TRUE(same_picture(alpha_only(render(conv->table[i], true)), alpha_only(d.images[0])))
        << conv->files[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, XpmOutput, testing::ValuesIn(output_cases()), case_name);

}  // namespace
