// The one way a run ends early, and the one way it speaks: every fatal message, warning and
// progress line goes to standard error through the functions below, which put the program's name
// and the file the message concerns in front of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pemra {

// Thrown to end a run; the driver's entry point turns it into the exit status. Nothing in the
// library calls std::exit, so tests and fuzz targets can observe every fatal path in-process.
struct exit_request {
  int status;
};

// The file that the run's messages concern (the input, once the driver knows it; empty: none).
// Its name is printed in front of every fatal message and warning; "-" is standard input.
void set_message_file(std::string_view name);

// Prints "pemra: 'file': message" and a newline on standard error and ends the run with status 1.
[[noreturn]] void error(std::string_view message);
// Prints "pemra: 'file': warning: message" and a newline on standard error; the run goes on.
void warning(std::string_view message);
// Prints a progress line (the banner, what is read and written) on standard error, the newline
// added, unless -q asked for quiet.
void progress(std::string_view line);
// A warning whose text is not known yet (the note of a colour reduction still running on another
// thread) takes its place among the messages now: every message after it waits, in order, until
// it is filled. Fills the place with `message`, or with nothing when it is empty, and prints
// what no longer waits. The warning names the file the messages concern when its place is taken.
size_t hold_warning_place();
void fill_warning_place(size_t place, std::string_view message);
// Called before a fatal message is printed, to fill the places still open: set by the code that
// holds them. Places it leaves open print nothing.
void set_warning_settler(void (*settle)());
// Prints what waits and forgets every place still open: for the end of a run.
void flush_held_messages();
// Ends the run with the given status; the caller has printed its own message.
[[noreturn]] void end_run(int status);

// The text with every control byte (0x00-0x1F, 0x7F, 0x80-0x9F) written as \xNN, for printing
// text taken from an input file (type codes, names) without letting it drive the terminal.
std::string printable_text(std::string_view text);
// A file name for a message: between single quotes, its control bytes written as printable_text
// writes them and a quote in it as \x27, so that no name can end the quotes or drive the
// terminal.
std::string quoted_name(std::string_view name);

}  // namespace pemra
