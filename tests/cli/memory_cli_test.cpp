// The memory a run takes at its peak, measured on the inputs that ask for the most: whatever the
// input, the program's resident memory stays within 32 MiB plus 8 bytes per byte of input and
// mask. Each case runs the built program in a child process and takes its peak resident size
// from the kernel (wait4); the fixtures are written to files and freed before the child starts,
// since a child begins with its parent's resident pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "icns_builder.h"
#include "ico_builder.h"
#include "mac_builder.h"
#include "mac_wrap_builder.h"
#include "macwrap.h"
#include "os2_builder.h"
#include "run_limits.h"
#include "shared_image_files.h"
#include "test_support.h"
#include "xbm_builder.h"

#if defined(__SANITIZE_ADDRESS__)
#define PEMRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEMRA_TEST_ASAN 1
#endif
#endif

namespace {

using pemra_test::bytes;

extern "C" char** environ;

struct measured {
  int status = -1;
  uint64_t peak_bytes = 0;
  std::string out, err;
};

// Runs the program with the arguments in `dir`, its output and errors into files there.
measured run_measured(const pemra_test::scratch_dir& dir, std::vector<std::string> args) {
  const char* other = std::getenv("PEMRA_TEST_BINARY");
  args.insert(args.begin(), other && *other ? other : PEMRA_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
  const std::string where = dir.path().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(where.c_str()) != 0)
      ::_exit(126);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  measured m;
  if (pid < 0) return m;
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid) return m;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peak_bytes = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
  const bytes o = pemra_test::read_file(out), e = pemra_test::read_file(err);
  m.out.assign(o.begin(), o.end());
  m.err.assign(e.begin(), e.end());
  return m;
}

struct memory_case {
  const char* name;
  // Writes the input (and mask) into the folder and returns the arguments of the run.
  std::vector<std::string> (*make)(const pemra_test::scratch_dir& dir);
  bool converts;  // true: status 0; false: refused with the memory limit's message
  // Refused by the work budget instead: the icons share one decoded image, which costs memory
  // once, but the writers would go through every copy.
  bool work_refused = false;
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.name; }

// Two 1024 x 1024 4-bit icons, the second leading back to itself: the loop repeats it up to the
// icon limit, 98 copies of 768 KiB from a file of 1.5 MB.
std::vector<std::string> os2_self_loop(const pemra_test::scratch_dir& dir) {
  const auto px = [](uint32_t r, uint32_t c) { return (r * 3 + c) & 15u; };
  const auto none = [](uint32_t, uint32_t) { return 0u; };
  pemra_test::os2_file f =
      pemra_test::os2_build({pemra_test::os2_icon(12, 1024, 1024, 4, none, none, px),
                             pemra_test::os2_icon(12, 1024, 1024, 4, none, none, px)});
  pemra_test::put_le32(f.data, f.array_at[1] + 6, static_cast<uint32_t>(f.array_at[1]));
  dir.put("in.ico", f.data);
  return {"in.ico", "out.ico"};
}

// 65535 directory entries, every one naming the same 256 x 256 8-bit image.
std::vector<std::string> win_one_image_many_entries(const pemra_test::scratch_dir& dir) {
  pemra_test::ico_image img;
  img.width = img.height = 256;
  img.bit_count = 8;
  img.pixels.assign(256 * 256, 7);
  dir.put("in.ico",
          pemra_test::ico_builder().add(img).entries(std::vector<size_t>(65535, 0)).build());
  return {"-w", "in.ico", "out.ico"};
}

// BinHex text of some 0.8 MB whose run-length coding declares a 48 MiB resource fork of zeros.
std::vector<std::string> binhex_huge_fork(const pemra_test::scratch_dir& dir) {
  constexpr uint32_t fork_bytes = 48u << 20;
  pemra_test::byte_builder header;
  header.u8(5).text("Icons").u8(0).text("rsrcRSED").be16(0).be32(0).be32(fork_bytes);
  bytes coded = header.get();
  const uint16_t header_crc = pemra::crc16_ccitt(coded.data(), coded.size());
  coded.push_back(static_cast<uint8_t>(header_crc >> 8));
  coded.push_back(static_cast<uint8_t>(header_crc));
  coded.push_back(0);  // the CRC of the empty data fork
  coded.push_back(0);
  uint16_t fork_crc = 0;
  const bytes zeros(255, 0);
  for (uint32_t left = fork_bytes; left > 0;) {
    const uint32_t run = left < 255 ? left : 255;
    coded.push_back(0);
    if (run > 1) {
      coded.push_back(0x90);
      coded.push_back(static_cast<uint8_t>(run));
    }
    fork_crc = pemra::crc16_ccitt(zeros.data(), run, fork_crc);
    left -= run;
  }
  coded.push_back(static_cast<uint8_t>(fork_crc >> 8));
  coded.push_back(static_cast<uint8_t>(fork_crc));
  dir.put("in.hqx", "(This file must be converted with BinHex 4.0)\r:" +
                        pemra_test::binhex_chars(coded) + ":\r");
  return {"in.hqx", "out.ico"};
}

