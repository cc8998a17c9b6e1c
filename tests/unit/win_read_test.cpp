// The Windows icon reader: maps, palettes, directory order, skipped images, dumps and damaged
// files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "generic.h"
#include "ico_builder.h"
#include "iconio.h"
#include "palette.h"
#include "pemra.h"
#include "test_support.h"
#include "winread.h"

using namespace pemra;
using pemra_test::byte_builder;
using pemra_test::bytes;
using pemra_test::ico_builder;
using pemra_test::ico_image;

namespace {

using read_result = pemra_test::run_result;

// Shared fixture for the tests that call the reader directly. The reader takes its input from the
// global input and leaves its result in the globals generic and generic_count, so the run state is
// reset before and after each test and one test's icons or options do not carry into the next.
class WinRead : public testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so the palettes are set up on a fresh run state. Tests that call the
    // reader without going through the whole program need init_palettes to have run here.
    reset_run_state();
    init_palettes();
  }
  void TearDown() override { reset_run_state(); }

  // Runs the reader on the bytes as the input file.
  static read_result read(const bytes& file) {
    input.assign(file, "in.ico");
    // The sizes are taken after assign so that they count the new file. This helper loads no mask
    // file of its own.
    pemra::set_run_file_bytes(pemra::input.loaded_size() + pemra::maskfile.loaded_size());
    // A test may call read more than once. generic_count then describes the last call alone:
    // SkipsWhatItCannotConvert gets 4 icons and then 0 from the next file. Check the icons before
    // reading again.
    return pemra_test::run_captured(read_win_file);
  }
};

// Pixel values and mask bits as the tests lay them out: top row first.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h, unsigned depth) {
  // The factors 7 and 3 make neighbouring pixels and rows differ, so a swapped row or a shifted
  // column shows up. The remainder keeps each value within the depth: at 4 bits, row 1 and column
  // 2 counted from 0 give 7 + 6 + 1 = 14, while at 1 bit the same pixel gives 0. The values are
  // stored as bytes, so the depth must not exceed 8.
  std::vector<uint8_t> v;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      v.push_back(static_cast<uint8_t>((r * 7 + c * 3 + 1) % (1u << depth)));
  return v;
}
// A 1 marks a transparent pixel. Row 0 begins 1, 0, 0, 1 and row 1 begins 0, 1, 0, 0, so the
// diagonal pattern differs from row to row and reveals a mask read upside down.
std::vector<uint8_t> mask_pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) v.push_back((r + 2 * c) % 3 == 0);
  return v;
}

// Gives an image the standard pattern and mask up to 8 bits. Deeper images have no palette index
// to fill in, so their pixels and mask are left empty for the builder to handle.
ico_image image(uint32_t w, uint32_t h, uint16_t depth) {
  ico_image img;
  img.width = w;
  img.height = h;
  img.bit_count = depth;
  if (depth <= 8) {
    img.pixels = pattern(w, h, depth);
    img.mask = mask_pattern(w, h);
  }
  return img;
}

// A failed ASSERT returns from this helper only. The calling test is marked as failed but runs on.
void expect_all_zero(const icon_map& m) {
  for (uint32_t i = 0; i < m.size; ++i) ASSERT_EQ(m.bits[i], 0) << "byte " << i;
}

// --- What an image becomes ------------------------------------------------------------------

struct depth_case {
  // Serves both as a test parameter and, in the directory order test, as the list of expected
  // results.
  uint32_t width, height;
  uint16_t depth;
};

// WithParamInterface adds the parameter without a second testing::Test base, so the fixture and
// its read helper can be reused.
class WinReadDepths : public WinRead, public testing::WithParamInterface<depth_case> {};

