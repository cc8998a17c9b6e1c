// The program as a user runs it: banner, usage, driver errors and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ico_builder.h"
#include "test_support.h"

using namespace pemra_test;

namespace {

// Runs the built program as a child process and compares its exit status, its messages and the
// folder it leaves with exact expected values. Tests that need files put their inputs in a scratch
// folder and run the program from there, so relative names appear unchanged in its messages.
// Failures that differ only in arguments and text are rows of one table sharing one test body.
// Process limits are inherited by the child: the write failure test sets one on itself and
// restores it afterwards, while the thread test forks so that its limit never touches the test
// process.
const std::string banner = "Pemra  v1.0\n";

TEST(Cli, NoArgumentsPrintsBannerAndUsage) {
  const auto r = run_binary({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::fatal_text(r), "You must specify input and output filenames.\n");
  // The usage text is the one --help prints on standard output.
  const auto help = run_binary({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // rfind from position 0 can match only at the very start, so this tests the prefix without
  // searching the whole text.
  ASSERT_EQ(help.out.rfind("Usage: pemra ", 0), 0u) << help.out;
  EXPECT_EQ(pemra_test::message_texts(r.err), banner + help.out);
}

struct driver_error {
  const char* name;
  std::vector<std::string> args;  // IN: unrecognised input, OUT: output in the scratch folder
  // Text expected from fatal_text, not from the run's standard output.
  std::string out;
  std::string err;  // after the banner
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in place of a dump
// of its bytes.
void PrintTo(const driver_error& c, std::ostream* os) { *os << c.name; }

class DriverErrors : public testing::TestWithParam<driver_error> {};

// The input and the subfolder exist before each run, so the exact listing at the end catches a
// leftover temporary file as well as a partial output.
TEST_P(DriverErrors, MessageStatusAndNoFileLeft) {
  scratch_dir dir;
  dir.put("in", std::string("garbage!"));
  mkdir(dir.file("subdir").c_str(), 0755);
  const auto r = run_binary(GetParam().args, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), GetParam().out);
  EXPECT_EQ(pemra_test::message_texts(r.err), banner + GetParam().err);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in", "subdir"}));
}

// The two long names pass the usual limit of 255 bytes for a file name: 300 directly, and 251 + 5
// for "1.xpm" = 256, one too many only once the number and suffix are added. The input is
// unrecognisable in the output rows too, so their messages also show that the output is checked
// before the kind of input is reported. Row names become test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverErrors,
    testing::Values(
        driver_error{"unknown_kind", {"in", "out"}, "Can't read that type of file.\n", ""},
        driver_error{"unknown_kind_after_options",
                     {"in", "out", "-w"},
                     "Can't read that type of file.\n",
                     ""},
        driver_error{"missing_input",
                     {"nope", "out"},
                     "Cannot read input file 'nope': No such file or directory.\n",
                     ""},
        driver_error{"input_is_directory",
                     {"subdir", "out"},
                     "Cannot read input file 'subdir': Is a directory.\n",
                     ""},
        driver_error{"output_is_directory",
                     {"in", "subdir"},
                     "Cannot create output file 'subdir': Is a directory.\n",
                     ""},
        driver_error{"output_dir_missing",
                     {"in", "nodir/out"},
                     "Cannot create output file 'nodir/out': No such file or directory.\n",
                     ""},
        driver_error{
            "output_name_too_long",
            {"in", std::string(300, 'o')},
            "Cannot create output file '" + std::string(300, 'o') + "': File name too long.\n",
            ""},
        driver_error{"too_many", {"in", "out", "x"}, "Too many filenames.\n", ""},
        driver_error{"db_unreadable_without_xpm",
                     {"-R", "nope.txt", "in", "out"},
                     "Cannot read color database file 'nope.txt': No such file or directory.\n",
                     ""},
        driver_error{"mask_unreadable_goes_on",
                     {"-m", "nope", "in", "out"},
                     "Can't read that type of file.\n",
                     "Cannot read mask file 'nope' (No such file or directory), mask ignored.\n"},
        driver_error{"mask_announced",
                     {"-m", "in", "in", "out"},
                     "Can't read that type of file.\n",
                     "Using mask from in.\n"},
        driver_error{"xpm_numbered_unknown_kind",
                     {"-xa", "in", "out"},
                     "Can't read that type of file.\n",
                     ""},
        // The folder and names of numbered files are checked before the input is read.
        driver_error{"xpm_numbered_folder_missing",
                     {"-xa", "in", "nodir/out"},
                     "Cannot create output file 'nodir/out1.xpm': No such file or directory.\n",
                     ""},
        driver_error{
            "xpm_numbered_name_too_long",
            {"-xa", "in", std::string(251, 'o')},
            "Cannot create output file '" + std::string(251, 'o') + "1.xpm': File name too long.\n",
            ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, FailedRunLeavesExistingOutputUntouched) {
  scratch_dir dir;
  dir.put("in", std::string("garbage!"));
  const bytes before = {1, 2, 3, 4, 5};
  const std::string out = dir.put("out.ico", before);
  // An unusual mode, so that a replacement file with the same bytes but default permissions would
  // still be noticed.
  chmod(out.c_str(), 0640);
  const auto r = run_binary({"in", "out.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(out), before);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in", "out.ico"}));
}

TEST(Cli, ReadOnlyExistingOutputIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  scratch_dir dir;
  dir.put("in", std::string("garbage!"));
  const std::string out = dir.put("out", std::string("x"));
  chmod(out.c_str(), 0444);
  const auto r = run_binary({"in", "out"}, dir.path().string());
  EXPECT_EQ(pemra_test::fatal_text(r), "Cannot create output file 'out': Permission denied.\n");
}

TEST(Cli, WriteFailureIsReportedAndLeavesNoFile) {
  scratch_dir dir;
  const std::string sample = std::string(PEMRA_SOURCE_DIR) + "/samples/smiley.xbm";
  dir.put("in.xbm", read_file(sample));
  const std::string existing = dir.put("out.os2", std::string("old"));
  // The child inherits a limit on the size of the files it writes (and the ignored SIGXFSZ),
  // so its write of the ~1 KB output fails the way a full disk would.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, which lets an unprivileged process raise
  // the soft one again after the run.
  struct rlimit small = old_limit;
  small.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto r = run_binary({"-2", "in.xbm", "out.os2"}, dir.path().string());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::fatal_text(r), "Cannot write output file: File too large.\n");
  // The success message must not appear when the write failed.
  EXPECT_EQ(r.err.find("Wrote"), std::string::npos);
  EXPECT_EQ(read_file(existing), (bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.xbm", "out.os2"}));
}

// In the size sum below, 64 is 16 colours of 4 bytes, 512 is 1024 pixels at half a byte, and 128
// is 32 mask rows of 4 bytes.
TEST(Cli, ConvertsTheShippedSample) {
  scratch_dir dir;
  const std::string samples = std::string(PEMRA_SOURCE_DIR) + "/samples";
  dir.put("smiley.xbm", read_file(samples + "/smiley.xbm"));
  dir.put("mask.xbm", read_file(samples + "/smiley_mask.xbm"));
  const auto r =
      run_binary({"-w", "-m", "mask.xbm", "smiley.xbm", "smiley.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err),
            banner +
                "Using mask from mask.xbm.\nReading X11 XBM icon file from smiley.xbm.\n"
                "1 icons in file.\nWrote Windows icon file on smiley.ico.\n");
  // 6 + 16 header and directory, 40 + 64 + 512 + 128 for a 32 x 32 image of 16 colours.
  EXPECT_EQ(read_file(dir.file("smiley.ico")).size(), 766u);
}

}  // namespace

namespace {

// A process that may start no thread (its user's limit of processes reached) converts as one
// that may: the colour reductions are then done at once.
TEST(Cli, ConvertsWhereNoThreadCanBeStarted) {
  // The folder is opened to all users and the input made readable because the child may run under
  // another user, who must read in.ico and create files here.
  scratch_dir dir;
  ::chmod(dir.path().c_str(), 0777);
  ico_image img;
  img.width = img.height = 32;
  img.bit_count = 32;
  // The product wraps at 32 bits and its upper 24 bits become the colour under a full alpha: i = 1
  // gives 0x9E3779B1, stored as 0xFF9E3779. The 1024 pixels get far more colours than a palette of
  // 256 holds, so colours must be reduced.
  for (uint32_t i = 0; i < 32 * 32; ++i) img.rgb.push_back(0xFF000000u | (i * 2654435761u >> 8));
  ::chmod(dir.put("in.ico", ico_builder().add(img).add(img).build()).c_str(), 0644);
  const std::string binary = PEMRA_BINARY;
  // The unrestricted run comes first and supplies the reference for both the messages and the
  // output bytes.
  const run_result free_run = run_binary({"in.ico", "out"}, dir.path().string());
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const bytes free_file = read_file(dir.file("out"));
  // Without this, the comparison at the end could pass on the file of the first run.
  std::remove(dir.file("out").c_str());
  // A sanitizer build's leak check at exit needs a thread of its own: off in the child.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept and the new one follows after a colon; with none set the string
  // is just "detect_leaks=0".
  const std::string options = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  // The child leaves only through exec or _exit, so it never runs the remaining tests or flushes
  // copied buffers. Its status 121 means the restricted setup was impossible and leads to a skip;
  // 120 (no chdir) and 122 (no exec) fail the test.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
    // Root is not held to the process limit, so the child gives it up. The group has to change
    // first, since after setuid the process may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(121);
    const rlimit none{0, 0};
    // With a limit of 0 the running process itself already exceeds it, so starting a thread fails.
    // The exec below still works because it replaces the process and creates none.
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(121);
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(121);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execl(binary.c_str(), binary.c_str(), "in.ico", "out", static_cast<char*>(nullptr));
    ::_exit(122);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  // The exit status has a meaning only after a normal exit, hence the WIFEXITED test first; a
  // death by signal falls through to the assertion below.
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 121)
    GTEST_SKIP() << "cannot limit the processes here";
  ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status);
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  const bytes err = read_file(dir.file("stderr.txt"));
  // Identical messages mean the lack of threads is not even reported to the user.
  EXPECT_EQ(std::string(err.begin(), err.end()), free_run.err);
  ASSERT_TRUE(file_exists(dir.file("out")));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files byte by byte.
  EXPECT_TRUE(read_file(dir.file("out")) == free_file);
}

}  // namespace
