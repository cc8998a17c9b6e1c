// Resource forks inside AppleSingle, AppleDouble, MacBinary and BinHex 4.0 files, through the
// whole program in this process: a wrapped fork converts, dumps and fails exactly as the raw fork
// does, and a damaged wrapper is refused with one line and no output file.
#include "macwrap.h"

#include <gtest/gtest.h>

#include <functional>

#include "mac_builder.h"
#include "mac_wrap_builder.h"
#include "test_support.h"

using namespace pemra_test;

namespace {

const std::string banner = "Pemra  v1.0\n";

bytes as_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// One icon of each kind, and a resource with long runs and 0x90 bytes, which BinHex codes with
// its run-length escape.
bytes test_fork() {
  const auto px = [](unsigned side, unsigned bpp, unsigned seed) {
    return pack_pixels(side, side, bpp,
                       [=](unsigned r, unsigned c) { return (r * 3 + c * 5 + seed) % 7; });
  };
  const auto mono = [&](unsigned side, unsigned seed) {
    bytes b = px(side, 1, seed);
    const bytes m = px(side, 1, seed + 1);
    b.insert(b.end(), m.begin(), m.end());
    return b;
  };
  bytes runs(600, 0x00);
  runs.insert(runs.end(), {0x90, 0x01, 0x90, 0x90, 0x90, 0x90, 0x02, 0x02, 0x02, 0x90});
  runs.insert(runs.end(), 300, 0x90);
  // The icl4 image has 0x90 pixel pairs, so runs of it too.
  bytes icl4 = px(32, 4, 3);
  std::fill(icl4.begin() + 100, icl4.begin() + 140, 0x90);
  return build_mac_fork({{"ICN#", {{mono(32, 1)}}},
                         {"ics#", {{mono(16, 2)}, {mono(16, 5)}}},
                         {"icl4", {{icl4}}},
                         {"ics4", {{px(16, 4, 4)}}},
                         {"STR ", {{runs}}}})
      .file;
}

// Not a Macintosh fork: the start of an Apple IIgs one (little-endian, version 0).
bytes other_fork() {
  byte_builder b;
  b.le32(0).le32(0x8C).le32(0x3E).fill(100, 0x11);
  return b.get();
}

// What a wrapper without a resource fork must convert like: a fork without types.
const bytes no_icons = build_mac_fork({}).file;

// A fork without types whose map holds zeros where the copy of the header would be.
bytes blank_fork() {
  mac_fork f = build_mac_fork({});
  for (size_t i = 0; i < 16; ++i) f.file.at(f.map_offset + i) = 0;
  return f.file;
}

struct outcome {
  run_result r;
  bytes out_file;  // empty when absent
};

outcome convert(const bytes& in, const std::vector<std::string>& options = {}) {
  scratch_dir dir;
  cwd_guard cwd(dir.path());
  write_file("in", in);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"in", "out"});
  outcome o{run_in_process(args), {}};
  if (file_exists("out")) o.out_file = read_file("out");
  return o;
}

std::string reading(const std::string& wrapper) {
  return "Reading Macintosh resource fork from in (" + wrapper + ").\n";
}

std::string truncated(const std::string& what) {
  return "Input file is truncated: " + what + " ends past the end of the file.\n";
}

// What a wrapped file must give: the raw fork's conversion, or an outcome of its own.
struct wrap_case {
  std::string name;
  std::function<bytes()> file;
  std::string wrapper;  // in the progress line; empty when the file is not recognised
  int status;           // 0: the conversion of `fork`; 1: refused with `message`
  bytes fork;           // status 0: the raw fork the file must convert like
  std::string message;  // status 1: standard output
};

void PrintTo(const wrap_case& c, std::ostream* os) { *os << c.name; }

class MacWrapped : public testing::TestWithParam<wrap_case> {};

