/*
 * Reads icns bytes back strictly, throwing std::runtime_error at the first mismatch instead of
 * repairing it. parse_icns splits the file into elements that own copies of their data;
 * icns_picture then picks the elements for one size and either decodes a PNG or joins unpacked
 * colour planes with a mask. Every length is checked before the bytes it covers are read.
 */
#include "icns_parse.h"

namespace pemra_test {

namespace {

// Does no bounds check of its own: callers first make sure that 4 bytes are there.
uint32_t be32_at(const bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Gives the first element of that type, or null. The pointer leads into the caller's vector and
// lasts only while that is unchanged.
const icns_element* find(const std::vector<icns_element>& elements, const std::string& type) {
  for (const auto& e : elements)
    if (e.type == type) return &e;
  return nullptr;
}

}  // namespace

std::vector<icns_element> parse_icns(const bytes& file) {
  if (file.size() < 8 || std::string(file.begin(), file.begin() + 4) != "icns")
    throw std::runtime_error("no icns magic");
  if (be32_at(file, 4) != file.size())
    throw std::runtime_error("file length field " + std::to_string(be32_at(file, 4)) +
                             ", file of " + std::to_string(file.size()) + " bytes");
  std::vector<icns_element> elements;
  for (size_t at = 8; at < file.size();) {
    if (file.size() - at < 8) throw std::runtime_error("element header cut short");
    const uint32_t length = be32_at(file, at + 4);
    // The lower bound keeps the data range valid and the loop moving, as a length of 0 would never
    // advance `at`. The upper bound lets `at` reach the file's end but not pass it.
    if (length < 8 || length > file.size() - at)
      throw std::runtime_error("element length " + std::to_string(length) + " at " +
                               std::to_string(at));
    icns_element e;
    e.type.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 4));
    e.offset = at;
    e.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + length));
    elements.push_back(std::move(e));
    at += length;
  }
  return elements;
}

bytes unpack_icns_planes(const bytes& data, size_t from, size_t count, int planes) {
  bytes out(count * static_cast<size_t>(planes));
  size_t at = from;
  // The planes have no lengths of their own: each ends once `count` samples are filled, and `at`
  // carries on from there into the next.
  for (int k = 0; k < planes; ++k) {
    size_t filled = 0;
    while (filled < count) {
      if (at >= data.size()) throw std::runtime_error("coded planes end early");
      const uint8_t n = data[at++];
      const bool run = n >= 128;
      // Code 2 means 3 literal samples, code 128 a run of 3 and code 255 a run of 130.
      const size_t length = run ? n - 125u : n + 1u;
      // Checked before the copy, which would otherwise write into later pixels or past the end of
      // `out`.
      if (length > count - filled) throw std::runtime_error("a code runs past the plane's end");
      if (data.size() - at < (run ? 1 : length)) throw std::runtime_error("code cut short");
      for (size_t i = 0; i < length; ++i)
        out[(filled + i) * static_cast<size_t>(planes) + static_cast<size_t>(k)] =
            data[run ? at : at + i];
      at += run ? 1 : length;
      filled += length;
    }
  }
  if (at != data.size()) throw std::runtime_error("bytes left after the planes");
  return out;
}

rgba_picture icns_picture(const std::vector<icns_element>& elements, uint32_t side) {
  struct kind {
    uint32_t side;
    const char* rgb;
    const char* mask;
  };
  // A row without a mask type holds a PNG, which brings its own alpha; the others need both
  // elements.
  static const kind kinds[] = {
      {16, "is32", "s8mk"},   {32, "il32", "l8mk"},   {48, "ih32", "h8mk"},   {128, "it32", "t8mk"},
      {256, "ic08", nullptr}, {512, "ic09", nullptr}, {1024, "ic10", nullptr}};
  for (const kind& k : kinds) {
    if (k.side != side) continue;
    const icns_element* rgb = find(elements, k.rgb);
    if (!rgb) throw std::runtime_error(std::string("no ") + k.rgb + " element");
    rgba_picture p;
    if (!k.mask) {
      std::string why;
      // The parentheses make a std::string first; without them two plain character pointers would
      // be added, which does not compile.
      if (!decode_png_picture(rgb->data, p, why)) throw std::runtime_error(k.rgb + (": " + why));
      return p;
    }
    const icns_element* mask = find(elements, k.mask);
    if (!mask) throw std::runtime_error(std::string("no ") + k.mask + " element");
    const size_t pixels = size_t{side} * side;
    // The mask is uncoded, one byte per pixel: 256 bytes for side 16.
    if (mask->data.size() != pixels) throw std::runtime_error("mask of another length");
    size_t from = 0;
    if (side == 128) {
      if (rgb->data.size() < 4 || be32_at(rgb->data, 0) != 0)
        throw std::runtime_error("it32 does not start with 4 zero bytes");
      from = 4;
    }
    // Refused even if it would decode: for side 16 that is 768 bytes. The 4 leading bytes of it32
    // are not counted.
    if (rgb->data.size() - from == 3 * pixels)
      throw std::runtime_error(std::string(k.rgb) + " has the length of raw RGB");
    const bytes planes = unpack_icns_planes(rgb->data, from, pixels, 3);
    p.width = p.height = side;
    p.rgba.resize(pixels * 4);
    // unpack_icns_planes has already interleaved the samples, so pixel i has its colours at 3 * i
    // and its alpha at i in the mask.
    for (size_t i = 0; i < pixels; ++i) {
      for (size_t c = 0; c < 3; ++c) p.rgba[4 * i + c] = planes[3 * i + c];
      p.rgba[4 * i + 3] = mask->data[i];
    }
    return p;
  }
  throw std::runtime_error("no .icns size of " + std::to_string(side) + " pixels");
}

}  // namespace pemra_test