TEST_P(WinReadDepths, MapsPaletteAndTransparency) {
  const auto [w, h, d] = GetParam();
  const auto r = read(ico_builder().add(image(w, h, d)).build());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(generic_count, 1);
  const generic_icon& g = generic[0];
  // Rows in memory are rounded up to whole bytes, not to the 4 bytes used in the file. A row of 33
  // one-bit pixels takes (33 + 7) / 8 = 5 bytes here and 8 in the file.
  const uint32_t bpr = (w * d + 7) / 8;
  const int32_t colors = 1 << d;

  EXPECT_EQ(g.clr_map.width, w);
  EXPECT_EQ(g.clr_map.height, h);
  EXPECT_EQ(g.clr_map.bits_per_pixel, d);
  EXPECT_EQ(g.clr_map.bytes_per_row, bpr);
  EXPECT_EQ(g.clr_map.size, bpr * h);
  EXPECT_EQ(g.clr_map.colors, colors);
  for (int32_t k = 0; k < colors; ++k) {  // builder entry k: blue k, green 255 - k, red k ^ 0x5A
    EXPECT_EQ(g.clr_map.palette[k].blue, k) << k;
    EXPECT_EQ(g.clr_map.palette[k].green, 255 - k) << k;
    EXPECT_EQ(g.clr_map.palette[k].red, k ^ 0x5A) << k;
  }
  for (const icon_map* m : {&g.and_map, &g.xor_map}) {
    EXPECT_EQ(m->width, w);
    EXPECT_EQ(m->height, h);
    EXPECT_EQ(m->bits_per_pixel, 1);
    EXPECT_EQ(m->bytes_per_row, (w + 7) / 8);
    EXPECT_EQ(m->colors, 2);
    EXPECT_EQ(m->palette, bw_palette);
  }
  // The colours live in clr_map alone, so the XOR map must stay clear even where the image has
  // coloured pixels.
  expect_all_zero(g.xor_map);

  const auto pixels = pattern(w, h, d);
  const auto mask = mask_pattern(w, h);
  for (uint32_t row = 1; row <= h; ++row)
    for (uint32_t col = 1; col <= w; ++col) {
      // get_bit counts rows and columns from 1, while the patterns are flat arrays counted from 0.
      const size_t i = (row - 1) * w + (col - 1);
      ASSERT_EQ(get_bit(g.and_map, row, col), mask[i]) << row << "," << col;
      // A transparent pixel takes the last colour index whatever value the file held. At 4 bits,
      // pixel (1,1) has pattern value 1 but is masked, so 15 is expected; pixel (1,2) is opaque
      // and keeps its 4.
      ASSERT_EQ(get_bit(g.clr_map, row, col), mask[i] ? colors - 1 : pixels[i])
          << row << "," << col;
    }
}

// The sizes cover rows that end inside a byte (7 pixels of 4 bits are 28 bits), a row just past a
// 32-bit boundary (33 pixels), rows that need no padding in the file (32 pixels) and the single
// pixel.
INSTANTIATE_TEST_SUITE_P(Cases, WinReadDepths,
                         testing::Values(depth_case{3, 2, 1}, depth_case{33, 3, 1},
                                         depth_case{5, 3, 2}, depth_case{7, 2, 4},
                                         depth_case{32, 32, 4}, depth_case{3, 4, 8},
                                         depth_case{1, 1, 8}),
                         [](const auto& info) {
                           // googletest accepts only letters, digits and underscores in these
                           // names and needs them to be unique; 3, 2 and 1 become 3x2x1.
                           const auto& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                  std::to_string(c.depth);
                         });

// Laid out by hand: the colour entries' byte order, rows stored bottom-up, a stored biClrUsed of
// 0, and a directory entry whose fields disagree with the info header (which wins).
TEST_F(WinRead, HandMadeImage) {
  byte_builder b;
  b.le16(0).le16(1).le16(1);
  // The entry claims 99 x 99, 24 bits and a length of 1 byte, all of which must be ignored. Its
  // offset is the one field that has to be right: 6 header bytes plus one 16-byte entry make 22.
  b.u8(99).u8(99).u8(99).u8(7).le16(3).le16(24).le32(1).le32(22);
  // biHeight counts the XOR and AND rows together, so the stored 4 means an icon 2 pixels high.
  // With biClrUsed at 0 the table length follows from the depth: 1 bit gives 2 entries.
  b.le32(40).le32(8).le32(4).le16(1).le16(1).le32(0).le32(0).le32(0).le32(0).le32(0).le32(0);
  b.u8(0).u8(0).u8(128).u8(0);          // entry 0: blue 0, green 0, red 128
  b.u8(10).u8(20).u8(30).u8(99);        // entry 1: blue 10, green 20, red 30
  // Eight one-bit pixels fill one byte, and each row is padded to 4 bytes.
  b.u8(0x80).fill(3).u8(0x01).fill(3);  // XOR: bottom row, then top row
  b.u8(0x00).fill(3).u8(0x41).fill(3);  // AND: bottom row clear, top row pixels 2 and 8 set
  const auto r = read(b.get());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(generic_count, 1);
  const generic_icon& g = generic[0];
  ASSERT_EQ(g.clr_map.width, 8u);
  ASSERT_EQ(g.clr_map.height, 2u);
  EXPECT_EQ(g.clr_map.palette[0].red, 128);
  EXPECT_EQ(g.clr_map.palette[0].green, 0);
  EXPECT_EQ(g.clr_map.palette[0].blue, 0);
  EXPECT_EQ(g.clr_map.palette[1].red, 30);
  EXPECT_EQ(g.clr_map.palette[1].green, 20);
  EXPECT_EQ(g.clr_map.palette[1].blue, 10);
  // With two colours the last index is 1, so transparency sets the bit of each masked pixel: 0x01
  // | 0x41 = 0x41. The bottom row has a clear mask and keeps 0x80.
  EXPECT_EQ(g.clr_map.bits[0], 0x41 | 0x01);  // top row: the last file row, plus transparency
  EXPECT_EQ(g.clr_map.bits[1], 0x80);         // bottom row: the first file row
  EXPECT_EQ(g.and_map.bits[0], 0x41);
  EXPECT_EQ(g.and_map.bits[1], 0x00);
}

