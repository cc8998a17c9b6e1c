// Windows icons Pemra writes, from every input kind, as icotool lists them and as ImageMagick,
// winicontopam, Pillow and icotool decode them: the pixels and transparency of the icons the
// input holds. And Pemra's own table (its OS/2 1.2 output read back) holds those icons too.
#include <gtest/gtest.h>

#include <sstream>

#include "decoders.h"
#include "inputs.h"

using namespace interop;
using pemra_test::scratch_dir;

namespace {

// One input converted to a Windows icon file, out.ico, in its own folder.
std::unique_ptr<scratch_dir> convert_to_windows(const input_case& c) {
  auto dir = std::make_unique<scratch_dir>();
  for (const auto& [name, content] : c.files) dir->put(name, content);
  std::vector<std::string> args = c.options;
  args.insert(args.begin(), "-w");
  args.insert(args.end(), {"--", c.input, "out.ico"});
  const auto r = pemra(*dir, args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return dir;
}

std::string case_name(const testing::TestParamInfo<input_case>& info) { return info.param.name; }

class PemraTable : public testing::TestWithParam<input_case> {};

TEST_P(PemraTable, HoldsTheInputsIcons) {
  const input_case& c = GetParam();
  scratch_dir dir;
  for (const auto& [name, content] : c.files) dir.put(name, content);
  const auto table = pemra_table(dir, c.input, c.options);
  ASSERT_EQ(table.size(), c.expected.size());
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_TRUE(same_picture(render(c.expected[i], true), render(table[i], true))) << "icon " << i;
}

INSTANTIATE_TEST_SUITE_P(Inputs, PemraTable, testing::ValuesIn(output_cases()), case_name);

class WindowsOutputListing : public testing::TestWithParam<input_case> {};

TEST_P(WindowsOutputListing, IcotoolListsEveryImage) {
  REQUIRE_TOOL(icotool, "icotool");
  const input_case& c = GetParam();
  const auto dir = convert_to_windows(c);
  const auto listing = icotool_list(*dir, "out.ico");
  if (c.expected.empty() && !listing.error.empty())
    GTEST_SKIP() << "peer limit: icotool refuses an icon file without images (" << listing.error
                 << ")";
  ASSERT_EQ(listing.error, "");
  std::vector<std::string> expected;
  for (size_t i = 0; i < c.expected.size(); ++i)
    expected.push_back(icotool_line(static_cast<int>(i) + 1, c.expected[i]));
  EXPECT_EQ(listing.lines, expected);
  // Pemra marks both entries of a 2-colour table important, as ImageMagick does; icotool
  // would rather see 0 there and says so, and that is its only remark.
  std::istringstream warnings(listing.warnings);
  for (std::string line; std::getline(warnings, line);)
    EXPECT_EQ(line, "out.ico: clr_important field in bitmap should be zero");
}

INSTANTIATE_TEST_SUITE_P(Inputs, WindowsOutputListing, testing::ValuesIn(output_cases()),
                         case_name);

struct peer_decoder {
  std::string name;
  std::vector<std::string> tools;
  decoded (*decode)(const scratch_dir&, const std::string&);
};

void PrintTo(const peer_decoder& w, std::ostream* os) { *os << w.name; }

const std::vector<peer_decoder>& decoders() {
  static const std::vector<peer_decoder> list = {
      {"imagemagick", {"convert"}, decode_imagemagick},
      {"winicontopam", {"winicontopam"}, decode_ico_winicontopam},
      {"pillow", {"python3"}, decode_ico_pillow},
      {"icotool", {"icotool", "pngtopam"}, decode_ico_icotool},
  };
  return list;
}

class WindowsOutputDecode : public testing::TestWithParam<std::tuple<input_case, peer_decoder>> {};

TEST_P(WindowsOutputDecode, PeerShowsPemraTable) {
  const auto& [c, peer] = GetParam();
  for (const auto& tool : peer.tools) {
    REQUIRE_TOOL(path, tool);
  }
  const auto dir = convert_to_windows(c);
  const decoded d = peer.decode(*dir, "out.ico");
  // Known limits of the peers, measured: ImageMagick has no reading for an icon file without
  // images, and only icotool reads 2-bit images.
  if (!d.error.empty() && c.expected.empty() && peer.name == "imagemagick")
    GTEST_SKIP() << "peer limit: ImageMagick refuses an icon file without images (" << d.error
                 << ")";
  if (!d.error.empty() && c.has_2bit && peer.name != "icotool")
    GTEST_SKIP() << "peer limit: " << peer.name << " cannot read 2-bit icons (" << d.error << ")";
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.images.size(), c.expected.size());
  for (size_t i = 0; i < d.images.size(); ++i)
    EXPECT_TRUE(same_picture(render(c.expected[i]), d.images[i])) << "image " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WindowsOutputDecode,
    testing::Combine(testing::ValuesIn(output_cases()), testing::ValuesIn(decoders())),
    [](const testing::TestParamInfo<std::tuple<input_case, peer_decoder>>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

}  // namespace