// An XBM image whose 16-bit values are as short as the parser allows ("0,", 16 pixels in two
// characters), just below the size at which its maps alone pass the limit.
std::vector<std::string> xbm_compact(const pemra_test::scratch_dir& dir) {
  std::string text = "#define t_width 8192\n#define t_height 9000\nstatic short t_bits[] = {\n";
  text.reserve(text.size() + 512 * 9000 * 2 + 4);
  for (size_t i = 0; i < size_t{512} * 9000; ++i) text += "0,";
  dir.put("in.xbm", text + "};\n");
  return {"-x", "in.xbm", "out"};
}

// An XBM image of 4096 x 3200 pixels as X11 writes it, with an XBM mask of the same size,
// converted to XPM3.
std::vector<std::string> xbm_with_mask(const pemra_test::scratch_dir& dir) {
  std::vector<unsigned> values(512 * 3200);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned>(i * 37) & 0xFF;
  dir.put("in.xbm", pemra_test::xbm_text(4096, 3200, values));
  dir.put("mask.xbm", pemra_test::xbm_text(4096, 3200, std::vector<unsigned>(values.size(), 0xF0)));
  return {"-x", "-m", "mask.xbm", "in.xbm", "out"};
}

// A 1024 x 1024 PNG in an .ico: a smooth gradient of many colours, which compresses to a small
// file and makes the quantiser work on a million pixels.
std::vector<std::string> png_1024(const pemra_test::scratch_dir& dir) {
  pemra_test::ico_image img;
  img.width = img.height = 0;  // 256 and more are stored as 0
  img.raw = pemra_test::gradient_png_1024(0, true);
  dir.put("in.ico", pemra_test::ico_builder().add(img).build());
  return {"in.ico", "out.ico"};
}

// An .icns file of six 1024 x 1024 PNG elements of many colours: each is decoded in turn, and
// its true-colour image (4 MiB) and maps are kept, more than a 2.6 MiB file may ask for.
std::vector<std::string> icns_1024_elements(const pemra_test::scratch_dir& dir) {
  const bytes png = pemra_test::gradient_png_1024(0, false);
  dir.put("in.ico",
          pemra_test::icns_file(std::vector<std::pair<std::string, bytes>>(6, {"ic10", png})));
  return {"-x", "in.ico", "out.xpm"};
}

// A fork whose one cicn type lists 4000 references to one 256 x 256 8-bit cicn: with -A every
// reference is an icon, more than the limit allows, refused before any is built.
std::vector<std::string> fork_one_cicn_many_references(const pemra_test::scratch_dir& dir) {
  pemra_test::cicn_params p;
  p.width = p.height = 256;
  p.pixels.assign(256 * 256, 3);
  p.mask.assign(256 * 256, true);
  p.colors = {{3, 10, 20, 30}};
  pemra_test::mac_fork f = pemra_test::build_mac_fork({{"cicn", {{pemra_test::cicn_resource(p)}}}});
  // More references after the first, all naming its data: the map grows by 12 bytes each.
  bytes file = f.file;
  const uint32_t refs = f.ref_lists[0];
  const bytes first(file.begin() + refs, file.begin() + refs + 12);
  for (int i = 1; i < 4000; ++i) file.insert(file.end(), first.begin(), first.end());
  pemra_test::patch_be16(file, f.type_list + 2 + 4, 3999);                              // Count
  pemra_test::patch_be32(file, 12, static_cast<uint32_t>(file.size() - f.map_offset));  // MapLen
  pemra_test::patch_be32(file, f.map_offset + 12,
                         static_cast<uint32_t>(file.size() - f.map_offset));
  // The reference list moves to the end of the file.
  pemra_test::patch_be16(file, f.type_list + 2 + 6,
                         static_cast<uint16_t>(file.size() - 12 * 4000 - f.type_list));
  dir.put("in.ico", file);
  return {"-A", "in.ico", "out.ico"};
}

class PeakMemory : public testing::TestWithParam<memory_case> {};

