#include "icnsread.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "dump.h"
#include "fatal.h"
#include "iconio.h"
#include "jp2read.h"
#include "palette.h"
#include "pngread.h"
#include "settings.h"
#include "truecolor.h"

namespace pemra {

// --- .icns containers --------------------------------------------------------------------------

namespace {

enum class coding {
  rgb24,     // is32 and the like: three run-length coded planes, or raw interleaved RGB
  rgb24_it,  // it32: 4 zero bytes, then as rgb24
  argb,      // ic04, ic05: "ARGB" and four coded planes, or a PNG
  png,       // a PNG or a JPEG 2000 stream
  png_rgb,   // icp4, icp5: a PNG, a JPEG 2000 stream, or rgb24 without a mask
};

struct truecolor_kind {
  const char* type;
  uint32_t side;
  coding how;
  const char* mask;  // the 8-bit alpha element of the 24-bit kinds
};

constexpr truecolor_kind truecolor_kinds[] = {
    {"is32", 16, coding::rgb24, "s8mk"},    {"il32", 32, coding::rgb24, "l8mk"},
    {"ih32", 48, coding::rgb24, "h8mk"},    {"it32", 128, coding::rgb24_it, "t8mk"},
    {"ic04", 16, coding::argb, nullptr},    {"ic05", 32, coding::argb, nullptr},
    {"icp4", 16, coding::png_rgb, nullptr}, {"icp5", 32, coding::png_rgb, nullptr},
    {"icp6", 64, coding::png, nullptr},     {"ic07", 128, coding::png, nullptr},
    {"ic08", 256, coding::png, nullptr},    {"ic09", 512, coding::png, nullptr},
    {"ic10", 1024, coding::png, nullptr},   {"ic11", 32, coding::png, nullptr},
    {"ic12", 64, coding::png, nullptr},     {"ic13", 256, coding::png, nullptr},
    {"ic14", 512, coding::png, nullptr},
};

const truecolor_kind* truecolor_kind_of(const char* type) {
  for (const truecolor_kind& k : truecolor_kinds)
    if (std::memcmp(type, k.type, 4) == 0) return &k;
  return nullptr;
}

std::string type_text(const char* type) { return printable_text(std::string_view(type, 4)); }

// Decodes one run-length coded plane of `count` bytes into every 4th byte of `out`: a byte n
// below 128 copies the next n + 1 bytes, any other repeats the next byte n - 125 times. False
// when a run passes the plane's end or the data ends first.
bool unpack_plane(const uint8_t*& p, const uint8_t* end, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (p >= end) return false;
    const unsigned n = *p++;
    if (n < 128) {
      const size_t run = n + 1;
      if (run > count - done || run > static_cast<size_t>(end - p)) return false;
      for (size_t i = 0; i < run; ++i) out[4 * (done + i)] = p[i];
      p += run;
      done += run;
    } else {
      const size_t run = n - 125;
      if (run > count - done || p >= end) return false;
      const uint8_t v = *p++;
      for (size_t i = 0; i < run; ++i) out[4 * (done + i)] = v;
      done += run;
    }
  }
  return true;
}

// The true-colour image becomes the icon's maps. One function, so that the way true colour
// enters the table is chosen in one place.
void truecolor_icon(rgba_image img, const std::string& label, generic_icon& icon) {
  set_truecolor_icon(icon, std::move(img), label);
}

std::string holds_too_few(uint32_t has, uint64_t needs) {
  return "it holds " + std::to_string(has) + " bytes, " + std::to_string(needs) + " are needed.";
}

// A PNG element: decoded under the PNG reader's limits.
std::string png_element(const uint8_t* p, uint32_t n, const std::string& label,
                        generic_icon& icon) {
  png_header header{};
  std::string why;
  if (!read_png_header(p, n, header, why)) return "the PNG image cannot be decoded: " + why + ".";
  const budget_hold pixel_memory(truecolor_pixel_bytes(header.width, header.height) +
                                 8ull * header.height);  // and the decoder's row pointers
  rgba_image img;
  if (!decode_png(p, n, header, img, why)) return "the PNG image cannot be decoded: " + why + ".";
  truecolor_icon(std::move(img), label, icon);
  return {};
}

// A JPEG 2000 element (a JP2 file or a bare codestream): decoded under the true-colour limits.
// `side` is the size its type stands for, which names it in messages.
std::string jpeg2000_element(const uint8_t* p, uint32_t n, uint32_t side, const std::string& label,
                             generic_icon& icon) {
  const std::string what =
      "its " + std::to_string(side) + " x " + std::to_string(side) + " JPEG 2000 image ";
  jpeg2000_header header{};
  std::string why;
  if (!read_jpeg2000_header(p, n, header, why)) return what + why + ".";
  const budget_hold pixel_memory(truecolor_pixel_bytes(header.width, header.height));
  rgba_image img;
  if (!decode_jpeg2000(p, n, header, img, why)) return what + why + ".";
  truecolor_icon(std::move(img), label, icon);
  return {};
}

// A 24-bit element (three coded planes, or raw RGB), with the 8-bit alpha of `mask` where
// there is one.
std::string rgb_element(const uint8_t* p, uint32_t n, uint32_t side, const uint8_t* mask,
                        uint32_t mask_length, const char* mask_type, const std::string& label,
                        generic_icon& icon) {
  const size_t count = size_t{side} * side;
  if (mask && mask_length < count)
    return "its mask " + std::string(mask_type) + " " + holds_too_few(mask_length, count);
  const budget_hold pixel_memory(truecolor_pixel_bytes(side, side));
  rgba_image img;
  img.width = img.height = side;
  img.rgba.assign(count * 4, 0xFF);
  uint8_t* out = img.rgba.data();
  if (n == count * 3) {
    for (size_t i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) out[4 * i + c] = p[3 * i + c];
  } else {
    const uint8_t* q = p;
    for (int c = 0; c < 3; ++c)
      if (!unpack_plane(q, p + n, out + c, count))
        return "its run-length coded pixels are damaged.";
  }
  if (mask)
    for (size_t i = 0; i < count; ++i) out[4 * i + 3] = mask[i];
  truecolor_icon(std::move(img), label, icon);
  return {};
}

// "ARGB" and four coded planes: alpha, red, green, blue.
std::string argb_element(const uint8_t* p, uint32_t n, uint32_t side, const std::string& label,
                         generic_icon& icon) {
  const size_t count = size_t{side} * side;
  const budget_hold pixel_memory(truecolor_pixel_bytes(side, side));
  rgba_image img;
  img.width = img.height = side;
  img.rgba.assign(count * 4, 0);
  const uint8_t* q = p + 4;
  static constexpr int channel[4] = {3, 0, 1, 2};
  for (const int c : channel)
    if (!unpack_plane(q, p + n, img.rgba.data() + c, count))
      return "its run-length coded pixels are damaged.";
  truecolor_icon(std::move(img), label, icon);
  return {};
}

// The first element of the type whose data holds at least `need` bytes, or none.
const icns_element* find_element(const std::vector<icns_element>& elements, const char* type,
                                 uint32_t need = 0) {
  for (const icns_element& e : elements)
    if (std::memcmp(e.type, type, 4) == 0 && e.length >= need) return &e;
  return nullptr;
}

}  // namespace