// The image data is stored in another order than the directory lists it. The three sizes and
// depths all differ, so a reader that walked the data in sequence instead of following the offsets
// would return the wrong icon at some index.
TEST_F(WinRead, ImagesInDirectoryOrderFromTheirOwnOffsets) {
  const auto file = ico_builder()
                        .add(image(16, 16, 4))
                        .add(image(3, 2, 1))
                        .add(image(5, 1, 8))
                        .file_order({2, 0, 1})
                        .build();
  const auto r = read(file);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(generic_count, 3);
  const depth_case want[] = {{16, 16, 4}, {3, 2, 1}, {5, 1, 8}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(generic[i].clr_map.width, want[i].width) << i;
    EXPECT_EQ(generic[i].clr_map.height, want[i].height) << i;
    EXPECT_EQ(generic[i].clr_map.bits_per_pixel, want[i].depth) << i;
    // Pixel (1,2) is opaque in the builder's mask and holds (0 * 7 + 1 * 3 + 1) = 4 mod 2^depth.
    EXPECT_EQ(get_bit(generic[i].clr_map, 1, 2), 4 % (1 << want[i].depth)) << i;
  }
}

TEST_F(WinRead, NoImagesAndImagesWithoutPixels) {
  // A directory with a count of 0 is a valid file, so the read succeeds with no icons instead of
  // being refused.
  const bytes empty_table = byte_builder().le16(0).le16(1).le16(0).get();
  auto r = read(empty_table);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(generic_count, 0);

  // biWidth 0, and a biHeight of 1 (no whole row): maps without pixels that keep the other
  // dimension (0 x 5 and 4 x 0), and the next image still converts.
  ico_image no_width = image(0, 5, 4);
  // Halving a biHeight of 1 in whole numbers gives 0 rows, while the width of 4 is kept.
  ico_image half_row = image(4, 0, 8);
  half_row.bi_height = 1;
  r = read(ico_builder().add(no_width).add(half_row).add(image(2, 2, 1)).build());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(generic_count, 3);
  const uint32_t kept[2][2] = {{0, 5}, {4, 0}};
  for (int i = 0; i < 2; ++i)
    for (const icon_map* m : {&generic[i].clr_map, &generic[i].and_map, &generic[i].xor_map}) {
      EXPECT_EQ(m->width, kept[i][0]) << i;
      EXPECT_EQ(m->height, kept[i][1]) << i;
      EXPECT_EQ(m->size, 0u) << i;
    }
  // The palette size still follows from the depth when there are no pixels: 4 bits give 16
  // colours.
  EXPECT_EQ(generic[0].clr_map.colors, 16);
  EXPECT_EQ(generic[2].clr_map.width, 2u);
}

// Later header versions start with the same 40 bytes; their colour table follows the whole header.
TEST_F(WinRead, LargerInfoHeaderMovesTheColourTable) {
  // 108 and 124 are the sizes of the version 4 and version 5 bitmap headers.
  for (uint32_t size : {108u, 124u}) {
    ico_image img = image(4, 2, 4);
    img.header_size = size;
    const auto r = read(ico_builder().add(img).build());
    ASSERT_EQ(r.status, 0) << size << r.out;
    ASSERT_EQ(generic_count, 1);
    // Builder entry 3 has green 255 - 3 = 252. A table read from byte 40 would take header fields
    // for colours and miss this value.
    EXPECT_EQ(generic[0].clr_map.palette[3].green, 252) << size;
    EXPECT_EQ(get_bit(generic[0].clr_map, 1, 2), 4) << size;
  }
}

