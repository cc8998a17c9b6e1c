// Replays saved inputs through a fuzz target without libFuzzer, so that the inputs that once
// found a fault keep running under ctest in every build.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// An input that runs longer than this is a hang: fuzz/smoke.sh gives the fuzzers 5 seconds, and
// the sanitizer and debug builds here are slower.
constexpr unsigned max_seconds_per_input = 10;

// The message for the input being replayed, made before it starts: the alarm handler may only
// write it out.
char hang_message[4200];
size_t hang_message_len = 0;

void on_alarm(int) {
  const ssize_t ignored = ::write(2, hang_message, hang_message_len);
  (void)ignored;
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  size_t count = 0;
  std::signal(SIGALRM, on_alarm);
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::exists(argv[i])) {
      files.emplace_back(argv[i]);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      const int len = std::snprintf(hang_message, sizeof hang_message,
                                    "%s: still running after %u seconds: a hang\n", f.c_str(),
                                    max_seconds_per_input);
      hang_message_len = len < 0 ? 0 : std::min(static_cast<size_t>(len), sizeof hang_message - 1);
      ::alarm(max_seconds_per_input);
      LLVMFuzzerTestOneInput(data.data(), data.size());
      ::alarm(0);
      ++count;
    }
  }
  std::fprintf(stderr, "replayed %zu inputs\n", count);
  // A replay of nothing tests nothing: a moved folder or a seed step that wrote no file would
  // otherwise pass unnoticed.
  return count > 0 ? 0 : 1;
}
