#include "macwrap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fatal.h"
#include "generic.h"
#include "icnsformat.h"
#include "icnsread.h"
#include "iconio.h"
#include "macread.h"

namespace pemra {

namespace {

// --- AppleSingle and AppleDouble ------------------------------------------------------------
//
// Header: magic (4), version (4), 16 bytes of filler (a file system name in version 1), the
// number of entries (2), then one 12-byte entry per part of the file: ID (4), offset (4) and
// length (4). The resource fork is the entry of ID 2. AppleDouble is the same layout without
// the data fork, which stays in a file of its own.

constexpr uint32_t apple_single_magic = 0x00051600;
constexpr uint32_t apple_double_magic = 0x00051607;
constexpr size_t apple_entries_at = 26;
constexpr size_t apple_entry_size = 12;
constexpr uint32_t apple_resource_fork_id = 2;

bool known_apple_version(uint32_t version) {
  return version == 0x00010000 || version == 0x00020000;
}

// The magic alone decides: no other format begins with it, and a file that carries it but a
// version this program does not know is told so, rather than taken for something else.
mac_wrapper query_apple_single() {
  if (input.size() < 8) return mac_wrapper::none;
  switch (be32(input.data())) {
    case apple_single_magic:
      return mac_wrapper::apple_single;
    case apple_double_magic:
      return mac_wrapper::apple_double;
    default:
      return mac_wrapper::none;
  }
}

// Every entry must lie in the file, not only the resource fork: a file cut short anywhere is
// damaged, and what it holds cannot be trusted.
std::vector<uint8_t> unwrap_apple_single(const std::string& kind) {
  require_input(0, 8, kind + " header");
  if (const uint32_t version = be32(input.data() + 4); !known_apple_version(version)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(version));
    error(kind + " version " + hex + " is not supported: only versions 1 and 2 are.");
  }
  require_input(0, apple_entries_at, kind + " header");
  const uint32_t count = be16(input.data() + 24);
  require_input(apple_entries_at, uint64_t{apple_entry_size} * count, kind + " entry table");
  const uint8_t* d = input.data();
  const uint8_t* fork = nullptr;
  uint32_t fork_length = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = d + apple_entries_at + apple_entry_size * i;
    const uint32_t id = be32(e), offset = be32(e + 4), length = be32(e + 8);
    const bool is_fork = id == apple_resource_fork_id;
    require_input(offset, length,
                  kind + (is_fork ? " resource fork" : " entry of ID " + std::to_string(id)));
    if (is_fork && !fork) {
      fork = d + offset;
      fork_length = length;
    }
  }
  if (!fork) return {};
  run_memory.charge(fork_length);  // the copy becomes the input for the rest of the run
  return std::vector<uint8_t>(fork, fork + fork_length);
}

// Where the entry of an ID lies, without checks beyond the bounds: for a quick look.
bool apple_single_entry(uint32_t wanted, uint64_t& at, uint64_t& length) {
  if (!input.contains(0, apple_entries_at)) return false;
  const uint32_t count = be16(input.data() + 24);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = apple_entries_at + uint64_t{apple_entry_size} * i;
    if (!input.contains(e, apple_entry_size)) return false;
    if (be32(input.data() + e) != wanted) continue;
    at = be32(input.data() + e + 4);
    length = be32(input.data() + e + 8);
    return input.contains(at, length);
  }
  return false;
}

// --- MacBinary ------------------------------------------------------------------------------
//
// A 128-byte header, then the data fork and the resource fork, each padded with zeros to a
// multiple of 128 bytes. Header fields used here:
//   0      zero (the old version number)
//   1      length of the file name, 1 to 63
//   74     zero
//   82     zero
//   83     data fork length (4)
//   87     resource fork length (4)
//   102    "mBIN" in MacBinary III
//   120    length of a secondary header that follows this one, padded to 128 (MacBinary II)
//   122    version of MacBinary the writer knows: 129 for II, 130 for III
//   123    version of MacBinary a reader needs: 129
//   124    CRC of bytes 0 to 123 (MacBinary II and III)
// MacBinary I leaves bytes 99 to 127 zero and has no CRC.

constexpr size_t macbinary_header_size = 128;