// An image the reader cannot handle costs a message and its own place in the result, but does not
// fail the file. The convertible images stand before, between and after the bad ones, so the
// reader has to carry on after a skip.
TEST_F(WinRead, SkipsWhatItCannotConvert) {
  ico_image png;
  png.width = png.height = 16;
  png.bit_count = 32;
  // The raw bytes stand in for the whole encoded image, so the builder's usual header, table and
  // bitmaps are not written.
  png.raw = pemra_test::png_stub();
  ico_image rle = image(8, 8, 4);
  rle.compression = 2;
  ico_image bitfields = image(4, 4, 16);
  bitfields.compression = 3;
  ico_image core = image(2, 2, 4);
  core.header_size = 12;
  // A compressed image is shorter than its uncompressed size: it must be skipped, not refused.
  bytes rle_bytes = pemra_test::ico_image_bytes(rle);
  // Keeps the 40-byte header, the 16 table entries of 4 bytes and 10 bytes of pixel data.
  // Uncompressed, the XOR rows alone would need 8 x 4 = 32 bytes, so a size check made before the
  // compression check would call the file truncated.
  rle_bytes.resize(40 + 64 + 10);
  rle = ico_image{};
  rle.raw = rle_bytes;

  const auto file = ico_builder()
                        .add(image(2, 2, 4))
                        .add(png)
                        .add(image(2, 2, 24))
                        .add(image(3, 3, 32))
                        .add(image(3, 1, 8))
                        .add(bitfields)
                        .add(core)
                        .add(rle)
                        .build();
  const auto r = read(file);
  ASSERT_EQ(r.status, 0) << r.out;
  // Skip messages go to standard error, so standard output stays empty when no dump is asked for.
  EXPECT_EQ(r.out, "");
  // The 24 and 32-bit images convert; a bitfields image without masks (zeros where they should
  // be) is skipped.
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Skipping Windows image 2: the PNG image cannot be decoded: IHDR: CRC error.\n"
            "Skipping Windows image 6: its colour masks are not runs of bits.\n"
            "Skipping Windows image 7: 12-byte core bitmap headers are not supported.\n"
            "Skipping Windows image 8: compressed bitmaps (biCompression 2) are not supported.\n");
  // Eight images less four skipped leave 4, packed without gaps: generic[3] is the fifth image of
  // the file. The messages, in contrast, number images by their place in the directory, from 1.
  ASSERT_EQ(generic_count, 4);
  EXPECT_EQ(generic[0].clr_map.bits_per_pixel, 4);
  EXPECT_EQ(generic[0].clr_map.width, 2u);
  EXPECT_EQ(generic[1].clr_map.width, 2u);
  EXPECT_EQ(generic[2].clr_map.width, 3u);
  EXPECT_EQ(generic[3].clr_map.bits_per_pixel, 8);
  EXPECT_EQ(generic[3].clr_map.width, 3u);

  // A file in which nothing converts gives no icons.
  const auto none = read(ico_builder().add(png).add(core).build());
  // Skipping every image still counts as success, and the icons of the earlier read are gone.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(generic_count, 0);
}

// --- Dumps ------------------------------------------------------------------------------------

std::string colour_line(int red, int green, int blue) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\t\tred: %3d green: %3d blue: %3d\n", red, green, blue);
  return buf;
}

