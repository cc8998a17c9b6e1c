// Preloaded into the program by a CLI test: right after the first temporary file has been renamed
// into place it sends the process SIGTERM, as a user's kill might arrive while a numbered set is
// being put in place. On loading it creates the file PEMRA_HOOK_MARK names, so that the test can
// tell it was loaded at all (a statically linked program takes no preloaded library).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using rename_fn = int (*)(const char*, const char*);

bool signal_sent = false;

__attribute__((constructor)) void mark_loaded() {
  const char* mark = std::getenv("PEMRA_HOOK_MARK");
  if (!mark) return;
  const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real = reinterpret_cast<rename_fn>(::dlsym(RTLD_NEXT, "rename"));
  const int rc = real(from, to);
  if (rc == 0 && !signal_sent && std::strstr(from, ".pemra-")) {
    signal_sent = true;
    ::kill(::getpid(), SIGTERM);
  }
  return rc;
}
