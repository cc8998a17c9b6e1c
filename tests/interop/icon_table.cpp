/*
 * Builds test icons, writes them as OS/2, Windows, Macintosh and XBM input, and reads OS/2 and XPM
 * output back for comparison. The centre of it is test_icon: a palette plus three top-down planes
 * with one byte per pixel, for the colour index, the AND bit and the XOR bit. Encoders pack these
 * planes into bottom-up padded rows with put_row, and decode_os2_12 undoes that with read_rows.
 * render and render_xpm turn either side into a picture. Readers throw std::runtime_error on input
 * that breaks the layout they expect.
 */
#include "icon_table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

namespace interop {

using pemra_test::byte_builder;

namespace {

// Small deterministic generator, so the pictures are the same on every run.
struct lcg {
  uint32_t s;
  uint32_t next() {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned values. Only the
    // upper half is returned, because the low bits of such a generator repeat after very short
    // periods.
    s = s * 1103515245u + 12345u;
    return s >> 16;
  }
};

// Bytes of one row: bits rounded up to whole bytes, then to a multiple of 4. A 1-bit row of 33
// pixels needs 5 bytes and takes 8; a 4-bit row of 20 pixels needs 10 and takes 12.
uint32_t padded_row(uint32_t width, int bpp) { return ((width * bpp + 7) / 8 + 3) / 4 * 4; }

}  // namespace

// The same arguments always give the same icon. `with_xor` draws no random numbers, so icons made
// with and without it share their colours and AND mask. `bpp` may be at most 8, since a colour
// index is one byte.
test_icon make_icon(uint32_t width, uint32_t height, int bpp, unsigned seed, bool with_xor) {
  test_icon icon;
  icon.width = width;
  icon.height = height;
  icon.bpp = bpp;
  lcg rng{seed};
  const uint32_t colours = 1u << bpp;
  for (uint32_t i = 0; i < colours; ++i) {
    // Distinct colours; the first two of a 1-bit palette are neither black nor white, so
    // that a swapped or ignored palette shows.
    const uint32_t v = i * 2654435761u + seed * 40503u;
    // Green is the index itself, which keeps up to 256 colours distinct whatever red and blue turn
    // out to be. Entry 0 with seed 1 has v = 0x9E37 and becomes (0, 0, 158).
    icon.palette.push_back(rgba{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(i),
                                static_cast<uint8_t>(v >> 8), 255});
  }
  const size_t n = static_cast<size_t>(width) * height;
  icon.clr.resize(n);
  icon.and_mask.resize(n);
  icon.xor_mask.resize(n);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = icon.at(x, y);
      // Each pixel draws one number here and a second one only when the two border tests below are
      // false. Reordering those tests would therefore change the pixels that follow.
      icon.clr[i] = static_cast<uint8_t>((i + rng.next()) % colours);
      // A ragged transparent border on the left and at the bottom, a few holes elsewhere.
      const bool transparent =
          x < (y * 3 + seed) % 5 || y + 2 > height + x % 3 || rng.next() % 11 == 0;
      icon.and_mask[i] = transparent;
      // Inverted pixels (both bits), and a few with only the XOR bit, which a viewer of the
      // masks shows as the colour but XPM cannot.
      icon.xor_mask[i] = with_xor && (transparent ? x % 2 == 0 : (x + y) % 9 == 0);
    }
  // In an icon one pixel wide or high these corners coincide and the settings would contradict
  // each other.
  if (width > 1 && height > 1) {
    // The corners tell a mirrored or flipped result apart.
    icon.and_mask[icon.at(0, 0)] = 0;
    icon.and_mask[icon.at(width - 1, height - 1)] = 1;
    icon.and_mask[icon.at(width - 1, 0)] = 0;
    // The two upper corners also lose the XOR bit, so they show as plain colours in XPM output
    // too.
    icon.xor_mask[icon.at(0, 0)] = 0;
    icon.xor_mask[icon.at(width - 1, 0)] = 0;
  }
  return icon;
}

// Transparent pixels lose their colour, so two icons that differ only in hidden colours render
// alike. `palette.at` throws when a visible pixel has an index beyond the palette.
picture render(const test_icon& icon, bool xor_transparent) {
  picture p;
  p.width = icon.width;
  p.height = icon.height;
  p.px.resize(static_cast<size_t>(p.width) * p.height);
  for (size_t i = 0; i < p.px.size(); ++i) {
    const bool transparent = icon.and_mask[i] || (xor_transparent && icon.xor_mask[i]);
    p.px[i] = transparent ? rgba{0, 0, 0, 0} : icon.palette.at(icon.clr[i]);
    p.px[i].a = transparent ? 0 : 255;
  }
  return p;
}

