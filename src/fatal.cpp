#include "fatal.h"

#include <cstdio>
#include <deque>

#include "settings.h"

namespace pemra {

namespace {

std::string message_file;

// The file part of a message line: "pemra: 'file': ".
std::string line_start() {
  std::string line = "pemra: ";
  if (message_file == "-")
    line += "standard input: ";
  else if (!message_file.empty())
    line += quoted_name(message_file) + ": ";
  return line;
}

// Messages that wait behind a place not yet filled: each a whole line, or an open place (with
// the start its line will have). The first entry's place number is `first_place`.
struct held_message {
  bool open;
  std::string text;
};
std::deque<held_message> held;
size_t first_place = 0;
void (*settler)() = nullptr;
bool settling = false;

// One whole line in one write, so that lines of runs sharing a terminal do not interleave.
void write_line(const std::string& line) {
  std::fflush(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void emit(std::string line) {
  if (held.empty())
    write_line(line);
  else
    held.push_back({false, std::move(line)});
}

void print_held() {
  while (!held.empty() && !held.front().open) {
    if (!held.front().text.empty()) write_line(held.front().text);
    held.pop_front();
    ++first_place;
  }
}

void print_line(std::string_view kind, std::string_view message) {
  std::string line = line_start();
  line += kind;
  line += message;
  line += '\n';
  emit(std::move(line));
}

// Before the run ends: the open places filled where that can be done, then every line out.
void settle_held() {
  if (!held.empty() && settler && !settling) {
    settling = true;
    settler();
    settling = false;
  }
  flush_held_messages();
}

}  // namespace

void set_message_file(std::string_view name) { message_file = name; }

void error(std::string_view message) {
  settle_held();
  print_line("", message);
  throw exit_request{1};
}

void warning(std::string_view message) { print_line("warning: ", message); }

void progress(std::string_view line) {
  if (quiet) return;
  std::string text(line);
  text += '\n';
  emit(std::move(text));
}

size_t hold_warning_place() {
  held.push_back({true, line_start() + "warning: "});
  return first_place + held.size() - 1;
}

void fill_warning_place(size_t place, std::string_view message) {
  if (place < first_place || place - first_place >= held.size()) return;
  held_message& m = held[place - first_place];
  if (!m.open) return;
  m.open = false;
  if (message.empty()) {
    m.text.clear();
  } else {
    m.text += message;
    m.text += '\n';
  }
  print_held();
}

void set_warning_settler(void (*settle)()) { settler = settle; }

void flush_held_messages() {
  for (held_message& m : held)
    if (m.open) {
      m.open = false;
      m.text.clear();
    }
  print_held();
}

void end_run(int status) {
  settle_held();
  throw exit_request{status};
}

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
