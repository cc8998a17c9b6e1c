// Field readers and writers, the input stream, the bounds check and input type detection.
#include "iconio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <thread>

#include "detect.h"
#include "output_file.h"
#include "pemra.h"
#include "test_support.h"

using namespace pemra;
using pemra_test::bytes;

namespace {

void feed(const bytes& b) {
  input.assign(b, "test");
  pemra::set_run_file_bytes(input.loaded_size());
}

TEST(FieldReaders, ByteOrderAndSign) {
  feed({0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(read_int(), 0x04030201);
  input.seek(0);
  EXPECT_EQ(read_macint(), 0x01020304);
  feed({0xFF, 0xFF, 0x80, 0x00, 0x01, 0x02, 0x03, 0xAB, 0x12, 0x34});
  EXPECT_EQ(read_shortint(), -1);
  EXPECT_EQ(read_macshortint(), -32768);
  EXPECT_EQ(read_macint3(), 66051);
  EXPECT_EQ(read_char(), 0xAB);
  EXPECT_EQ(read_macchar(), 0x12);
  EXPECT_EQ(input.tell(), 9u);
  // Past the end the missing bytes read as 0 and the position still moves.
  EXPECT_EQ(read_shortint(), 0x34);
  EXPECT_EQ(read_int(), 0);
  EXPECT_EQ(input.tell(), 15u);
  feed({0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF});
  EXPECT_EQ(read_int(), -1);
  EXPECT_EQ(read_macint3(), 0x80FFFF);
}

TEST(FieldWriters, LittleEndianAtThePosition) {
  output.open();
  write_shortint(0x1234);
  write_int(0x0A0B0C0D);
  write_char(0xEE);
  write_shortint(-1);
  output.seek(1);
  write_char(0x99);
  EXPECT_EQ(output.bytes(), (bytes{0x34, 0x99, 0x0D, 0x0C, 0x0B, 0x0A, 0xEE, 0xFF, 0xFF}));
}

TEST(InStream, LinesAndBounds) {
  const std::string text = "ab\ncdef\ng";
  feed(bytes(text.begin(), text.end()));
  char buf[4];
  EXPECT_EQ(input.read_line(buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "ab\n");
  EXPECT_EQ(input.read_line(buf, sizeof buf), 3u);  // stops at max - 1 characters
  EXPECT_STREQ(buf, "cde");
  EXPECT_EQ(input.read_line(buf, sizeof buf), 2u);
  EXPECT_EQ(input.read_line(buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "g");
  EXPECT_EQ(input.read_line(buf, sizeof buf), 0u);
  EXPECT_EQ(input.getc(), -1);
  EXPECT_TRUE(input.contains(0, 9));
  EXPECT_TRUE(input.contains(9, 0));
  EXPECT_FALSE(input.contains(8, 2));
  EXPECT_FALSE(input.contains(~0ull, 2));
}

TEST(RequireInput, NamesTheTruncatedStructure) {
  feed(bytes(10, 0));
  require_input(2, 8, "x");
  testing::internal::CaptureStderr();
  EXPECT_THROW(require_input(4, 7, "icon directory"), exit_request);
  EXPECT_EQ(pemra_test::fatal_line(testing::internal::GetCapturedStderr()),
            "Input file is truncated: icon directory ends past the end of the file.\n");
}

bytes fork_header(uint32_t data_off, uint32_t map_off, uint32_t data_len, uint32_t map_len,
                  bool copy_matches) {
  pemra_test::byte_builder b;
  b.be32(data_off).be32(map_off).be32(data_len).be32(map_len).pad_to(map_off);
  b.be32(data_off).be32(map_off).be32(data_len).be32(copy_matches ? map_len : map_len + 1);
  b.fill(16);
  return b.get();
}

// A fork whose map does not repeat the header: the header, a data area of data_len bytes from
// data_off on, then a map of map_len bytes (its copy of the header all zeros, the type list
// offset as given) at the end of the file, followed by `trailing` bytes. The header claims
// `overlap` bytes more data than there are, reaching into the map.
bytes zeroed_copy_fork(uint32_t data_off, uint32_t data_len, uint32_t map_len, uint16_t type_offset,
                       size_t trailing = 0, uint32_t overlap = 0) {
  const uint32_t map_off = data_off + data_len;
  pemra_test::byte_builder b;
  b.be32(data_off).be32(map_off).be32(data_len + overlap).be32(map_len).pad_to(map_off);
  b.fill(24).be16(type_offset).be16(map_len).pad_to(map_off + map_len - 2).be16(0xFFFF);
  bytes file = b.get();
  file.resize(map_off + map_len + trailing);  // a map shorter than its header is cut
  return file;
}

struct detect_case {
  const char* name;
  bytes data;
  int kind;
};

class Detection : public testing::TestWithParam<detect_case> {};

TEST_P(Detection, Kind) {
  feed(GetParam().data);
  EXPECT_EQ(QueryFileType(), GetParam().kind);
  if (GetParam().kind != 1) {
    EXPECT_EQ(input.tell(), 4u);
  }
}

bytes bin(std::initializer_list<uint8_t> v) { return bytes(v); }
bytes txt(const std::string& s) { return bytes(s.begin(), s.end()); }
// A file of 64 bytes beginning with `head`, with the 32-bit value `size` at `at`.
bytes with_info_size(std::initializer_list<uint8_t> head, size_t at, uint32_t size) {
  bytes b(head);
  b.resize(64, 0);
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(size >> (8 * k));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Detection,
    testing::Values(
        detect_case{"empty", {}, 4}, detect_case{"one_zero_byte", bin({0}), 4},
        detect_case{"BA_40", bin({'B', 'A', 40, 0, 0, 0}), 2},
        detect_case{"BA_92", bin({'B', 'A', 92, 0, 0, 0}), 3},
        detect_case{"BA_41", bin({'B', 'A', 41, 0, 0, 0}), 0},
        detect_case{"BA_40_high_bits_ignored", bin({'B', 'A', 40, 0, 7, 0}), 2},
        detect_case{"BA_short", bin({'B', 'A'}), 0},
        detect_case{"CI_26", bin({'C', 'I', 26, 0, 0, 0}), 2},
        detect_case{"CI_78", bin({'C', 'I', 78, 0, 0, 0}), 3},
        detect_case{"CI_40", bin({'C', 'I', 40, 0, 0, 0}), 0},
        // Another header size: the first information header's size decides, 12 for 1.2 and
        // 16 to 64 for 2.0 (at 14 in a single bitmap, 28 in an array).
        detect_case{"CI_length_info_12", with_info_size({'C', 'I', 0x20, 4}, 14, 12), 2},
        detect_case{"IC_length_info_64", with_info_size({'I', 'C', 0x20, 4}, 14, 64), 3},
        detect_case{"PT_length_info_16", with_info_size({'P', 'T', 0x20, 4}, 14, 16), 3},
        detect_case{"CP_length_info_40", with_info_size({'C', 'P', 0x20, 4}, 14, 40), 3},
        detect_case{"CI_length_info_15", with_info_size({'C', 'I', 0x20, 4}, 14, 15), 0},
        detect_case{"CI_length_info_65", with_info_size({'C', 'I', 0x20, 4}, 14, 65), 0},
        detect_case{"CI_length_info_past_end", bin({'C', 'I', 0x20, 4, 0, 0}), 0},
        detect_case{"BA_length_info_12", with_info_size({'B', 'A', 0x20, 4}, 28, 12), 2},
        detect_case{"BA_length_info_64", with_info_size({'B', 'A', 0x20, 4}, 28, 64), 3},
        detect_case{"BA_info_12_at_14_only", with_info_size({'B', 'A', 0x20, 4}, 14, 12), 0},
        // A lone pointer or monochrome icon is recognised as a lone colour icon is.
        detect_case{"CP_26", bin({'C', 'P', 26, 0, 0, 0}), 2},
        detect_case{"PT_26", bin({'P', 'T', 26, 0, 0, 0}), 2},
        detect_case{"IC_78", bin({'I', 'C', 78, 0, 0, 0}), 3},
        detect_case{"PT_40", bin({'P', 'T', 40, 0, 0, 0}), 0},
        detect_case{"BM_26", bin({'B', 'M', 26, 0, 0, 0}), 0},
        detect_case{"windows", bin({0, 0, 1, 0, 1, 0}), 4},
        detect_case{"xbm", txt("#define x_width 8\n"), 5},
        detect_case{"xbm_case_matters", txt("#DEFINE x"), 0},
        detect_case{"xbm_after_comment", txt("/* c */\n#define x 1\n"), 0},
        detect_case{"xbm_four_chars_only", txt("#def"), 5},
        detect_case{"fork", fork_header(256, 300, 44, 50, true), 1},
        detect_case{"fork_copy_differs", fork_header(256, 300, 44, 50, false), 4},
        // A zeroed header copy: recognised by where the parts lie, but only when they all fit.
        detect_case{"fork_zeroed_copy", zeroed_copy_fork(16, 0, 30, 28), 1},
        detect_case{"fork_zeroed_copy_data_area", zeroed_copy_fork(256, 4, 30, 28), 1},
        detect_case{"fork_zeroed_copy_map_not_at_end", zeroed_copy_fork(256, 4, 30, 28, 1), 4},
        detect_case{"fork_zeroed_copy_data_in_header", zeroed_copy_fork(8, 8, 30, 28), 4},
        detect_case{"fork_zeroed_copy_data_over_map", zeroed_copy_fork(256, 4, 30, 28, 0, 1), 4},
        detect_case{"fork_zeroed_copy_type_list_outside", zeroed_copy_fork(256, 0, 30, 29), 4},
        detect_case{"fork_zeroed_copy_map_header_cut", zeroed_copy_fork(256, 0, 26, 24), 4},
        detect_case{"fork_map_offset_zero", bytes(32, 0), 4},
        detect_case{"garbage", txt("hello world"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using pemra_test::scratch_dir;

TEST(OutputFile, CommitReplacesTargetAndLeavesNoTemporary) {
  scratch_dir dir;
  const std::string long_name(255, 'n');  // the longest name a Linux file system allows
  for (const std::string& name : {std::string("out.ico"), long_name}) {
    output_file f;
    ASSERT_TRUE(f.create(dir.file(name)));
    f.commit({1, 2, 3});
    EXPECT_EQ(pemra_test::read_file(dir.file(name)), (bytes{1, 2, 3}));
  }
  output_file again;
  ASSERT_TRUE(again.create(dir.file("out.ico")));
  again.commit({9});
  EXPECT_EQ(pemra_test::read_file(dir.file("out.ico")), (bytes{9}));
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{long_name, "out.ico"}));
}

TEST(OutputFile, DiscardedWhenNotCommitted) {
  scratch_dir dir;
  const std::string existing = dir.put("keep", std::string("old"));
  {
    output_file f;
    ASSERT_TRUE(f.create(existing));
    ASSERT_TRUE(f.create(dir.file("other")));  // a second create drops the first temporary
  }
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(pemra_test::read_file(existing), (bytes{'o', 'l', 'd'}));
}

TEST(OutputFile, WriteFailureIsReportedAndNothingIsLeft) {
  scratch_dir dir;
  const std::string existing = dir.put("out", std::string("old"));
  // Limit the size of files this process may write, so that the commit's write fails.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1024;  // room for the captured message, not for the file
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string printed;
  bool thrown = false;
  {
    output_file f;
    ASSERT_TRUE(f.create(existing));
    testing::internal::CaptureStderr();
    try {
      f.commit(bytes(100000, 7));
    } catch (const exit_request& e) {
      thrown = e.status == 1;
    }
    printed = pemra_test::fatal_line(testing::internal::GetCapturedStderr());
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(printed, "Cannot write output file: File too large.\n");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"out"}));
  EXPECT_EQ(pemra_test::read_file(existing), (bytes{'o', 'l', 'd'}));
}

// Runs `body` with the size of files this process may write limited to `limit` bytes, so that
// a write beyond it fails (EFBIG) instead of raising SIGXFSZ.
template <class F>
void with_file_size_limit(rlim_t limit, F body) {
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  body();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
}

// A stream writing into a file must leave in it exactly what a stream collecting the bytes in
// memory holds, whatever the order of writes and seeks: seeks back into bytes already written
// out, gaps past the end, writes across the buffer's edge and writes longer than the buffer.
// A size announced with reserve, larger or smaller than what is written, leaves the file's
// size alone, and blocks allocated for it past the end are given back when the stream closes.
TEST(OutStream, FileModeMatchesMemoryMode) {
  constexpr uint64_t buf = out_stream::stream_buffer_bytes;
  std::mt19937_64 rng(25);
  scratch_dir dir;
  for (int round = 0; round < 40; ++round) {
    reset_run_state();  // each round is a run of its own for the memory budget
    const std::string path = dir.file("s" + std::to_string(round));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    out_stream mem, file;
    mem.open();
    file.open(fd);
    const size_t reserved = round % 3 == 0 ? 0 : static_cast<size_t>(rng() % (8 * buf));
    if (reserved) {
      mem.reserve(reserved);
      file.reserve(reserved);
    }
    uint64_t end = 0;
    std::vector<uint8_t> chunk;
    for (int op = 0; op < 60; ++op) {
      const uint64_t starts[] = {
          end,                                  // sequential
          end ? rng() % end : 0,                // back, anywhere
          end + rng() % (2 * buf),              // a gap past the end
          end >= 3 ? end - 1 - rng() % 3 : 0,   // back a little
          (end / buf) * buf + buf - rng() % 8,  // at the buffer's edge
      };
      const uint64_t pos = starts[rng() % 5];
      const size_t n = rng() % 4 == 0 ? buf + rng() % buf : rng() % 5000 + 1;
      chunk.resize(n);
      for (auto& b : chunk) b = static_cast<uint8_t>(rng());
      mem.seek(pos);
      file.seek(pos);
      mem.write(chunk.data(), n);
      file.write(chunk.data(), n);
      end = std::max(end, pos + n);
      ASSERT_EQ(file.tell(), mem.tell());
      if (end > 6 * buf) break;
    }
    file.flush();
    file.close();
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), end);
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, (end + 4095) / 4096 * 4096 + 65536)
        << "round " << round << ", reserved " << reserved;
    ASSERT_EQ(mem.bytes().size(), end);
    ASSERT_EQ(pemra_test::read_file(path), mem.bytes()) << "round " << round;
  }
}

// A regular output file is written while the writer runs; a write that fails there ends the
// run and removes the temporary file, for one file and for a set of numbered ones alike.
TEST(OutputFile, FailureDuringSequentialWriteLeavesNothing) {
  scratch_dir dir;
  const std::string existing = dir.put("out", std::string("old"));
  const std::vector<uint8_t> block(out_stream::stream_buffer_bytes / 2 + 1, 5);
  std::string printed;
  bool thrown = false;
  with_file_size_limit(100000, [&] {
    std::vector<output_file> files(2);
    ASSERT_TRUE(files[0].create(dir.file("new")));
    ASSERT_TRUE(files[1].create(existing));
    files[0].open_stream(output);
    output.write(block.data(), 1000);
    files[0].stage(output);
    files[1].open_stream(output);
    ASSERT_TRUE(output.to_file());
    testing::internal::CaptureStderr();
    try {
      for (int i = 0; i < 4; ++i) output.write(block.data(), block.size());
      files[1].stage(output);
    } catch (const exit_request& e) {
      thrown = e.status == 1;
    }
    printed = pemra_test::fatal_line(testing::internal::GetCapturedStderr());
  });
  output.close();
  EXPECT_TRUE(thrown);
  EXPECT_EQ(printed, "Cannot write output file: File too large.\n");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"out"}));
  EXPECT_EQ(pemra_test::read_file(existing), (bytes{'o', 'l', 'd'}));
}