// Converted to OS/2 1.2 and to Windows, and with -d: output, dumps and messages those of the
// raw fork, but for the progress line.
TEST_P(MacWrapped, AsTheRawForkOrRefused) {
  const wrap_case& c = GetParam();
  const bytes file = c.file();
  for (const auto& options : std::vector<std::vector<std::string>>{{}, {"-w", "-d"}}) {
    const outcome got = convert(file, options);
    const std::string progress = c.wrapper.empty() ? "" : reading(c.wrapper);
    if (c.status == 1) {
      EXPECT_EQ(got.r.status, 1);
      EXPECT_EQ(pemra_test::fatal_text(got.r), c.message);
      EXPECT_EQ(pemra_test::message_texts(got.r.err), banner + progress);
      EXPECT_TRUE(got.out_file.empty());
      continue;
    }
    if (c.fork == no_icons || c.fork == blank_fork()) {
      // A wrapper without a fork holds nothing to convert, as an empty raw fork does.
      EXPECT_EQ(got.r.status, 1);
      EXPECT_EQ(pemra_test::fatal_text(got.r),
                "The input holds no icon: there is nothing to convert.\n");
      EXPECT_EQ(convert(c.fork, options).r.status, 1);
      EXPECT_TRUE(got.out_file.empty());
      continue;
    }
    const outcome raw = convert(c.fork, options);
    ASSERT_EQ(raw.r.status, 0) << raw.r.out;
    ASSERT_EQ(got.r.status, 0) << got.r.out;
    // Without a fork there is no fork header to dump.
    EXPECT_EQ(got.r.out, raw.r.out);
    const std::string raw_line = "Reading Macintosh icon file from in.\n";
    std::string want_err = pemra_test::message_texts(raw.r.err);
    want_err.replace(want_err.find(raw_line), raw_line.size(), progress);
    EXPECT_EQ(pemra_test::message_texts(got.r.err), want_err);
    EXPECT_EQ(got.out_file, raw.out_file);
  }
}

bytes flipped(bytes b, size_t at) {
  b.at(at) ^= 0x01;
  return b;
}

bytes cut(const bytes& b, size_t n) { return bytes(b.begin(), b.begin() + n); }

const bytes data_fork = as_bytes("the data fork");

std::vector<wrap_case> apple_cases(bool dbl) {
  const std::string w = dbl ? "AppleDouble" : "AppleSingle";
  const auto good = [dbl] { return apple_single(test_fork(), dbl, true, data_fork); };
  return {
      {w + "_good", good, w, 0, test_fork(), ""},
      {w + "_without_fork", [dbl] { return apple_single(test_fork(), dbl, false); }, w, 0, no_icons,
       ""},
      {w + "_empty_fork", [dbl] { return apple_single({}, dbl); }, w, 0, no_icons, ""},
      // What a Mac writes into the ._ file of a file without resources: a fork with no types
      // whose map leaves the header copy zeroed.
      {w + "_blank_fork", [dbl] { return apple_single(blank_fork(), dbl); }, w, 0, blank_fork(),
       ""},
      {w + "_fork_cut",
       [good] { return cut(good(), good().size() - 1); },
       w,
       1,
       {},
       truncated(w + " resource fork")},
      {w + "_entry_table_cut",
       [good] { return cut(good(), 40); },
       w,
       1,
       {},
       truncated(w + " entry table")},
      // The length of the Finder info entry (the second in AppleSingle, the first in
      // AppleDouble) reaching past the end: every entry must lie in the file.
      {w + "_entry_past_the_end",
       [good, dbl] {
         bytes b = good();
         patch_be32(b, 26 + (dbl ? 0 : 12) + 8, 0x7FFFFFFF);
         return b;
       },
       w,
       1,
       {},
       truncated(w + " entry of ID 9")},
      {w + "_other_fork",
       [dbl] { return apple_single(other_fork(), dbl); },
       w,
       1,
       {},
       "The resource fork in this " + w + " file is not a Macintosh resource fork.\n"},
      {w + "_version_1",
       [good] {
         bytes b = good();
         patch_be32(b, 4, 0x00010000);
         return b;
       },
       w, 0, test_fork(), ""},
      // A version this program does not know: told so, not taken for MacBinary I. The magic
      // begins with a zero byte and a 5, and here zeros of the Finder info and the fork fall
      // where a MacBinary I header has its zeros and its empty fork lengths.
      {w + "_unknown_version",
       [dbl] {
         bytes b = apple_single(bytes(100, 0), dbl);
         patch_be32(b, 4, 0x00030000);
         return b;
       },
       w,
       1,
       {},
       w + " version 0x00030000 is not supported: only versions 1 and 2 are.\n"},
  };
}