namespace {

// Packs one row of values, most significant bits first, padded to 4 bytes.
void put_row(byte_builder& b, const std::vector<uint8_t>& values, size_t start, uint32_t width,
             int bpp) {
  const uint32_t row = padded_row(width, bpp);
  // The bytes must start at zero because pixels are ORed into them; this also makes the padding
  // zero.
  std::vector<uint8_t> bytes(row, 0);
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t bit = x * bpp;
    // With 4 bits, pixel 0 is shifted by 4 into the high half of its byte and pixel 1 by 0 into
    // the low half. Depths of 1, 2, 4 and 8 never split a pixel across bytes. A value too large
    // for the depth would spill into its neighbour.
    bytes[bit / 8] |= static_cast<uint8_t>(values[start + x] << (8 - bpp - bit % 8));
  }
  b.raw(bytes);
}

}  // namespace

bytes encode_os2_12(const std::vector<test_icon>& icons) {
  // Layout: all entry headers first (array header, mask header, 2-entry table, colour header,
  // colour table), then the pixel data of every icon.
  std::vector<uint32_t> header_at, mask_at, clr_at;
  // The headers hold absolute offsets, so two passes work out every position before anything is
  // written. `pos` runs on from the last header into the pixel data.
  uint32_t pos = 0;
  for (const auto& ic : icons) {
    header_at.push_back(pos);
    // A 4-bit icon takes 14 + 26 + 6 + 26 + 48 = 120 bytes of headers, so the second header would
    // start at 120.
    pos += 14 + 26 + 6 + 26 + 3 * (1u << ic.bpp);
  }
  for (const auto& ic : icons) {
    mask_at.push_back(pos);
    pos += 2 * ic.height * padded_row(ic.width, 1);
    clr_at.push_back(pos);
    pos += ic.height * padded_row(ic.width, ic.bpp);
  }
  byte_builder b;
  for (size_t k = 0; k < icons.size(); ++k) {
    const auto& ic = icons[k];
    // A next offset of 0 ends the chain, which is how decode_os2_12 knows the last icon.
    const uint32_t next = k + 1 < icons.size() ? header_at[k + 1] : 0;
    b.text("BA").le32(40).le32(next).le16(0).le16(0);
    b.text("CI").le32(26).le16(ic.width / 2).le16(ic.height / 2).le32(mask_at[k]);
    // The mask bitmap is twice as high as the icon because it holds the XOR and AND masks
    // together.
    b.le32(12).le16(ic.width).le16(2 * ic.height).le16(1).le16(1);
    b.fill(3, 0).fill(3, 0xFF);
    b.text("CI").le32(26).le16(ic.width / 2).le16(ic.height / 2).le32(clr_at[k]);
    b.le32(12).le16(ic.width).le16(ic.height).le16(1).le16(ic.bpp);
    for (const rgba& c : ic.palette) b.u8(c.b).u8(c.g).u8(c.r);
  }
  // The order must match the offsets computed above: for each icon both masks, then the colours.
  // The counter tests before it decrements, so unsigned `y` runs from height - 1 down to 0, giving
  // bottom-up rows.
  for (const auto& ic : icons) {
    for (uint32_t y = ic.height; y-- > 0;) put_row(b, ic.xor_mask, ic.at(0, y), ic.width, 1);
    for (uint32_t y = ic.height; y-- > 0;) put_row(b, ic.and_mask, ic.at(0, y), ic.width, 1);
    for (uint32_t y = ic.height; y-- > 0;) put_row(b, ic.clr, ic.at(0, y), ic.width, ic.bpp);
  }
  return b.get();
}

