#include "icnswrite.h"

#include <cstring>
#include <string>

#include "fatal.h"
#include "generic.h"
#include "iconio.h"
#include "pngout.h"
#include "pngwrite.h"
#include "run_limits.h"

namespace pemra {

namespace {

// The elements written for each size the format has; null where a size has no such element.
struct icns_size {
  uint32_t side;
  const char* mono;  // 1-bit image and mask, for readers of the classic icons
  const char* rgb;   // 24-bit RGB, coded planes
  const char* mask;  // 8-bit alpha of the 24-bit image
  const char* png;   // a PNG stream
};

constexpr icns_size sizes[] = {
    {16, "ics#", "is32", "s8mk", nullptr},     {32, "ICN#", "il32", "l8mk", nullptr},
    {48, nullptr, "ih32", "h8mk", nullptr},    {128, nullptr, "it32", "t8mk", nullptr},
    {256, nullptr, nullptr, nullptr, "ic08"},  {512, nullptr, nullptr, nullptr, "ic09"},
    {1024, nullptr, nullptr, nullptr, "ic10"},
};
constexpr size_t size_count = sizeof sizes / sizeof sizes[0];

const icns_size* size_of(const icon_map& clr) {
  if (clr.width != clr.height) return nullptr;
  for (const icns_size& s : sizes)
    if (s.side == clr.width) return &s;
  return nullptr;
}

// A plane's codes: a byte below 128 starts n + 1 literal samples, a byte of 128 and more one
// sample repeated n - 125 times.
constexpr size_t longest_literal = 128;
constexpr size_t shortest_run = 3;
constexpr size_t longest_run = 130;

// Makes a coding one or two bytes longer without changing what it decodes to: the first literal
// of two samples or more is split in two; failing that, the first run of 4 or more gives up its
// last sample to a literal of one; failing that (only single literals and runs of 3 remain), the
// first run of 3 becomes a literal of 3. The codes start at `from`; there is at least one. The
// vector has room for the 2 bytes.
void lengthen(std::vector<uint8_t>& coded, size_t from) {
  for (size_t at = from; at < coded.size();) {
    const uint8_t n = coded[at];
    if (n < 128 && n > 0) {
      // n + 1 samples: one, then a literal of the other n.
      const uint8_t rest = static_cast<uint8_t>(n - 1);
      coded[at] = 0;
      coded.insert(coded.begin() + static_cast<std::ptrdiff_t>(at + 2), rest);
      return;
    }
    at += n < 128 ? n + 2u : 2u;
  }
  for (size_t at = from; at < coded.size();) {
    const uint8_t n = coded[at];
    if (n > 128) {
      const uint8_t value = coded[at + 1];
      coded[at] = static_cast<uint8_t>(n - 1);
      const uint8_t single[] = {0, value};
      coded.insert(coded.begin() + static_cast<std::ptrdiff_t>(at + 2), single, single + 2);
      return;
    }
    at += n < 128 ? n + 2u : 2u;
  }
  for (size_t at = from; at < coded.size();) {
    const uint8_t n = coded[at];
    if (n == 128) {
      const uint8_t value = coded[at + 1];
      coded[at] = 2;
      const uint8_t two[] = {value, value};
      coded.insert(coded.begin() + static_cast<std::ptrdiff_t>(at + 2), two, two + 2);
      return;
    }
    at += n < 128 ? n + 2u : 2u;
  }
}

// A pixel is opaque in a 1-bit mask where its alpha is at least half, and black in a 1-bit image
// where it is opaque and its luminance (ITU-R BT.601 weights) is below half.
bool mono_opaque(const uint8_t* p) { return p[3] >= 128; }
bool mono_black(const uint8_t* p) {
  return mono_opaque(p) && 299u * p[0] + 587u * p[1] + 114u * p[2] < 128000u;
}

// Frees a block that a coder or encoder charged to the run's memory budget as a whole (its
// capacity) and gives the charge back.
void free_charged(std::vector<uint8_t>& block) {
  const uint64_t charged = block.capacity();
  block = std::vector<uint8_t>();
  run_memory.release(charged);
}

// Writes an element's type and length (the 8 header bytes included) to `output`.
void write_element_header(const char* type, uint64_t data_bytes) {
  const uint64_t length = 8 + data_bytes;
  uint8_t header[8];
  std::memcpy(header, type, 4);
  for (int k = 0; k < 4; ++k) header[4 + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
  output.write(header, sizeof header);
}

void write_element(const char* type, const std::vector<uint8_t>& data) {
  write_element_header(type, data.size());
  output.write(data.data(), data.size());
}

// Writes the elements of one icon of the given size to `output`.
void write_elements(const generic_icon& icon, const icon_rgba& px, const icns_size& size) {
  const uint32_t side = size.side;
  const size_t pixels = size_t{side} * side;
  if (size.mono) {
    // Image rows then mask rows, side / 8 bytes each, the leftmost pixel in the high bit.
    const size_t half = pixels / 8;
    const budget_hold hold(2 * half);
    std::vector<uint8_t> data(2 * half, 0);
    for (size_t i = 0; i < pixels; ++i) {
      const uint8_t* p = px.data() + 4 * i;
      const auto bit = static_cast<uint8_t>(0x80 >> (i % 8));
      if (mono_black(p)) data[i / 8] |= bit;
      if (mono_opaque(p)) data[half + i / 8] |= bit;
    }
    write_element(size.mono, data);
  }
  if (size.rgb) {
    std::vector<uint8_t> data = icns_rgb_data(px.data(), side, std::strcmp(size.rgb, "it32") == 0);
    write_element(size.rgb, data);
    free_charged(data);
  }
  if (size.mask) {
    const budget_hold hold(pixels);
    std::vector<uint8_t> data(pixels);
    for (size_t i = 0; i < pixels; ++i) data[i] = px.data()[4 * i + 3];
    write_element(size.mask, data);
  }
  if (size.png && icon.png && icon.clr_map.width == side && icon.clr_map.height == side) {
    // The source's own PNG stream of these pixels, RGBA as below.
    write_element_header(size.png, icon.png_size);
    output.write(icon.png, icon.png_size);
  } else if (size.png) {
    // Always RGBA: some readers (libicns, which icns2png is built on) decode palette PNG
    // elements to garbage.
    std::vector<uint8_t> stream = encode_png_rgba(px.data(), side, side);
    write_element(size.png, stream);
    free_charged(stream);
  }
}

std::string icon_name(int32_t n, const generic_icon& icon) {
  std::string name = "icon " + std::to_string(n + 1) + " (" + std::to_string(icon.clr_map.width) +
                     " x " + std::to_string(icon.clr_map.height);
  if (icon.source[0]) name += std::string(", ") + icon.source;
  return name + ")";
}

}  // namespace

void icns_pack_plane(const uint8_t* samples, size_t count, size_t stride,
                     std::vector<uint8_t>& out) {
  auto at = [&](size_t i) { return samples[i * stride]; };
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < longest_run && at(i + run) == at(i)) ++run;
    if (run >= shortest_run) {
      out.push_back(static_cast<uint8_t>(run + 125));
      out.push_back(at(i));
      i += run;
      continue;
    }
    // Literal samples up to the next run of 3 or the longest literal.
    const size_t start = i;
    while (i < count && i - start < longest_literal &&
           !(i + 2 < count && at(i) == at(i + 1) && at(i) == at(i + 2)))
      ++i;
    out.push_back(static_cast<uint8_t>(i - start - 1));
    for (size_t k = start; k < i; ++k) out.push_back(at(k));
  }
}

