// The option parser and the driver's checks, run in-process.
#include <gtest/gtest.h>

#include <functional>

#include "bitmap.h"
#include "generic.h"
#include "palette.h"
#include "pemra.h"
#include "test_support.h"

using namespace pemra;
using pemra_test::run_in_process;
using pemra_test::scratch_dir;

namespace {

// Shows how far a run got: the table's option errors come before the banner, while errors about
// names and files come after it. With -q it is absent in either case.
const std::string banner = "Pemra  v1.0\n";

// One command line with everything it must leave behind. The expected error text is split in two
// because fatal_text and message_texts divide standard error the same way: a warning or the banner
// belongs in err, the message that ended the run in fatal.
struct option_case {
  const char* name;
  std::vector<std::string> args;  // "IN" is replaced by an unrecognisable input file
  std::string fatal;              // the fatal message
  std::string err;                // the rest of standard error, as message_texts gives it
  // Evaluated after the run, on the global settings it left. Cases where only the messages matter
  // return true.
  std::function<bool()> settings;
};

class OptionParser : public testing::TestWithParam<option_case> {};

// Every case ends with status 1, either at a refused argument or because the input is no icon, so
// no conversion is needed to see what the parser did. The settings are read from the globals once
// run_in_process has returned; they must therefore survive the end of a failed run.
TEST_P(OptionParser, SettingsAndMessages) {
  scratch_dir dir;
  dir.put("in", std::string("not an icon"));
  pemra_test::cwd_guard cwd(dir.path());
  const std::string in = "in", out = "out";
  std::vector<std::string> args;
  // Copies each argument, since the parameter is shared and const and the placeholders are
  // replaced in place.
  for (auto a : GetParam().args) {
    if (a == "IN") a = in;
    if (a == "OUT") a = out;
    args.push_back(a);
  }
  const auto r = run_in_process(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::fatal_text(r), GetParam().fatal);
  EXPECT_EQ(pemra_test::message_texts(r.err), GetParam().err);
  EXPECT_TRUE(GetParam().settings()) << "settings differ";
}

// A case that expects this message had its options and names accepted: the run got as far as
// looking at the content of the input.
const std::string unknown = "Can't read that type of file.\n";

// The first string of a case becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores. The slash cases belong together: /2 and /sa are option groups,
// /nonexistent/x is a file name because of its second slash, and // ends the options as -- does. A
// letter that takes a value uses up the rest of its group, so -m2w names the mask file "2w" and
// leaves the format alone.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionParser,
    testing::Values(
        option_case{"defaults",
                    {"IN", "OUT"},
                    unknown,
                    banner,
                    [] {
                      // Format 0 is the result without a format option; the cases below get 1 from
                      // -2, 2 from -w and 3 from -x.
                      return write_format == 0 && write_all == 0 && dump_input == 0 &&
                             MacPalette == 0 && cvtICNp && cvticsp && cvticl4 && cvtics4 &&
                             XBMforg == 15 && XBMback == -1 && XBMrevbits == 1 &&
                             color_db_file == "/XFree86/lib/X11/rgb.txt" && quiet == 0 &&
                             list_icons == 0 && icon_selection.empty();
                    }},
        option_case{"last_format_wins",
                    {"-x", "IN", "-2", "OUT", "-w"},
                    unknown,
                    banner,
                    [] { return write_format == 2; }},
        option_case{"group",
                    {"-xad", "IN", "OUT"},
                    unknown,
                    banner,
                    [] { return write_format == 3 && write_all == 1 && dump_input == 1; }},
        option_case{
            "slash_switch", {"/2", "IN", "OUT"}, unknown, banner, [] { return write_format == 1; }},
        option_case{"mac_switches",
                    {"-pI#ls", "IN", "OUT"},
                    unknown,
                    banner,
                    [] { return MacPalette == 1 && !cvtICNp && !cvticsp && !cvticl4 && !cvtics4; }},
        option_case{"new_switches",
                    {"-8AL", "-n", "1,3-5", "IN"},
                    unknown,
                    banner,
                    [] {
                      // This case gives one name only, because -L with a second name is refused,
                      // as list_takes_one_name shows. The list given to -n is kept as it was
                      // typed, not expanded.
                      return keep_palette_only == 1 && mac_all_icons == 1 && list_icons == 1 &&
                             icon_selection == "1,3-5";
                    }},
        option_case{
            "quiet_drops_the_banner", {"-q", "IN", "OUT"}, unknown, "", [] { return quiet == 1; }},
        option_case{"argument_from_group",
                    {"-ft", "-b17", "IN", "OUT"},
                    unknown,
                    banner,
                    [] { return XBMforg == -1 && XBMback == 1; }},
        option_case{"argument_from_next",
                    {"-f", "3", "-b", "R", "-r", "IN", "OUT"},
                    unknown,
                    banner,
                    [] { return XBMforg == 3 && XBMback == -2 && XBMrevbits == 0; }},
        // Every option is checked before anything else happens: no banner, no file read.
        option_case{"unknown_letter",
                    {"-wj", "IN", "OUT"},
                    "Unknown option -j: see pemra --help.\n",
                    "",
                    [] { return true; }},
        option_case{"letter_beyond_ascii",
                    {"-w\xc3\xa9", "IN", "OUT"},
                    "Unknown option -\\xc3: see pemra --help.\n",
                    "",
                    [] { return true; }},
        option_case{"colon_is_no_option",
                    {"-:", "IN", "OUT"},
                    "Unknown option -:: see pemra --help.\n",
                    "",
                    [] { return true; }},
        option_case{"unknown_long_option",
                    {"--verbose", "IN", "OUT"},
                    "Unknown option --verbose: see pemra --help.\n",
                    "",
                    [] { return true; }},
        option_case{"long_option_is_no_letter_group",
                    {"--vers", "IN", "OUT"},
                    "Unknown option --vers: see pemra --help.\n",
                    "",
                    [] { return cvtics4 == 1; }},
        option_case{"missing_argument",
                    {"IN", "OUT", "-f"},
                    "Option -f needs a value: see pemra --help.\n",
                    "",
                    [] { return true; }},
        option_case{"bad_icon_list",
                    {"-n", "2-1", "IN", "OUT"},
                    "Icon list '2-1' for -n is not valid: give icon numbers from 1 and ranges, "
                    "as in 2 or 1,3-5.\n",
                    "",
                    [] { return true; }},
        option_case{"letters_after_argument_letter_belong_to_it",
                    {"-m2w", "IN", "OUT"},
                    unknown,
                    banner + "Cannot read mask file '2w' (No such file or directory), mask "
                             "ignored.\n",
                    [] { return write_format == 0; }},
        option_case{"db_unreadable",
                    {"-R", "/nonexistent/rgb.txt", "IN", "OUT"},
                    "Cannot read color database file '/nonexistent/rgb.txt': No such file or "
                    "directory.\n",
                    banner,
                    [] { return true; }},
        option_case{"empty_input_name",
                    {"", "OUT"},
                    "The input file name is empty.\n",
                    banner,
                    [] { return true; }},
        option_case{"empty_output_name",
                    {"IN", ""},
                    "The output file name is empty.\n",
                    banner,
                    [] { return true; }},
        option_case{"empty_mask_name",
                    {"-m", "", "IN", "OUT"},
                    "The mask file name is empty.\n",
                    banner,
                    [] { return true; }},
        option_case{"empty_database_name",
                    {"-R", "", "IN", "OUT"},
                    "The color database file name is empty.\n",
                    banner,
                    [] { return true; }},
        option_case{"too_many_names",
                    {"IN", "OUT", "third"},
                    "Too many filenames.\n",
                    banner,
                    [] { return true; }},
        option_case{"too_few_names",
                    {"IN"},
                    "You must specify input and output filenames.\n",
                    banner,
                    [] { return true; }},
        option_case{"list_takes_one_name",
                    {"-L", "IN", "OUT"},
                    "Too many filenames.\n",
                    banner,
                    [] { return true; }},
        option_case{"marker_ends_options",
                    {"-x", "--", "IN", "-w"},
                    unknown,
                    banner,
                    [] { return write_format == 3; }},
        option_case{"marker_then_too_many",
                    {"--", "IN", "OUT", "-w"},
                    "Too many filenames.\n",
                    banner,
                    [] { return write_format == 0; }},
        option_case{"marker_names_follow_earlier_ones",
                    {"-w", "IN", "//", "nofile"},
                    unknown,
                    banner,
                    [] { return write_format == 2; }},
        option_case{"slash_group_without_a_second_slash",
                    {"/sa", "IN", "OUT"},
                    unknown,
                    banner,
                    [] { return cvtics4 == 0 && write_all == 1; }},
        option_case{"absolute_path_is_a_name",
                    {"/nonexistent/x", "OUT"},
                    "Cannot read input file '/nonexistent/x': No such file or directory.\n",
                    banner,
                    [] { return cvtics4 == 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Letters count in either case and leading zeros are accepted. Larger numbers wrap modulo 16, so
// 17 gives 1 and 20 gives 4. The twenty-digit number does not fit in 64 bits and must still give
// 15: 10000 is a multiple of 16, so its last four digits decide, and 9999 = 624 * 16 + 15.
TEST(ColorArgument, NumbersTAndR) {
  const std::pair<const char*, int> cases[] = {{"t", -1},
                                               {"T", -1},
                                               {"r", -2},
                                               {"R", -2},
                                               {"0", 0},
                                               {"15", 15},
                                               {"17", 1},
                                               {"20", 4},
                                               {"16", 0},
                                               {"007", 7},
                                               {"99999999999999999999", 15}};
  for (const auto& [arg, want] : cases) EXPECT_EQ(color_argument(arg), want) << arg;
}

// The whole argument must be digits or a single letter. Signs and leading spaces are in the list
// because the C library's strtol accepts them, so a plain conversion would let "+3" and "  5"
// through.
TEST(ColorArgument, AnythingElseEndsTheRun) {
  for (const char* arg : {"", "red", "zz", "Tx", "tt", "-1", "+3", "  5", "15x", "0x0f", "x9"}) {
    // GoogleTest allows one capture of standard error at a time, so each round must end its own
    // before the next begins. EXPECT_THROW lets the loop go on after a failure, so
    // GetCapturedStderr below is still reached.
    testing::internal::CaptureStderr();
    EXPECT_THROW(color_argument(arg, 'b'), exit_request) << arg;
    EXPECT_EQ(pemra_test::fatal_line(testing::internal::GetCapturedStderr()),
              "Colour " + pemra::quoted_name(arg) +
                  " for -b is not valid: give a number 0..15 (a larger one counts modulo 16), t "
                  "for transparent or r for the reverse of the other colour.\n");
  }
}

// Names can come from anywhere, and a raw escape byte would act on the terminal. The quote is
// escaped too, so that the closing one stays unmistakable. The valid UTF-8 pair c3 a9 passes
// unchanged, while the lone byte 9b after it is written as \x9b.
TEST(QuotedName, ControlBytesAndQuotesAreEscaped) {
  EXPECT_EQ(quoted_name("a b.ico"), "'a b.ico'");
  EXPECT_EQ(quoted_name("bad\x1b[31mname"), "'bad\\x1b[31mname'");
  EXPECT_EQ(quoted_name("it's\n"), "'it\\x27s\\x0a'");
  EXPECT_EQ(quoted_name("caf\xc3\xa9\x9b"), "'caf\xc3\xa9\\x9b'");
}

// The output must not be opened for writing before the input has been accepted: opening it early
// would leave "new" behind or empty "existing".
TEST(Driver, NothingIsCreatedForAFailedRun) {
  scratch_dir dir;
  dir.put("in", std::string("garbage"));
  const std::string existing = dir.put("existing", std::string("keep me"));
  pemra_test::cwd_guard cwd(dir.path());
  EXPECT_EQ(run_in_process({"in", "new"}).status, 1);
  EXPECT_EQ(run_in_process({"in", "existing"}).status, 1);
  // listing() sorts its names, so the expected ones stand in alphabetical order.
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"existing", "in"}));
  EXPECT_EQ(pemra_test::read_file(existing),
            pemra_test::bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

}  // namespace

namespace {

// A 4 x 2 icon at 4 bits over a palette in which entries 1 and 2 are the same colour.
generic_icon listing_icon(std::vector<uint8_t> pixels, std::vector<uint8_t> transparent) {
  init_palettes();
  generic_icon icon{};
  icon.clr_map = init_empty_map(4, 2, 4);
  rgb_triple* palette = alloc_palette(16);
  // Each entry starts out different: i * 9 reaches 135 at most, so nothing wraps in the byte.
  for (int i = 0; i < 16; ++i) palette[i] = palette_color(uint8_t(i * 9), 7, uint8_t(255 - i));
  // Makes indices and colours differ in number, so that a count of indices gives a wrong answer in
  // the first listing test.
  palette[2] = palette[1];
  icon.clr_map.palette = palette;
  icon.and_map = init_empty_map(4, 2, 1);
  icon.and_map.palette = bw_palette;
  icon.xor_map = init_empty_map(4, 2, 1);
  for (uint32_t i = 0; i < 8; ++i) {
    // set_bit counts rows and columns from 1: i = 5 goes to row 2, column 2. Both vectors must
    // hold at least eight values, row by row.
    set_bit(icon.clr_map, i / 4 + 1, i % 4 + 1, pixels[i]);
    // A 1 in the AND map makes the pixel transparent.
    set_bit(icon.and_map, i / 4 + 1, i % 4 + 1, transparent[i]);
  }
  return icon;
}

// Of the indices 0, 1, 2, 5 and 7, the last is hidden by the AND map, and 1 and 2 merge into one
// colour, which leaves 3.
TEST(Listing, ColoursAreThoseTheVisiblePixelsShow) {
  reset_run_state();
  // Entries 0, 1, 2 (= 1's colour) and 5 are shown; 7 only under transparent pixels.
  generic_icon icon = listing_icon({0, 1, 2, 5, 7, 7, 0, 1}, {0, 0, 0, 0, 1, 1, 0, 0});
  EXPECT_EQ(colours_used(icon), 3u);
  std::snprintf(icon.source, sizeof icon.source, "image 4");
  EXPECT_EQ(icon_listing_line(4, icon), "4  4x2  4-bit  3 colours  image 4\n");
  icon = listing_icon({6, 6, 6, 6, 6, 6, 6, 6}, {0, 1, 1, 1, 1, 1, 1, 1});
  // The new icon replaces the old one along with its source text, so the line ends after the
  // count, without the two spaces that would precede a source. A count of one takes the singular.
  EXPECT_EQ(icon_listing_line(1, icon), "1  4x2  4-bit  1 colour\n");
  // Where the reader did not say, the source column stays empty; an escape in it is shown.
  std::snprintf(icon.source, sizeof icon.source, "a\x1b[2J");
  EXPECT_EQ(icon_listing_line(1, icon), "1  4x2  4-bit  1 colour  a\\x1b[2J\n");
}

// With rgba set, the count comes from its pixels and not from the colour map, where every pixel is
// 0 and would give a single colour. Alpha is part of a colour: 1, 2, 3 counts once at 255 and once
// at 128, and with 10, 20, 30 that makes 3. The two pixels of alpha 0 do not count, although the
// AND map marks nothing transparent.
TEST(Listing, TrueColourCountsItsVisibleColours) {
  reset_run_state();
  generic_icon icon = listing_icon({0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0});
  // Two colours twice each, one at another alpha, and fully transparent pixels of other colours.
  const std::vector<uint8_t> rgba = {10,  20, 30, 255, 10,  20, 30, 255, 1,   2,  3,
                                     255, 1,  2,  3,   255, 1,  2,  3,   128, 9,  9,
                                     9,   0,  8,  8,   8,   0,  10, 20,  30,  255};
  // The icon only points into the vector, which must stay alive and unchanged until the last call
  // below.
  icon.rgba = rgba.data();
  EXPECT_EQ(colours_used(icon), 3u);
  // The depth shown is 32-bit although the colour map was made with 4 bits.
  EXPECT_EQ(icon_listing_line(2, icon), "2  4x2  32-bit  3 colours\n");
}

}  // namespace
