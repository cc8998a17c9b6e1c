// The one way a run ends early: a message where the caller needs one, then an exit status that
// the driver's entry point returns.
#pragma once

#include <string_view>

namespace pemra {

// Thrown to end a run; the driver's entry point turns it into the exit status. Nothing in the
// library calls std::exit, so tests and fuzz targets can observe every fatal path in-process.
struct exit_request {
  int status;
};

// Prints the message and a newline on standard output and ends the run with status 1.
[[noreturn]] void error(std::string_view message);
// Prints a warning, one line on standard error with the newline added; the run goes on.
void warning(std::string_view message);
// Ends the run with the given status; the caller has printed its own message.
[[noreturn]] void end_run(int status);

}  // namespace pemra
