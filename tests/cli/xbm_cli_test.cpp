// XBM input through the built program: a whole conversion, and a hostile size refused cheaply.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "test_support.h"
#include "xbm_builder.h"

using namespace pemra_test;

namespace {

// An 8 x 2 image with a mask, to an OS/2 1.2 file. Rows of the image 11110000 and 00001111
// (XBM bytes 0x0f and 0xf0), mask rows 11111111 and 01111110; with -b 0 the set bits are black
// (15) and the clear bits white (0), and the two pixels outside the mask transparent.
TEST(XbmCli, ConvertsToOs2File) {
  scratch_dir dir;
  dir.put("in.xbm", xbm_text(8, 2, {0x0f, 0xf0}));
  dir.put("mask.xbm", xbm_text(8, 2, {0xff, 0x7e}, false, "mask"));
  const auto r =
      run_binary({"-b", "0", "-m", "mask.xbm", "in.xbm", "out.ico"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Pemra  v1.0\nUsing mask from mask.xbm.\nReading X11 XBM icon file from in.xbm.\n"
            "1 icons in file.\nWrote OS/2 version 1.2 icon file on out.ico.\n");

  byte_builder want;
  // Bitmap array header: "BA", header size 40, no next entry, display size 0 x 0.
  want.u8('B').u8('A').le32(40).le32(0).le16(0).le16(0);
  // Mask bitmap: "CI", 26, hot spot (4, 1), its rows at 120, 12, 8 x (2 x 2), 1 plane, 1 bit.
  want.u8('C').u8('I').le32(26).le16(4).le16(1).le32(120).le32(12).le16(8).le16(4).le16(1).le16(1);
  want.raw({0x00, 0x00, 0x00, 0xff, 0xff, 0xff});  // black, white
  // Colour bitmap: its rows at 120 + 8 + 8 = 136, 8 x 2, 4 bits, the 16-colour palette.
  want.u8('C').u8('I').le32(26).le16(4).le16(1).le32(136).le32(12).le16(8).le16(2).le16(1).le16(4);
  want.raw({0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x80, 0x00,
            0x00, 0x00, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80,
            0xcc, 0xcc, 0xcc, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00,
            0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00});
  ASSERT_EQ(want.size(), 120u);
  // XOR rows, bottom first, padded to 4 bytes: nothing reversed.
  want.raw({0x00, 0, 0, 0, 0x00, 0, 0, 0});
  // AND rows, bottom first: row 2 has its first and last pixel outside the mask.
  want.raw({0x81, 0, 0, 0, 0x00, 0, 0, 0});
  // Colour rows, bottom first: row 2 is f 0 0 0 f f f f (outside pixels all ones), row 1 is
  // f f f f 0 0 0 0.
  want.raw({0xf0, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00});
  EXPECT_EQ(read_file(dir.file("out.ico")), want.get());
}

// Dimensions that the file cannot back fail at once, without the image-sized allocation an
// unchecked reader would make (65535 x 65535 is 512 MiB of pixels).
TEST(XbmCli, GiantDimensionsFailWithoutAllocating) {
  scratch_dir dir;
  dir.put("in.xbm", std::string("#define g_width 65535\n#define g_height 65535\n"
                                "static char g_bits[] = {\n0x00, 0x00 };\n"));
  const auto r = run_binary({"in.xbm", "out"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Pemra  v1.0\nReading X11 XBM icon file from in.xbm.\n");
  EXPECT_EQ(pemra_test::fatal_text(r), "Error reading XBM file\n");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.xbm"}));
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak resident size in KiB of the program";
}

}  // namespace
