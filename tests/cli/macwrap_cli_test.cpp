// Wrapped resource forks through the built program: the progress line names the wrapper, and the
// real wrapped files of the corpus convert as their raw forks do.
#include <gtest/gtest.h>

#include <algorithm>

#include "mac_builder.h"
#include "mac_wrap_builder.h"
#include "test_support.h"

using namespace pemra_test;

namespace {

const std::string banner = "Pemra  v1.0\n";

TEST(MacWrapCli, ProgressLineNamesTheWrapper) {
  const bytes fork = build_mac_fork({{"ICN#", {{bytes(256, 0x3C)}}}}).file;
  const std::string text = binhex(fork);
  const std::pair<std::string, bytes> files[] = {
      {"x.hqx", bytes(text.begin(), text.end())},
      {"._x", apple_single(fork, true)},
      {"x.as", apple_single(fork, false)},
      {"x.bin", macbinary(fork, 3)},
  };
  const char* const names[] = {"BinHex 4.0", "AppleDouble", "AppleSingle", "MacBinary III"};
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].first);
    scratch_dir dir;
    dir.put(files[i].first, files[i].second);
    const auto r = run_binary({files[i].first, "out.ico"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(pemra_test::message_texts(r.err),
              banner + "Reading Macintosh resource fork from " + files[i].first + " (" + names[i] +
                  ").\n1 icons in file.\nWrote OS/2 version 1.2 icon file on " + "out.ico.\n");
  }
}

// Runs the program on a corpus file with the given options; the output file's bytes go to `out`.
run_result convert_corpus(const std::filesystem::path& file, const std::vector<std::string>& opts,
                          bytes& out) {
  scratch_dir dir;
  dir.put("in", read_file(file.string()));
  std::vector<std::string> args = opts;
  args.insert(args.end(), {"in", "out"});
  const run_result r = run_binary(args, dir.path().string());
  out = file_exists(dir.file("out")) ? read_file(dir.file("out")) : bytes{};
  return r;
}

// Every wrapped file whose raw fork the corpus also holds gives that fork's output, dumps and
// messages; the others convert, or are refused with the message their fork calls for.
TEST(MacWrapCli, CorpusFilesConvertAsTheirRawForks) {
  PEMRA_REQUIRE_CORPUS();
  struct twin {
    const char* wrapped;
    const char* raw;  // in mac/; null when the corpus has no raw copy
    const char* wrapper;
  };
  const twin twins[] = {
      {"bugdom_Application.rsrc.adouble", "bugdom_Application.rsrc", "AppleDouble"},
      {"ciderpress2_MacIP.RES.as", nullptr, "AppleSingle"},
      {"executor_Desktop.adouble", "executor_Desktop.rsrc", "AppleDouble"},
      {"executor_Risk.adouble", "executor_Risk.rsrc", "AppleDouble"},
      {"executor_SillyBalls.rsrc.adouble", "executor_SillyBalls.rsrc", "AppleDouble"},
      {"executor_icontest.rsrc.adouble", "executor_icontest.rsrc", "AppleDouble"},
      {"nethack_NHrsrc.hqx", "nethack_NetHack.rsrc", "BinHex 4.0"},
      {"nethack_mrecover.hqx", "nethack_mrecover.rsrc", "BinHex 4.0"},
      {"vim_os_mac.rsr.hqx", "vim_gui_mac.rsrc", "BinHex 4.0"},
      {"wezm_TextFileII.bin", nullptr, "MacBinary II"},
      {"wezm_TextFileIII.bin", nullptr, "MacBinary III"},
  };
  const auto wrapped_dir = corpus_dir() / "mac-wrapped";
  const auto raw_dir = corpus_dir() / "mac";
  const std::string raw_line = "Reading Macintosh icon file from in.\n";
  size_t seen = 0;
  for (const auto& path : corpus_files("mac-wrapped")) {
    SCOPED_TRACE(path.filename().string());
    const auto* t = std::find_if(std::begin(twins), std::end(twins),
                                 [&](const twin& x) { return path.filename() == x.wrapped; });
    ASSERT_NE(t, std::end(twins)) << "a wrapped file this test does not know";
    ++seen;
    const std::string line =
        "Reading Macintosh resource fork from in (" + std::string(t->wrapper) + ").\n";
    for (const auto& opts : std::vector<std::vector<std::string>>{{}, {"-w", "-d"}, {"-2", "-p"}}) {
      bytes got_file;
      const run_result got = convert_corpus(path, opts, got_file);
      ASSERT_EQ(got.err.substr(0, banner.size() + line.size()), banner + line);
      if (t->raw) {
        bytes raw_file;
        const run_result raw = convert_corpus(raw_dir / t->raw, opts, raw_file);
        ASSERT_EQ(raw.status, 0) << raw.out;
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(pemra_test::fatal_text(got), pemra_test::fatal_text(raw));
        std::string want_err = pemra_test::message_texts(raw.err);
        want_err.replace(want_err.find(raw_line), raw_line.size(), line);
        EXPECT_EQ(pemra_test::message_texts(got.err), want_err);
        EXPECT_EQ(got_file, raw_file);
      } else if (path.filename() == "ciderpress2_MacIP.RES.as") {
        // An Apple IIgs fork.
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(pemra_test::fatal_text(got),
                  "The resource fork in this AppleSingle file is not a Macintosh resource fork.\n");
        EXPECT_TRUE(got_file.empty());
      } else {
        // A fork without icons: nothing to convert.
        EXPECT_EQ(got.status, 1) << got.err;
        EXPECT_NE(got.err.find("\n0 icons in file.\n"), std::string::npos) << got.err;
        EXPECT_EQ(pemra_test::fatal_text(got),
                  "The input holds no icon: there is nothing to convert.\n");
      }
    }
  }
  EXPECT_EQ(seen, std::size(twins));
}

}  // namespace