std::vector<wrap_case> macbinary_cases(int version) {
  const std::string v = version == 1 ? "" : version == 2 ? " II" : " III";
  const std::string w = "MacBinary" + v;
  const std::string id = "MacBinary" + std::to_string(version);
  const auto good = [version] { return macbinary(test_fork(), version, data_fork); };
  const size_t fork_end = macbinary_fork_at(data_fork) + test_fork().size();
  std::vector<wrap_case> cases = {
      {id + "_good", good, w, 0, test_fork(), ""},
      {id + "_without_fork", [version] { return macbinary({}, version, data_fork); }, w, 0,
       no_icons, ""},
      {id + "_other_fork",
       [version] { return macbinary(other_fork(), version); },
       w,
       1,
       {},
       "The resource fork in this " + w + " file is not a Macintosh resource fork.\n"},
      // The padding after the last fork may be missing.
      {id + "_unpadded", [good, fork_end] { return cut(good(), fork_end); }, w, 0, test_fork(), ""},
  };
  // A header without forks is the whole file.
  cases.push_back(
      {id + "_empty", [version] { return macbinary({}, version); }, w, 0, no_icons, ""});
  if (version == 1) {
    // MacBinary I has no CRC: the file name and the file's size must fit the header, so a file
    // that does not is not recognised at all.
    const std::string not_recognised = "Can't read that type of file.\n";
    cases.push_back({id + "_fork_cut",
                     [good, fork_end] { return cut(good(), fork_end - 1); },
                     "",
                     1,
                     {},
                     not_recognised});
    cases.push_back({id + "_bytes_after_the_padding",
                     [good] {
                       bytes b = good();
                       b.push_back(0);
                       return b;
                     },
                     "",
                     1,
                     {},
                     not_recognised});
    cases.push_back({id + "_zero_in_the_name",
                     [good] {
                       bytes b = good();
                       b.at(4) = 0;
                       return b;
                     },
                     "",
                     1,
                     {},
                     not_recognised});
    cases.push_back({id + "_control_character_in_the_name",
                     [good] {
                       bytes b = good();
                       b.at(4) = 0x07;
                       return b;
                     },
                     "",
                     1,
                     {},
                     not_recognised});
    // Any file that begins with a zero byte and a name length, with zeros where the header
    // has them: taken for an empty MacBinary I file once, it has 72 bytes beyond its header.
    cases.push_back({id + "_header_shape_only",
                     [] {
                       bytes b(200, 0);
                       b[1] = 5;
                       std::copy_n("hello", 5, b.begin() + 2);
                       return b;
                     },
                     "",
                     1,
                     {},
                     not_recognised});
    // The file of a folder's custom icon is named "Icon" and a carriage return.
    cases.push_back({id + "_named_Icon_CR",
                     [good] {
                       bytes b = good();
                       b.at(6) = '\r';
                       return b;
                     },
                     w, 0, test_fork(), ""});
  } else {
    cases.push_back({id + "_fork_cut",
                     [good, fork_end] { return cut(good(), fork_end - 1); },
                     w,
                     1,
                     {},
                     truncated("MacBinary resource fork")});
    cases.push_back({id + "_data_fork_cut",
                     [good] { return cut(good(), 130); },
                     w,
                     1,
                     {},
                     truncated("MacBinary data fork")});
    cases.push_back({id + "_header_crc_wrong",
                     [good] { return flipped(good(), 125); },
                     w,
                     1,
                     {},
                     "Input file is damaged: the MacBinary header CRC does not match.\n"});
    cases.push_back({id + "_header_field_changed",
                     [good] { return flipped(good(), 70); },
                     w,
                     1,
                     {},
                     "Input file is damaged: the MacBinary header CRC does not match.\n"});
  }
  return cases;
}

