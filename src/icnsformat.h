// Macintosh .icns files: the container header. Read by the .icns reader, tested by detection
// and by the wrapper reader for a data fork.
#pragma once

#include <cstdint>
#include <cstring>

namespace pemra {

// The container starts with the type "icns" and the length of the whole container, header
// included; the elements follow, each with the same 8-byte header of type and length.
inline constexpr char icns_magic[4] = {'i', 'c', 'n', 's'};
inline constexpr uint32_t icns_header_bytes = 8;

// One element of a container: its type and where its data (after the 8-byte element header)
// lies, counted from the start of the container.
struct icns_element {
  char type[4];
  uint32_t at;
  uint32_t length;
};

// True when the bytes start with an .icns header whose length they hold.
inline bool icns_container_fits(const uint8_t* data, uint64_t size) {
  if (size < icns_header_bytes || std::memcmp(data, icns_magic, 4) != 0) return false;
  const uint32_t length =
      uint32_t{data[4]} << 24 | uint32_t{data[5]} << 16 | uint32_t{data[6]} << 8 | data[7];
  return length >= icns_header_bytes && length <= size;
}

}  // namespace pemra
