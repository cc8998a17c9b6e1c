// The -d dumps of the Mac reader, byte for byte.
#include <gtest/gtest.h>

#include "icns_builder.h"
#include "icnsread.h"
#include "iconio.h"
#include "mac_builder.h"
#include "palette.h"
#include "pemra.h"
#include "settings.h"

using namespace pemra;
using namespace pemra_test;

namespace {

std::string repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

std::string map_dump(const std::string& and_rows, const std::string& xor_rows,
                     const std::string& clr_rows) {
  return "Dump of 'and' map:\n\n" + and_rows + "\nDump of 'xor' map:\n\n" + xor_rows +
         "\nDump of 'clr' map:\n\n" + clr_rows + "\n";
}

// A non-icon type with a named resource, then an ics# and an ics4.
//
// Layout (see the builder): data area at 256: "STR " block at data offset 0 (4 + 3 bytes),
// ics# at 7 (4 + 64), ics4 at 75 (4 + 128): DataLen 207. Map at 256 + 207 = 463 (0x1cf):
// 28 bytes of header, the type list (2 + 3 * 8 = 26 bytes), three references (36 bytes):
// MapLen and NameOffset 90. Reference lists at 26 (0x1a), 38 (0x26) and 50 (0x32) from the
// type list.
TEST(MacDump, HeaderTypesAndMaps) {
  mac_resource str{{'a', 'b', 'c'}, static_cast<int16_t>(0x8001), 0x20, 0};
  // ics#: row 1 black, the rest white; every pixel but column 16 belongs to the icon.
  bytes ics(32, 0);
  ics[0] = ics[1] = 0xFF;
  for (int r = 0; r < 16; ++r) {
    ics.push_back(0xFF);
    ics.push_back(0xFE);
  }
  // ics4: every row holds the Mac indices F, E, ..., 0.
  bytes ics4;
  for (int r = 0; r < 16; ++r)
    for (const uint8_t b : {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}) ics4.push_back(b);
  const mac_fork fork = build_mac_fork(
      {{"STR ", {str}}, {"ics#", {{ics}}}, {"ics4", {{ics4, static_cast<int16_t>(0xC000)}}}},
      {0x12345678, 0xFFFF, 0x8000});

  const auto r = read_fork_in_process(fork.file, [] { dump_input = 1; });
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string header =
      "Mac header:\t\tMac map:\n"
      "DataOffset (4): 0x0100\tNextMap    (4) : 0x12345678\n"
      "MapOffset  (4): 0x01cf\tFileRef    (2) :   65535\n"
      "DataLen    (4):    207\tFileAttr   (2) :   32768\n"
      "MapLen     (4):     90\tTypeOffset (2) :     28\n"
      "\t\t\tNameOffset (2) :     90\n"
      "\n";
  const std::string types =
      "Mac type:\t\tMac ref:\n"
      "Name      (4) :   STR \tIdent      (2) : 0x8001\n"
      "Count     (2) :      0\tNameOffset (2) : 0x0000\n"
      "RefOffset (2) : 0x001a\tAttr       (1) : 32\n"
      "\t\t\tDataOffset (3) : 0x0000\n"
      "\n"
      "Mac type:\t\tMac ref:\n"
      "Name      (4) :   ics#\tIdent      (2) : 0x0080\n"
      "Count     (2) :      0\tNameOffset (2) : 0xffff\n"
      "RefOffset (2) : 0x0026\tAttr       (1) : 0\n"
      "\t\t\tDataOffset (3) : 0x0007\n"
      "\n"
      "Mac type:\t\tMac ref:\n"
      "Name      (4) :   ics4\tIdent      (2) : 0xc000\n"
      "Count     (2) :      0\tNameOffset (2) : 0xffff\n"
      "RefOffset (2) : 0x0032\tAttr       (1) : 0\n"
      "\t\t\tDataOffset (3) : 0x004b\n"
      "\n";
  // The maps are shown as loaded: the mask complemented (1 = transparent), the Mac colour
  // indices before remapping, the ics# image with 1 for black. The ics4 comes first.
  const std::string mask = repeat("0000000000000001\n", 16);
  const std::string zeros = repeat("0000000000000000\n", 16);
  const std::string maps =
      map_dump(mask, zeros, repeat("FEDCBA9876543210\n", 16)) +
      map_dump(mask, zeros, "1111111111111111\n" + repeat("0000000000000000\n", 15));
  EXPECT_EQ(r.out, header + types + maps);
}

// Without type entries only the header is shown. Map at 256, 28 + 2 bytes long.
TEST(MacDump, ForkWithoutTypes) {
  const auto r = read_fork_in_process(build_mac_fork({}).file, [] { dump_input = 1; });
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "Mac header:\t\tMac map:\n"
            "DataOffset (4): 0x0100\tNextMap    (4) : 0x0000\n"
            "MapOffset  (4): 0x0100\tFileRef    (2) :      0\n"
            "DataLen    (4):      0\tFileAttr   (2) :      0\n"
            "MapLen     (4):     30\tTypeOffset (2) :     28\n"
            "\t\t\tNameOffset (2) :     30\n"
            "\n");
}