std::vector<wrap_case> binhex_cases() {
  const std::string w = "BinHex 4.0";
  const auto text = [](const bytes& fork, binhex_options o) { return as_bytes(binhex(fork, o)); };
  binhex_options with_data;
  with_data.data = data_fork;
  const auto crc = [&](int part) {
    binhex_options o = with_data;
    o.wrong_crc = part;
    return [=] { return text(test_fork(), o); };
  };
  const std::string good = binhex(test_fork(), with_data);
  const auto text_cut = [good](size_t chars_off) {
    return [=] { return as_bytes(good.substr(0, good.size() - chars_off)); };
  };
  binhex_options plain = with_data;
  plain.run_length = false;
  plain.line_end = "\r\n";
  binhex_options after_text;
  after_text.before = "From: someone\nSubject: icons\n\n";
  after_text.line_end = "\n";
  return {
      {"BinHex_good", [=] { return text(test_fork(), with_data); }, w, 0, test_fork(), ""},
      {"BinHex_without_run_length_and_CRLF", [=] { return text(test_fork(), plain); }, w, 0,
       test_fork(), ""},
      {"BinHex_after_mail_headers", [=] { return text(test_fork(), after_text); }, w, 0,
       test_fork(), ""},
      {"BinHex_without_fork", [=] { return text({}, with_data); }, w, 0, no_icons, ""},
      {"BinHex_header_crc_wrong",
       crc(0),
       w,
       1,
       {},
       "Input file is damaged: the BinHex header CRC does not match.\n"},
      {"BinHex_data_fork_crc_wrong",
       crc(1),
       w,
       1,
       {},
       "Input file is damaged: the BinHex data fork CRC does not match.\n"},
      {"BinHex_resource_fork_crc_wrong",
       crc(2),
       w,
       1,
       {},
       "Input file is damaged: the BinHex resource fork CRC does not match.\n"},
      // Without the closing colon and the last characters: the fork's CRC is incomplete.
      {"BinHex_end_cut", text_cut(3), w, 1, {}, truncated("BinHex resource fork")},
      {"BinHex_cut_in_the_fork",
       text_cut(good.size() / 2),
       w,
       1,
       {},
       truncated("BinHex resource fork")},
      {"BinHex_cut_after_the_marker",
       text_cut(good.size() - 50),
       w,
       1,
       {},
       truncated("BinHex header")},
      {"BinHex_other_fork",
       [=] { return text(other_fork(), {}); },
       w,
       1,
       {},
       "The resource fork in this BinHex 4.0 file is not a Macintosh resource fork.\n"},
  };
}

