// What a run does to the output it is given: links, devices, FIFOs, folders, interrupted runs,
// closed standard descriptors, replaced files' owners and modes, and runs that convert nothing.
// Everything happens in the tests' own folders; a device is made there (as root) or is a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "ico_builder.h"
#include "mac_builder.h"
#include "os2_builder.h"
#include "test_support.h"
#include "xbm_builder.h"

extern char** environ;

using namespace pemra_test;
namespace fs = std::filesystem;

namespace {

const std::string banner = "Pemra  v1.0\n";
const std::string unknown = "Can't read that type of file.\n";
const std::string cannot_create = "Cannot create output file '";  // the name and cause follow

bool is_root() { return ::geteuid() == 0; }

// Puts the shipped sample (input of a run that succeeds) and a file of no known kind (input of
// a run that fails after the output was checked) into the folder.
void put_inputs(const scratch_dir& dir) {
  dir.put("in.xbm", read_file(std::string(PEMRA_SOURCE_DIR) + "/samples/smiley.xbm"));
  dir.put("bad", std::string("garbage!"));
}

// The Windows icon the sample converts to, as written into a plain new file.
const bytes& sample_icon() {
  static const bytes icon = [] {
    scratch_dir dir;
    put_inputs(dir);
    const auto r = run_binary({"-w", "in.xbm", "plain.ico"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    return read_file(dir.file("plain.ico"));
  }();
  return icon;
}

// Names of temporary files anywhere below the folder.
std::vector<std::string> temporaries(const scratch_dir& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir.path(), ec))
    if (e.path().filename().string().rfind(".pemra-", 0) == 0) found.push_back(e.path().string());
  return found;
}

bool is_link_to(const std::string& link, const std::string& to) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == to;
}

