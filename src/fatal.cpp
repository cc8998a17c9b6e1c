#include "fatal.h"

#include <cstdio>

namespace pemra {

void error(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  throw exit_request{1};
}

void warning(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

void end_run(int status) { throw exit_request{status}; }

}  // namespace pemra
