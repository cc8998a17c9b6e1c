/*
 * Turns test data into the bytes of icns containers, run-length coded planes and cicn resources.
 * Planes are coded one at a time and joined, and the result can be the data of an element given to
 * icns_file. The parameters are not checked against each other: at depths up to 8 a cicn needs
 * width * height pixels, and a mask that is not empty needs as many values.
 */
#include "icns_builder.h"

#include "mac_builder.h"

namespace pemra_test {

bytes icns_file(const std::vector<std::pair<std::string, bytes>>& elements) {
  byte_builder body;
  // The type must have 4 characters: a longer one is cut, a shorter one would move the length
  // field out of its place.
  for (const auto& [type, data] : elements)
    body.text(type.substr(0, 4)).be32(static_cast<uint32_t>(data.size() + 8)).raw(data);
  byte_builder f;
  f.text("icns").be32(static_cast<uint32_t>(body.size() + 8)).raw(body.get());
  return f.get();
}

bytes icns_pack_plane(const bytes& plane, unsigned choice) {
  byte_builder out;
  size_t i = 0;
  unsigned turn = choice;
  while (i < plane.size()) {
    // A repeat code holds at most 130 bytes, since 130 + 125 = 255 fills its byte. 300 equal bytes
    // become runs of 130, 130 and 40.
    size_t same = 1;
    while (i + same < plane.size() && same < 130 && plane[i + same] == plane[i]) ++same;
    if (same >= 3) {
      size_t run = same;
      // With choice 2 and 5 equal bytes, 2 * 7919 % 3 is 1, so the run is 4 long and the fifth
      // byte starts the next code. The counter moves on at each use, so lengths vary within a
      // plane but repeat from call to call.
      if (choice != 0) run = 3 + (turn++ * 7919) % (same - 2);  // 3 .. same
      out.u8(static_cast<unsigned>(run + 125)).u8(plane[i]);
      i += run;
      continue;
    }
    // A literal run up to the next run of 3 equal bytes, at most 128 bytes.
    size_t n = 0;
    while (i + n < plane.size() && n < 128) {
      if (i + n + 2 < plane.size() && plane[i + n] == plane[i + n + 1] &&
          plane[i + n] == plane[i + n + 2])
        break;
      ++n;
    }
    if (n == 0) n = 1;
    if (choice != 0 && n > 1) n = 1 + (turn++ * 104729) % n;
    out.u8(static_cast<unsigned>(n - 1));
    out.raw(bytes(plane.begin() + static_cast<long>(i), plane.begin() + static_cast<long>(i + n)));
    i += n;
  }
  return out.get();
}

bytes icns_pack_planes(const std::vector<bytes>& planes, unsigned choice) {
  bytes out;
  // Coding starts afresh for each plane, so no code crosses from one into the next, which
  // unpack_icns_planes would refuse.
  for (const bytes& p : planes) {
    const bytes c = icns_pack_plane(p, choice);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

bytes cicn_resource(const cicn_params& p) {
  // Rows are whole 16-bit words: 13 pixels of 4 bits are 52 bits, so 4 words or 8 bytes.
  const unsigned row = p.row_bytes ? p.row_bytes : ((p.width * p.depth + 15) / 16) * 2;
  const unsigned mask_row = p.mask.empty() ? 0 : ((p.width + 15) / 16) * 2;
  const auto bounds = [&](byte_builder& b) {
    b.be16(static_cast<uint16_t>(p.top)).be16(static_cast<uint16_t>(p.left));
    b.be16(static_cast<uint16_t>(p.top + p.height)).be16(static_cast<uint16_t>(p.left + p.width));
  };
  byte_builder b;
  // PixMap
  b.be32(0).be16(0x8000 | row);
  bounds(b);
  b.be16(0).be16(0).be32(0).be32(0x00480000).be32(0x00480000);
  b.be16(0).be16(p.depth).be16(1).be16(p.depth).be32(0).be32(0).be32(0);
  // mask BitMap
  b.be32(0).be16(mask_row);
  if (mask_row)
    bounds(b);
  else
    b.fill(8);
  // 1-bit icon BitMap: the mask's geometry, so that its bits are there to skip
  b.be32(0).be16(mask_row);
  if (mask_row)
    bounds(b);
  else
    b.fill(8);
  b.be32(0);  // icon data handle
  if (mask_row) {
    const bytes m = pack_pixels(p.width, p.height, 1, [&](unsigned r, unsigned c) {
      return p.mask[(r - 1) * p.width + (c - 1)] ? 1u : 0u;
    });
    // The bits of a row fill whole bytes, the stored row whole words: 5 pixels take 1 byte and 1
    // of padding, 13 take 2 and none.
    const unsigned packed = (p.width + 7) / 8;
    for (unsigned r = 0; r < p.height; ++r) {
      b.raw(bytes(m.begin() + r * packed, m.begin() + (r + 1) * packed));
      b.fill(mask_row - packed);
    }
    b.fill(size_t{mask_row} * p.height, 0x55);  // the 1-bit image: not used
  }
  // The table's count is stored less one, 16 colours as 15.
  b.be32(0).be16(p.table_flags).be16(static_cast<uint16_t>(p.colors.size() - 1));
  for (const auto& c : p.colors)
    b.be16(c[0]).be16(c[1] * 0x101).be16(c[2] * 0x101).be16(c[3] * 0x101);
  // Pixels deeper than 8 bits (which the reader refuses) are all zero here.
  const bytes px = p.depth > 8
                       ? bytes(static_cast<size_t>((p.width * p.depth + 7) / 8) * p.height, 0)
                       : pack_pixels(p.width, p.height, p.depth, [&](unsigned r, unsigned c) {
                           return p.pixels[(r - 1) * p.width + (c - 1)];
                         });
  const unsigned packed = (p.width * p.depth + 7) / 8;
  for (unsigned r = 0; r < p.height; ++r) {
    b.raw(bytes(px.begin() + r * packed, px.begin() + (r + 1) * packed));
    // A row_bytes set by the test must be at least `packed`, or this unsigned difference wraps to
    // a huge count.
    b.fill(row - packed, 0xEE);  // padding: no pixels
  }
  return b.get();
}

}  // namespace pemra_test