std::string list_icns_elements(const uint8_t* data, size_t size,
                               std::vector<icns_element>& elements) {
  elements.clear();
  if (size < icns_header_bytes || std::memcmp(data, icns_magic, 4) != 0) {
    return "it does not begin with an icns header";
  }
  const uint32_t total = be32(data + 4);
  if (total < icns_header_bytes || total > size) {
    return "its length " + std::to_string(total) + " does not fit its " + std::to_string(size) +
           " bytes";
  }
  for (uint64_t at = icns_header_bytes; at < total;) {
    if (total - at < 8) {
      return "the element at offset " + std::to_string(at) + " is cut short";
    }
    const uint32_t length = be32(data + at + 4);
    if (length < 8 || length > total - at) {
      return "the " + type_text(reinterpret_cast<const char*>(data + at)) + " element at offset " +
             std::to_string(at) + " has a length of " + std::to_string(length) +
             (length < 8 ? ", less than its header" : ", past the end of the icns data");
    }
    // Every element takes at least 8 bytes of the file, so the list is bounded by its size.
    reserve_charged(elements, elements.size() + 1);
    icns_element e;
    std::memcpy(e.type, data + at, 4);
    e.at = static_cast<uint32_t>(at + 8);
    e.length = length - 8;
    elements.push_back(e);
    at += length;
  }
  return {};
}