uint64_t pad128(uint64_t n) { return (n + 127) / 128 * 128; }

// MacBinary II and III say so in their version bytes; the header then carries a CRC.
bool macbinary_has_crc(const uint8_t* h) { return h[122] >= 129 || h[123] >= 129; }

struct macbinary_layout {
  uint64_t data_at, data_length, rsrc_at, rsrc_length;
};

macbinary_layout macbinary_forks(const uint8_t* h) {
  macbinary_layout l;
  l.data_at = macbinary_header_size + (macbinary_has_crc(h) ? pad128(be16(h + 120)) : 0);
  l.data_length = be32(h + 83);
  l.rsrc_at = l.data_at + pad128(l.data_length);
  l.rsrc_length = be32(h + 87);
  return l;
}

// A file name as a Mac stores it holds no zero byte and no control character but the carriage
// return, which ends the name of the file that holds a folder's custom icon ("Icon\r").
bool plausible_mac_name(const uint8_t* name, size_t length) {
  return std::all_of(name, name + length, [](uint8_t c) { return c >= 0x20 || c == '\r'; });
}

mac_wrapper query_macbinary() {
  if (input.size() < macbinary_header_size) return mac_wrapper::none;
  const uint8_t* h = input.data();
  if (h[0] != 0 || h[1] < 1 || h[1] > 63 || h[74] != 0 || h[82] != 0) return mac_wrapper::none;
  if (macbinary_has_crc(h))
    return std::memcmp(h + 102, "mBIN", 4) == 0 ? mac_wrapper::macbinary3 : mac_wrapper::macbinary2;
  // MacBinary I has no CRC or signature to tell it by, and a few zero bytes are found in many
  // files. So the header must name a file as a Mac does, and the file must be just the header
  // and the forks it declares: it ends with the last fork that is not empty, its padding to 128
  // bytes there or not.
  if (!plausible_mac_name(h + 2, h[1])) return mac_wrapper::none;
  const macbinary_layout l = macbinary_forks(h);
  const uint64_t end = l.rsrc_length > 0 ? l.rsrc_at + l.rsrc_length : l.data_at + l.data_length;
  if (input.size() < end || input.size() > pad128(end)) return mac_wrapper::none;
  return mac_wrapper::macbinary;
}

std::vector<uint8_t> unwrap_macbinary() {
  require_input(0, macbinary_header_size, "MacBinary header");
  const uint8_t* h = input.data();
  if (macbinary_has_crc(h) && crc16_ccitt(h, 124) != be16(h + 124))
    error("Input file is damaged: the MacBinary header CRC does not match.");
  const macbinary_layout l = macbinary_forks(h);
  require_input(l.data_at, l.data_length, "MacBinary data fork");
  if (l.rsrc_length == 0) return {};
  require_input(l.rsrc_at, l.rsrc_length, "MacBinary resource fork");
  const uint8_t* fork = input.data() + l.rsrc_at;
  run_memory.charge(l.rsrc_length);  // the copy becomes the input for the rest of the run
  return std::vector<uint8_t>(fork, fork + l.rsrc_length);
}

// --- BinHex 4.0 -----------------------------------------------------------------------------
//
// Text: the marker line, then the data between two colons, six bits per character, line breaks
// and blanks ignored. The decoded bytes are run-length coded: 0x90 n repeats the byte before it
// until it has been given n times in all, 0x90 0 stands for 0x90 itself. The decoded stream is
//   header: name length n (1), name (n), version 0 (1), type (4), creator (4), Finder flags (2),
//           data fork length (4), resource fork length (4), CRC of these (2);
//   the data fork, its CRC (2); the resource fork, its CRC (2).

constexpr std::string_view binhex_marker = "(This file must be converted with BinHex 4.0)";
constexpr std::string_view binhex_alphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr uint8_t binhex_repeat = 0x90;

bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the text after the marker begins, or 0 without a marker. The marker must stand at the
// start of a line (blanks before it allowed), and only text may come before it: binary formats
// hold zero bytes in their first bytes, so the search stops at the first one.
size_t find_binhex_marker() {
  size_t n = input.size();
  if (n == 0) return 0;
  const char* d = reinterpret_cast<const char*>(input.data());
  if (const void* nul = std::memchr(d, 0, n))
    n = static_cast<size_t>(static_cast<const char*>(nul) - d);
  const std::string_view text(d, n);
  for (size_t at = text.find(binhex_marker); at != std::string_view::npos;
       at = text.find(binhex_marker, at + 1)) {
    size_t i = at;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
    if (i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r') return at + binhex_marker.size();
  }
  return 0;
}

// Decodes the characters of `input` from a position on, and undoes the run-length coding.
class binhex_reader {
 public:
  // A tolerant reader ends the data at a character outside the alphabet instead of ending the
  // run: for a look at a file that is read properly later.
  explicit binhex_reader(size_t pos, bool tolerant = false) : pos_(pos), tolerant_(tolerant) {
    std::fill(std::begin(value_), std::end(value_), -1);
    for (size_t i = 0; i < binhex_alphabet.size(); ++i)
      value_[static_cast<uint8_t>(binhex_alphabet[i])] = static_cast<int8_t>(i);
  }

  // The next byte of the decoded stream; false at the end of the data (the closing colon or
  // the end of the file).
  bool next(uint8_t& out) {
    for (;;) {
      if (repeat_ > 0) {
        --repeat_;
        out = last_;
        return true;
      }
      uint8_t b;
      if (!next_coded(b)) return false;
      if (b != binhex_repeat) {
        out = last_ = b;
        have_last_ = true;
        return true;
      }
      uint8_t n;
      if (!next_coded(n)) return false;
      if (n == 0) {
        out = last_ = binhex_repeat;
        have_last_ = true;
        return true;
      }
      if (!have_last_) {
        if (tolerant_) return false;
        error("Input file is damaged: the BinHex data begins with a repeat code.");
      }
      repeat_ = n - 1u;  // the byte before the code counts as the first of the run
    }
  }

 private:
  // The next byte of the six-bit coding, before the run-length decoding.
  bool next_coded(uint8_t& out) {
    while (bits_ < 8) {
      if (ended_ || pos_ >= input.size()) {
        ended_ = true;
        return false;
      }
      const uint8_t c = input.data()[pos_++];
      if (is_blank(c)) continue;
      if (c == ':') {
        ended_ = true;
        return false;
      }
      if (value_[c] < 0 && tolerant_) {
        ended_ = true;
        return false;
      }
      if (value_[c] < 0)
        error(
            "Input file is damaged: the BinHex text holds a character outside its alphabet "
            "at offset " +
            std::to_string(pos_ - 1) + ".");
      acc_ = (acc_ << 6 | static_cast<uint32_t>(value_[c])) & 0xFFFF;
      bits_ += 6;
    }
    bits_ -= 8;
    out = static_cast<uint8_t>(acc_ >> bits_);
    return true;
  }

  int8_t value_[256];
  size_t pos_;
  bool tolerant_;
  uint32_t acc_ = 0;
  unsigned bits_ = 0;
  bool ended_ = false;
  uint8_t last_ = 0;
  bool have_last_ = false;
  unsigned repeat_ = 0;
};

// Reads n decoded bytes, adds them to `keep` when one is given, and returns their CRC. What is
// kept grows only as the text delivers it, so a short text that declares a large fork costs
// little memory; its growth is charged to the run's memory budget.
uint16_t binhex_take(binhex_reader& r, uint64_t n, const char* part,
                     std::vector<uint8_t>* keep = nullptr) {
  uint16_t crc = 0;
  uint8_t chunk[4096];
  while (n > 0) {
    const size_t m = static_cast<size_t>(std::min<uint64_t>(n, sizeof chunk));
    for (size_t i = 0; i < m; ++i)
      if (!r.next(chunk[i]))
        error(std::string("Input file is truncated: BinHex ") + part +
              " ends past the end of the file.");
    crc = crc16_ccitt(chunk, m, crc);
    if (keep) {
      reserve_charged(*keep, keep->size() + m);
      keep->insert(keep->end(), chunk, chunk + m);
    }
    n -= m;
  }
  return crc;
}

void binhex_check_crc(binhex_reader& r, uint16_t crc, const char* part) {
  std::vector<uint8_t> stored;
  binhex_take(r, 2, part, &stored);
  if (be16(stored.data()) != crc)
    error(std::string("Input file is damaged: the BinHex ") + part + " CRC does not match.");
}

// The data fork when `data` is set, else the resource fork.
std::vector<uint8_t> unwrap_binhex(bool data = false) {
  size_t pos = find_binhex_marker();
  if (pos == 0) error("Input file is damaged: the BinHex marker line is missing.");
  while (pos < input.size() && is_blank(input.data()[pos])) ++pos;
  if (pos >= input.size() || input.data()[pos] != ':')
    error("Input file is damaged: no BinHex data follows the marker line.");
  binhex_reader r(pos + 1);

  // The name length, then the name, version, type, creator, flags and the two fork lengths; the
  // CRC covers all of it.
  std::vector<uint8_t> header;
  binhex_take(r, 1, "header", &header);
  const size_t name_length = header[0];
  binhex_take(r, name_length + 19, "header", &header);
  binhex_check_crc(r, crc16_ccitt(header.data(), header.size()), "header");
  const uint64_t data_length = be32(header.data() + name_length + 12);
  const uint64_t rsrc_length = be32(header.data() + name_length + 16);
  // The run-length coding lets a small text declare forks of gigabytes; neither fork may be
  // larger than the program reads as an input file.
  if (data_length > max_binhex_fork_bytes || rsrc_length > max_binhex_fork_bytes)
    over_limit("Input file", "its BinHex forks are larger than 64 MiB");

  std::vector<uint8_t> data_fork;
  binhex_check_crc(r, binhex_take(r, data_length, "data fork", data ? &data_fork : nullptr),
                   "data fork");
  std::vector<uint8_t> fork;
  binhex_check_crc(r, binhex_take(r, rsrc_length, "resource fork", data ? nullptr : &fork),
                   "resource fork");
  return data ? data_fork : fork;
}

// The first 8 bytes of the data fork of a BinHex text, read tolerantly; false when there are
// fewer.
bool binhex_data_start(uint8_t start[8]) {
  size_t pos = find_binhex_marker();
  while (pos != 0 && pos < input.size() && is_blank(input.data()[pos])) ++pos;
  if (pos == 0 || pos >= input.size() || input.data()[pos] != ':') return false;
  binhex_reader r(pos + 1, true);
  uint8_t b = 0;
  if (!r.next(b)) return false;
  for (unsigned i = 0; i < b + 19u + 2u; ++i)  // the name and the header fields, the CRC
    if (uint8_t skip; !r.next(skip)) return false;
  for (int i = 0; i < 8; ++i)
    if (!r.next(start[i])) return false;
  return true;
}

// Whether the first 8 bytes of a data fork of `length` bytes begin an .icns file.
bool icns_start(const uint8_t* p, uint64_t length) {
  if (length < 8 || std::memcmp(p, "icns", 4) != 0) return false;
  const uint32_t declared = be32(p + 4);
  return declared >= 8 && declared <= length;
}

}  // namespace