namespace {

// Reads little-endian numbers and checks the bounds on each read. It keeps a reference to the
// bytes, so the file must outlive the reader.
struct le_reader {
  const bytes& f;
  std::string what;
  // The 64-bit sum cannot wrap when a 32-bit offset near its maximum is combined with a size from
  // the file. Code that indexes `f` directly has to call this for its range first.
  void need(uint64_t at, uint64_t n) const {
    if (at + n > f.size())
      throw std::runtime_error(what + ": structure at " + std::to_string(at) + " ends past " +
                               std::to_string(f.size()));
  }
  uint32_t u16(uint64_t at) const {
    need(at, 2);
    return f[at] | f[at + 1] << 8;
  }
  uint32_t u32(uint64_t at) const { return u16(at) | u16(at + 2) << 16; }
};

struct os2_bitmap {
  uint32_t bits_offset, width, height, bpp;
  std::vector<rgba> table;
};

os2_bitmap read_bitmap12(const le_reader& rd, uint64_t at) {
  // 0x4943 is "CI" read as a little-endian number, as 0x4142 is "BA" further down.
  if (rd.u16(at) != 0x4943 || rd.u32(at + 2) != 26 || rd.u32(at + 14) != 12)
    throw std::runtime_error("bitmap header at " + std::to_string(at) + " is not a 1.2 CI header");
  os2_bitmap bm{rd.u32(at + 10), rd.u16(at + 18), rd.u16(at + 20), rd.u16(at + 24), {}};
  // The depth is checked before it is used as a shift for the table size, so a damaged header
  // cannot ask for an absurd table.
  if (rd.u16(at + 22) != 1 || (bm.bpp != 1 && bm.bpp != 2 && bm.bpp != 4 && bm.bpp != 8))
    throw std::runtime_error("bitmap at " + std::to_string(at) + ": unexpected planes/depth");
  rd.need(at + 26, 3u << bm.bpp);
  for (uint32_t i = 0; i < (1u << bm.bpp); ++i) {
    const uint64_t e = at + 26 + 3 * i;
    bm.table.push_back(rgba{rd.f[e + 2], rd.f[e + 1], rd.f[e], 255});
  }
  return bm;
}

// Reads `rows` bottom-up rows starting at `at` into values[row * width + x] (top-down).
void read_rows(const le_reader& rd, uint64_t at, uint32_t width, uint32_t rows, uint32_t bpp,
               std::vector<uint8_t>& values) {
  const uint32_t row = padded_row(width, static_cast<int>(bpp));
  // One check covers the whole block, and the loops below then index the bytes without further
  // tests.
  rd.need(at, uint64_t{row} * rows);
  values.assign(static_cast<size_t>(width) * rows, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    // With 32 rows, r = 0 reads stored row 31 and r = 31 reads stored row 0, which turns the
    // picture top-down.
    const uint64_t start = at + uint64_t{row} * (rows - 1 - r);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t bit = x * bpp;
      // Undoes the shift of put_row and masks off the neighbours: at 4 bits the byte 0xB4 gives 11
      // and then 4.
      values[static_cast<size_t>(r) * width + x] =
          (rd.f[start + bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
    }
  }
}

}  // namespace

// Accepts a chain of array headers or a single icon that starts with its mask header at offset 0.
// An empty file counts as no icons. Anything that does not fit the layout throws, so a returned
// table is complete.
std::vector<test_icon> decode_os2_12(const bytes& file) {
  std::vector<test_icon> icons;
  if (file.empty()) return icons;
  le_reader rd{file, "OS/2 1.2 file"};
  const bool chain = rd.u16(0) == 0x4142;
  uint64_t entry = 0;
  for (;;) {
    // A next offset that points back into the chain would otherwise loop forever.
    if (icons.size() > 200) throw std::runtime_error("OS/2 chain does not end");
    uint64_t first = entry;
    uint32_t next = 0;
    if (chain) {
      if (rd.u16(entry) != 0x4142 || rd.u32(entry + 2) != 40)
        throw std::runtime_error("array header at " + std::to_string(entry) + " is not a 1.2 BA");
      next = rd.u32(entry + 6);
      first = entry + 14;
    }
    const os2_bitmap mask = read_bitmap12(rd, first);
    // The colour header follows the mask header's 26 bytes and a table of two 3-byte entries. That
    // distance holds only for a 1-bit mask, which the next check confirms.
    const os2_bitmap clr = read_bitmap12(rd, first + 26 + 6);
    if (mask.bpp != 1 || mask.height != 2 * clr.height || mask.width != clr.width)
      throw std::runtime_error("mask bitmap does not match the colour bitmap");
    test_icon ic;
    ic.width = clr.width;
    ic.height = clr.height;
    ic.bpp = static_cast<int>(clr.bpp);
    ic.palette = clr.table;
    std::vector<uint8_t> both;
    read_rows(rd, mask.bits_offset, mask.width, mask.height, 1, both);
    // Stored bottom-up: the XOR mask's rows first, so in top-down order the AND mask comes first.
    const size_t half = static_cast<size_t>(ic.width) * ic.height;
    ic.and_mask.assign(both.begin(), both.begin() + half);
    ic.xor_mask.assign(both.begin() + half, both.end());
    read_rows(rd, clr.bits_offset, clr.width, clr.height, clr.bpp, ic.clr);
    icons.push_back(std::move(ic));
    if (!chain || next == 0) break;
    entry = next;
  }
  return icons;
}

bytes encode_ico(const std::vector<test_icon>& icons, bool zero_directory) {
  byte_builder b;
  b.le16(0).le16(1).le16(static_cast<unsigned>(icons.size()));
  // The images start after the 6-byte header and 16 bytes per directory entry, so three icons put
  // the first image at 54.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(icons.size());
  for (const auto& ic : icons) {
    // A 16 x 16 icon of 4 bits takes 40 + 64 + 128 + 64 = 296 bytes: header, palette, colours and
    // AND mask. The sum must equal what the second loop writes, or the later offsets are wrong.
    const uint32_t size = 40 + 4 * (1u << ic.bpp) + ic.height * padded_row(ic.width, ic.bpp) +
                          ic.height * padded_row(ic.width, 1);
    // A byte cannot hold 256, so a width or height of 256 and a count of 256 colours are stored as
    // 0. With `zero_directory` the colour count and depth are 0 as well, and a reader must take
    // them from the bitmap header.
    b.u8(ic.width & 0xFF).u8(ic.height & 0xFF).u8(zero_directory ? 0 : (1u << ic.bpp) & 0xFF).u8(0);
    b.le16(1).le16(zero_directory ? 0 : ic.bpp).le32(size).le32(offset);
    offset += size;
  }
  for (const auto& ic : icons) {
    const uint32_t image =
        ic.height * padded_row(ic.width, ic.bpp) + ic.height * padded_row(ic.width, 1);
    b.le32(40).le32(ic.width).le32(2 * ic.height).le16(1).le16(ic.bpp).le32(0).le32(image);
    b.le32(0).le32(0).le32(1u << ic.bpp).le32(0);
    for (const rgba& c : ic.palette) b.u8(c.b).u8(c.g).u8(c.r).u8(0);
    // A Windows icon has a place for the colours and the AND mask only, so the XOR bits of `icons`
    // are not written.
    for (uint32_t y = ic.height; y-- > 0;) put_row(b, ic.clr, ic.at(0, y), ic.width, ic.bpp);
    for (uint32_t y = ic.height; y-- > 0;) put_row(b, ic.and_mask, ic.at(0, y), ic.width, 1);
  }
  return b.get();
}

std::vector<int> ico_bit_counts(const bytes& file) {
  le_reader rd{file, "Windows icon file"};
  std::vector<int> counts;
  for (uint32_t i = 0; i < rd.u16(4); ++i) {
    // The image offset is in the last 4 bytes of a 16-byte entry; for the second entry that is at
    // 6 + 16 + 12 = 34.
    const uint32_t at = rd.u32(6 + 16 * i + 12);
    rd.need(at, 16);
    // A PNG image begins with its own signature and not with a bitmap header, so it is reported as
    // 0. Otherwise the depth is at byte 14 of the header, inside the 16 bytes checked above.
    counts.push_back(file[at] == 0x89 && file[at + 1] == 'P' ? 0
                                                             : static_cast<int>(rd.u16(at + 14)));
  }
  return counts;
}

// Writes a header, the resource data and then the resource map. Each resource gets its own type
// entry with one reference, so the type count equals the resource count.
bytes encode_mac_fork(const std::vector<mac_resource>& resources) {
  const uint32_t data_offset = 256;
  byte_builder data;
  std::vector<uint32_t> data_at;
  for (const auto& r : resources) {
    // Offsets count from the start of the data area, not of the file, and point at the 4-byte
    // length before each resource.
    data_at.push_back(static_cast<uint32_t>(data.size()));
    data.be32(static_cast<uint32_t>(r.data.size())).raw(r.data);
  }
  const uint32_t map_offset = data_offset + static_cast<uint32_t>(data.size());
  const uint32_t types = static_cast<uint32_t>(resources.size());
  const uint32_t map_len = 28 + 2 + 8 * types + 12 * types;
  byte_builder f;
  auto header = [&](byte_builder& b) {
    b.be32(data_offset).be32(map_offset).be32(static_cast<uint32_t>(data.size())).be32(map_len);
  };
  header(f);
  f.pad_to(data_offset).raw(data.get());
  header(f);
  f.be32(0).be16(0).be16(0).be16(28).be16(map_len);
  // The map stores the number of types minus one, so an empty list becomes 0xFFFF.
  f.be16((types - 1) & 0xFFFF);
  for (uint32_t i = 0; i < types; ++i)
    f.text(resources[i].type).be16(0).be16(2 + 8 * types + 12 * i);
  // Identifiers run from 128 in input order, and 0xFFFF says that a resource has no name. The data
  // offset has only 24 bits, which limits the data area to 16 MB.
  for (uint32_t i = 0; i < types; ++i) f.be16(128 + i).be16(0xFFFF).u8(0).be24(data_at[i]).be32(0);
  return f.get();
}

bytes mac_mono_icon(uint32_t size, unsigned seed, bool black) {
  lcg rng{seed};
  // Each plane takes one bit per pixel, 128 bytes at size 32. The image comes first and the mask
  // follows at offset `n`.
  const uint32_t n = size * size / 8;
  bytes b(2 * n);
  for (uint32_t i = 0; i < n; ++i) b[i] = black ? 0xFF : static_cast<uint8_t>(rng.next());
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      // A disc-ish mask: opaque inside, transparent near the corners.
      const int dx = 2 * static_cast<int>(x) - static_cast<int>(size) + 1;
      const int dy = 2 * static_cast<int>(y) - static_cast<int>(size) + 1;
      // Coordinates are doubled and centred, running from -31 to 31 at size 32, so size * size is
      // the square of a radius of half the width. The random term makes the edge ragged. A corner
      // gives 961 + 961 = 1922, above the largest limit of 1024 + 63, and stays transparent.
      if (dx * dx + dy * dy < static_cast<int>(size * size) + static_cast<int>(rng.next() % 64))
        b[n + (y * size + x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  return b;
}

bytes mac_colour_icon(uint32_t size, unsigned seed) {
  bytes b(size * size / 2);
  // Each byte holds two pixels. The high half changes with every byte and the low half with every
  // third, so swapped halves show: with seed 0, byte 5 is 0x51.
  for (uint32_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(((i + seed) % 16) << 4 | (i / 3 + seed) % 16);
  return b;
}

std::string encode_xbm(const std::vector<uint8_t>& bits, uint32_t width, uint32_t height,
                       const std::string& name) {
  std::ostringstream o;
  o << "#define " << name << "_width " << width << "\n#define " << name << "_height " << height
    << "\nstatic char " << name << "_bits[] = {\n";
  // Rows are padded to whole bytes and the leftmost pixel is the lowest bit, the reverse of
  // put_row. At width 10 a row takes 2 bytes, and pixel 9 is bit 1 of the second.
  const uint32_t row = (width + 7) / 8;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t k = 0; k < row; ++k) {
      unsigned v = 0;
      for (uint32_t x = k * 8; x < std::min(width, k * 8 + 8); ++x)
        if (bits[static_cast<size_t>(y) * width + x]) v |= 1u << (x % 8);
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", v);
      o << hex << (y + 1 == height && k + 1 == row ? "};\n" : ", ");
    }
  return o.str();
}

namespace {

// The quoted strings of a C array, in order.
std::vector<std::string> c_strings(const std::string& text) {
  // Comments are skipped whole, so quotes inside them do not count as strings. A string runs to
  // the next quote; backslash escapes are not interpreted.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) throw std::runtime_error("XPM: unterminated comment");
      i = end + 2;
    } else if (text[i] == '"') {
      const size_t end = text.find('"', i + 1);
      if (end == std::string::npos) throw std::runtime_error("XPM: unterminated string");
      out.push_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

xpm_file parse_xpm(const std::string& text) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (text.rfind("/* XPM */\n", 0) != 0) throw std::runtime_error("XPM: no /* XPM */ line");
  const auto strings = c_strings(text);
  if (strings.empty()) throw std::runtime_error("XPM: no values string");
  xpm_file x;
  std::istringstream values(strings[0]);
  if (!(values >> x.width >> x.height >> x.ncolors >> x.cpp) || x.cpp == 0)
    throw std::runtime_error("XPM: bad values string '" + strings[0] + "'");
  // The exact count makes the indexing below valid: 32 rows and 5 colours need 38 strings.
  if (strings.size() != 1 + x.ncolors + x.height)
    throw std::runtime_error("XPM: " + std::to_string(strings.size()) + " strings, expected " +
                             std::to_string(1 + x.ncolors + x.height));
  for (uint32_t i = 0; i < x.ncolors; ++i) {
    const std::string& s = strings[1 + i];
    if (s.size() < x.cpp + 1) throw std::runtime_error("XPM: short colour line '" + s + "'");
    // The pixel code is cut off by length and not at white space, because a space may be one of
    // its characters.
    const std::string chars = s.substr(0, x.cpp);
    std::istringstream rest(s.substr(x.cpp));
    // Colour names may have several words; these are joined with single spaces to form the name
    // that is looked up later.
    std::string key, word, colour;
    rest >> key;
    if (key != "c") throw std::runtime_error("XPM: colour line without key c: '" + s + "'");
    while (rest >> word) colour += (colour.empty() ? "" : " ") + word;
    for (const auto& [c, _] : x.colors)
      if (c == chars) throw std::runtime_error("XPM: characters '" + chars + "' defined twice");
    x.colors.emplace_back(chars, colour);
  }
  for (uint32_t r = 0; r < x.height; ++r) {
    const std::string& row = strings[1 + x.ncolors + r];
    if (row.size() != static_cast<size_t>(x.width) * x.cpp)
      throw std::runtime_error("XPM: row " + std::to_string(r + 1) + " has " +
                               std::to_string(row.size()) + " characters");
    x.rows.push_back(row);
  }
  return x;
}

picture render_xpm(const xpm_file& x, const color_db& db) {
  std::map<std::string, rgba> colour_of;
  for (const auto& [chars, name] : x.colors) {
    // The start value is transparent and stays so for "none".
    rgba c{0, 0, 0, 0};
    if (name == "none" || name == "None") {
    } else if (name.size() == 7 && name[0] == '#') {
      // "#ff8000" becomes 0xFF8000 and so (255, 128, 0).
      const unsigned v = static_cast<unsigned>(std::stoul(name.substr(1), nullptr, 16));
      c = rgba{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
               255};
    } else {
      const auto it = db.by_name.find(name);
      if (it == db.by_name.end())
        throw std::runtime_error("XPM names a colour not in the database: " + name);
      c = it->second;
    }
    colour_of[chars] = c;
  }
  picture p;
  p.width = x.width;
  p.height = x.height;
  for (const auto& row : x.rows)
    for (uint32_t c = 0; c < x.width; ++c) {
      // Each pixel is `cpp` characters wide, so at 2 characters pixel 3 is cut from position 6.
      const auto it = colour_of.find(row.substr(static_cast<size_t>(c) * x.cpp, x.cpp));
      if (it == colour_of.end()) throw std::runtime_error("XPM pixel of an undefined colour");
      p.px.push_back(it->second);
    }
  return p;
}

// The position is the colour number that Pemra's options and the tests use: 0 is white and 15
// black, so reordering the list would change what is expected.
const std::vector<rgba>& pc_colours() {
  static const std::vector<rgba> palette = {
      {255, 255, 255, 255}, {0, 0, 128, 255},   {0, 128, 0, 255},   {0, 128, 128, 255},
      {128, 0, 0, 255},     {128, 0, 128, 255}, {128, 128, 0, 255}, {128, 128, 128, 255},
      {204, 204, 204, 255}, {0, 0, 255, 255},   {0, 255, 0, 255},   {0, 255, 255, 255},
      {255, 0, 0, 255},     {255, 0, 255, 255}, {255, 255, 0, 255}, {0, 0, 0, 255}};
  return palette;
}

const std::vector<rgba>& mac_colours() {
  static const std::vector<rgba> palette = {
      {255, 255, 255, 255}, {255, 255, 0, 255},   {255, 128, 16, 255}, {255, 0, 0, 255},
      {255, 0, 128, 255},   {20, 17, 177, 255},   {0, 0, 212, 255},    {0, 194, 194, 255},
      {0, 255, 0, 255},     {0, 162, 0, 255},     {193, 97, 75, 255},  {192, 159, 25, 255},
      {224, 224, 224, 255}, {161, 161, 161, 255}, {82, 82, 82, 255},   {0, 0, 0, 255}};
  return palette;
}

const std::vector<uint8_t>& mac_to_pc() {
  // Indexed by position in mac_colours, giving a position in pc_colours: 1 (yellow) becomes 14.
  // Several entries share a target, as 12 and 13 both become 8, so the mapping cannot be reversed.
  static const std::vector<uint8_t> map = {0, 14, 12, 12, 13, 1, 9, 3, 10, 2, 4, 6, 8, 8, 7, 15};
  return map;
}

}  // namespace interop