TEST_P(PeakMemory, StaysWithinTheBound) {
  const memory_case& c = GetParam();
  pemra_test::scratch_dir dir;
  const std::vector<std::string> args = c.make(dir);
  uint64_t file_bytes = 0;
  for (const char* name : {"in.ico", "in.hqx", "in.xbm", "mask.xbm"})
    if (pemra_test::file_exists(dir.file(name)))
      file_bytes += pemra_test::read_file(dir.file(name)).size();
  const measured m = run_measured(dir, args);

  if (c.converts) {
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_EQ(m.out, "");
  } else {
    EXPECT_EQ(m.status, 1) << m.err;
    EXPECT_EQ(pemra_test::fatal_text(m), c.work_refused
                                             ? pemra_test::over_work_limit(file_bytes)
                                             : pemra_test::over_memory_limit(file_bytes));
  }
  const uint64_t bound = (uint64_t{32} << 20) + 8 * file_bytes;
  std::printf("%s: %.1f MiB of input, peak %.1f MiB, bound %.1f MiB\n", c.name,
              file_bytes / 1048576.0, m.peak_bytes / 1048576.0, bound / 1048576.0);
#ifdef PEMRA_TEST_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory inflates the resident size";
#else
  EXPECT_GT(m.peak_bytes, 0u);
  EXPECT_LE(m.peak_bytes, bound);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Worst, PeakMemory,
    testing::Values(
        memory_case{"os2_self_loop", os2_self_loop, false, true},
        memory_case{"win_one_image_many_entries", win_one_image_many_entries, false, true},
        memory_case{"binhex_huge_fork", binhex_huge_fork, false},
        memory_case{"xbm_compact", xbm_compact, false},
        memory_case{"xbm_with_mask", xbm_with_mask, true}, memory_case{"png_1024", png_1024, true},
        memory_case{"fork_one_cicn_many_references", fork_one_cicn_many_references, false},
        memory_case{"icns_1024_elements", icns_1024_elements, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeds `total` bytes of `content` (repeated) into a FIFO once a reader has opened it; gives up
// when none comes within ten seconds or the reader goes away.
void feed_fifo(const std::string& fifo, const bytes& content, uint64_t total) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, 0);  // blocking from here on
  for (uint64_t sent = 0; sent < total;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(content.size(), total - sent));
    const ssize_t put = ::write(fd, content.data(), n);
    if (put <= 0) break;  // the reader has gone (SIGPIPE is ignored meanwhile)
    sent += static_cast<uint64_t>(put);
  }
  ::close(fd);
}

// Input from a FIFO tells no size. It is read whole, and a stream longer than the input limit
// is refused once it passes the limit (a regular file is refused from its size, unread). Either
// way the program holds no more than the limit and a read's worth of it: a stream of zeros at the
// limit, an empty Windows icon directory, converts; one past it is refused.
TEST(StreamInput, ReadWholeOrRefusedPastTheLimit) {
  pemra_test::scratch_dir dir;
  const std::string fifo = dir.file("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto old_handler = std::signal(SIGPIPE, SIG_IGN);

  const bytes sample = pemra_test::read_file(std::string(PEMRA_SOURCE_DIR) + "/samples/smiley.xbm");
  std::thread small([&] { feed_fifo(fifo, sample, sample.size()); });
  const measured read_whole = run_measured(dir, {"-w", "in.fifo", "out.ico"});
  small.join();
  dir.put("in.xbm", sample);
  const measured from_file = run_measured(dir, {"-w", "in.xbm", "file.ico"});
  EXPECT_EQ(read_whole.status, 0) << read_whole.out;
  EXPECT_EQ(from_file.status, 0) << from_file.out;
  EXPECT_EQ(pemra_test::read_file(dir.file("out.ico")),
            pemra_test::read_file(dir.file("file.ico")));

  for (const uint64_t total : {pemra::max_input_bytes, uint64_t{100} << 20}) {
    SCOPED_TRACE(total);
    const bool refused = total > pemra::max_input_bytes;
    std::thread feeder([&] { feed_fifo(fifo, bytes(1u << 20, 0), total); });
    const std::string out = refused ? "refused.ico" : "limit.ico";
    const measured m = run_measured(dir, {"-w", "in.fifo", out});
    feeder.join();
    // Zeros read whole are a Windows icon file of no images: nothing to convert.
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(pemra_test::fatal_text(m),
              refused ? "Input file exceeds a limit of this program: it is larger than 64 MiB.\n"
                      : "The input holds no icon: there is nothing to convert.\n");
    EXPECT_FALSE(pemra_test::file_exists(dir.file(out)));
    // The program itself takes some 4 to 8 MiB (the test build links libstdc++, libpng, zlib and
    // OpenJPEG as shared libraries, whose pages count too); one read is 64 KiB. A second copy of
    // the stream would take 64 MiB more.
    const uint64_t bound = pemra::max_input_bytes + (12u << 20);
    std::printf("stream of %.1f MiB: peak %.1f MiB, bound %.1f MiB\n", total / 1048576.0,
                m.peak_bytes / 1048576.0, bound / 1048576.0);
#ifndef PEMRA_TEST_ASAN  // the sanitizer's shadow memory inflates the resident size
    EXPECT_LE(m.peak_bytes, bound);
#endif
  }
  std::signal(SIGPIPE, old_handler);
}

}  // namespace