// The 32 x 32 kinds: the dump of an ICN# shows 1 for black and the icl4 its Mac indices.
TEST(MacDump, LargeIconsShowStoredPixels) {
  bytes icn(128, 0x00);
  for (int b = 0; b < 4; ++b) icn[b] = 0x80;  // row 1: columns 1, 9, 17, 25 black
  icn.resize(256, 0xFF);                      // all of it belongs to the icon
  const bytes icl4(512, 0x2A);
  const auto r = read_fork_in_process(build_mac_fork({{"ICN#", {{icn}}}, {"icl4", {{icl4}}}}).file,
                                      [] { dump_input = 1; });
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string zeros = repeat(std::string(32, '0') + "\n", 32);
  const std::string want =
      map_dump(zeros, zeros, repeat(repeat("2A", 16) + "\n", 32)) +
      map_dump(zeros, zeros,
               repeat("10000000", 4) + "\n" + repeat(std::string(32, '0') + "\n", 31));
  ASSERT_GE(r.out.size(), want.size());
  EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
}

// An .icns file: the header, every element with its length and offset, then the maps of each
// icon (an is32 after its conversion: transparent where its mask is below 128).
//
// Layout: header 8 bytes; "TOC " at 8 (8 + 8 bytes); is32 at 24 (8 + 12): planes of 256 ones,
// twos and threes, each coded as a run of 130 (FF v) and one of 126 (FB v); s8mk at 44.
TEST(MacDump, IcnsElements) {
  bytes planes;
  for (const uint8_t v : {1, 2, 3}) planes.insert(planes.end(), {0xFF, v, 0xFB, v});
  bytes mask(256, 0xFF);
  for (int c = 0; c < 16; ++c) mask[c] = 0;  // the top row transparent
  const bytes file = icns_file({{"TOC ", bytes(8, 0)}, {"is32", planes}, {"s8mk", mask}});
  ASSERT_EQ(file.size(), 8u + 16u + 20u + 264u);
  reset_run_state();
  init_palettes();
  dump_input = 1;
  input.assign(file, "in.icns");
  pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
  const auto r = run_captured(read_icns_file);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string header =
      "icns header:\nMagic     (4) :   icns\nLength    (4) :    308\n\n"
      "icns element:\nType      (4) :   TOC \nLength    (4) :     16\nOffset    (4) : 0x0008\n\n"
      "icns element:\nType      (4) :   is32\nLength    (4) :     20\nOffset    (4) : 0x0018\n\n"
      "icns element:\nType      (4) :   s8mk\nLength    (4) :    264\nOffset    (4) : 0x002c\n\n";
  // One colour plus the black kept for the mask: 2 colours, 1 bit; the colour is index 1 or 0
  // as the palette sorts it, and transparent pixels are all ones.
  ASSERT_EQ(generic_count, 1);
  const unsigned colour = get_bit(generic[0].clr_map, 2, 1);
  const std::string row = repeat(std::string(1, static_cast<char>('0' + colour)), 16) + "\n";
  EXPECT_EQ(r.out, header + map_dump(repeat("1", 16) + "\n" + repeat(repeat("0", 16) + "\n", 15),
                                     repeat(repeat("0", 16) + "\n", 16),
                                     repeat("1", 16) + "\n" + repeat(row, 15)));
}

// With -A, the references after the first of an icon type and the records of a cicn.
TEST(MacDump, FurtherReferencesAndCicnRecords) {
  cicn_params p{2, 3, 2, 1, 8, 0, {1, 0}, {true, false}, {{0, 0, 0, 0}, {1, 255, 255, 255}}};
  mac_resource second{bytes(128, 0), 0x1234, 0x00, 0xFFFF};
  const mac_fork f =
      build_mac_fork({{"ICON", {{bytes(128, 0), 5}, second}}, {"cicn", {{cicn_resource(p), 7}}}});
  const auto r = read_fork_in_process(f.file, [] {
    mac_all_icons = 1;
    dump_input = 1;
  });
  ASSERT_EQ(r.status, 0) << r.out;
  // The second ICON's block lies after the first (4 + 128 bytes on).
  EXPECT_NE(r.out.find("\t\t\tMac ref:\n\t\t\tIdent      (2) : 0x1234\n"
                       "\t\t\tNameOffset (2) : 0xffff\n\t\t\tAttr       (1) : 0\n"
                       "\t\t\tDataOffset (3) : 0x0084\n\n"),
            std::string::npos)
      << r.out;
  // PixMap rowBytes 0x8002 (2 bytes, even), bounds 2 3 3 5; mask rowBytes 2, the same bounds.
  EXPECT_NE(r.out.find("cicn PixMap:\t\tcicn BitMaps:\n"
                       "RowBytes   (2) : 0x8002\tMask RowBytes (2) :    2\n"
                       "Bounds     (8) : 2 3 3 5\tMask Bounds   (8) : 2 3 3 5\n"
                       "PixelSize  (2) :      8\tIcon RowBytes (2) :    2\n\n" +
                       map_dump("01\n", "00\n", "0100\n")),
            std::string::npos)
      << r.out;
}

}  // namespace
