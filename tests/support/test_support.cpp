/*
 * Common ground for the tests: scratch directories, file access, ways to run the program, and
 * helpers that reduce its messages to their bare text. The program can run inside the test
 * process, with its output captured by GoogleTest, or as a child process read through pipes; both
 * give a run_result with status, output and errors. In-process runs leave the program's global
 * state for the test to inspect, while child runs keep it apart and have a time limit. The corpus
 * functions list input files and give an empty result when there are none.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "pemra.h"

// Declared by hand because POSIX does not require a header to do so.
extern char** environ;

namespace pemra_test {

namespace {

// One line without its message prefixes; false when it is no message of the program. `fatal`
// tells a fatal message from a warning.
bool strip_message_prefix(std::string_view& line, bool* fatal = nullptr) {
  constexpr std::string_view program = "pemra: ";
  if (line.substr(0, program.size()) != program) return false;
  line.remove_prefix(program.size());
  // A quoted file name ends at the first "': ". If that is missing, the text stays as it is from
  // the quote on.
  if (!line.empty() && line[0] == '\'') {
    const size_t end = line.find("': ");
    if (end != std::string_view::npos) line.remove_prefix(end + 3);
  } else {
    for (const std::string_view stream : {"standard input: "})
      if (line.substr(0, stream.size()) == stream) line.remove_prefix(stream.size());
  }
  // "pemra: 'a.ico': warning: x" ends up as "x" and not fatal; the same line without "warning: "
  // counts as fatal.
  constexpr std::string_view warn = "warning: ";
  const bool warned = line.substr(0, warn.size()) == warn;
  if (warned) line.remove_prefix(warn.size());
  if (fatal) *fatal = !warned;
  return true;
}

}  // namespace

// Keeps warnings without their prefixes and foreign lines unchanged, and drops fatal messages,
// which fatal_line is there for.
std::string message_texts(const std::string& err) {
  std::string out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    // The newline belongs to its line, and a last line without one is still taken.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + at, end - at);
    bool fatal = false;
    // The prefix is stripped in place, so what gets appended is the shortened line.
    if (!strip_message_prefix(line, &fatal) || !fatal) out += line;
    at = end;
  }
  return out;
}

std::string fatal_line(const std::string& err) {
  if (err.empty()) return "";
  // The search starts before the final character so that a closing newline does not count: in
  // "a\nb\n" it finds index 1 and the line is "b\n". Texts shorter than two characters would make
  // the start position wrap round.
  const size_t last = err.size() >= 2 ? err.rfind('\n', err.size() - 2) : std::string::npos;
  std::string_view line(err);
  if (last != std::string::npos) line.remove_prefix(last + 1);
  if (!strip_message_prefix(line)) return "";
  return std::string(line);
}

// For a file of 1 MiB the message says 20 + 6 = 26.0 MiB.
std::string over_memory_limit(uint64_t file_bytes) {
  // The limit itself is written out here, not taken from the program: 20 MiB and 6 bytes per byte.
  char text[160];
  std::snprintf(
      text, sizeof text,
      "Input file exceeds a limit of this program: converting it needs more than %.1f MiB "
      "of memory.\n",
      static_cast<double>((uint64_t{20} << 20) + 6 * file_bytes) / (1u << 20));
  return text;
}

// For a file of 1 MiB the message says 64 + 64 = 128.0 MiB.
std::string over_work_limit(uint64_t file_bytes) {
  // Written out as over_memory_limit is: 64 MiB and 64 units per byte.
  char text[160];
  std::snprintf(text, sizeof text,
                "Input file exceeds a limit of this program: converting it means decoding more "
                "than %.1f MiB of image data.\n",
                static_cast<double>((uint64_t{64} << 20) + 64 * file_bytes) / (1u << 20));
  return text;
}

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
  std::string templ = (fs::temp_directory_path() / "pemra-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

scratch_dir::~scratch_dir() {
  // With an error code, remove_all reports file system errors there instead of throwing them out
  // of a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string scratch_dir::put(const std::string& name, const bytes& content) const {
  const std::string p = file(name);
  write_file(p, content);
  return p;
}

std::string scratch_dir::put(const std::string& name, const std::string& content) const {
  return put(name, bytes(content.begin(), content.end()));
}

std::vector<std::string> scratch_dir::listing() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as empty, so file_exists is needed to tell the two cases
// apart.
bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(content.data()),
          static_cast<std::streamsize>(content.size()));
}

bool file_exists(const std::string& path) {
  // An error while looking, such as a forbidden directory, counts as not existing.
  std::error_code ec;
  return fs::exists(path, ec);
}

// Runs a part of the program that may end by throwing exit_request; that becomes the status, and a
// normal return means 0.
run_result run_captured(const std::function<void()>& step) {
  run_result r;
  r.status = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    step();
  } catch (const pemra::exit_request& e) {
    r.status = e.status;
  }
  // Text still in the stdio buffers has to reach the captured descriptors before these are
  // restored.
  std::fflush(stdout);
  std::fflush(stderr);
  r.err = testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

run_result run_in_process(const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.push_back("pemra");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once the list is complete, because growing it could move the strings. The
  // closing null is not part of the argument count.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  run_result r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.status = pemra::run(static_cast<int>(storage.size()), argv.data());
  r.err = testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// Starts args[0], which must be present and is not searched for in PATH. Entries of `env` have the
// form "NAME=value" and replace inherited variables of the same name.
run_result run_process(const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& env) {
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The key keeps its '=', so an override of "PATH=" does not also match a variable whose name
    // merely starts with PATH.
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& o : env) replaced = replaced || o.compare(0, key.size(), key) == 0;
    if (!replaced) envs.push_back(entry);
  }
  for (const auto& o : env)
    if (o.back() != '=') envs.push_back(o);  // "NAME=" only removes the variable
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A child that reads standard input meets end of file at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  // This happens in the child before the program is loaded, so the tests' own directory stays put
  // and a relative args[0] is resolved from `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  // The parent then gives up its write ends; while it held them, the pipes would never report end
  // of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }

  // A peer that hangs is killed after a generous limit, so the suite always ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  run_result r;
  // Both pipes are watched together, because a child blocked on a full error pipe would never
  // finish the output being waited for.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  bool killed = false;
  char buf[65536];
  while (open_count > 0) {
    // Recomputed on each turn, so the limit covers the whole run, not each wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, since data may remain and the end of file shows up as a read of
      // 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
  // Pipes are still open here after a kill or a failed poll.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (killed) r.err += "\n(killed after 30 seconds)\n";
  return r;
}

run_result run_binary(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env) {
  std::vector<std::string> argv;
  // The environment variable puts another program in place of the built one; an empty value counts
  // as unset.
  const char* other = std::getenv("PEMRA_TEST_BINARY");
  argv.push_back(other && *other ? other : PEMRA_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd, env);
}

fs::path corpus_dir() {
  const fs::path p = PEMRA_CORPUS_DIR;
  std::error_code ec;
  // An empty path tells callers that there is no corpus, which corpus_files passes on as an empty
  // list.
  return fs::is_directory(p, ec) ? fs::canonical(p, ec) : fs::path();
}

std::vector<fs::path> corpus_files(const std::string& sub) {
  std::vector<fs::path> files;
  const fs::path root = corpus_dir();
  if (root.empty()) return files;
  std::error_code ec;
  // Hidden files are left out: a program writing beside a corpus file keeps its temporary file
  // there for a moment.
  for (const auto& e : fs::directory_iterator(root / sub, ec))
    if (e.is_regular_file(ec) && e.path().filename().string().front() != '.')
      files.push_back(e.path());
  // Sorted so that tests over the corpus run in the same order everywhere.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace pemra_test