// Fixes the exact dump text for four images: one with a short palette, one that is skipped, one
// without a colour table and one with 256 colours. A change of spacing or order in the dump fails
// here.
TEST_F(WinRead, DumpsByteForByte) {
  ico_image mono;
  mono.width = 3;
  mono.height = 2;
  mono.bit_count = 1;
  mono.table = {{0, 0, 128, 0}, {255, 255, 255, 0}};
  mono.clr_used = 0;  // the dump shows the computed count
  mono.pixels = {1, 0, 1, 0, 1, 1};
  mono.mask = {0, 1, 0, 0, 0, 0};
  ico_image png;
  png.width = png.height = 16;
  png.bit_count = 32;
  png.raw = pemra_test::png_stub();  // 33 bytes
  ico_image truecolour = image(1, 1, 24);
  ico_image grey;
  grey.width = 2;
  grey.height = 1;
  grey.bit_count = 8;
  grey.pixels = {0xAB, 0x05};
  grey.mask = {1, 0};
  const auto file = ico_builder().add(mono).add(png).add(truecolour).add(grey).build();
  // After the 6-byte header and four entries of 16 bytes come the images: 40 + 8 + 8 + 8 = 64, the
  // 33-byte stub, 40 + 4 + 4 = 48, and 40 + 1024 + 4 + 4 = 1072. The offsets expected below depend
  // on these sizes.
  ASSERT_EQ(file.size(), 6u + 4 * 16 + 64 + 33 + 48 + 1072);

  // Must be set before the read, because the reader prints while it works through the file.
  dump_input = 1;
  const auto r = read(file);
  ASSERT_EQ(r.status, 0) << r.out;

  std::string want =
      "Windows header:\n"
      "idReserved   (2) :   0\n"
      "idType       (2) :   1\n"
      "idCount      (2) :   4\n"
      "\n";
  struct entry {
    int w, h, colors, bits, bytes, offset;
  };
  // Each offset is the one before plus that image's length: 0x46 is 70, 70 + 64 = 134 (0x86), 134
  // + 33 = 167 (0xa7), and 167 + 48 = 215 (0xd7).
  const entry entries[] = {{3, 2, 2, 1, 64, 0x46},
                           {16, 16, 0, 32, 33, 0x86},
                           {1, 1, 0, 24, 48, 0xa7},
                           {2, 1, 0, 8, 1072, 0xd7}};
  for (const auto& e : entries) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Windows dir entry:\n"
                  "Width        (1) :   %d\n"
                  "Height       (1) :   %d\n"
                  "ColorCount   (1) :   %d\n"
                  "Reserved     (1) :   0\n"
                  "Planes       (2) :   1\n"
                  "BitCount     (2) :   %d\n"
                  "BytesInRes   (4) :   %d\n"
                  "Image Offset (4) : 0x%04x\n"
                  "\n",
                  e.w, e.h, e.colors, e.bits, e.bytes, e.offset);
    want += buf;
  }
  // The height passed here is the stored one, twice that of the icon, and the image size covers
  // both bitmaps with their padding. For the 3 x 2 image that is height 4 and 8 + 8 = 16 bytes.
  auto info = [](int w, int h, int bits, int size_image, int clr_used, int clr_important) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Windows bit info hdr:\n"
                  "biSize       (4) :   40\n"
                  "biWidth      (4) :   %d\n"
                  "biHeight     (4) :   %d\n"
                  "biPlanes     (2) :   1\n"
                  "biBitCount   (2) :   %d\n"
                  "biCompression(4) :   0\n"
                  "biSizeImage  (4) :   %d\n"
                  "biXPels/m    (4) :   0\n"
                  "biYPels/m    (4) :   0\n"
                  "biClrUsed    (4) :   %d\n"
                  "biClrImport. (4) :   %d\n"
                  "\n",
                  w, h, bits, size_image, clr_used, clr_important);
    return std::string(buf);
  };
  // Image 1: the computed table length, then the maps before transparency.
  want += info(3, 4, 1, 16, 2, 2);
  want += colour_line(128, 0, 0) + colour_line(255, 255, 255);
  // Pixel (1,2) is masked yet still shows 0, which proves that the dump comes before transparency;
  // afterwards it would be 1. The size of 2 is one byte for each of two rows.
  want += "ClrMap:\nwidth, height: 3, 2\nbits, size: 1, 2\n\n101\n011\n";
  want += "AndMap:\nwidth, height: 3, 2\nbits, size: 1, 2\n\n010\n000\n";
  // Image 2 (PNG) is cut short after its header and shows nothing; image 3 shows its header as
  // stored (no colour table) and its maps after the conversion: one black pixel.
  want += info(1, 2, 24, 8, 0, 0);
  want += "ClrMap:\nwidth, height: 1, 1\nbits, size: 1, 1\n\n0\n";
  want += "AndMap:\nwidth, height: 1, 1\nbits, size: 1, 1\n\n0\n";
  // Image 4: 256 entries, two digits per 8-bit pixel.
  want += info(2, 2, 8, 8, 256, 0);
  for (int k = 0; k < 256; ++k) want += colour_line(k ^ 0x5A, 255 - k, k);
  // The first pixel is masked but still prints its stored AB. The check of generic[2] at the end
  // of the test expects 0xFF for the same pixel.
  want += "ClrMap:\nwidth, height: 2, 1\nbits, size: 8, 2\n\nAB05\n";
  want += "AndMap:\nwidth, height: 2, 1\nbits, size: 1, 1\n\n10\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Skipping Windows image 2: the PNG image cannot be decoded: IHDR: CRC error.\n");
  // The PNG gives no icon, so image 4 of the file ends up at index 2.
  ASSERT_EQ(generic_count, 3);
  EXPECT_EQ(get_bit(generic[2].clr_map, 1, 1), 0xFF);  // transparency ran after the dump
}

