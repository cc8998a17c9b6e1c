// Helpers shared by the unit and CLI tests: byte builders, files in a scratch folder, running
// the program in-process or as a separate process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pemra_test {

using bytes = std::vector<uint8_t>;

// Appends little- and big-endian fields; the builders of every format are made from it.
class byte_builder {
 public:
  byte_builder& u8(unsigned v) {
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  byte_builder& le16(unsigned v) { return u8(v).u8(v >> 8); }
  byte_builder& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  byte_builder& be16(unsigned v) { return u8(v >> 8).u8(v); }
  byte_builder& be24(uint32_t v) { return u8(v >> 16).u8(v >> 8).u8(v); }
  byte_builder& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
  byte_builder& text(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  byte_builder& raw(const bytes& v) {
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  byte_builder& fill(size_t n, uint8_t v = 0) {
    b_.insert(b_.end(), n, v);
    return *this;
  }
  // Pads with zeros up to the given size.
  byte_builder& pad_to(size_t n) {
    if (b_.size() < n) b_.resize(n, 0);
    return *this;
  }
  size_t size() const { return b_.size(); }
  const bytes& get() const { return b_; }
  bytes& get() { return b_; }

 private:
  bytes b_;
};

// A fresh folder removed with everything in it at the end of the test.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes a file in the folder and returns its path.
  std::string put(const std::string& name, const bytes& content) const;
  std::string put(const std::string& name, const std::string& content) const;
  // The names of the files in the folder, sorted.
  std::vector<std::string> listing() const;

 private:
  std::filesystem::path path_;
};

bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& content);
bool file_exists(const std::string& path);

struct run_result {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs one step of the program (a reader, a writer) in this process, capturing standard output
// and standard error; a fatal exit becomes the status, otherwise the status is 0.
run_result run_captured(const std::function<void()>& step);

// Runs pemra::run in this process with the given arguments (without the program name),
// capturing standard output and standard error.
run_result run_in_process(const std::vector<std::string>& args);

// Runs a program (args[0] is a full path) in `cwd` (the current folder when empty) with standard
// input from /dev/null and standard output and error captured. `env` holds "NAME=value" entries
// that set a variable and "NAME=" entries that remove one. A program that hangs is killed after
// 30 seconds, so a test run always ends.
run_result run_process(const std::vector<std::string>& args, const std::string& cwd = "",
                       const std::vector<std::string>& env = {});

// Runs the built pemra binary as a separate process in `cwd` (the current folder when empty),
// with extra "NAME=value" environment entries and "NAME=" entries removing a variable. The
// environment variable PEMRA_TEST_BINARY, when set, names another program to run instead: CI
// runs the same tests against the release build (ctest --preset cli-release).
run_result run_binary(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::vector<std::string>& env = {});

// Makes the scratch folder the current folder for its lifetime, so that tests can pass relative
// names: an argument beginning with a slash is an option group on this command line.
class cwd_guard {
 public:
  explicit cwd_guard(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~cwd_guard() { std::filesystem::current_path(old_); }
  cwd_guard(const cwd_guard&) = delete;
  cwd_guard& operator=(const cwd_guard&) = delete;

 private:
  std::filesystem::path old_;
};

// Standard error without its fatal message, and with the prefixes of the warnings taken off
// ("pemra: ", the quoted file name or standard stream the message concerns, "warning: "), so
// that tests compare the warnings' own texts; other lines (banner, progress) stay as they are.
// The fatal message is fatal_text's.
std::string message_texts(const std::string& err);
// The fatal message of a run as message_texts gives it: the last line of standard error when it
// is a message of the program, else "".
std::string fatal_line(const std::string& err);
template <class Result>  // run_result or another record with the captured `err`
std::string fatal_text(const Result& r) {
  return fatal_line(r.err);
}

// The line on standard output of a run whose input held n images, every one skipped.
inline std::string none_converted(int n) {
  return n == 1 ? "The only image in the input could not be converted.\n"
                : "None of the " + std::to_string(n) + " images in the input could be converted.\n";
}

// The line on standard output of a run refused by the memory budget, for an input (and mask) of
// `file_bytes` bytes in all.
std::string over_memory_limit(uint64_t file_bytes);
// The same for a run refused by the work budget.
std::string over_work_limit(uint64_t file_bytes);

// The folder of real icon files, or an empty path when it is absent.
std::filesystem::path corpus_dir();

// Every regular file below corpus_dir()/sub, sorted; empty when absent.
std::vector<std::filesystem::path> corpus_files(const std::string& sub);

}  // namespace pemra_test

// Skips the current test when the corpus folder is absent.
#define PEMRA_REQUIRE_CORPUS()                                                    \
  do {                                                                            \
    if (pemra_test::corpus_dir().empty()) GTEST_SKIP() << "corpus folder absent"; \
  } while (0)