bool icns_image_element(const char* type) {
  const int k = mac_icon_kind_of(type);
  return (k >= 0 && mac_icon_kinds[k].in_icns) || truecolor_kind_of(type) != nullptr;
}

std::string build_icns_icon(const uint8_t* data, const std::vector<icns_element>& elements,
                            size_t index, const std::string& label, generic_icon& icon) {
  const icns_element& e = elements[index];
  const uint8_t* p = data + e.at;
  const std::string type = type_text(e.type);
  std::snprintf(icon.source, sizeof icon.source, "%s %s", label.c_str(), type.c_str());

  if (const int k = mac_icon_kind_of(e.type); k >= 0) {
    const mac_icon_kind& kind = mac_icon_kinds[k];
    if (e.length < kind.bytes) return holds_too_few(e.length, kind.bytes);
    const uint8_t* mask = nullptr;
    if (kind.mask_at != 0) {
      mask = p + kind.mask_at;
    } else if (kind.mask_kind >= 0) {
      const mac_icon_kind& m = mac_icon_kinds[kind.mask_kind];
      if (const icns_element* found = find_element(elements, m.name, m.bytes))
        mask = data + found->at + m.mask_at;
      else
        std::snprintf(icon.source, sizeof icon.source, "%s %s, no mask", label.c_str(),
                      type.c_str());
    }
    build_mac_kind_icon(icon, k, p, mask);
    return {};
  }

  const truecolor_kind* k = truecolor_kind_of(e.type);
  const std::string what = label + " element " + type;
  std::string why;
  const bool png = png_signature(p, e.length);
  if (!png && jpeg2000_signature(p, e.length)) {
    why = jpeg2000_element(p, e.length, k->side, what, icon);
  } else if (png && k->how != coding::rgb24 && k->how != coding::rgb24_it) {
    why = png_element(p, e.length, what, icon);
  } else if (k->how == coding::png) {
    return "it holds neither a PNG nor a JPEG 2000 image.";
  } else if (k->how == coding::argb) {
    if (e.length < 4 || std::memcmp(p, "ARGB", 4) != 0)
      return "it holds neither ARGB pixels nor a PNG image.";
    why = argb_element(p, e.length, k->side, what, icon);
  } else {
    uint32_t skip = 0;
    if (k->how == coding::rgb24_it) {
      static constexpr uint8_t zeros[4] = {};
      if (e.length < 4 || std::memcmp(p, zeros, 4) != 0)
        return "it does not begin with 4 zero bytes.";
      skip = 4;
    }
    const icns_element* m = k->mask ? find_element(elements, k->mask) : nullptr;
    if (k->mask && !m)
      std::snprintf(icon.source, sizeof icon.source, "%s %s, no mask", label.c_str(), type.c_str());
    why = rgb_element(p + skip, e.length - skip, k->side, m ? data + m->at : nullptr,
                      m ? m->length : 0, k->mask, what, icon);
  }
  if (!why.empty()) return why;
  if (dump_input) dump_maps(icon);
  return {};
}

void read_icns_file() {
  require_input(0, icns_header_bytes, "icns header");
  const uint8_t* data = input.data();
  std::vector<icns_element> elements;
  const std::string why = list_icns_elements(data, input.size(), elements);
  if (dump_input && input.size() >= icns_header_bytes) dump_icns_elements(data, elements);
  if (!why.empty()) error("Input file is damaged: " + why + ".");

  int32_t images = 0;
  for (const icns_element& e : elements) images += icns_image_element(e.type) ? 1 : 0;
  alloc_generic_table(images);
  generic_count = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (!icns_image_element(elements[i].type)) continue;
    init_generic(generic_count);
    generic_icon& icon = generic[generic_count];
    if (std::string reason = build_icns_icon(data, elements, i, "icns", icon); !reason.empty()) {
      warn_skipped("Skipping icns element " + type_text(elements[i].type) + ": " + reason);
      init_generic(generic_count);
      continue;
    }
    ++generic_count;
  }
}

}  // namespace pemra