// Bytes staged through a stream end up in the file whether they went out through the buffer
// (a regular file) or were collected (a FIFO, which keeps today's path).
TEST(OutputFile, StreamOpenedForTheKindOfTarget) {
  scratch_dir dir;
  bytes content(3 * out_stream::stream_buffer_bytes + 17);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131 + 7);
  output_file f;
  ASSERT_TRUE(f.create(dir.file("big")));
  f.open_stream(output);
  EXPECT_TRUE(output.to_file());
  for (size_t at = 0; at < content.size(); at += 1000)
    output.write(content.data() + at, std::min<size_t>(1000, content.size() - at));
  output.seek(2);
  write_char(0xAB);  // a field patched after the rest was written out
  content[2] = 0xAB;
  f.commit(output);
  EXPECT_FALSE(output.is_open());
  EXPECT_EQ(pemra_test::read_file(dir.file("big")), content);

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  output_file g;
  ASSERT_TRUE(g.create(fifo));
  g.open_stream(output);
  EXPECT_FALSE(output.to_file());
  output.write(content.data(), content.size());
  bytes received;
  std::thread reader([&] { received = pemra_test::read_file(fifo); });
  g.commit(output);
  reader.join();
  EXPECT_EQ(received, content);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"big", "fifo"}));
}

// A file is loaded whole and alike whether it is read (small), mapped (large) or comes through
// a FIFO; a replaced fork keeps the loaded size, and closing drops the mapping.
TEST(LoadInput, RegularFilesAndFifosLoadTheSameBytes) {
  scratch_dir dir;
  std::mt19937 rng(7);
  for (const size_t size :
       {size_t{0}, size_t{1}, size_t{4095}, size_t{32768}, size_t{32769}, size_t{1} << 20}) {
    bytes content(size);
    for (auto& b : content) b = static_cast<uint8_t>(rng());
    const std::string path = dir.put("f" + std::to_string(size), content);
    in_stream s;
    ASSERT_TRUE(load_input_file(s, path));
    EXPECT_EQ(bytes(s.data(), s.data() + s.size()), content) << size;
    EXPECT_EQ(s.loaded_size(), size);
    EXPECT_EQ(s.name(), path);
    s.seek(size / 2);
    uint8_t b[3];
    EXPECT_EQ(s.read(b, 3), std::min<size_t>(3, size - size / 2));
    s.replace({1, 2});
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.data()[1], 2);
    EXPECT_EQ(s.loaded_size(), size);
    s.close();
    EXPECT_EQ(s.size(), 0u);

    const std::string fifo = dir.file("p" + std::to_string(size));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { pemra_test::write_file(fifo, content); });
    ASSERT_TRUE(load_input_file(s, fifo));
    writer.join();
    EXPECT_EQ(bytes(s.data(), s.data() + s.size()), content) << size;
  }
}

}  // namespace

namespace {

// Every byte value: C0 controls, DEL and C1 controls become \xNN, everything else stays.
TEST(PrintableText, EscapesExactlyTheControlBytes) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const bool control = b < 0x20 || (b >= 0x7F && b <= 0x9F);
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
    EXPECT_EQ(pemra::printable_text(one), control ? std::string(escaped) : one) << b;
  }
  EXPECT_EQ(pemra::printable_text(std::string("IC\0#", 4)), "IC\\x00#");
}

}  // namespace