uint16_t crc16_ccitt(const uint8_t* data, size_t n, uint16_t crc) {
  static const auto table = [] {
    struct {
      uint16_t v[256];
    } t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k)
        c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t.v[i] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i)
    crc = static_cast<uint16_t>(crc << 8 ^ table.v[(crc >> 8 ^ data[i]) & 0xFF]);
  return crc;
}

mac_wrapper query_mac_wrapper() {
  // AppleSingle and AppleDouble first: their magic begins with a zero byte and a 5, as a MacBinary
  // header may, and a file that carries it is never taken for MacBinary.
  mac_wrapper w = query_apple_single();
  if (w == mac_wrapper::none) w = query_macbinary();
  if (w == mac_wrapper::none && find_binhex_marker() != 0) w = mac_wrapper::binhex;
  return w;
}

const char* mac_wrapper_name(mac_wrapper w) {
  switch (w) {
    case mac_wrapper::apple_single:
      return "AppleSingle";
    case mac_wrapper::apple_double:
      return "AppleDouble";
    case mac_wrapper::macbinary:
      return "MacBinary";
    case mac_wrapper::macbinary2:
      return "MacBinary II";
    case mac_wrapper::macbinary3:
      return "MacBinary III";
    case mac_wrapper::binhex:
      return "BinHex 4.0";
    case mac_wrapper::none:
      break;
  }
  return "";
}

