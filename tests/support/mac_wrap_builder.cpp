/*
 * Wraps a resource fork in the containers that carry it between systems. Each wrapper computes its
 * offsets and lengths from the sizes of the forks before or while it appends them. MacBinary and
 * BinHex share the CRC routine, and BinHex sends the joined header, forks and CRCs through
 * run-length coding and then the six-bit alphabet, in that order.
 */
#include "mac_wrap_builder.h"

#include <algorithm>

namespace pemra_test {

namespace {

bytes finder_info() {
  byte_builder b;
  b.text("rsrc").text("RSED").fill(24);
  return b.get();
}

// Rounds up to a multiple of 128: 0 stays 0, 1 gives 128, 129 gives 256.
uint64_t pad128(uint64_t n) { return (n + 127) / 128 * 128; }

// The run-length code of BinHex: 0x90 n repeats the byte before it to n in all; 0x90 itself is
// 0x90 0. Without runs only the 0x90 bytes are escaped.
bytes run_length_coded(const bytes& s, bool runs) {
  bytes out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = s[i];
    // The count must fit one byte, so 300 equal bytes become a run of 255 and one of 45.
    size_t run = 1;
    while (runs && i + run < s.size() && s[i + run] == b && run < 255) ++run;
    out.push_back(b);
    if (b == 0x90) out.push_back(0);
    // A run code takes two more bytes, so an ordinary pair is written out plainly. Four 0x41 bytes
    // become 41 90 04; two 0x90 bytes become 90 00 90 02, the escape standing for the first byte.
    if (run >= 3 || (b == 0x90 && run >= 2)) {
      out.push_back(0x90);
      out.push_back(static_cast<uint8_t>(run));
      i += run;
    } else {
      ++i;
    }
  }
  return out;
}

void put_crc(byte_builder& b, const bytes& part, bool wrong) {
  // Flipping one bit guarantees a value that differs from the right one.
  b.be16(static_cast<uint16_t>(crc16_bitwise(part) ^ (wrong ? 0x0100 : 0)));
}

}  // namespace

// Message bits enter at the low end of the register. The single byte 0x01 leaves 1 after the first
// loop and 0x1021 after the sixteen extra shifts; empty data gives 0.
uint16_t crc16_bitwise(const bytes& data) {
  uint16_t crc = 0;
  for (const uint8_t byte : data)
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1 | ((byte >> bit) & 1));
      if (top) crc ^= 0x1021;
    }
  // Two zero bytes push the last message bits through the register.
  for (int bit = 0; bit < 16; ++bit) {
    const bool top = (crc & 0x8000) != 0;
    crc = static_cast<uint16_t>(crc << 1);
    if (top) crc ^= 0x1021;
  }
  return crc;
}

bytes apple_single(const bytes& fork, bool apple_double, bool with_fork, const bytes& data) {
  std::vector<std::pair<uint32_t, bytes>> entries;
  if (!apple_double) entries.emplace_back(1, data);
  entries.emplace_back(9, finder_info());
  if (with_fork) entries.emplace_back(2, fork);
  byte_builder b;
  b.be32(apple_double ? 0x00051607 : 0x00051600).be32(0x00020000).fill(16);
  b.be16(static_cast<unsigned>(entries.size()));
  // The fixed header takes 26 bytes and each descriptor 12. AppleDouble with a fork has two
  // entries, so the 32-byte Finder info starts at 50 and the fork at 82.
  uint32_t at = 26 + 12 * static_cast<uint32_t>(entries.size());
  for (const auto& [id, content] : entries) {
    b.be32(id).be32(at).be32(static_cast<uint32_t>(content.size()));
    at += static_cast<uint32_t>(content.size());
  }
  for (const auto& e : entries) b.raw(e.second);
  return b.get();
}

bytes macbinary(const bytes& fork, int version, const bytes& data) {
  const std::string name = "Icons";
  byte_builder h;
  h.u8(0).u8(static_cast<unsigned>(name.size())).text(name).pad_to(65);
  h.text("rsrc").text("RSED").u8(0).u8(0);     // 65 type, 69 creator, 73 flags, 74 zero
  h.be16(0).be16(0).be16(0).u8(0).u8(0);       // 75 position, 79 folder, 81 protected, 82 zero
  h.be32(static_cast<uint32_t>(data.size()));  // 83
  h.be32(static_cast<uint32_t>(fork.size()));  // 87
  h.be32(0xA5A5A5A5).be32(0xB5B5B5B5);         // 91 created, 95 modified
  h.be16(0).u8(0);                             // 99 comment length, 101 flags
  if (version == 3) h.text("mBIN");            // 102
  h.pad_to(122);
  if (version >= 2) {
    h.u8(version == 3 ? 130 : 129).u8(129);
    // Covers bytes 0 to 123, so it must come after the two version bytes and lands at 124.
    put_crc(h, bytes(h.get().begin(), h.get().begin() + 124), false);
  }
  h.pad_to(128);
  h.raw(data).pad_to(128 + pad128(data.size()));
  // The size is read after the fork has been appended, so only the missing bytes are added: 126
  // for a fork of 130.
  h.raw(fork).pad_to(h.size() + pad128(fork.size()) - fork.size());
  return h.get();
}

size_t macbinary_fork_at(const bytes& data) { return 128 + pad128(data.size()); }

std::string binhex_chars(const bytes& b) {
  static const char alphabet[] =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (const uint8_t byte : b) {
    acc = acc << 8 | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(acc >> bits) & 63]);
    }
  }
  // Left-over bits are filled up with zeros on the right: the byte 0xFF gives the values 63 and
  // 48.
  if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 63]);
  return out;
}

std::string binhex(const bytes& fork, const binhex_options& o) {
  byte_builder header;
  header.u8(static_cast<unsigned>(o.name.size())).text(o.name).u8(0);
  header.text("rsrc").text("RSED").be16(0);
  header.be32(static_cast<uint32_t>(o.data.size())).be32(static_cast<uint32_t>(fork.size()));
  byte_builder stream;
  stream.raw(header.get());
  // CRCs cover the parts before run-length coding, which then runs over the whole stream, so a run
  // may cross from one part into the next.
  put_crc(stream, header.get(), o.wrong_crc == 0);
  stream.raw(o.data);
  put_crc(stream, o.data, o.wrong_crc == 1);
  stream.raw(fork);
  put_crc(stream, fork, o.wrong_crc == 2);

  const std::string coded = ":" + binhex_chars(run_length_coded(stream.get(), o.run_length)) + ":";
  std::string text =
      o.before + "(This file must be converted with BinHex 4.0)" + o.line_end + o.line_end;
  // The colons count towards the 64 characters, and the last line gets a line end too.
  for (size_t at = 0; at < coded.size(); at += 64) text += coded.substr(at, 64) + o.line_end;
  return text;
}

}  // namespace pemra_test
