/*
 * Turns an image description into a PNG stream and works out what a decoder should show for it.
 * png_bytes has append_rows pack the samples into filtered rows, once for a plain image or once
 * per pass for an interlaced one, then compresses the result and wraps it with png_chunk.
 * png_expected_pixel goes from the samples straight to RGBA without touching the stream, so the
 * two paths share little beyond the parameters and the channel count.
 */
#include "png_builder.h"

#include <zlib.h>

namespace pemra_test {

namespace {

int channels(int color_type) {
  switch (color_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// The rows of a sub-image (all pixels at column c0 + k * dc of rows r0 + k * dr), each with
// filter byte 0 and its samples packed most significant bits first.
void append_rows(const png_image_params& s, uint32_t r0, uint32_t dr, uint32_t c0, uint32_t dc,
                 bytes& raw) {
  const int ch = channels(s.color_type);
  for (uint32_t r = r0; r < s.height; r += dr) {
    // A pass that starts right of the image contributes nothing, not even filter bytes: at width
    // 4, the pass starting at column 4 is empty.
    if (c0 >= s.width) return;
    raw.push_back(0);
    uint32_t acc = 0;
    int bits = 0;
    for (uint32_t c = c0; c < s.width; c += dc)
      for (int k = 0; k < ch; ++k) {
        const size_t i = (static_cast<size_t>(r) * s.width + c) * ch + k;
        // Samples missing from a short vector count as 0, here and in png_expected_pixel, so both
        // agree on the tail.
        const uint32_t v = i < s.samples.size() ? s.samples[i] : 0;
        if (s.bit_depth == 16) {
          raw.push_back(static_cast<uint8_t>(v >> 8));
          raw.push_back(static_cast<uint8_t>(v));
          continue;
        }
        // The mask keeps excess high bits out of the neighbouring samples. At depth 2, the samples
        // 1, 2, 3, 0 pack to 0x6C.
        acc = acc << s.bit_depth | (v & ((1u << s.bit_depth) - 1));
        bits += s.bit_depth;
        if (bits == 8) {
          raw.push_back(static_cast<uint8_t>(acc));
          acc = 0;
          bits = 0;
        }
      }
    // A row ends on a byte boundary, with zero bits filling the low end: 1, 0, 1 at depth 1
    // becomes 0xA0.
    if (bits) raw.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  }
}

}  // namespace

bytes png_chunk(const std::string& type, const bytes& data) {
  byte_builder b;
  b.be32(static_cast<uint32_t>(data.size())).text(type).raw(data);
  // The CRC covers the type and the data but not the length. Four characters of the type are read,
  // so it must have that many.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // An empty vector may give a null pointer, for which crc32 returns its initial value and would
  // lose the checksum of the type.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  b.be32(static_cast<uint32_t>(crc));
  return b.get();
}

size_t png_chunk_offset(const bytes& png, const std::string& type) {
  // The walk starts behind the 8-byte signature, which is why 0 can stand for "not found".
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t len =
        static_cast<uint32_t>(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type) return at;
    // 12 is the length, type and CRC fields around the data.
    at += 12 + len;
  }
  return 0;
}

bytes png_bytes(const png_image_params& s) {
  bytes raw;
  if (!s.interlaced) {
    append_rows(s, 0, 1, 0, 1, raw);
  } else {
    // The seven Adam7 passes, each as first row, row step, first column, column step.
    static const uint32_t pass[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                        {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    for (const auto& p : pass) append_rows(s, p[0], p[1], p[2], p[3], raw);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  bytes packed(packed_size);
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);

  byte_builder ihdr;
  ihdr.be32(s.width).be32(s.height).u8(static_cast<unsigned>(s.bit_depth));
  ihdr.u8(static_cast<unsigned>(s.color_type)).u8(0).u8(0).u8(s.interlaced ? 1 : 0);
  byte_builder b;
  b.u8(0x89).text("PNG\r\n").u8(0x1A).u8('\n');
  b.raw(png_chunk("IHDR", ihdr.get()));
  // PNG wants PLTE before tRNS and both before IDAT.
  if (!s.palette.empty()) {
    bytes plte;
    for (const auto& e : s.palette) plte.insert(plte.end(), e.begin(), e.end());
    b.raw(png_chunk("PLTE", plte));
  }
  if (!s.trns.empty()) b.raw(png_chunk("tRNS", s.trns));
  b.raw(png_chunk("IDAT", packed));
  b.raw(png_chunk("IEND", {}));
  return b.get();
}

std::array<uint8_t, 4> png_expected_pixel(const png_image_params& s, size_t i) {
  const int ch = channels(s.color_type);
  auto sample = [&](int k) -> uint32_t {
    const size_t at = i * ch + k;
    return at < s.samples.size() ? s.samples[at] : 0;
  };
  auto to8 = [&](uint32_t v) -> uint8_t {
    const uint32_t max = (1u << s.bit_depth) - 1;
    // Scales to 0..255, rounding to nearest: at depth 4, 7 gives (1785 + 7) / 15 = 119.
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  };
  auto trns16 = [&](size_t k) -> uint32_t {
    // Without a complete tRNS entry the key is a value no 16-bit sample can equal, so nothing
    // turns transparent.
    return k + 1 < s.trns.size() ? static_cast<uint32_t>(s.trns[k] << 8 | s.trns[k + 1]) : ~0u;
  };
  switch (s.color_type) {
    case 3: {
      const uint32_t v = sample(0);
      const auto e = v < s.palette.size() ? s.palette[v] : std::array<uint8_t, 3>{0, 0, 0};
      return {e[0], e[1], e[2], v < s.trns.size() ? s.trns[v] : uint8_t{255}};
    }
    case 0: {
      const uint8_t g = to8(sample(0));
      return {g, g, g, sample(0) == trns16(0) ? uint8_t{0} : uint8_t{255}};
    }
    case 4: {
      const uint8_t g = to8(sample(0));
      return {g, g, g, to8(sample(1))};
    }
    case 2: {
      // The key is compared with the unscaled samples, since different 16-bit values can round to
      // the same byte.
      const bool clear = sample(0) == trns16(0) && sample(1) == trns16(2) && sample(2) == trns16(4);
      return {to8(sample(0)), to8(sample(1)), to8(sample(2)), clear ? uint8_t{0} : uint8_t{255}};
    }
    default:
      return {to8(sample(0)), to8(sample(1)), to8(sample(2)), to8(sample(3))};
  }
}

}  // namespace pemra_test