std::vector<wrap_case> all_cases() {
  std::vector<wrap_case> all;
  for (auto&& list : {apple_cases(false), apple_cases(true), macbinary_cases(1), macbinary_cases(2),
                      macbinary_cases(3), binhex_cases()})
    all.insert(all.end(), list.begin(), list.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, MacWrapped, testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

// A damaged fork inside a wrapper meets the raw fork reader's own checks and messages.
TEST(MacWrappedFork, DamagedForkGetsTheRawReadersMessage) {
  mac_fork f = build_mac_fork({{"ics4", {{bytes(100, 0), 300}}}});
  const std::string message =
      "Input file is damaged: the ics4 resource 300 holds 100 bytes, 128 "
      "are needed.\n";
  EXPECT_EQ(pemra_test::fatal_text(convert(f.file).r), message);
  for (const bytes& file :
       {apple_single(f.file, true), macbinary(f.file, 3), as_bytes(binhex(f.file))}) {
    const outcome got = convert(file);
    EXPECT_EQ(got.r.status, 1);
    EXPECT_EQ(pemra_test::fatal_text(got.r), message);
  }
}

// Hand-made BinHex streams: the six-bit text of the given bytes between the marker and colons.
bytes binhex_stream(const bytes& stream) {
  return as_bytes("(This file must be converted with BinHex 4.0)\n:" + binhex_chars(stream) +
                  ":\n");
}

// A header naming "x" with the given fork lengths, and its CRC.
bytes binhex_header(uint32_t data_length, uint32_t rsrc_length) {
  byte_builder h;
  h.u8(1).text("x").u8(0).text("rsrcRSED").be16(0).be32(data_length).be32(rsrc_length);
  const uint16_t crc = crc16_bitwise(h.get());
  h.be16(crc);
  return h.get();
}

TEST(BinHex, RefusedText) {
  const std::string good = binhex(test_fork());
  const size_t colon = good.find(':');
  // A character of the coding's gaps ('7' is not among its 64) in the middle of the text.
  std::string bad = good;
  const size_t at = good.size() / 2;
  bad[at] = '7';
  struct refusal {
    const char* name;
    bytes file;
    std::string message;
  };
  bytes fork_header = binhex_header(0, 10);
  fork_header.insert(fork_header.end(), {0x00, 0x00, 'A', 0x90, 0xFF, 0x90, 0xFF, 0x90, 0xFF});
  const refusal cases[] = {
      {"bad character", as_bytes(bad),
       "Input file is damaged: the BinHex text holds a character outside its alphabet at offset " +
           std::to_string(at) + ".\n"},
      {"no colon", as_bytes(good.substr(0, colon) + "x" + good.substr(colon + 1)),
       "Input file is damaged: no BinHex data follows the marker line.\n"},
      {"forks over the input limit", binhex_stream(binhex_header(0, (64u << 20) + 1)),
       "Input file exceeds a limit of this program: its BinHex forks are larger than 64 MiB.\n"},
      {"data fork over the input limit", binhex_stream(binhex_header(0xFFFFFFFF, 0)),
       "Input file exceeds a limit of this program: its BinHex forks are larger than 64 MiB.\n"},
      // Runs of 255 'A' where the header declares 10 bytes: the fork ends at 10 bytes and the
      // next two 'A's are read as its CRC.
      {"run longer than the fork", binhex_stream(fork_header),
       "Input file is damaged: the BinHex resource fork CRC does not match.\n"},
      {"repeat code first", binhex_stream({0x90, 0x05}),
       "Input file is damaged: the BinHex data begins with a repeat code.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome got = convert(c.file);
    EXPECT_EQ(got.r.status, 1);
    EXPECT_EQ(pemra_test::fatal_text(got.r), c.message);
    EXPECT_EQ(pemra_test::message_texts(got.r.err), banner + reading("BinHex 4.0"));
    EXPECT_TRUE(got.out_file.empty());
  }
}

// The marker counts only at the start of a line and before any zero byte, so that binary files
// and text merely quoting it are not taken for BinHex.
TEST(BinHex, MarkerOnlyWhereBinHexPutsIt) {
  const std::string text = binhex(test_fork());
  EXPECT_EQ(convert(as_bytes("  \t" + text)).r.status, 0);
  EXPECT_EQ(convert(as_bytes("notes\r" + text)).r.status, 0);
  for (const bytes& file : {as_bytes("quoted: " + text), as_bytes(std::string(1, '\0') + text),
                            as_bytes("x\n" + std::string(1, '\0') + "\n" + text)}) {
    const outcome got = convert(file);
    EXPECT_EQ(got.r.status, 1);
    EXPECT_EQ(pemra_test::fatal_text(got.r), "Can't read that type of file.\n");
  }
}

// The coding's own cases: a literal 0x90 (0x90 0), a run of 0x90 bytes, a run code of 1 and
// runs over several lines, checked against the fork they must give.
TEST(BinHex, RunLengthDecoding) {
  const bytes fork = test_fork();
  byte_builder s;
  s.raw(binhex_header(3, static_cast<uint32_t>(fork.size())));
  // Data fork 0x90 0x90 0x41: literal, run to 2, then 'A' with a run code of 1 (no repeat).
  s.u8(0x90).u8(0x00).u8(0x90).u8(0x02).u8(0x41).u8(0x90).u8(0x01);
  s.be16(crc16_bitwise({0x90, 0x90, 0x41}));
  // The fork byte for byte, each 0x90 as 0x90 0, and the CRC.
  for (const uint8_t b : fork) {
    s.u8(b);
    if (b == 0x90) s.u8(0);
  }
  s.be16(crc16_bitwise(fork));
  const outcome got = convert(binhex_stream(s.get()));
  const outcome raw = convert(fork);
  ASSERT_EQ(got.r.status, 0) << got.r.out;
  EXPECT_EQ(got.out_file, raw.out_file);
}

// MacBinary II may carry a secondary header between its header and the data fork.
TEST(MacBinary, SecondaryHeaderIsSkipped) {
  bytes file = macbinary(test_fork(), 2, data_fork);
  patch_be16(file, 120, 130);  // 130 bytes, padded to 256
  file.insert(file.begin() + 128, 256, 0xEE);
  patch_be16(file, 124, crc16_bitwise(bytes(file.begin(), file.begin() + 124)));
  const outcome got = convert(file);
  ASSERT_EQ(got.r.status, 0) << got.r.out;
  EXPECT_EQ(got.out_file, convert(test_fork()).out_file);
}

// The program's CRC against the bit-by-bit one on random data, and the check value of the
// CCITT (XMODEM) CRC.
TEST(MacWrapCrc, MatchesTheBitwiseRule) {
  const std::string check = "123456789";
  EXPECT_EQ(pemra::crc16_ccitt(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
            0x31C3);
  uint32_t seed = 12345;
  for (size_t n = 0; n < 300; n += 7) {
    bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    EXPECT_EQ(pemra::crc16_ccitt(b.data(), b.size()), crc16_bitwise(b)) << n;
    // In two pieces, carried over.
    const size_t half = n / 2;
    EXPECT_EQ(pemra::crc16_ccitt(b.data() + half, n - half, pemra::crc16_ccitt(b.data(), half)),
              crc16_bitwise(b));
  }
}

}  // namespace