std::vector<uint8_t> icns_rgb_data(const uint8_t* rgba, uint32_t side, bool it32_prefix) {
  const size_t pixels = size_t{side} * side;
  // A plane takes at most one byte a sample and a literal code for every 128 samples: a literal
  // cut short by a run costs its code, and the run of 3 or more that follows saves it again.
  const uint64_t bound = 4 + 3 * (pixels + pixels / longest_literal + 1) + 2;
  run_memory.charge(bound);
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(bound));
  if (it32_prefix) data.assign(4, 0);
  const size_t prefix = data.size();
  for (int channel = 0; channel < 3; ++channel) icns_pack_plane(rgba + channel, pixels, 4, data);
  // Data of exactly 3 bytes a pixel is raw RGB to a reader; some readers count it32's prefix in
  // that length and some do not.
  const size_t raw = 3 * pixels, coded = data.size() - prefix;
  if (coded == raw || (it32_prefix && coded + 4 == raw)) lengthen(data, prefix);
  return data;
}

void write_icns_file() {
  if (generic_count < 1) error("The input holds no icon, so there is no .icns file to write.");
  // The first icon of each size, by the size's place in `sizes`.
  int32_t chosen[size_count];
  for (int32_t& c : chosen) c = -1;
  size_t kept = 0;
  for (int32_t n = 0; n < generic_count; ++n) {
    const icns_size* size = size_of(generic[n].clr_map);
    if (!size) {
      warning("Leaving out " + icon_name(n, generic[n]) +
              ": an .icns file holds square icons of 16, 32, 48, 128, 256, 512 and 1024 pixels.");
      continue;
    }
    int32_t& slot = chosen[size - sizes];
    if (slot >= 0) {
      warning("Leaving out " + icon_name(n, generic[n]) + ": an .icns file holds one icon of " +
              "each size, and icon " + std::to_string(slot + 1) + " is of this size.");
      continue;
    }
    slot = n;
    ++kept;
  }
  if (kept == 0)
    error(
        "No icon of the input has a size an .icns file holds (16, 32, 48, 128, 256, 512 or "
        "1024 pixels square), so there is no .icns file to write.");

  // The file's length is written once the elements are: at most seven icons of at most
  // 1024 x 1024 pixels stay far below 4 GiB.
  const uint8_t magic[8] = {'i', 'c', 'n', 's', 0, 0, 0, 0};
  output.write(magic, sizeof magic);
  for (int32_t n = 0; n < generic_count; ++n)  // in the order of the table
    for (size_t s = 0; s < size_count; ++s)
      if (chosen[s] == n) write_elements(generic[n], icon_rgba(generic[n]), sizes[s]);
  const uint64_t length = output.tell();
  uint8_t field[4];
  for (int k = 0; k < 4; ++k) field[k] = static_cast<uint8_t>(length >> (24 - 8 * k));
  output.seek(4);
  output.write(field, sizeof field);
  output.seek(length);
}

}  // namespace pemra