std::vector<uint8_t> unwrap_mac_fork(mac_wrapper w) {
  switch (w) {
    case mac_wrapper::apple_single:
    case mac_wrapper::apple_double:
      return unwrap_apple_single(mac_wrapper_name(w));
    case mac_wrapper::macbinary:
    case mac_wrapper::macbinary2:
    case mac_wrapper::macbinary3:
      return unwrap_macbinary();
    case mac_wrapper::binhex:
      return unwrap_binhex();
    case mac_wrapper::none:
      break;
  }
  error("Can't read that type of file.");
}

bool mac_wrapper_holds_icns(mac_wrapper w) {
  switch (w) {
    case mac_wrapper::apple_single: {
      uint64_t at = 0, length = 0;
      return apple_single_entry(1, at, length) && icns_start(input.data() + at, length);
    }
    case mac_wrapper::macbinary:
    case mac_wrapper::macbinary2:
    case mac_wrapper::macbinary3: {
      if (input.size() < macbinary_header_size) return false;
      const macbinary_layout l = macbinary_forks(input.data());
      return input.contains(l.data_at, l.data_length) &&
             icns_start(input.data() + l.data_at, l.data_length);
    }
    case mac_wrapper::binhex: {
      // The declared length is checked against the data fork when the file is read.
      uint8_t start[8];
      return binhex_data_start(start) && icns_start(start, UINT32_MAX);
    }
    case mac_wrapper::apple_double:  // the data fork is a file of its own
    case mac_wrapper::none:
      break;
  }
  return false;
}

std::vector<uint8_t> unwrap_mac_data_fork(mac_wrapper w) {
  switch (w) {
    case mac_wrapper::apple_single: {
      // Checks every entry; the resource fork it copies is not kept.
      run_memory.release(unwrap_apple_single(mac_wrapper_name(w)).size());
      uint64_t at = 0, length = 0;
      if (!apple_single_entry(1, at, length)) return {};
      run_memory.charge(length);  // the copy becomes the input for the rest of the run
      return std::vector<uint8_t>(input.data() + at, input.data() + at + length);
    }
    case mac_wrapper::macbinary:
    case mac_wrapper::macbinary2:
    case mac_wrapper::macbinary3: {
      // Checks the header and both forks; the resource fork it copies is not kept.
      run_memory.release(unwrap_macbinary().size());
      const macbinary_layout l = macbinary_forks(input.data());
      run_memory.charge(l.data_length);
      return std::vector<uint8_t>(input.data() + l.data_at,
                                  input.data() + l.data_at + l.data_length);
    }
    case mac_wrapper::binhex:
      return unwrap_binhex(true);
    case mac_wrapper::apple_double:
    case mac_wrapper::none:
      break;
  }
  return {};
}

void read_wrapped_icns_file() {
  const mac_wrapper w = query_mac_wrapper();
  std::vector<uint8_t> data = unwrap_mac_data_fork(w);
  input.replace(std::move(data));
  // The data fork must be an .icns file as detection would take it: no resource fork, no wrapper.
  if (is_mac_resource_fork() || query_mac_wrapper() != mac_wrapper::none ||
      !icns_container_fits(input.data(), input.size()))
    error(std::string("The data fork in this ") + mac_wrapper_name(w) +
          " file is not a whole .icns file.");
  read_icns_file();
}

void read_wrapped_mac_file() {
  const mac_wrapper w = query_mac_wrapper();
  std::vector<uint8_t> fork = unwrap_mac_fork(w);
  if (fork.empty()) {
    // No resource fork, or an empty one: nothing to convert.
    generic_count = 0;
    alloc_generic_table(0);
    return;
  }
  // From here on the fork is the input, so that its reading is exactly that of a raw fork.
  input.replace(std::move(fork));
  if (!is_mac_resource_fork())
    error(std::string("The resource fork in this ") + mac_wrapper_name(w) +
          " file is not a Macintosh resource fork.");
  read_mac_file();
}

}  // namespace pemra
