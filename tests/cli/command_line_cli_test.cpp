// The command line as a user meets it: options checked before any file is touched, absolute
// paths, standard input and output, messages on standard error that name the file, the listing
// and the choice of icons, the output kind from the name, and an input that is never its own
// output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ico_builder.h"
#include "mac_builder.h"
#include "os2_builder.h"
#include "test_support.h"

using namespace pemra_test;

namespace {

const std::string banner = "Pemra  v1.0\n";
// The samples stay in the source tree. Tests copy their bytes into a scratch folder and pass the
// copy's name, so no run can write over a sample.
const std::string smiley = std::string(PEMRA_SOURCE_DIR) + "/samples/smiley.xbm";
const std::string smiley_mask = std::string(PEMRA_SOURCE_DIR) + "/samples/smiley_mask.xbm";

// A non-empty PEMRA_TEST_BINARY replaces the path compiled in as PEMRA_BINARY; a variable that is
// set but empty counts as unset.
std::string program() {
  const char* other = std::getenv("PEMRA_TEST_BINARY");
  return other && *other ? other : PEMRA_BINARY;
}

// Runs a shell command line in `dir`; $P is the program.
run_result shell(const std::string& dir, const std::string& command) {
  // The path travels in the environment, not pasted into the command text, so blanks or quotes in
  // it do no harm as long as the command writes "$P" in double quotes. For a pipeline, sh reports
  // the status of its last command, not the program's when that stands earlier.
  return run_process({"/bin/sh", "-c", command}, dir, {"P=" + program()});
}

// `command -v` exits with 0 when the shell can find the name. The name goes into the command
// unquoted, so pass a plain tool name.
bool have_tool(const std::string& name) {
  return run_process({"/bin/sh", "-c", "command -v " + name}).status == 0;
}

// Stderr and stdout together, for finding a message's core text.
std::string all_text(const run_result& r) { return r.err + r.out; }

// `pixels` holds one colour table index per pixel, so it needs w * h values, each below 2^bits: a
// 3 x 2 image at 4 bits takes six values from 0 to 15.
ico_image palette_image(uint32_t w, uint32_t h, uint16_t bits, std::vector<uint8_t> pixels) {
  ico_image img;
  img.width = w;
  img.height = h;
  img.bit_count = bits;
  img.pixels = std::move(pixels);
  return img;
}

// Two images: 3 x 2 at 4 bits showing four table entries, 2 x 2 at 1 bit showing both.
ico_image first_image() { return palette_image(3, 2, 4, {0, 1, 2, 3, 0, 1}); }
ico_image second_image() { return palette_image(2, 2, 1, {0, 1, 1, 0}); }
// A PNG image cut short after its header: skipped with a warning.
ico_image png_stub_image() {
  // The stub's bytes go into `raw` instead of `pixels`, while the size and depth are set by hand
  // to 16 x 16 at 32 bits.
  ico_image img;
  img.width = img.height = 16;
  img.bit_count = 32;
  img.raw = png_stub();
  return img;
}
// The order matters: the 3 x 2 image becomes icon 1 and the 2 x 2 image icon 2, and the listing
// and -n tests count on those numbers.
bytes two_image_ico() { return ico_builder().add(first_image()).add(second_image()).build(); }

// An icl4 and an ICN# of ID 128: the colour icon shows white and yellow (Mac indices 0 and 1)
// under the ICN#'s mask, all opaque; the ICN# shows white alone.
bytes two_icon_fork() {
  // An ICN# is two 1-bit planes of 32 x 32, 128 bytes each: first the image, then its mask. Zeros
  // in the first half make every pixel white, and the 0xFF fill of the second half makes every
  // pixel opaque.
  bytes icn(256, 0x00);
  std::fill(icn.begin() + 128, icn.end(), 0xFF);
  // An icl4 packs two pixels in a byte, so 32 x 32 takes 512 bytes, and 0x01 yields indices 0 and
  // 1 in turn. The ICN# must carry the same ID, 128, to lend its mask to the colour icon.
  return build_mac_fork({{"icl4", {{bytes(512, 0x01), 128}}}, {"ICN#", {{icn, 128}}}}).file;
}

// One OS/2 1.2 colour icon of 8 x 8 at 4 bits using three colours of its table, all opaque.
bytes three_colour_os2() {
  // Used for both masks: with no bit set in either, no pixel is transparent or inverted.
  const auto zero = [](uint32_t, uint32_t) { return 0u; };
  // The colour depends on the column alone. Modulo 3 gives the values 0, 1 and 2 within the eight
  // columns, so the listing has to say 3 colours although a 4-bit table has room for 16.
  return os2_build({os2_icon(12, 8, 8, 4, zero, zero, [](uint32_t, uint32_t c) { return c % 3; })})
      .data;
}

// --- Options are checked before anything is read or written ------------------------------------

TEST(CommandLine, UnknownOptionTouchesNoFile) {
  // The habit of other icon tools: -o would have made old.ico the input and in.ico the output.
  scratch_dir dir;
  // Kept for comparing afterwards: in.ico stands where -o would have put the output, so any write
  // to it shows up as a difference.
  const bytes in = two_image_ico();
  dir.put("in.ico", in);
  dir.put("old.ico", std::string("old"));
  const auto r = run_binary({"-w", "-o", "old.ico", "in.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The whole text is compared, so a banner or progress line before the message would fail the
  // test too.
  EXPECT_EQ(r.err, "pemra: Unknown option -o: see pemra --help.\n");
  EXPECT_EQ(read_file(dir.file("in.ico")), in);
  EXPECT_EQ(read_file(dir.file("old.ico")), (bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.ico", "old.ico"}));
}

// The fork is put in place for the last step, where --version comes with a complete conversion
// command and still has to leave the folder as it was.
TEST(CommandLine, HelpAndVersionAreWholeWords) {
  scratch_dir dir;
  dir.put("fork.rsrc", two_icon_fork());
  const auto help = run_binary({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Most option letters are sought with a blank after them, so that the letter has to end its
  // word: "-l " is not satisfied by a longer word that merely starts with -l.
  for (const char* shown : {"-2 ",
                            "-w ",
                            "-x ",
                            "-P ",
                            "-M ",
                            "-8 ",
                            "-a ",
                            "-R f",
                            "-f C",
                            "-b C",
                            "-r ",
                            "-m f",
                            "-p ",
                            "-I ",
                            "-# ",
                            "-l ",
                            "-s ",
                            "-A ",
                            "-d ",
                            "-q ",
                            "-L ",
                            "-n LIST",
                            "--  ",
                            "--help",
                            "--version",
                            "AppleSingle",
                            "MacBinary",
                            "BinHex",
                            "OS/2 icon file",
                            "true-colour",
                            "PNG images",
                            "X11 XBM",
                            "'-' reads standard input",
                            "'-' writes standard output",
                            "15 black"})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  // The short form has to print exactly the same text, not just some help.
  EXPECT_EQ(run_binary({"-h"}).out, help.out);

  const auto version = run_binary({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pemra 1.0\n");
  EXPECT_EQ(version.err, "");
  // --version is no group of letters (it once turned on -s): nothing is converted.
  const auto with_files =
      run_binary({"--version", "-w", "fork.rsrc", "b.ico"}, dir.path().string());
  EXPECT_EQ(with_files.status, 0);
  EXPECT_EQ(with_files.out, "pemra 1.0\n");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"fork.rsrc"}));
}

struct colour_case {
  // Becomes the last part of the test's name, where googletest takes only letters, digits and
  // underscores; hence trailing_letter rather than a name with a blank.
  const char* name;
  std::string value;
  bool accepted;
};

class ColourValues : public testing::TestWithParam<colour_case> {};

TEST_P(ColourValues, DigitsTOrROnly) {
  scratch_dir dir;
  dir.put("in.xbm", read_file(smiley));
  // The value is an argument of its own after -f, even when it is empty or looks like an option,
  // as "-1" does.
  const auto r =
      run_binary({"-w", "-f", GetParam().value, "in.xbm", "out.ico"}, dir.path().string());
  // For accepted values the exit status is the whole check; what the number means is compared in
  // LargeColourNumbersCountModulo16.
  if (GetParam().accepted) {
    EXPECT_EQ(r.status, 0) << r.err;
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(all_text(r).find("for -f is not valid: give a number 0..15 (a larger one counts "
                             "modulo 16), t for transparent or r for the reverse"),
            std::string::npos)
      << r.err;
  // A refused value must stop the run before out.ico is created.
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.xbm"}));
}

// The values "-1", " 3", "0x0f" and "15x" are ones that C number parsing would take in whole or in
// part, so they hold the option to plain digits. "20" is accepted because it is reduced modulo 16,
// and "T" shows that the letters may be upper case.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourValues,
    testing::Values(colour_case{"name", "red", false}, colour_case{"letters", "zz", false},
                    colour_case{"empty", "", false}, colour_case{"hex", "0x0f", false},
                    colour_case{"trailing_letter", "15x", false}, colour_case{"sign", "-1", false},
                    colour_case{"blank", " 3", false}, colour_case{"number", "15", true},
                    colour_case{"large_number", "20", true}, colour_case{"transparent", "T", true},
                    colour_case{"reverse", "r", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, LargeColourNumbersCountModulo16) {
  scratch_dir dir;
  dir.put("in.xbm", read_file(smiley));
  // 20 modulo 16 is 4, so this run and the next must write identical files.
  ASSERT_EQ(run_binary({"-w", "-f", "20", "in.xbm", "a.ico"}, dir.path().string()).status, 0);
  ASSERT_EQ(run_binary({"-w", "-f", "4", "in.xbm", "b.ico"}, dir.path().string()).status, 0);
  EXPECT_EQ(read_file(dir.file("a.ico")), read_file(dir.file("b.ico")));
}

// --- Absolute paths -------------------------------------------------------------------------

TEST(CommandLine, AbsolutePathsInEveryPosition) {
  scratch_dir dir;
  const std::string d = dir.path().string();
  // Without a leading slash here the test would pass without trying an absolute path at all.
  ASSERT_EQ(d[0], '/');
  // A folder whose name holds option letters, the "m" among them.
  std::filesystem::create_directory(d + "/mask-and-more");
  const std::string in = dir.put("mask-and-more/smiley.xbm", read_file(smiley));
  const std::string mask = dir.put("mask-and-more/mask.xbm", read_file(smiley_mask));
  const std::string out = d + "/mask-and-more/out.ico";
  // The reference output, made with relative names from inside the scratch folder; the runs with
  // absolute names must match it byte for byte.
  const auto rel =
      run_binary({"-w", "-m", "mask-and-more/mask.xbm", "mask-and-more/smiley.xbm", "rel.ico"}, d);
  ASSERT_EQ(rel.status, 0) << rel.err;
  // The same conversion with the options before the names, with -w after them, and with "--"
  // closing the options just before two names that start with a slash.
  const std::vector<std::vector<std::string>> lines = {
      {"-w", "-m", mask, in, out},
      {in, "-m", mask, out, "-w"},
      {"-m", mask, "-w", "--", in, out},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    // Removes the result of the previous round, which would otherwise satisfy the comparison even
    // if this run wrote nothing.
    std::filesystem::remove(out);
    // Runs from the root folder instead of the scratch folder, so the names have to be used with
    // their folders.
    const auto r = run_binary(args, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), read_file(d + "/rel.ico"));
  }
  // An absolute name of one part that exists is a name too; "/w" that does not stays a switch.
  const auto missing = run_binary({"/nonexistent-pemra-dir/in.ico", "out.ico"}, d);
  EXPECT_NE(
      all_text(missing).find(
          "Cannot read input file '/nonexistent-pemra-dir/in.ico': No such file or directory"),
      std::string::npos)
      << missing.err;
}

// --- Standard input and output --------------------------------------------------------------

TEST(StandardStreams, DashReadsStandardInputAndWritesStandardOutput) {
  scratch_dir dir;
  const std::string d = dir.path().string();
  dir.put("in.ico", two_image_ico());
  // Writes the same conversion by way of named files, as the reference for both piped runs below.
  ASSERT_EQ(run_binary({"-w", "in.ico", "file.ico"}, d).status, 0);
  const auto piped = shell(d, "cat in.ico | \"$P\" -q -w - - > piped.ico");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(read_file(dir.file("piped.ico")), read_file(dir.file("file.ico")));
  // Messages never reach standard output, even without -q.
  const auto clean = shell(d, "\"$P\" -w in.ico - 2>/dev/null");
  ASSERT_EQ(clean.status, 0);
  const bytes want = read_file(dir.file("file.ico"));
  EXPECT_EQ(clean.out, std::string(want.begin(), want.end()));
  const auto progress = run_binary({"-w", "-", "-"}, d);
  EXPECT_EQ(progress.status, 1);  // standard input is /dev/null: nothing to convert
  EXPECT_NE(progress.err.find("Reading Windows icon file from standard input."), std::string::npos)
      << progress.err;
  EXPECT_EQ(progress.out, "");
}

TEST(StandardStreams, MaskFromStandardInput) {
  scratch_dir dir;
  const std::string d = dir.path().string();
  dir.put("in.xbm", read_file(smiley));
  dir.put("mask.xbm", read_file(smiley_mask));
  ASSERT_EQ(run_binary({"-w", "-m", "mask.xbm", "in.xbm", "file.ico"}, d).status, 0);
  // The mask is the redirected input here, while the image still comes from a named file. The
  // result has to equal the one made with the mask read by name.
  const auto r = shell(d, "\"$P\" -w -m - in.xbm piped.ico < mask.xbm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Using mask from standard input."), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("piped.ico")), read_file(dir.file("file.ico")));
  // One stream cannot supply two files, so naming '-' for both image and mask is an error rather
  // than one of them coming out empty.
  const auto both = shell(d, "\"$P\" -w -m - - out.ico < mask.xbm");
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.err.find("Standard input cannot be both the input file and the mask file."),
            std::string::npos);
}

TEST(StandardStreams, PeerListsWhatThePipeCarries) {
  // The check needs an independent reader of icon files; where that tool is not installed the test
  // is skipped, not failed.
  if (!have_tool("icotool")) GTEST_SKIP() << "icotool absent (package icoutils)";
  scratch_dir dir;
  dir.put("in.ico", two_image_ico());
  // The status tested below is icotool's, the last command of the pipeline, so it says that the
  // piped bytes were readable as an icon file.
  const auto r = shell(dir.path().string(), "cat in.ico | \"$P\" -w - - | icotool -l -");
  ASSERT_EQ(r.status, 0) << r.err;
  // The palette sizes are the full tables for the depths, 2^4 = 16 and 2^1 = 2, although the first
  // image shows just four of its 16 entries.
  EXPECT_EQ(r.out,
            "--icon --index=1 --width=3 --height=2 --bit-depth=4 --palette-size=16\n"
            "--icon --index=2 --width=2 --height=2 --bit-depth=1 --palette-size=2\n");
}

TEST(StandardStreams, FailedRunLeavesThePipeEmpty) {
  scratch_dir dir;
  dir.put("bad.ico", ico_builder().add(first_image()).build());
  bytes cut = read_file(dir.file("bad.ico"));
  // Dropping the last three bytes leaves the header and directory whole but the image data short,
  // so the fault is met only when the image itself is read.
  cut.resize(cut.size() - 3);
  dir.put("bad.ico", cut);
  // Two pipelines, one with a named input and one with standard input. Each prints the number of
  // bytes that reached the pipe, and the status would be that of wc, so the test goes by the
  // counts and the messages.
  const auto r = shell(dir.path().string(),
                       "\"$P\" -w bad.ico - | wc -c; cat bad.ico | \"$P\" -w - - | wc -c");
  EXPECT_EQ(r.out, "0\n0\n");
  // A named input appears in quotes in the message, while standard input is named in plain words
  // without them.
  EXPECT_NE(r.err.find("pemra: 'bad.ico': Input file is truncated: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pemra: standard input: Input file is truncated: "), std::string::npos)
      << r.err;
}

TEST(StandardStreams, NumberedFilesAndDumpsAreRefusedThere) {
  scratch_dir dir;
  dir.put("in.ico", two_image_ico());
  // With -a the icons go to separate files, and a single stream has no place for several names.
  const auto numbered = run_binary({"-x", "-a", "in.ico", "-"}, dir.path().string());
  EXPECT_EQ(numbered.status, 1);
  EXPECT_EQ(numbered.out, "");
  EXPECT_NE(all_text(numbered).find("Numbered files (-a) cannot be written to standard output"),
            std::string::npos);
  // Dumps are refused on standard output as well, and the listing below shows that no dump file
  // was left behind either.
  const auto dumps = run_binary({"-d", "-w", "in.ico", "-"}, dir.path().string());
  EXPECT_EQ(dumps.status, 1);
  EXPECT_EQ(dumps.out, "");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.ico"}));
}

// --- Messages -------------------------------------------------------------------------------

TEST(Messages, NameTheFileAndTheCause) {
  scratch_dir dir;
  const std::string d = dir.path().string();
  // The good first image lets the run succeed, so the cut PNG in second place yields a warning
  // that counts it as image 2 and not an error.
  dir.put("in.ico", ico_builder().add(first_image()).add(png_stub_image()).build());
  const auto r = run_binary({"-w", "in.ico", "out.ico"}, d);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("pemra: 'in.ico': warning: Skipping Windows image 2: "), std::string::npos)
      << r.err;
  // -q drops the banner and the progress lines, not the warnings.
  const auto quiet = run_binary({"-q", "-w", "in.ico", "out.ico"}, d);
  ASSERT_EQ(quiet.status, 0);
  // rfind with position 0 can match only at the very start, so this asks that the text begins with
  // the warning and that no banner comes first.
  EXPECT_EQ(quiet.err.rfind("pemra: 'in.ico': warning: Skipping Windows image 2: ", 0), 0u)
      << quiet.err;
  // The first line feed is also the last character, which means that the warning is the only line.
  EXPECT_EQ(quiet.err.find('\n'), quiet.err.size() - 1) << quiet.err;

  const auto missing = run_binary({"-q", "nope.ico", "out.ico"}, d);
  EXPECT_EQ(missing.err, "pemra: Cannot read input file 'nope.ico': No such file or directory.\n");
}

TEST(Messages, NamesCarryNoTerminalControl) {
  scratch_dir dir;
  const std::string d = dir.path().string();
  dir.put("in.ico", two_image_ico());
  // ESC [31m would turn a terminal's text red if a message printed the name as it is.
  const std::string bad = "bad\x1b[31mname.ico";
  const auto r = run_binary({"-w", "in.ico", bad}, d);
  ASSERT_EQ(r.status, 0);
  // Escaping is for messages only: the file on disk carries the name with its raw ESC byte.
  EXPECT_TRUE(file_exists(dir.file(bad)));
  EXPECT_NE(r.err.find("Wrote Windows icon file on bad\\x1b[31mname.ico."), std::string::npos)
      << r.err;
  // This name holds the sequence that sets a terminal window's title, ended by the BEL byte 0x07.
  // The file does not exist, so the error message is tried here, as the success message was above.
  const auto missing = run_binary({"-w", "x\x1b]0;y\x07.ico", "out.ico"}, d);
  EXPECT_NE(missing.err.find("Cannot read input file 'x\\x1b]0;y\\x07.ico'"), std::string::npos)
      << missing.err;
  // Beyond the two names, no byte of either text may be a control character except the line feed.
  // The cast keeps bytes from 0x80 up from counting as negative, and so as below 0x20, where char
  // is signed.
  for (const auto& text : {r.err, missing.err})
    for (const char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
}

// --- Nothing to convert -----------------------------------------------------------------------

TEST(NothingToConvert, IsAFailureWithoutOutput) {
  // Three ways to end up with no icon: a Windows file with an empty directory, a fork holding only
  // another kind of resource, and a fork whose icons are all left out by options.
  const std::vector<std::pair<std::string, bytes>> inputs = {
      {"windows_without_entries", ico_builder().build()},
      {"fork_without_icon_resources", build_mac_fork({{"STR ", {{{'x'}}}}}).file},
      {"fork_with_every_kind_left_out", two_icon_fork()},
  };
  for (const auto& [name, content] : inputs) {
    SCOPED_TRACE(name);
    scratch_dir dir;
    dir.put("in", content);
    std::vector<std::string> args = {"-w", "in", "out.ico"};
    // This input does hold icons, so it needs the options that drop both of its kinds. With -l
    // alone the ICN# would remain, as the mac_without_icl4 listing shows.
    if (name == "fork_with_every_kind_left_out") args.insert(args.begin(), "-Il");
    const auto r = run_binary(args, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(all_text(r).find("The input holds no icon: there is nothing to convert."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in"}));
  }
}

// --- Listing and choosing -------------------------------------------------------------------

struct listing_case {
  const char* name;
  // A function rather than the bytes themselves, so the input is built inside the test that uses
  // it and not while the table of cases is set up.
  std::function<bytes()> input;
  std::vector<std::string> options;
  std::string listing;
};

class Listing : public testing::TestWithParam<listing_case> {};

TEST_P(Listing, OneLinePerIconWithoutOutput) {
  scratch_dir dir;
  dir.put("in", GetParam().input());
  std::vector<std::string> args = GetParam().options;
  // -L goes first and the input name last, with the case's own options between them. No output
  // name is given, since a listing writes no file.
  args.insert(args.begin(), "-L");
  args.push_back("in");
  const auto r = run_binary(args, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().listing);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in"}));
}

// The colours counted are those the pixels show, not the size of the table: indices 0 to 3 at 4
// bits give 4 colours. Choosing with -n keeps an icon's number, so windows_second starts at 2,
// whereas a kind left out by -l is gone before numbering, so the ICN# becomes icon 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Listing,
    testing::Values(
        listing_case{"windows",
                     two_image_ico,
                     {},
                     "1  3x2  4-bit  4 colours  image 1\n2  2x2  1-bit  2 colours  image 2\n"},
        listing_case{
            "windows_second", two_image_ico, {"-n", "2"}, "2  2x2  1-bit  2 colours  image 2\n"},
        listing_case{"os2", three_colour_os2, {}, "1  8x8  4-bit  3 colours  CI entry 1\n"},
        listing_case{"mac",
                     two_icon_fork,
                     {},
                     "1  32x32  4-bit  2 colours  icl4 128\n2  32x32  1-bit  1 colour  ICN# 128\n"},
        listing_case{
            "mac_without_icl4", two_icon_fork, {"-l"}, "1  32x32  1-bit  1 colour  ICN# 128\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Selection, KeepsTheNamedIconsForEveryOutput) {
  scratch_dir dir;
  const std::string d = dir.path().string();
  dir.put("both.ico", two_image_ico());
  // Holds the second image alone. Picking icon 2 out of both.ico must give the same bytes as
  // converting this file.
  dir.put("second.ico", ico_builder().add(second_image()).build());
  for (const std::vector<std::string>& kind :
       std::vector<std::vector<std::string>>{{"-w"}, {"-2"}, {}, {"-x"}}) {
    SCOPED_TRACE(kind.empty() ? "OS/2 1.2" : kind[0]);
    std::vector<std::string> picked = kind, alone = kind;
    // The output names have no extension, so the kind comes from the options alone; with no option
    // it is OS/2 1.2.
    picked.insert(picked.end(), {"-n", "2", "both.ico", "picked"});
    alone.insert(alone.end(), {"second.ico", "alone"});
    ASSERT_EQ(run_binary(picked, d).status, 0);
    ASSERT_EQ(run_binary(alone, d).status, 0);
    EXPECT_EQ(read_file(dir.file("picked")), read_file(dir.file("alone")));
  }
  // Numbered files keep the icons' numbers.
  const auto numbered = run_binary({"-xa", "-n", "2", "both.ico", "icon"}, d);
  ASSERT_EQ(numbered.status, 0) << numbered.err;
  EXPECT_TRUE(file_exists(dir.file("icon2.xpm")));
  EXPECT_FALSE(file_exists(dir.file("icon1.xpm")));
  // `alone` still holds what the last round of the loop wrote, which is XPM3 because {"-x"} comes
  // last there. Another kind put after it would break this comparison.
  EXPECT_EQ(read_file(dir.file("icon2.xpm")), read_file(dir.file("alone")));
}

TEST(Selection, NumbersPastTheTableAndBadListsAreFatal) {
  scratch_dir dir;
  dir.put("in.ico", two_image_ico());
  // A well-formed list is held against the count of icons: 1,2-5 is refused for its upper end, 5,
  // when there are two. Lists with a zero, a trailing comma or a letter are refused for their
  // form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3", "There is no icon 3: the input holds 2 icons."},
      {"1,2-5", "There is no icon 5: the input holds 2 icons."},
      {"0", "Icon list '0' for -n is not valid"},
      {"1,", "Icon list '1,' for -n is not valid"},
      {"a", "Icon list 'a' for -n is not valid"},
  };
  for (const auto& [list, message] : cases) {
    SCOPED_TRACE(list);
    const auto r = run_binary({"-w", "-n", list, "in.ico", "out.ico"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(all_text(r).find(message), std::string::npos) << r.err;
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.ico"}));
  }
}

// --- The output kind from the name ----------------------------------------------------------

TEST(OutputKind, XpmNameWritesXpm3IcoStaysOs2) {
  scratch_dir dir;
  const std::string d = dir.path().string();
  dir.put("in.xbm", read_file(smiley));
  // The reference, with the kind asked for by -x; the names below have to lead to the same bytes
  // without any option.
  ASSERT_EQ(run_binary({"-x", "in.xbm", "chosen.xpm"}, d).status, 0);
  // The extension counts in any mix of upper and lower case.
  for (const std::string name : {"out.xpm", "OUT.XPM", "Mixed.Xpm"}) {
    const auto r = run_binary({"in.xbm", name}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Wrote XPM3 icon file on " + name + "."), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file(name)), read_file(dir.file("chosen.xpm")));
  }
  const auto ico = run_binary({"in.xbm", "out.ico"}, d);
  ASSERT_EQ(ico.status, 0);
  EXPECT_NE(ico.err.find("Wrote OS/2 version 1.2 icon file on out.ico."), std::string::npos);
  // An option still decides.
  const auto forced = run_binary({"-w", "in.xbm", "forced.xpm"}, d);
  ASSERT_EQ(forced.status, 0);
  EXPECT_NE(forced.err.find("Wrote Windows icon file on forced.xpm."), std::string::npos);
}

// --- An input is never its own output -------------------------------------------------------

struct same_file_case {
  // Also the last part of the test's name, so it keeps to letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

class SameFile : public testing::TestWithParam<same_file_case> {};

TEST_P(SameFile, IsRefusedAndLeavesTheInputAlone) {
  scratch_dir dir;
  dir.put("k.xbm", read_file(smiley));
  dir.put("mask.xbm", read_file(smiley_mask));
  dir.put("fork.rsrc", two_icon_fork());
  // A Mac fork under an .xpm name: with -xa and the base name "o" the first numbered output would
  // be o1.xpm, which is this very input.
  dir.put("o1.xpm", two_icon_fork());
  // The link's target is relative and so resolves within the scratch folder, to the k.xbm put
  // there above.
  ASSERT_EQ(::symlink("k.xbm", dir.file("link.xbm").c_str()), 0);
  // A hard link is a second name for the same file with nothing in its path to follow, so
  // comparing names, even resolved ones, would not find the match.
  ASSERT_EQ(::link(dir.file("fork.rsrc").c_str(), dir.file("hard.rsrc").c_str()), 0);
  // Taken after the links are made, so that they belong to the state that the refused run must
  // leave unchanged.
  const auto before = dir.listing();
  std::vector<bytes> contents;
  for (const auto& f : before) contents.push_back(read_file(dir.file(f)));
  const auto r = run_binary(GetParam().args, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(all_text(r).find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(dir.listing(), before);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(read_file(dir.file(before[i])), contents[i]);
}

// The links are tried as output and as input. In the mask case the input differs from the output,
// and it is the mask k.xbm that would be overwritten; in numbered_file the clash appears only once
// the number and extension are added to the base name.
INSTANTIATE_TEST_SUITE_P(
    Table, SameFile,
    testing::Values(
        same_file_case{"plain", {"-w", "k.xbm", "k.xbm"}, "The output file is the input file."},
        same_file_case{
            "through_a_link", {"-w", "k.xbm", "link.xbm"}, "The output file is the input file."},
        same_file_case{
            "link_as_input", {"-w", "link.xbm", "k.xbm"}, "The output file is the input file."},
        same_file_case{
            "hard_link", {"-w", "fork.rsrc", "hard.rsrc"}, "The output file is the input file."},
        same_file_case{"mask",
                       {"-m", "k.xbm", "-w", "mask.xbm", "k.xbm"},
                       "The output file is the mask file."},
        same_file_case{
            "fork_to_xpm", {"-x", "fork.rsrc", "fork.rsrc"}, "The output file is the input file."},
        same_file_case{
            "numbered_file", {"-xa", "o1.xpm", "o"}, "The output file is the input file."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmptyNames, AreFatalBeforeAnythingIsRead) {
  scratch_dir dir;
  dir.put("k.xbm", read_file(smiley));
  // k.xbm exists, so in the cases that name it the empty name is the one thing wrong. With -a the
  // output name is just a base to which a number and .xpm are added, yet an empty one is still
  // refused.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-x", "-a", "k.xbm", ""}, "The output file name is empty."},
      {{"-w", "k.xbm", ""}, "The output file name is empty."},
      {{"-w", "", "out.ico"}, "The input file name is empty."},
      {{"-m", "", "k.xbm", "out.ico"}, "The mask file name is empty."},
      {{"-x", "-R", "", "k.xbm", "out.xpm"}, "The color database file name is empty."},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const auto r = run_binary(args, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(all_text(r).find(message), std::string::npos) << r.err;
    // Even the cases with a good input and a usable output name must leave nothing new in the
    // folder.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"k.xbm"}));
  }
}

}  // namespace
