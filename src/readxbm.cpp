#include "readxbm.h"

#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include "bitmap.h"
#include "iconio.h"

namespace pemra {

int16_t hexTable[256];
int initialized = 0;

namespace {

// Lines are read into a buffer of this many characters, the terminating zero included. A line
// that fills it (254 characters, its newline counted) makes the file invalid.
constexpr size_t line_buffer = 255;
constexpr size_t line_limit = line_buffer - 1;

// The matching below follows C's formatted scanning in the C locale: a blank in a pattern
// matches any run of white space, also an empty one; a string conversion skips white space and
// takes the following run of non-blank characters; a decimal conversion skips white space and
// takes an optional sign and at least one digit. The line ends at its first zero character.

void skip_blanks(const char*& p) {
  while (is_c_space(*p)) ++p;
}

// A literal word of the pattern.
bool match_word(const char*& p, std::string_view word) {
  for (const char c : word) {
    if (*p != c) return false;
    ++p;
  }
  return true;
}

// "%s": the run of non-blank characters after any white space.
bool scan_name(const char*& p, std::string_view& name) {
  skip_blanks(p);
  const char* start = p;
  while (*p != '\0' && !is_c_space(*p)) ++p;
  if (p == start) return false;
  name = std::string_view(start, static_cast<size_t>(p - start));
  return true;
}

// "%d": an optional sign and the decimal digits up to the first other character. A number too
// large for 32 bits gives the nearest 32-bit value (INT32_MAX or INT32_MIN), so a dimension
// written with too many digits is simply too large to be backed by the file.
bool scan_decimal(const char*& p, int32_t& value) {
  skip_blanks(p);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) magnitude = limit;
  }
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// "#define %s %d", counted only when both the name and the number were converted.
bool scan_definition(const char* line, std::string_view& name, int32_t& value) {
  const char* p = line;
  return match_word(p, "#define") && scan_name(p, name) && scan_decimal(p, value);
}

// "static short %s", "static unsigned char %s", "static char %s", tried in this order (what
// follows the name is not looked at). Returns the bits per value, or 0 for no match.
int scan_array(const char* line, std::string_view& name) {
  struct form {
    const char* words[3];
    int value_bits;
  };
  static const form forms[] = {
      {{"static", "short", nullptr}, 16},
      {{"static", "unsigned", "char"}, 8},
      {{"static", "char", nullptr}, 8},
  };
  for (const form& f : forms) {
    const char* p = line;
    bool ok = true;
    for (const char* word : f.words) {
      if (word == nullptr) break;
      if (word != f.words[0]) skip_blanks(p);  // the blank between two words of the pattern
      if (!match_word(p, word)) {
        ok = false;
        break;
      }
    }
    if (ok && scan_name(p, name)) return f.value_bits;
  }
  return 0;
}

// The part of a name after its last underscore, or the whole name.
std::string_view suffix(std::string_view name) {
  const auto at = name.rfind('_');
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

// What each character is to NextInt: 1 a hexadecimal digit, -1 a delimiter, 0 anything else
// (hexTable alone cannot tell the digit 0 from an ignored character).
int8_t char_kind[256];

// The next value of the stream as NextInt reads it. Nearly every value is spelt 0x and two hex
// digits after its delimiters; such a value is read here with the position in a local, every
// other spelling by NextInt itself. Delimiters before a value are skipped by both alike, and
// "0xHH" ending in a delimiter gives NextInt the digits 0, H, H (the x is skipped), so both read
// every text the same.
class value_scanner {
 public:
  explicit value_scanner(in_stream& f) : f_(f), text_(f.data()), end_(f.size()), pos_(f.tell()) {}
  ~value_scanner() { f_.seek(pos_); }
  value_scanner(const value_scanner&) = delete;
  value_scanner& operator=(const value_scanner&) = delete;

  int32_t next() {
    uint64_t p = pos_;
    while (p < end_ && char_kind[text_[p]] < 0) ++p;
    if (end_ - p >= 5 && text_[p] == '0' && text_[p + 1] == 'x') {
      const uint8_t h = text_[p + 2], l = text_[p + 3];
      if (char_kind[h] == 1 && char_kind[l] == 1 && char_kind[text_[p + 4]] < 0) {
        pos_ = p + 5;
        return hexTable[h] << 4 | hexTable[l];
      }
    }
    f_.seek(p);
    const int32_t v = NextInt(f_);
    pos_ = f_.tell();
    return v;
  }

 private:
  in_stream& f_;
  const uint8_t* const text_;
  const uint64_t end_;
  uint64_t pos_;
};

// Reads the values of one array into bits (size bytes, laid out as ReadXBM describes; every byte
// of the packed rows is written). False on end of file inside the values or on a negative value.
bool read_values(in_stream& f, bool wide, uint64_t line_bytes, bool padding, uint8_t* bits,
                 uint64_t size) {
  value_scanner values(f);
  if (!wide) {
    for (uint64_t i = 0; i < size; ++i) {
      const int32_t v = values.next();
      if (v < 0) return false;
      bits[i] = static_cast<uint8_t>(v);
    }
    return true;
  }
  // 16-bit values hold two bytes of a row each. A row whose last value carries a single byte
  // (width mod 16 from 1 to 8) has that value's high byte dropped, so the rows come out packed
  // as in the 8-bit form. size is even here, so `at` never passes `count` + 2 <= size.
  uint64_t at = 0;
  for (uint64_t count = 0; count < size; count += 2) {
    const int32_t v = values.next();
    if (v < 0) return false;
    bits[at++] = static_cast<uint8_t>(v);
    if (!(padding && (count + 2) % line_bytes == 0)) bits[at++] = static_cast<uint8_t>(v >> 8);
  }
  return true;
}

}  // namespace

void initHexTable() {
  for (auto& entry : hexTable) entry = 0;
  for (int c = '0'; c <= '9'; ++c) hexTable[c] = static_cast<int16_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) hexTable[c] = static_cast<int16_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) hexTable[c] = static_cast<int16_t>(c - 'a' + 10);
  for (const int c : {' ', ',', '}', '\n', '\t'}) hexTable[c] = -1;
  for (int c = 0; c < 256; ++c) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    char_kind[c] = static_cast<int8_t>(digit ? 1 : hexTable[c]);
  }
  initialized = 1;
}