// --- Damaged files ----------------------------------------------------------------------------

// Two images: 32 x 32 at 4 bits (744 bytes at 38), 16 x 16 at 1 bit (176 bytes at 782).
bytes two_images() { return ico_builder().add(image(32, 32, 4)).add(image(16, 16, 1)).build(); }

// Meant for lengths up to the size of b; a larger n would append zeros instead of cutting.
bytes cut(bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Writes the low byte first, as the file format stores its numbers. The four bytes from at must
// already exist, since b is not extended.
void put_le32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Overwrites one 32-bit field of the two-image file. At 6 + 12 lies the offset in the first
// directory entry; image 1 starts at 6 + 2 x 16 = 38, with its header size there, its width at 38
// + 4 and its height at 38 + 8.
bytes patched(size_t at, uint32_t v) {
  bytes b = two_images();
  put_le32(b, at, v);
  return b;
}

std::string truncated(const std::string& what) {
  return "Input file is truncated: " + what + " ends past the end of the file.\n";
}

// The file is held as a function so that its bytes are built when the test runs, not when the
// cases are registered. That matters for the case of more than a megabyte.
struct damage_case {
  const char* name;
  std::function<bytes()> file;
  std::string message;  // standard output
};

class WinReadDamaged : public WinRead, public testing::WithParamInterface<damage_case> {};

// Goes through the whole program rather than the reader alone, because the promise concerns the
// output file. The listing must hold just the input, so a leftover temporary file fails the test
// as well.
TEST_P(WinReadDamaged, EndsWithMessageAndNoOutputFile) {
  pemra_test::scratch_dir dir;
  dir.put("in.ico", GetParam().file());
  pemra_test::cwd_guard cwd(dir.path());
  const auto r = pemra_test::run_in_process({"-w", "in.ico", "out.ico"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), GetParam().message);
  EXPECT_FALSE(pemra_test::file_exists("out.ico"));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.ico"});
}

// 65535 directory entries, all pointing at one 256 x 256 8-bit image.
bytes one_image_many_times() {
  // 65535 is the largest count the 16-bit directory field can hold. Each target is index 0, so all
  // entries name the single image.
  std::vector<size_t> targets(65535, 0);
  return ico_builder().add(image(256, 256, 8)).entries(targets).build();
}

// The entries share one decoded image, but the writers would go through every copy: the work
// budget refuses the table.
std::string refused_for_size(size_t file_size) { return pemra_test::over_work_limit(file_size); }

// The cuts follow the layout of image 1: header at 38, table at 78, XOR rows at 142, AND rows at
// 654, end at 782. Each lands inside one part, and the message must name that part. Offset
// 0xFFFFFFF0 tests the arithmetic: adding a 40-byte header in 32 bits would wrap to 24, which lies
// inside the file. The size in the last case adds the directory, header, 256 colours, 65536 pixel
// bytes and 256 mask rows of 32 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinReadDamaged,
    testing::Values(damage_case{"empty", [] { return bytes{}; }, truncated("Windows icon header")},
                    damage_case{"in_header", [] { return cut(two_images(), 4); },
                                truncated("Windows icon header")},
                    damage_case{"in_directory", [] { return cut(two_images(), 30); },
                                truncated("icon directory")},
                    damage_case{"in_info_header", [] { return cut(two_images(), 38 + 20); },
                                truncated("bitmap info header of image 1")},
                    damage_case{"in_colour_table", [] { return cut(two_images(), 38 + 40 + 30); },
                                truncated("colour table of image 1")},
                    damage_case{"in_xor_rows", [] { return cut(two_images(), 38 + 40 + 64 + 100); },
                                truncated("XOR bitmap of image 1")},
                    damage_case{"in_and_rows",
                                [] { return cut(two_images(), 38 + 40 + 64 + 512 + 5); },
                                truncated("AND bitmap of image 1")},
                    damage_case{"in_second_image", [] { return cut(two_images(), 958 - 1); },
                                truncated("AND bitmap of image 2")},
                    damage_case{"offset_past_end", [] { return patched(6 + 12, 5000); },
                                truncated("bitmap info header of image 1")},
                    damage_case{"offset_near_4g", [] { return patched(6 + 12, 0xFFFFFFF0); },
                                truncated("bitmap info header of image 1")},
                    damage_case{"header_size_past_end", [] { return patched(38, 0x7FFFFFFF); },
                                truncated("bitmap info header of image 1")},
                    damage_case{"bomb_65535_square",
                                [] {
                                  // At 4 bits a row of 65535 pixels takes 32768 bytes, and 65535 /
                                  // 2 gives 32767 rows, about 1 GiB claimed by a 958-byte file.
                                  // The expected message is the one for missing XOR rows.
                                  bytes b = patched(38 + 4, 65535);
                                  put_le32(b, 38 + 8, 65535);
                                  return b;
                                },
                                truncated("XOR bitmap of image 1")},
                    damage_case{"negative_height",
                                [] { return patched(38 + 8, static_cast<uint32_t>(-64)); },
                                truncated("XOR bitmap of image 1")},
                    damage_case{"many_entries_one_image", [] { return one_image_many_times(); },
                                refused_for_size(6 + 16 * 65535 + 40 + 1024 + 65536 + 8192)}),
    [](const auto& info) { return std::string(info.param.name); });

