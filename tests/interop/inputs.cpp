/*
 * Builds a fixed table of conversion inputs, each pairing the bytes of the files to feed in with
 * the icons they should come out as. For OS/2 and Windows files the icons are made first and
 * encoded into the input. For Macintosh forks and XBM text the raw bits are made first, and the
 * expected icons are worked out from them here, separately from the encoders. The table is built
 * on the first call and shared by reference afterwards.
 */
#include "inputs.h"

namespace interop {

namespace {

// The same arguments give the same bits, so input and expectation can both be derived from one
// call. With seed 1 the first four pixels are 0, 0, 1, 1.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, unsigned seed) {
  std::vector<uint8_t> bits(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = ((i * 7 + seed) % 5 < 2) ^ (i % 3 == 0);
  return bits;
}

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// The icon an XBM image becomes with the given colours (0..15, -1 transparent, -2 reverse)
// and an optional mask (1 = inside).
test_icon xbm_icon(const std::vector<uint8_t>& image, const std::vector<uint8_t>* mask,
                   uint32_t width, uint32_t height, int fg, int bg) {
  test_icon ic;
  ic.width = width;
  ic.height = height;
  ic.bpp = 4;
  ic.palette = pc_colours();
  const size_t n = image.size();
  ic.clr.assign(n, 15);
  ic.and_mask.assign(n, 0);
  ic.xor_mask.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const int c = image[i] ? fg : bg;
    // The mask is tested before the colour: a pixel outside it is plainly transparent with XOR 0,
    // even where its colour would be reverse. Transparent pixels keep the index 15 set above.
    if (mask && !(*mask)[i]) {
      ic.and_mask[i] = 1;
    } else if (c < 0) {
      ic.and_mask[i] = 1;
      // Reverse needs both bits set, as AND with XOR means inverted screen; -1 leaves XOR at 0.
      ic.xor_mask[i] = c == -2;
    } else {
      ic.clr[i] = static_cast<uint8_t>(c);
    }
  }
  return ic;
}

// Pixels are packed from the high bit down: pixel 10 is bit 5 of the byte at offset + 1.
bool bit_of(const bytes& b, size_t offset, size_t pixel) {
  return (b[offset + pixel / 8] >> (7 - pixel % 8)) & 1;
}

// The icons a fork of one ICN#, icl4, ics# and ics4 becomes, in the order icl4, ICN#, ics4,
// ics#. The ics# image is black wherever its mask is set, so no white pixel moves into a mask.
std::vector<test_icon> mac_icons(const bytes& icn, const bytes& icl4, const bytes& ics,
                                 const bytes& ics4, bool mac_palette) {
  auto colour = [&](const bytes& image, const bytes& mono, uint32_t size) {
    test_icon ic;
    ic.width = ic.height = size;
    ic.bpp = 4;
    ic.palette = mac_palette ? mac_colours() : pc_colours();
    for (size_t i = 0; i < size_t{size} * size; ++i) {
      // Two pixels share a byte, the left one in the high half: 0x3A gives 3, then 10.
      const uint8_t mac = (image[i / 2] >> (i % 2 ? 0 : 4)) & 15;
      ic.clr.push_back(mac_palette ? mac : mac_to_pc()[mac]);
      // The mask follows the 1-bit image, at byte 128 for size 32 and byte 32 for size 16. It
      // marks opaque pixels with 1, the reverse of an AND mask, hence the negation.
      ic.and_mask.push_back(!bit_of(mono, size * size / 8, i));
      ic.xor_mask.push_back(0);
    }
    return ic;
  };
  auto mono = [&](const bytes& data, uint32_t size) {
    test_icon ic;
    ic.width = ic.height = size;
    ic.bpp = 1;
    // Black is index 0 here, so a set image bit maps to 0 and a clear one to 1.
    ic.palette = {{0, 0, 0, 255}, {255, 255, 255, 255}};
    for (size_t i = 0; i < size_t{size} * size; ++i) {
      ic.clr.push_back(bit_of(data, 0, i) ? 0 : 1);
      ic.and_mask.push_back(!bit_of(data, size * size / 8, i));
      ic.xor_mask.push_back(0);
    }
    return ic;
  };
  return {colour(icl4, icn, 32), mono(icn, 32), colour(ics4, ics, 16), mono(ics, 16)};
}

std::vector<input_case> build_cases() {
  std::vector<input_case> cases;

  {
    input_case c{"os2_chain", {}, {}, "in.ico", {}, false};
    // 13 and 21 pixels are widths whose bitmap rows need padding: 21 one-bit pixels fill 3 bytes
    // of a 4-byte row.
    c.expected = {make_icon(32, 32, 4, 1), make_icon(16, 16, 1, 2), make_icon(13, 7, 8, 3, true),
                  make_icon(48, 48, 4, 4, true), make_icon(21, 11, 1, 5)};
    c.files = {{"in.ico", encode_os2_12(c.expected)}};
    cases.push_back(c);
  }
  {
    input_case c{"windows_icons", {}, {}, "in.ico", {}, false};
    // 256 pixels wide and high: the directory's 8-bit fields hold 0 for it.
    c.expected = {make_icon(32, 32, 8, 6), make_icon(16, 16, 4, 7), make_icon(24, 24, 1, 8),
                  make_icon(7, 5, 4, 9), make_icon(256, 256, 8, 14)};
    c.files = {{"in.ico", encode_ico(c.expected)}};
    cases.push_back(c);
  }
  {
    // Many real files leave the directory's colour and bit counts 0; the images say them.
    input_case c{"windows_directory_zeroed", {}, {}, "in.ico", {}, false};
    c.expected = {make_icon(32, 32, 4, 12), make_icon(16, 16, 8, 13)};
    c.files = {{"in.ico", encode_ico(c.expected, true)}};
    cases.push_back(c);
  }
  {
    input_case c{"windows_2bit", {}, {}, "in.ico", {}, true};
    c.expected = {make_icon(16, 16, 2, 10), make_icon(9, 6, 2, 11)};
    c.files = {{"in.ico", encode_ico(c.expected)}};
    cases.push_back(c);
  }
  {
    const bytes icn = mac_mono_icon(32, 1), icl4 = mac_colour_icon(32, 2),
                ics = mac_mono_icon(16, 3, true), ics4 = mac_colour_icon(16, 4);
    const bytes fork =
        encode_mac_fork({{"ICN#", icn}, {"icl4", icl4}, {"ics#", ics}, {"ics4", ics4}});
    // Expected icons follow the order mac_icons returns, not that of the resources in the fork.
    cases.push_back(input_case{"mac_fork",
                               {{"in.rsrc", fork}},
                               {},
                               "in.rsrc",
                               mac_icons(icn, icl4, ics, ics4, false),
                               false});
    // The same fork with -p keeps the Macintosh indices and palette instead of mapping them to pc
    // colours.
    cases.push_back(input_case{"mac_fork_mac_palette",
                               {{"in.rsrc", fork}},
                               {"-p"},
                               "in.rsrc",
                               mac_icons(icn, icl4, ics, ics4, true),
                               false});
  }
  {
    const uint32_t w = 19, h = 13;
    // Seeds 1 and 4 together yield all four pairings of image and mask bit, so both colours occur
    // inside and outside the mask.
    const auto image = pattern(w, h, 1), mask = pattern(w, h, 4);
    input_case c{"xbm_with_mask", {}, {"-f", "12", "-b", "2", "-m", "mask.xbm"},
                 "in.xbm",        {}, false};
    c.files = {{"in.xbm", text_bytes(encode_xbm(image, w, h, "in"))},
               {"mask.xbm", text_bytes(encode_xbm(mask, w, h, "mask"))}};
    c.expected = {xbm_icon(image, &mask, w, h, 12, 2)};
    cases.push_back(c);
  }
  {
    const uint32_t w = 16, h = 9;
    const auto image = pattern(w, h, 2);
    input_case c{"xbm_reverse", {}, {"-b", "r"}, "in.xbm", {}, false};
    c.files = {{"in.xbm", text_bytes(encode_xbm(image, w, h, "in"))}};
    // Without -f the set bits are expected in 15, black; clear bits become inverted screen.
    c.expected = {xbm_icon(image, nullptr, w, h, 15, -2)};
    cases.push_back(c);
  }
  // (A fork whose only icon is excluded holds nothing to convert: the run fails, tests/cli.)
  return cases;
}

}  // namespace

const std::vector<input_case>& output_cases() {
  static const std::vector<input_case> cases = build_cases();
  return cases;
}

}  // namespace interop
