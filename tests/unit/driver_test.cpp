// The option parser and the driver's checks, run in-process.
#include <gtest/gtest.h>

#include <functional>

#include "generic.h"
#include "pemra.h"
#include "test_support.h"

using namespace pemra;
using pemra_test::run_in_process;
using pemra_test::scratch_dir;

namespace {

const std::string banner = "Pemra  v1.0\n";

struct option_case {
  const char* name;
  std::vector<std::string> args;  // "IN" is replaced by an unrecognisable input file
  std::string out;                // standard output
  std::string err;                // standard error after the banner
  std::function<bool()> settings;
};

class OptionParser : public testing::TestWithParam<option_case> {};

TEST_P(OptionParser, SettingsAndMessages) {
  scratch_dir dir;
  dir.put("in", std::string("not an icon"));
  pemra_test::cwd_guard cwd(dir.path());
  const std::string in = "in", out = "out";
  std::vector<std::string> args;
  for (auto a : GetParam().args) {
    if (a == "IN") a = in;
    if (a == "OUT") a = out;
    args.push_back(a);
  }
  const auto r = run_in_process(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, banner + GetParam().err);
  EXPECT_TRUE(GetParam().settings()) << "settings differ";
}

const std::string unknown = "Can't read that type of file.\n";
const std::string illegal = "Illegal option ignored.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, OptionParser,
    testing::Values(
        option_case{"defaults", {"IN", "OUT"}, unknown, "",
                    [] {
                      return write_format == 0 && write_all == 0 && dump_input == 0 &&
                             MacPalette == 0 && cvtICNp && cvticsp && cvticl4 && cvtics4 &&
                             XBMforg == 15 && XBMback == -1 && XBMrevbits == 1 &&
                             color_db_file == "/XFree86/lib/X11/rgb.txt";
                    }},
        option_case{"last_format_wins", {"-x", "IN", "-2", "OUT", "-w"}, unknown, "",
                    [] { return write_format == 2; }},
        option_case{"group", {"-xad", "IN", "OUT"}, unknown, "",
                    [] { return write_format == 3 && write_all == 1 && dump_input == 1; }},
        option_case{"slash_switch", {"/2", "IN", "OUT"}, unknown, "",
                    [] { return write_format == 1; }},
        option_case{"mac_switches", {"-pI#ls", "IN", "OUT"}, unknown, "",
                    [] { return MacPalette == 1 && !cvtICNp && !cvticsp && !cvticl4 && !cvtics4; }},
        option_case{"argument_from_group", {"-ft", "-b17", "IN", "OUT"}, unknown, "",
                    [] { return XBMforg == -1 && XBMback == 1; }},
        option_case{"argument_from_next", {"-f", "-x", "-b", "R", "-r", "IN", "OUT"}, unknown, "",
                    [] { return XBMforg == 0 && XBMback == -2 && XBMrevbits == 0 && write_format == 0; }},
        option_case{"illegal_letters", {"-jz:", "IN", "OUT"}, unknown, illegal + illegal + illegal,
                    [] { return true; }},
        option_case{"missing_argument", {"IN", "OUT", "-f"}, unknown, illegal,
                    [] { return XBMforg == 15; }},
        option_case{"letters_after_argument_letter_belong_to_it", {"-fxw", "IN", "OUT"}, unknown, "",
                    [] { return write_format == 0 && XBMforg == 0; }},
        option_case{"mask_unreadable", {"-m", "/nonexistent/mask", "IN", "OUT"}, unknown,
                    "Cannot read mask file, mask ignored.\n", [] { return true; }},
        option_case{"db_unreadable", {"-R", "/nonexistent/rgb.txt", "IN", "OUT"}, "",
                    "Cannot read color database file...\n", [] { return true; }},
        option_case{"too_many_names", {"IN", "OUT", "third"}, "Too many filenames.\n", "",
                    [] { return true; }},
        option_case{"too_few_names", {"IN"}, "You must specify input and output filenames.\n", "",
                    [] { return true; }},
        option_case{"dash_alone_is_a_name", {"-", "OUT"}, "Cannot read input file.\n", "",
                    [] { return true; }},
        option_case{"marker_ends_options", {"-x", "--", "IN", "-w"}, unknown, "",
                    [] { return write_format == 3; }},
        option_case{"marker_then_too_many", {"--", "IN", "OUT", "-w"}, "Too many filenames.\n", "",
                    [] { return write_format == 0; }},
        option_case{"marker_names_follow_earlier_ones", {"-w", "IN", "//", "nofile"},
                    unknown, "", [] { return write_format == 2; }},
        option_case{"absolute_path_is_options", {"/sav", "IN", "OUT"}, unknown, illegal,
                    [] { return cvtics4 == 0 && write_all == 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorArgument, Rules) {
  const std::pair<const char*, int> cases[] = {
      {"t", -1}, {"T", -1}, {"r", -2}, {"R", -2}, {"Tx", 0}, {"tt", 0}, {"17", 1},
      {"20", 4}, {"16", 0}, {"-1", 15}, {"  \t5x", 5}, {"+3", 3}, {"", 0}, {"x9", 0},
      {"99999999999999999999", 15}};
  for (const auto& [arg, want] : cases) EXPECT_EQ(color_argument(arg), want) << arg;
}

TEST(Driver, NothingIsCreatedForAFailedRun) {
  scratch_dir dir;
  dir.put("in", std::string("garbage"));
  const std::string existing = dir.put("existing", std::string("keep me"));
  pemra_test::cwd_guard cwd(dir.path());
  EXPECT_EQ(run_in_process({"in", "new"}).status, 1);
  EXPECT_EQ(run_in_process({"in", "existing"}).status, 1);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"existing", "in"}));
  EXPECT_EQ(pemra_test::read_file(existing), pemra_test::bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

}  // namespace
