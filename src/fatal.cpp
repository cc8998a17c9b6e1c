#include "fatal.h"

#include <cstdio>

#include "settings.h"

namespace pemra {

namespace {

std::string message_file;

// One whole line in one write, so that lines of runs sharing a terminal do not interleave.
void print_line(std::string_view kind, std::string_view message) {
  std::string line = "pemra: ";
  if (message_file == "-")
    line += "standard input: ";
  else if (!message_file.empty())
    line += quoted_name(message_file) + ": ";
  line += kind;
  line += message;
  line += '\n';
  std::fflush(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void set_message_file(std::string_view name) { message_file = name; }

void error(std::string_view message) {
  print_line("", message);
  throw exit_request{1};
}

void warning(std::string_view message) { print_line("warning: ", message); }

void progress(std::string_view line) {
  if (quiet) return;
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void end_run(int status) { throw exit_request{status}; }

std::string printable_text(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string out = "'";
  for (const char ch : printable_text(name)) {
    if (ch == '\'')
      out += "\\x27";
    else
      out += ch;
  }
  out += '\'';
  return out;
}

}  // namespace pemra
