/*
 * Prints records and pixel maps as labelled text, where the number in parentheses is the field's
 * size in bytes in the file. Nothing is stored between calls, so the output follows the order in
 * which the readers call. Both dump_maps and win_dump_map end in printmap, which reads pixels
 * through get_bit. dump_cicn_records and dump_icns_elements take raw bytes and read at fixed
 * offsets without a length check, so the caller must have made sure that those bytes are there.
 */
#include "dump.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "fatal.h"   // printable_text
#include "iconio.h"  // be16

namespace pemra {

// --- the model ------------------------------------------------------------------------------

void printmap(icon_map map) {
  static const char digits[] = "0123456789ABCDEF";
  std::putchar('\n');
  // Without this return, a map with no columns would still print an empty line for each of its
  // rows.
  if (map.width == 0) return;
  // An 8-bit pixel of 60 prints as 3C, its high half first; a 4-bit pixel of 12 prints as the
  // single digit C. Depths of 1 and 2 also take one digit, so columns line up within a map.
  const bool wide = map.bits_per_pixel > 4;
  std::string line;
  for (uint32_t r = 1; r <= map.height; ++r) {
    // The string is reused from row to row, and each row goes out in a single fwrite instead of
    // one call per pixel.
    line.clear();
    for (uint32_t c = 1; c <= map.width; ++c) {
      // get_bit tests the coordinates and the depth but not the bits pointer, so the map's pixels
      // must exist before it is dumped.
      const uint8_t v = get_bit(map, r, c);
      if (wide) line += digits[v >> 4];
      line += digits[v & 15];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

// --- Macintosh resource forks ---------------------------------------------------------------

void dump_mac_header(mac_header header, mac_map map) {
  std::printf("Mac header:\t\tMac map:\n");
  std::printf("DataOffset (4): 0x%04x\tNextMap    (4) : 0x%04x\n",
              static_cast<unsigned>(header.DataOffset), static_cast<unsigned>(map.NextMap));
  std::printf("MapOffset  (4): 0x%04x\tFileRef    (2) :   %4d\n",
              static_cast<unsigned>(header.MapOffset), map.FileRef);
  std::printf("DataLen    (4):   %4d\tFileAttr   (2) :   %4d\n", header.DataLen, map.FileAttr);
  std::printf("MapLen     (4):   %4d\tTypeOffset (2) :   %4d\n", header.MapLen, map.TypeOffset);
  // The header has four fields to print and the map five, so the last line leaves the left column
  // empty.
  std::printf("\t\t\tNameOffset (2) :   %4d\n", map.NameOffset);
  std::printf("\n");
}

void dump_mac_info(mac_type type, mac_ref ref) {
  std::printf("Mac type:\t\tMac ref:\n");
  // The type code comes from the file: control bytes in it are shown as \xNN.
  std::printf("Name      (4) :   %s\tIdent      (2) : 0x%04x\n",
              printable_text(std::string_view(type.Name, 4)).c_str(), ref.Ident);
  std::printf("Count     (2) :   %4d\tNameOffset (2) : 0x%04x\n", type.Count, ref.NameOffset);
  std::printf("RefOffset (2) : 0x%04x\tAttr       (1) : %d\n", type.RefOffset, ref.Attr);
  std::printf("\t\t\tDataOffset (3) : 0x%04x\n", static_cast<unsigned>(ref.DataOffset));
  std::printf("\n");
}

void dump_maps(generic_icon icon) {
  std::printf("Dump of 'and' map:\n");
  printmap(icon.and_map);
  std::printf("\nDump of 'xor' map:\n");
  printmap(icon.xor_map);
  std::printf("\nDump of 'clr' map:\n");
  printmap(icon.clr_map);
  std::printf("\n");
}

// Three tabs skip the type column, so that all references of a type line up. The fields come in
// the same order as in dump_mac_info; change both together.
void dump_mac_further_ref(mac_ref ref) {
  std::printf("\t\t\tMac ref:\n");
  std::printf("\t\t\tIdent      (2) : 0x%04x\n", ref.Ident);
  std::printf("\t\t\tNameOffset (2) : 0x%04x\n", ref.NameOffset);
  std::printf("\t\t\tAttr       (1) : %d\n", ref.Attr);
  std::printf("\t\t\tDataOffset (3) : 0x%04x\n", static_cast<unsigned>(ref.DataOffset));
  std::printf("\n");
}

void dump_cicn_records(const uint8_t* p) {
  // Goes through int16_t to keep the sign: a stored 0xFFFF prints as -1, as bounds may be
  // negative.
  const auto s16 = [p](uint64_t at) {
    return static_cast<int32_t>(static_cast<int16_t>(be16(p + at)));
  };
  // The top two bits of a QuickDraw row length are flags, not length: 0x8010 gives 16. The
  // PixMap's own RowBytes, at offset 4, is printed unmasked in hexadecimal, so its flags stay
  // visible.
  const uint32_t mask_row_bytes = be16(p + 54) & 0x3FFF;
  const uint32_t icon_row_bytes = be16(p + 68) & 0x3FFF;
  const int32_t pixel_size = s16(32);
  std::printf("cicn PixMap:\t\tcicn BitMaps:\n");
  std::printf("RowBytes   (2) : 0x%04x\tMask RowBytes (2) : %4u\n", be16(p + 4), mask_row_bytes);
  // The PixMap takes the first 50 bytes, the mask BitMap starts at 50 and the icon BitMap at 64. A
  // rectangle is stored as top, left, bottom, right and printed in that order.
  std::printf("Bounds     (8) : %d %d %d %d\tMask Bounds   (8) : %d %d %d %d\n", s16(6), s16(8),
              s16(10), s16(12), s16(56), s16(58), s16(60), s16(62));
  std::printf("PixelSize  (2) :   %4d\tIcon RowBytes (2) : %4u\n", pixel_size, icon_row_bytes);
  std::printf("\n");
}

// --- Windows icon files ---------------------------------------------------------------------

void win_dump_map(const char* title, const icon_map& m) {
  std::printf("%s\n", title);
  std::printf("width, height: %d, %d\n", static_cast<int>(m.width), static_cast<int>(m.height));
  std::printf("bits, size: %d, %d\n", m.bits_per_pixel, static_cast<int>(m.size));
  printmap(m);
}

void dump_win_header(const win_header& h) {
  std::printf("Windows header:\n");
  std::printf("idReserved   (2) :   %d\n", h.idReserved);
  std::printf("idType       (2) :   %d\n", h.idType);
  std::printf("idCount      (2) :   %d\n", h.idCount);
  std::printf("\n");
}

void dump_win_direntry(const win_direntry& e) {
  std::printf("Windows dir entry:\n");
  // Width and height are shown as the record holds them: the format writes 256 as 0, and the dump
  // does not translate it.
  std::printf("Width        (1) :   %d\n", e.Width);
  std::printf("Height       (1) :   %d\n", e.Height);
  std::printf("ColorCount   (1) :   %d\n", e.ColorCount);
  std::printf("Reserved     (1) :   %d\n", e.Reserved);
  std::printf("Planes       (2) :   %d\n", e.Planes);
  std::printf("BitCount     (2) :   %d\n", e.BitCount);
  std::printf("BytesInRes   (4) :   %d\n", static_cast<int32_t>(e.BytesInRes));
  std::printf("Image Offset (4) : 0x%04x\n", e.ImageOffset);
  std::printf("\n");
}

void dump_win_bitinfo(const win_bitinfo& b) {
  std::printf("Windows bit info hdr:\n");
  std::printf("biSize       (4) :   %d\n", static_cast<int32_t>(b.biSize));
  std::printf("biWidth      (4) :   %d\n", static_cast<int32_t>(b.biWidth));
  // Shown as signed because a Windows bitmap may have a negative height, meaning that its rows run
  // from the top down: 0xFFFFFFE0 prints as -32.
  std::printf("biHeight     (4) :   %d\n", static_cast<int32_t>(b.biHeight));
  std::printf("biPlanes     (2) :   %d\n", b.biPlanes);
  std::printf("biBitCount   (2) :   %d\n", b.biBitCount);
  std::printf("biCompression(4) :   %d\n", static_cast<int32_t>(b.biCompression));
  std::printf("biSizeImage  (4) :   %d\n", static_cast<int32_t>(b.biSizeImage));
  std::printf("biXPels/m    (4) :   %d\n", static_cast<int32_t>(b.biXPelsPerMeter));
  std::printf("biYPels/m    (4) :   %d\n", static_cast<int32_t>(b.biYPelsPerMeter));
  std::printf("biClrUsed    (4) :   %d\n", static_cast<int32_t>(b.biClrUsed));
  std::printf("biClrImport. (4) :   %d\n", static_cast<int32_t>(b.biClrImportant));
  std::printf("\n");
}

// Prints no heading or blank line, so that successive entries of a colour table form one block.
void dump_win_rgb(const win_rgb& c) {
  std::printf("\t\tred: %3d green: %3d blue: %3d\n", c.red, c.green, c.blue);
}

void dump_converted_win_maps(const generic_icon& icon) {
  win_dump_map("ClrMap:", icon.clr_map);
  win_dump_map("AndMap:", icon.and_map);
}

// --- PNG images -----------------------------------------------------------------------------

void dump_png_header(const png_header& header) {
  std::printf("PNG header:\n");
  std::printf("Width        (4) :   %u\n", header.width);
  std::printf("Height       (4) :   %u\n", header.height);
  // A PNG's bit depth counts one sample, not a whole pixel: an RGBA image with 8 here has 32 bits
  // per pixel.
  std::printf("BitDepth     (1) :   %d\n", header.bit_depth);
  std::printf("ColorType    (1) :   %d\n", header.color_type);
  std::printf("Interlace    (1) :   %d\n", header.interlace);
  std::printf("\n");
}

// Needs at least the 8 bytes of the container header in data; the elements are described by the
// list alone, and their contents are not read.
void dump_icns_elements(const uint8_t* data, const std::vector<icns_element>& elements) {
  std::printf("icns header:\n");
  std::printf("Magic     (4) :   %s\n",
              printable_text(std::string_view(reinterpret_cast<const char*>(data), 4)).c_str());
  std::printf("Length    (4) :   %4u\n", be32(data + 4));
  std::printf("\n");
  for (const icns_element& e : elements) {
    std::printf("icns element:\n");
    // The type is four characters, passed with an explicit length so that no terminating zero is
    // needed. The temporary string lasts until printf returns.
    std::printf("Type      (4) :   %s\n", printable_text(std::string_view(e.type, 4)).c_str());
    // The list describes an element's contents without its 8-byte header, while the dump shows the
    // whole element. Contents of 32 bytes at offset 16 print as length 40 and offset 0x0008.
    std::printf("Length    (4) :   %4u\n", e.length + 8);
    std::printf("Offset    (4) : 0x%04x\n", e.at - 8);
    std::printf("\n");
  }
}

}  // namespace pemra
