// Windows icons Pemra writes, from every input kind, as icotool lists them and as ImageMagick,
// winicontopam, Pillow and icotool decode them: the pixels and transparency of Pemra's table.
#include <gtest/gtest.h>

#include "decoders.h"
#include "inputs.h"

using namespace interop;
using pemra_test::scratch_dir;

namespace {

// One input converted: Pemra's table (checked against the input where the test knows it) and
// its Windows icon output, out.ico.
struct converted {
  scratch_dir dir;
  std::vector<test_icon> table;
};

std::unique_ptr<converted> convert_to_windows(const input_case& c) {
  auto conv = std::make_unique<converted>();
  for (const auto& [name, content] : c.files) conv->dir.put(name, content);
  conv->table = pemra_table(conv->dir, c.input, c.options);
  if (!c.expected.empty()) {
    EXPECT_EQ(conv->table.size(), c.expected.size()) << "icons in Pemra's table";
    for (size_t i = 0; i < std::min(conv->table.size(), c.expected.size()); ++i)
      EXPECT_TRUE(same_picture(render(c.expected[i]), render(conv->table[i])))
          << "Pemra's table, icon " << i;
  }
  std::vector<std::string> args = c.options;
  args.insert(args.begin(), "-w");
  args.insert(args.end(), {"--", c.input, "out.ico"});
  const auto r = pemra(conv->dir, args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return conv;
}

std::string case_name(const testing::TestParamInfo<input_case>& info) { return info.param.name; }

class WindowsOutputListing : public testing::TestWithParam<input_case> {};

TEST_P(WindowsOutputListing, IcotoolListsEveryImage) {
  REQUIRE_TOOL(icotool, "icotool");
  const auto conv = convert_to_windows(GetParam());
  const auto listing = icotool_list(conv->dir, "out.ico");
  if (conv->table.empty() && !listing.error.empty())
    GTEST_SKIP() << "peer limit: icotool refuses an icon file without images (" << listing.error
                 << ")";
  ASSERT_EQ(listing.error, "");
  std::vector<std::string> expected;
  for (size_t i = 0; i < conv->table.size(); ++i)
    expected.push_back(icotool_line(static_cast<int>(i) + 1, conv->table[i]));
  EXPECT_EQ(listing.lines, expected);
  EXPECT_EQ(listing.warnings, "");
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

class WindowsOutputDecode
    : public testing::TestWithParam<std::tuple<input_case, peer_decoder>> {};

TEST_P(WindowsOutputDecode, PeerShowsPemraTable) {
  const auto& [c, peer] = GetParam();
  for (const auto& tool : peer.tools) {
    REQUIRE_TOOL(path, tool);
  }
  const auto conv = convert_to_windows(c);
  const decoded d = peer.decode(conv->dir, "out.ico");
  // Known limits of the peers, measured: ImageMagick has no reading for an icon file without
  // images, and only icotool reads 2-bit images.
  if (!d.error.empty() && conv->table.empty() && peer.name == "imagemagick")
    GTEST_SKIP() << "peer limit: ImageMagick refuses an icon file without images (" << d.error
                 << ")";
  if (!d.error.empty() && c.has_2bit && peer.name != "icotool")
    GTEST_SKIP() << "peer limit: " << peer.name << " cannot read 2-bit icons (" << d.error << ")";
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.images.size(), conv->table.size());
  for (size_t i = 0; i < d.images.size(); ++i)
    EXPECT_TRUE(same_picture(render(conv->table[i]), d.images[i])) << "image " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WindowsOutputDecode,
    testing::Combine(testing::ValuesIn(output_cases()), testing::ValuesIn(decoders())),
    [](const testing::TestParamInfo<std::tuple<input_case, peer_decoder>>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

}  // namespace