int32_t NextInt(in_stream& f) {
  if (!initialized) initHexTable();
  // Scans the loaded text directly; this runs once per character of the pixel data.
  const uint8_t* const text = f.data();
  const uint64_t end = f.size();
  uint64_t pos = f.tell();
  uint32_t value = 0;  // wraps instead of overflowing; only the low bits are kept anyway
  bool seen_digit = false;
  for (; pos < end; ++pos) {
    const int c = text[pos];
    const int kind = char_kind[c];
    if (kind == 1) {
      value = value * 16 + static_cast<uint32_t>(hexTable[c]);
      seen_digit = true;
    } else if (kind < 0 && seen_digit) {
      f.seek(pos + 1);
      return static_cast<int32_t>(value);
    }
  }
  f.seek(pos);  // at the end of the file
  return -1;
}

int ReadXBM(in_stream& f, uint32_t* width, uint32_t* height, uint8_t** data) {
  if (!initialized) initHexTable();
  uint32_t w = 0, h = 0;
  // The array read last and the dimensions it was read with. Its block is in the model pool,
  // which the caller keeps; a later, larger array takes a new block. Each array's values are
  // text of the file (two characters or more per value), so all blocks together stay below the
  // file's size.
  uint8_t* bits = nullptr;
  uint64_t held = 0;
  bool have_array = false;
  uint32_t array_w = 0, array_h = 0;

  char line[line_buffer];
  while (f.read_line(line, sizeof line) != 0) {
    if (std::strlen(line) >= line_limit) return -1;

    std::string_view name;
    int32_t number = 0;
    if (scan_definition(line, name, number)) {
      const std::string_view s = suffix(name);
      if (s == "width") w = static_cast<uint32_t>(number);
      if (s == "height") h = static_cast<uint32_t>(number);
      continue;
    }
    const int value_bits = scan_array(line, name);
    if (value_bits == 0 || suffix(name) != "bits[]") continue;
    if (w == 0 || h == 0) return -1;

    const bool wide = value_bits == 16;
    const uint64_t packed = (static_cast<uint64_t>(w) + 7) / 8;
    const bool padding = wide && w % 16 >= 1 && w % 16 <= 8;
    const uint64_t line_bytes = packed + (padding ? 1 : 0);
    const uint64_t size = line_bytes * h;  // below 2^62: no overflow in 64 bits
    const uint64_t values = wide ? size / 2 : size;
    // Every value takes at least two characters, a digit and its delimiter. Dimensions whose
    // values cannot all be in the rest of the file are refused before anything is allocated.
    const uint64_t left = f.size() > f.tell() ? f.size() - f.tell() : 0;
    if (values > left / 2) return -1;
    if (size > held) {
      try {
        bits = alloc_bytes(static_cast<size_t>(size), block_fill::unzeroed);
      } catch (const std::bad_alloc&) {
        return -1;
      }
      held = size;
    }
    if (!read_values(f, wide, line_bytes, padding, bits, size)) return -1;
    have_array = true;
    array_w = w;
    array_h = h;
  }
  if (!have_array) return -1;
  *width = array_w;
  *height = array_h;
  *data = bits;
  return 0;
}

}  // namespace pemra