// The last image ends on the last byte of the file, so even the loss of one byte must be noticed.
// The table above picks one cut per part; this loop also covers the boundaries between them.
TEST_F(WinRead, EveryPrefixOfAFileIsRefused) {
  const bytes file = two_images();
  ASSERT_EQ(file.size(), 958u);
  for (size_t n = 0; n < file.size(); ++n) {
    const auto r = read(cut(file, n));
    ASSERT_EQ(r.status, 1) << "prefix of " << n << " bytes";
    // rfind with position 0 matches at the start only, which makes this a prefix test. The part
    // named after it changes with n.
    ASSERT_EQ(pemra_test::fatal_text(r).rfind("Input file is truncated: ", 0), 0u) << n;
  }
  // The complete file is read after 958 refusals in the same test, so a refused read must leave
  // nothing behind that spoils the next one.
  EXPECT_EQ(read(file).status, 0);
  EXPECT_EQ(generic_count, 2);
}

// Every byte of a small file set to a few telling values: the reader converts or refuses, and
// whatever it converts keeps the model's invariants.
TEST_F(WinRead, DamagedBytesNeverBreakTheModel) {
  const bytes file = ico_builder().add(image(3, 2, 1)).add(image(2, 2, 4)).build();
  for (size_t i = 0; i < file.size(); ++i)
    for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      bytes b = file;
      b[i] = v;
      const auto r = read(b);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << i;
      if (r.status == 1) {
        ASSERT_FALSE(pemra_test::fatal_text(r).empty()) << i;
        // After a refusal just the message is checked; the icons left in generic are not looked
        // at.
        continue;
      }
      for (int k = 0; k < generic_count; ++k) {
        const generic_icon& g = generic[k];
        for (const icon_map* m : {&g.clr_map, &g.and_map, &g.xor_map}) {
          ASSERT_EQ(m->width, g.clr_map.width) << i;
          ASSERT_EQ(m->height, g.clr_map.height) << i;
          // The three maps of an icon share its dimensions but not their row length, so the size
          // is checked against each map's own bytes_per_row. The pointer must be set even when a
          // damaged width or height of 0 makes the size 0.
          ASSERT_EQ(m->size, m->height * m->bytes_per_row) << i;
          ASSERT_NE(m->bits, nullptr) << i;
        }
        // The colour count has to match the full range of indexes a pixel can hold, whatever count
        // the damaged header stated.
        ASSERT_EQ(g.clr_map.colors, 1 << g.clr_map.bits_per_pixel) << i;
      }
    }
}

}  // namespace