mode_t lstat_type(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Reads what is waiting on a non-blocking descriptor, giving up after a short quiet spell.
bytes drain(int fd) {
  bytes got;
  uint8_t buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// --- Targets ---------------------------------------------------------------------------------

// What a target case needs besides its folder: descriptors held open by the test.
struct target_env {
  scratch_dir dir;
  int fifo_read = -1, fifo_write = -1;
  int pty_master = -1, pty_slave = -1;
  std::string pty_name;
  ~target_env() {
    for (const int fd : {fifo_read, fifo_write, pty_master, pty_slave})
      if (fd >= 0) ::close(fd);
    ::chmod(dir.file("ro").c_str(), 0755);
  }
};

// Opens a pseudo-terminal whose master end the test reads.
void open_terminal(target_env& e) {
  e.pty_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(e.pty_master, 0);
  EXPECT_EQ(::grantpt(e.pty_master), 0);
  EXPECT_EQ(::unlockpt(e.pty_master), 0);
  e.pty_name = ::ptsname(e.pty_master);
  // Raw, so that the bytes arrive as written; held open so that none are lost.
  e.pty_slave = ::open(e.pty_name.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(e.pty_slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(e.pty_slave, TCSANOW, &t);
}

// Makes a FIFO at `path` with a reader end the test drains.
void open_fifo(target_env& e, const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // The reader end, and a writer of our own so that reading waits instead of ending.
  e.fifo_read = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  e.fifo_write = ::open(path.c_str(), O_WRONLY);
}

// What the FIFO made by open_fifo received.
bytes fifo_received(target_env& e) {
  ::close(e.fifo_write);
  e.fifo_write = -1;
  return drain(e.fifo_read);
}

struct target_case {
  const char* name;
  bool root_only;
  bool refused;    // the output cannot be created: both runs end with cannot_create
  bool to_stdout;  // a run that succeeds prints the icon on standard output
  std::function<std::string(target_env&)> make;  // makes the target, returns its name
  // Checks the target and what it leads to after a run that succeeded (ok) or failed.
  std::function<void(target_env&, bool ok)> check;
};

const bytes old_bytes = {'o', 'l', 'd'};

std::vector<target_case> target_cases() {
  const bytes& icon = sample_icon();
  return {
      {"new_file", false, false, false, [](target_env&) { return std::string("out.ico"); },
       [&](target_env& e, bool ok) {
         EXPECT_EQ(file_exists(e.dir.file("out.ico")), ok);
         if (ok) {
           EXPECT_EQ(read_file(e.dir.file("out.ico")), icon);
         }
       }},
      {"regular_file", false, false, false,
       [](target_env& e) {
         e.dir.put("out.ico", old_bytes);
         return std::string("out.ico");
       },
       [&](target_env& e, bool ok) {
         EXPECT_EQ(read_file(e.dir.file("out.ico")), ok ? icon : old_bytes);
       }},
      {"symlink", false, false, false,
       [](target_env& e) {
         e.dir.put("real.ico", old_bytes);
         fs::create_symlink("real.ico", e.dir.file("link"));
         return std::string("link");
       },
       [&](target_env& e, bool ok) {
         EXPECT_TRUE(is_link_to(e.dir.file("link"), "real.ico"));
         EXPECT_EQ(read_file(e.dir.file("real.ico")), ok ? icon : old_bytes);
       }},
      {"dangling_symlink", false, false, false,
       [](target_env& e) {
         fs::create_directory(e.dir.file("sub"));
         fs::create_symlink("sub/new.ico", e.dir.file("link"));
         return std::string("link");
       },
       [&](target_env& e, bool ok) {
         EXPECT_TRUE(is_link_to(e.dir.file("link"), "sub/new.ico"));
         EXPECT_EQ(file_exists(e.dir.file("sub/new.ico")), ok);
         if (ok) {
           EXPECT_EQ(read_file(e.dir.file("sub/new.ico")), icon);
         }
       }},
      {"link_chain", false, false, false,
       [](target_env& e) {
         // l2 -> d/l1 -> ../real.ico: the relative target of d/l1 is read from d.
         fs::create_directory(e.dir.file("d"));
         e.dir.put("real.ico", old_bytes);
         fs::create_symlink("../real.ico", e.dir.file("d/l1"));
         fs::create_symlink("d/l1", e.dir.file("l2"));
         return std::string("l2");
       },
       [&](target_env& e, bool ok) {
         EXPECT_TRUE(is_link_to(e.dir.file("l2"), "d/l1"));
         EXPECT_TRUE(is_link_to(e.dir.file("d/l1"), "../real.ico"));
         EXPECT_EQ(read_file(e.dir.file("real.ico")), ok ? icon : old_bytes);
       }},
      {"link_loop", false, true, false,
       [](target_env& e) {
         fs::create_symlink("b", e.dir.file("a"));
         fs::create_symlink("a", e.dir.file("b"));
         return std::string("a");
       },
       [](target_env& e, bool) {
         EXPECT_TRUE(is_link_to(e.dir.file("a"), "b"));
         EXPECT_TRUE(is_link_to(e.dir.file("b"), "a"));
       }},
      {"fifo_with_reader", false, false, false,
       [](target_env& e) {
         open_fifo(e, e.dir.file("fifo"));
         return std::string("fifo");
       },
       [&](target_env& e, bool ok) {
         EXPECT_EQ(fifo_received(e), ok ? icon : bytes{});
         EXPECT_EQ(lstat_type(e.dir.file("fifo")), S_IFIFO);
       }},
      {"stdout_link", false, false, true,
       [](target_env& e) {
         // What /dev/stdout is, made here: the run's standard output is the test's pipe.
         fs::create_symlink("/proc/self/fd/1", e.dir.file("stdout"));
         return std::string("stdout");
       },
       [](target_env& e, bool) {
         EXPECT_TRUE(is_link_to(e.dir.file("stdout"), "/proc/self/fd/1"));
       }},
      {"terminal", false, false, false,
       [](target_env& e) {
         open_terminal(e);
         fs::create_symlink(e.pty_name, e.dir.file("tty"));
         return std::string("tty");
       },
       [&](target_env& e, bool ok) {
         EXPECT_EQ(drain(e.pty_master), ok ? icon : bytes{});
         EXPECT_TRUE(is_link_to(e.dir.file("tty"), e.pty_name));
         EXPECT_EQ(lstat_type(e.pty_name), S_IFCHR);
       }},
      {"dev_null", true, false, false,
       [](target_env& e) {
         // A null device of our own, so that no system file is at stake.
         EXPECT_EQ(::mknod(e.dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         return std::string("null");
       },
       [](target_env& e, bool) {
         struct stat st;
         ASSERT_EQ(::lstat(e.dir.file("null").c_str(), &st), 0);
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         EXPECT_EQ(st.st_rdev, makedev(1, 3));
       }},
      {"folder", false, true, false,
       [](target_env& e) {
         fs::create_directory(e.dir.file("out.ico"));
         return std::string("out.ico");
       },
       [](target_env& e, bool) { EXPECT_TRUE(fs::is_empty(e.dir.file("out.ico"))); }},
      {"socket", false, true, false,
       [](target_env& e) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", e.dir.file("sock").c_str());
         EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);
         return std::string("sock");
       },
       [](target_env& e, bool) { EXPECT_EQ(lstat_type(e.dir.file("sock")), S_IFSOCK); }},
      {"read_only_folder", false, !is_root(), false,
       [](target_env& e) {
         fs::create_directory(e.dir.file("ro"));
         ::chmod(e.dir.file("ro").c_str(), 0555);
         return std::string("ro/out.ico");
       },
       [&](target_env& e, bool ok) {
         // Root may write into any folder, so there the run goes as for a new file.
         EXPECT_EQ(file_exists(e.dir.file("ro/out.ico")), ok && is_root());
       }},
  };
}

void PrintTo(const target_case& c, std::ostream* os) { *os << c.name; }

class Targets : public testing::TestWithParam<target_case> {};

TEST_P(Targets, SucceedingAndFailingRuns) {
  const target_case& c = GetParam();
  if (c.root_only && !is_root()) GTEST_SKIP() << "needs root";
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "run succeeds" : "run fails");
    target_env env;
    put_inputs(env.dir);
    const std::string target = c.make(env);
    const auto r = run_binary({"-w", ok ? "in.xbm" : "bad", target}, env.dir.path().string());
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(pemra_test::fatal_text(r).rfind(cannot_create, 0), 0u) << r.err;
    } else if (ok) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, c.to_stdout ? std::string(sample_icon().begin(), sample_icon().end()) : "");
      EXPECT_NE(r.err.find("Wrote Windows icon file on " + target + ".\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(pemra_test::fatal_text(r), unknown);
    }
    c.check(env, ok);
    EXPECT_EQ(temporaries(env.dir), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Targets, testing::ValuesIn(target_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Numbered XPM3 files with a FIFO or a terminal among them ---------------------------------

// Three icons of different sizes, so that every numbered file differs.
bytes three_icons() {
  ico_builder b;
  for (uint32_t k = 1; k <= 3; ++k) {
    ico_image img;
    img.width = img.height = 4 * k;
    img.pixels.assign(img.width * img.height, static_cast<uint8_t>(k));
    b.add(img);
  }
  return b.build();
}

// The numbered files of three_icons() as written into plain new files.
const std::vector<bytes>& numbered_reference() {
  static const std::vector<bytes> files = [] {
    scratch_dir dir;
    dir.put("in.ico", three_icons());
    const auto r = run_binary({"-xa", "in.ico", "icon"}, dir.path().string(), {"X11ROOT="});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<bytes> got;
    for (int k = 1; k <= 3; ++k)
      got.push_back(read_file(dir.file("icon" + std::to_string(k) + ".xpm")));
    return got;
  }();
  return files;
}

struct numbered_case {
  const char* name;
  int special;    // which numbered file (1 to 3) is a FIFO or a terminal
  bool terminal;  // a terminal rather than a FIFO
  // How the run fails: "" it succeeds; "folder" icon3.xpm is a folder; "write" writing
  // icon3.xpm passes the file size limit.
  std::string failure;
  std::string out;
};

void PrintTo(const numbered_case& c, std::ostream* os) { *os << c.name; }

class NumberedWithDevice : public testing::TestWithParam<numbered_case> {};

// The set is written whole, the FIFO or terminal receiving its file in place and the others
// renamed into place; a failure anywhere writes nothing into the device and changes no file.
TEST_P(NumberedWithDevice, WholeSetOrNothing) {
  const numbered_case& c = GetParam();
  const auto& reference = numbered_reference();
  target_env env;
  env.dir.put("in.ico", three_icons());
  const auto name = [](int k) { return "icon" + std::to_string(k) + ".xpm"; };
  const bytes old = {'o', 'l', 'd'};
  for (int k = 1; k <= 3; ++k) {
    if (k == c.special) {
      if (c.terminal) {
        open_terminal(env);
        fs::create_symlink(env.pty_name, env.dir.file(name(k)));
      } else {
        open_fifo(env, env.dir.file(name(k)));
      }
    } else if (k == 3 && c.failure == "folder") {
      fs::create_directory(env.dir.file(name(k)));
    } else {
      env.dir.put(name(k), old);
    }
  }
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // inherited: a write past the limit fails
  if (c.failure == "write") {
    rlimit small = old_limit;
    small.rlim_cur = std::max(reference[0].size(), reference[1].size());
    ASSERT_LT(small.rlim_cur, reference[2].size());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  const auto r = run_binary({"-xa", "in.ico", "icon"}, env.dir.path().string(), {"X11ROOT="});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  const bool ok = c.failure.empty();
  EXPECT_EQ(r.status, ok ? 0 : 1) << r.out;
  EXPECT_EQ(pemra_test::fatal_text(r), c.out);
  const bytes received = c.terminal ? drain(env.pty_master) : fifo_received(env);
  EXPECT_EQ(received, ok ? reference[static_cast<size_t>(c.special - 1)] : bytes{});
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(name(k));
    if (k == c.special) {
      EXPECT_EQ(lstat_type(env.dir.file(name(k))), c.terminal ? S_IFLNK : S_IFIFO);
    } else if (k == 3 && c.failure == "folder") {
      EXPECT_TRUE(fs::is_empty(env.dir.file(name(k))));
    } else {
      EXPECT_EQ(read_file(env.dir.file(name(k))), ok ? reference[static_cast<size_t>(k - 1)] : old);
    }
  }
  EXPECT_EQ(temporaries(env.dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberedWithDevice,
    testing::Values(numbered_case{"fifo_first", 1, false, "", ""},
                    numbered_case{"fifo_second", 2, false, "", ""},
                    numbered_case{"fifo_last", 3, false, "", ""},
                    numbered_case{"terminal_second", 2, true, "", ""},
                    numbered_case{"fifo_first_last_is_folder", 1, false, "folder",
                                  "Cannot create output file 'icon3.xpm': Is a directory.\n"},
                    numbered_case{"terminal_first_last_write_fails", 1, true, "write",
                                  "Cannot write output file: File too large.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Large outputs, written into a regular file as they are made ------------------------------

// A 1024 x 1024 XBM, whose OS/2 file (about 640 KiB) crosses the output buffer several times.
const std::string& large_xbm() {
  static const std::string text = [] {
    std::vector<unsigned> values(1024 / 8 * 1024);
    uint32_t x = 12345;
    for (auto& v : values) v = (x = x * 1103515245u + 12345u) >> 24;
    return xbm_text(1024, 1024, values);
  }();
  return text;
}

// Every kind of target gets the same bytes: a new file, a replaced one and a file behind a link
// are written through the buffer, standard output and a FIFO collect them first. A write that
// fails halfway leaves the old file and no temporary file.
TEST(LargeOutput, SameBytesOnEveryPathAndNothingLeftOnFailure) {
  scratch_dir dir;
  dir.put("in.xbm", large_xbm());
  const auto piped = run_binary({"-q", "in.xbm", "-"}, dir.path().string());
  ASSERT_EQ(piped.status, 0) << piped.err;
  const bytes expected(piped.out.begin(), piped.out.end());
  ASSERT_GT(expected.size(), 2 * 256 * 1024u);

  EXPECT_EQ(run_binary({"-q", "in.xbm", "new.ico"}, dir.path().string()).status, 0);
  EXPECT_EQ(read_file(dir.file("new.ico")), expected);
  dir.put("old.ico", std::string("old"));
  fs::create_symlink("old.ico", dir.file("link.ico"));
  EXPECT_EQ(run_binary({"-q", "in.xbm", "link.ico"}, dir.path().string()).status, 0);
  EXPECT_EQ(lstat_type(dir.file("link.ico")), S_IFLNK);
  EXPECT_EQ(read_file(dir.file("old.ico")), expected);

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bytes received;
  std::thread reader([&] { received = read_file(fifo); });
  EXPECT_EQ(run_binary({"-q", "in.xbm", "fifo"}, dir.path().string()).status, 0);
  reader.join();
  EXPECT_EQ(received, expected);

  dir.put("kept.ico", std::string("old"));
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // inherited: a write past the limit fails
  rlimit small = old_limit;
  small.rlim_cur = 300 * 1024;  // past the first buffer, short of the file
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failed = run_binary({"-q", "in.xbm", "kept.ico"}, dir.path().string());
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE((failed.err + failed.out).find("Cannot write output file: File too large."),
            std::string::npos);
  EXPECT_EQ(read_file(dir.file("kept.ico")), (bytes{'o', 'l', 'd'}));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// --- Numbered files: what each one costs ------------------------------------------------------

// The system calls of a run as strace counts them, or -1 when strace cannot trace here.
long traced_calls(const std::vector<std::string>& args, const scratch_dir& dir) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return -1;
  const char* other = std::getenv("PEMRA_TEST_BINARY");
  const std::string program = fs::absolute(other && *other ? other : PEMRA_BINARY).string();
  std::string cmd =
      "cd '" + dir.path().string() + "' && strace -f -c -o calls.txt '" + program + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
  const bytes report = read_file(dir.file("calls.txt"));
  fs::remove(dir.file("calls.txt"));
  const std::string text(report.begin(), report.end());
  const auto total = text.rfind(" total");
  if (total == std::string::npos) return -1;
  // "100.00    0.0123    11    <calls>    [<errors>] total"
  std::istringstream line(text.substr(text.rfind('\n', total) + 1));
  std::string percent, seconds, usecs;
  long calls = -1;
  line >> percent >> seconds >> usecs >> calls;
  return calls;
}

// The folder and the file system are looked at once in a run, not once per file: 1,000
// numbered files cost at most 12 system calls each, whether they are new or replace old ones.
TEST(NumberedFiles, SystemCallsPerFileStayBounded) {
  scratch_dir dir;
  ico_image img;
  img.width = img.height = 16;
  img.pixels.assign(256, 3);
  const bytes image = ico_image_bytes(img);
  constexpr uint32_t count = 1000;
  byte_builder b;
  b.le16(0).le16(1).le16(count);
  for (uint32_t i = 0; i < count; ++i) {  // every entry points at the one image
    b.u8(16).u8(16).u8(16).u8(0).le16(1).le16(4);
    b.le32(static_cast<uint32_t>(image.size())).le32(6 + 16 * count);
  }
  b.raw(image);
  dir.put("many.ico", b.get());
  for (const char* run : {"new", "replacing"}) {
    SCOPED_TRACE(run);
    const long calls = traced_calls({"-q", "-xa", "many.ico", "icon"}, dir);
    if (calls < 0) GTEST_SKIP() << "strace cannot trace here";
    EXPECT_TRUE(file_exists(dir.file("icon1000.xpm")));
    EXPECT_LE(calls, 12 * long{count}) << calls;
  }
}

// The icon written into standard output reads in a peer at the other end of the pipe.
TEST(StandardOutput, PipesIntoAnotherTool) {
  if (std::system("command -v icotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "icotool absent";
  scratch_dir dir;
  put_inputs(dir);
  fs::create_symlink("/proc/self/fd/1", dir.file("stdout"));
  const std::string command = "cd '" + dir.path().string() + "' && '" + PEMRA_BINARY +
                              "' -w -- in.xbm '" + dir.file("stdout") +
                              "' 2>/dev/null | icotool -l -";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listed;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) listed.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(listed, "--icon --index=1 --width=32 --height=32 --bit-depth=4 --palette-size=16\n");
}

// A replacing file keeps the owner and group of the old one (where the process may set them)
// and its permissions, but never the setuid, setgid and sticky bits. A hard link to the old file
// keeps the old contents: the replace is a new file.
TEST(ReplacedFile, ReplacingKeepsOwnerAndModeButNoSpecialBits) {
  scratch_dir dir;
  put_inputs(dir);
  const std::string out = dir.put("out.ico", old_bytes);
  ASSERT_EQ(::link(out.c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(::chmod(out.c_str(), 07754), 0);
  if (is_root()) {
    ASSERT_EQ(::chown(out.c_str(), 4321, 4322), 0);
  }
  const auto r = run_binary({"-w", "in.xbm", "out.ico"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0754u);
  if (is_root()) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(read_file(out), sample_icon());
  EXPECT_EQ(read_file(dir.file("hard")), old_bytes);
}

// In a folder with the set-group-ID bit a new file takes the folder's group: a file of the
// process's own owner and group that is replaced there must still keep its group.
TEST(ReplacedFile, KeepsItsGroupInASetGroupFolder) {
  if (!is_root()) GTEST_SKIP() << "needs root to give the folder another group";
  scratch_dir dir;
  put_inputs(dir);
  const std::string sub = dir.file("shared");
  ASSERT_EQ(::mkdir(sub.c_str(), 0775), 0);
  ASSERT_EQ(::chown(sub.c_str(), 0, 4400), 0);
  ASSERT_EQ(::chmod(sub.c_str(), 02775), 0);
  const std::string out = sub + "/out.ico";
  write_file(out, old_bytes);
  ASSERT_EQ(::chown(out.c_str(), ::geteuid(), ::getegid()), 0);
  const auto r = run_binary({"-w", "in.xbm", "shared/out.ico"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, ::getegid());
  EXPECT_EQ(read_file(out), sample_icon());
}

// --- Processes with their descriptors and signals under the test's control ------------------

// Starts pemra in `cwd` with descriptor i taken from fds[i]: a descriptor of the test to pass
// on, -1 for /dev/null, -2 for closed. Killing signals have their default actions, except that
// SIGPIPE keeps the test's own when `default_sigpipe` is false.
pid_t spawn_pemra(const std::vector<std::string>& args, const std::string& cwd,
                  const std::array<int, 3>& fds, bool default_sigpipe = true) {
  std::vector<std::string> storage{PEMRA_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int i = 0; i < 3; ++i) {
    if (fds[i] == -2)
      posix_spawn_file_actions_addclose(&fa, i);
    else if (fds[i] == -1)
      posix_spawn_file_actions_addopen(&fa, i, "/dev/null", O_RDWR, 0);
    else
      posix_spawn_file_actions_adddup2(&fa, fds[i], i);
  }
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
    if (sig != SIGPIPE || default_sigpipe) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  EXPECT_EQ(rc, 0);
  return pid;
}

// Waits for the child, killing it after 30 seconds so that the suite always ends.
int wait_child(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "child killed after 30 seconds";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return wstatus;
}

// /dev/stdout when standard output is a plain file the caller opened (">" or ">>"): the icon is
// written through that descriptor, at its offset, so the caller's file is the one that gets it
// and stays the same file, and what the caller writes afterwards follows the icon.
TEST(StandardOutput, PlainFileIsWrittenThroughTheCallersDescriptor) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? ">>" : ">");
    scratch_dir dir;
    put_inputs(dir);
    fs::create_symlink("/proc/self/fd/1", dir.file("stdout"));
    const std::string out = dir.put("out.ico", "before");
    const int fd = ::open(out.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
    ASSERT_GE(fd, 0);
    struct stat before {};
    ::fstat(fd, &before);
    const pid_t pid =
        spawn_pemra({"-w", "--", "in.xbm", "stdout"}, dir.path().string(), {-1, fd, -1});
    const int wstatus = wait_child(pid);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    ASSERT_EQ(::write(fd, "after", 5), 5);  // the caller's descriptor still writes into the file
    ::close(fd);
    struct stat now {};
    ASSERT_EQ(::stat(out.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    bytes want;
    if (append) want = {'b', 'e', 'f', 'o', 'r', 'e'};
    want.insert(want.end(), sample_icon().begin(), sample_icon().end());
    want.insert(want.end(), {'a', 'f', 't', 'e', 'r'});
    EXPECT_EQ(read_file(out), want);
    EXPECT_TRUE(is_link_to(dir.file("stdout"), "/proc/self/fd/1"));
  }
}

// No core files from the signals whose default action dumps one.
class no_core_dumps {
 public:
  no_core_dumps() {
    ::getrlimit(RLIMIT_CORE, &old_);
    rlimit none = old_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
  }
  ~no_core_dumps() { ::setrlimit(RLIMIT_CORE, &old_); }

 private:
  rlimit old_{};
};

// A run held up while its temporary file exists (the mask is a FIFO nobody writes), then killed:
// the temporary file goes, the old output stays, and the status names the signal.
TEST(Interrupted, KillingSignalsLeaveNoTemporaryFile) {
  no_core_dumps guard;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    scratch_dir dir;
    put_inputs(dir);
    dir.put("out.ico", old_bytes);
    ASSERT_EQ(::mkfifo(dir.file("mask.fifo").c_str(), 0644), 0);
    const pid_t pid = spawn_pemra({"-w", "-m", "mask.fifo", "in.xbm", "out.ico"},
                                  dir.path().string(), {-1, -1, -1});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (temporaries(dir).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(temporaries(dir).size(), 1u);
    ::kill(pid, sig);
    const int wstatus = wait_child(pid);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir.file("out.ico")), old_bytes);
  }
}

// "pemra -d ... | head": the dumps meet a pipe nobody reads any more, while the output is being
// converted.
TEST(Interrupted, BrokenPipeDuringDumps) {
  scratch_dir dir;
  put_inputs(dir);
  dir.put("out.ico", old_bytes);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  const pid_t pid =
      spawn_pemra({"-d", "-w", "in.xbm", "out.ico"}, dir.path().string(), {-1, p[1], -1});
  ::close(p[1]);
  const int wstatus = wait_child(pid);
  EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGPIPE) << wstatus;
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir.file("out.ico")), old_bytes);
}

// Standard output that cannot take the -d dumps: a pipe nobody reads any more, or a full
// device. The dumps are flushed before the output is put in place, so a short dump that sits in
// the buffer until the end still meets the broken pipe first: the run ends by SIGPIPE, or, with
// SIGPIPE ignored, fails with a message on standard error. Either way the old output stays.
TEST(StandardOutput, FailedWriteThereLeavesTheOutputUntouched) {
  no_core_dumps guard;
  struct stdout_case {
    const char* name;
    bool full_device;  // else a pipe without reader
    bool ignore_sigpipe;
  };
  for (const stdout_case& c : {stdout_case{"broken_pipe", false, false},
                               stdout_case{"broken_pipe_sigpipe_ignored", false, true},
                               stdout_case{"full_device", true, false}}) {
    SCOPED_TRACE(c.name);
    if (c.full_device && !is_root()) continue;  // mknod needs root
    scratch_dir dir;
    // A Windows icon whose dumps (some 3 KB) fit in the standard output buffer.
    dir.put("in.ico", sample_icon());
    dir.put("out.ico", old_bytes);
    int out_fd = -1;
    if (c.full_device) {
      ASSERT_EQ(::mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
      out_fd = ::open(dir.file("full").c_str(), O_WRONLY);
    } else {
      int p[2];
      ASSERT_EQ(::pipe(p), 0);
      ::close(p[0]);
      out_fd = p[1];
    }
    ASSERT_GE(out_fd, 0);
    const int err_fd = ::open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto old_handler = std::signal(SIGPIPE, c.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    const pid_t pid = spawn_pemra({"-d", "-w", "in.ico", "out.ico"}, dir.path().string(),
                                  {-1, out_fd, err_fd}, !c.ignore_sigpipe);
    std::signal(SIGPIPE, old_handler);
    ::close(out_fd);
    ::close(err_fd);
    const int wstatus = wait_child(pid);
    const bytes err = read_file(dir.file("err.txt"));
    const std::string err_text(err.begin(), err.end());
    if (c.full_device || c.ignore_sigpipe) {
      EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
      EXPECT_NE(err_text.find("Cannot write to standard output.\n"), std::string::npos) << err_text;
    } else {
      EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGPIPE) << wstatus;
    }
    EXPECT_EQ(err_text.find("Wrote"), std::string::npos) << err_text;
    EXPECT_EQ(read_file(dir.file("out.ico")), old_bytes);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// With a standard descriptor closed, no file the program opens may take its place: the icon
// holds no progress line or dump.
TEST(StandardDescriptors, ClosedOnesDoNotEndUpInTheOutput) {
  for (int closed = 0; closed <= 2; ++closed) {
    SCOPED_TRACE(closed);
    scratch_dir dir;
    put_inputs(dir);
    std::array<int, 3> fds = {-1, -1, -1};
    fds[static_cast<size_t>(closed)] = -2;
    const pid_t pid = spawn_pemra({"-d", "-w", "in.xbm", "out.ico"}, dir.path().string(), fds);
    const int wstatus = wait_child(pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    EXPECT_EQ(read_file(dir.file("out.ico")), sample_icon());
  }
}

// --- Text from the input -----------------------------------------------------------------------

// Type codes are printed as they are, except control bytes, which become \xNN: a crafted fork
// cannot send escape sequences to the terminal.
TEST(InputText, ControlBytesOfTypeCodesAreEscapedInDumps) {
  bytes icn(256, 0);
  const mac_fork fork = build_mac_fork({{std::string("\x1b[2J", 4), {{{'a'}}}},
                                        {std::string("\x9b"
                                                     "2J\x7f",
                                                     4),
                                         {{{'b'}}}},
                                        {std::string("\xa9"
                                                     "abc",
                                                     4),
                                         {{{'c'}}}},
                                        {"ICN#", {{icn}}}});
  scratch_dir dir;
  dir.put("in.rsrc", fork.file);
  const auto r = run_binary({"-d", "in.rsrc", "out.os2"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string& shown : {std::string("\\x1b[2J"), std::string("\\x9b2J\\x7f"),
                                   std::string("\xa9"
                                               "abc"),
                                   std::string("ICN#")})
    EXPECT_NE(r.out.find("Name      (4) :   " + shown + "\tIdent"), std::string::npos) << shown;
  for (const char c : r.out) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u == '\n' || u == '\t' || (u >= 0x20 && u != 0x7F && (u < 0x80 || u > 0x9F)))
        << static_cast<int>(u);
  }
}

// --- Runs that convert nothing -------------------------------------------------------------------

struct nothing_case {
  const char* name;
  std::function<bytes()> input;
  std::vector<std::string> options;
  int status;
  std::string out;
  std::optional<bytes> output;  // what out.ico holds afterwards (it held "old" before)
};

// A damaged PNG image and an RLE-compressed bitmap: neither converts.
bytes ico_png_and_rle() {
  ico_image png;
  png.width = png.height = 16;
  png.bit_count = 32;
  png.raw = png_stub();
  ico_image rle;
  rle.width = rle.height = 2;
  rle.bit_count = 4;
  rle.compression = 2;
  return ico_builder().add(png).add(rle).build();
}

// Entries of a colour depth the model cannot hold.
bytes os2_12bit(int entries) {
  std::vector<os2_entry> list;
  for (int i = 0; i < entries; ++i) {
    os2_entry e = os2_icon(
        12, 8, 8, 4, [](uint32_t, uint32_t) { return 0u; }, [](uint32_t, uint32_t) { return 0u; },
        [](uint32_t, uint32_t) { return 1u; });
    e.color.bit_count = 12;
    list.push_back(e);
  }
  return os2_build(list).data;
}

bytes mac_compressed_only() {
  mac_resource r{{0xA8, 0x9F, 0x65, 0x72, 0, 0, 0, 0}, 128, 0x01};
  return build_mac_fork({{"icl4", {r}}}).file;
}

void PrintTo(const nothing_case& c, std::ostream* os) { *os << c.name; }

class NothingConverted : public testing::TestWithParam<nothing_case> {};

TEST_P(NothingConverted, StatusMessageAndOutput) {
  const nothing_case& c = GetParam();
  scratch_dir dir;
  dir.put("in", c.input());
  dir.put("out.ico", old_bytes);
  std::vector<std::string> args = c.options;
  args.push_back("in");
  args.push_back("out.ico");
  const auto r = run_binary(args, dir.path().string());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(pemra_test::fatal_text(r), c.out);
  EXPECT_NE(r.err.find("0 icons in file.\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("out.ico")), c.output.value_or(old_bytes));
  // Neither numbered files nor temporary files are left.
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in", "out.ico"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NothingConverted,
    testing::Values(
        nothing_case{"windows_png_and_rle", ico_png_and_rle, {"-w"}, 1, none_converted(2), {}},
        nothing_case{"windows_to_numbered_xpm", ico_png_and_rle, {"-xa"}, 1, none_converted(2), {}},
        nothing_case{
            "os2_12bit_entries", [] { return os2_12bit(4); }, {}, 1, none_converted(4), {}},
        nothing_case{"mac_compressed_only", mac_compressed_only, {"-2"}, 1, none_converted(1), {}},
        // Inputs without any image: nothing to convert, no output a reader would refuse.
        nothing_case{"windows_without_images",
                     [] { return ico_builder().build(); },
                     {"-w"},
                     1,
                     "The input holds no icon: there is nothing to convert.\n",
                     {}},
        nothing_case{"mac_without_icon_types",
                     [] {
                       return build_mac_fork({{"STR ", {{{'x'}}}}}).file;
                     },
                     {},
                     1,
                     "The input holds no icon: there is nothing to convert.\n",
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
