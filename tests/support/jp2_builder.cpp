#include "jp2_builder.h"

namespace pemra_test {

bool pillow_has_jpeg2000() {
  static const bool has = run_process({"/usr/bin/python3", "-c",
                                       "import sys\nfrom PIL import features\n"
                                       "sys.exit(0 if features.check('jpg_2000') else 1)"})
                              .status == 0;
  return has;
}

bytes pillow_jpeg2000(const bytes& png, const std::string& format, const std::string& options) {
  if (!pillow_has_jpeg2000()) return {};
  scratch_dir dir;
  dir.put("in.png", png);
  const std::string script = "from PIL import Image\nImage.open('in.png').save('out." + format +
                             "', irreversible=False" + options + ")\n";
  if (run_process({"/usr/bin/python3", "-c", script}, dir.path().string()).status != 0) return {};
  return read_file(dir.file("out." + format));
}

bytes j2k_codestream(const j2k_params& p) {
  const auto c = static_cast<unsigned>(p.precision.size());
  const uint32_t tw = p.tile_width ? p.tile_width : p.x0 + p.width;
  const uint32_t th = p.tile_height ? p.tile_height : p.y0 + p.height;
  byte_builder b;
  b.be16(0xFF4F);  // SOC
  // SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz, components.
  b.be16(0xFF51).be16(38 + 3 * c).be16(0);
  b.be32(p.x0 + p.width).be32(p.y0 + p.height).be32(p.x0).be32(p.y0);
  b.be32(tw).be32(th).be32(0).be32(0).be16(c);
  for (unsigned i = 0; i < c; ++i) {
    const bool last = i + 1 == c;
    b.u8(p.precision[i] - 1).u8(last ? p.dx : 1).u8(last ? p.dy : 1);
  }
  // COD: Lcod, Scod (precincts defined: bit 0), progression LRCP, 1 layer, colour transform
  // with 3 components, levels, xcb, ycb, code-block style, 5-3 wavelet, precincts.
  const bool precincts = !p.precincts.empty();
  b.be16(0xFF52).be16(12 + static_cast<unsigned>(p.precincts.size()));
  b.u8(precincts ? 1 : 0).u8(0).be16(1).u8(c >= 3 ? 1 : 0);
  b.u8(p.levels).u8(p.xcb).u8(p.ycb).u8(0).u8(1);
  for (const unsigned pp : p.precincts) b.u8(pp);
  // QCD: no quantisation, guard bits 2, one exponent per sub-band.
  const unsigned bands = 3 * p.levels + 1;
  b.be16(0xFF5C).be16(3 + bands).u8(2 << 5);
  for (unsigned i = 0; i < bands; ++i) b.u8((p.precision.empty() ? 8 : p.precision[0]) << 3);
  // The tile-parts: SOT (Isot, Psot, TPsot, TNsot), SOD, one empty packet (a 0 bit) per
  // resolution and component.
  const uint32_t tiles_x = (p.x0 + p.width + tw - 1) / tw,
                 tiles_y = (p.y0 + p.height + th - 1) / th;
  for (uint32_t t = 0; t < tiles_x * tiles_y; ++t) {
    const unsigned packets = (p.levels + 1) * c;
    b.be16(0xFF90).be16(10).be16(t).be32(12 + 2 + packets).u8(0).u8(1);
    b.be16(0xFF93).fill(packets, 0);
  }
  b.be16(0xFFD9);  // EOC
  return b.get();
}

namespace {

bytes box(const std::string& type, const bytes& contents) {
  return byte_builder()
      .be32(static_cast<uint32_t>(8 + contents.size()))
      .text(type)
      .raw(contents)
      .get();
}

}  // namespace

bytes jp2_file(const bytes& codestream, uint32_t width, uint32_t height, unsigned components,
               const std::vector<std::vector<uint8_t>>& palette) {
  const unsigned channels = palette.empty() ? components : static_cast<unsigned>(palette[0].size());
  byte_builder header;
  // ihdr: height, width, components, bits - 1, compression 7, colour space unknown, IPR.
  header.raw(
      box("ihdr",
          byte_builder().be32(height).be32(width).be16(components).u8(7).u8(7).u8(0).u8(0).get()));
  // colr: enumerated (1), precedence, approximation, sRGB (16) or grey (17).
  header.raw(box("colr", byte_builder().u8(1).u8(0).u8(0).be32(channels >= 3 ? 16 : 17).get()));
  if (!palette.empty()) {
    byte_builder pclr;
    pclr.be16(static_cast<unsigned>(palette.size())).u8(channels);
    for (unsigned c = 0; c < channels; ++c) pclr.u8(7);  // 8-bit unsigned entries
    for (const auto& entry : palette)
      for (const uint8_t v : entry) pclr.u8(v);
    header.raw(box("pclr", pclr.get()));
    byte_builder cmap;  // per channel: component (2), palette mapping (1), palette column (1)
    for (unsigned c = 0; c < channels; ++c) cmap.be16(0).u8(1).u8(c);
    header.raw(box("cmap", cmap.get()));
  }
  byte_builder b;
  b.raw(box("jP  ", {0x0D, 0x0A, 0x87, 0x0A}));
  b.raw(box("ftyp", byte_builder().text("jp2 ").be32(0).text("jp2 ").get()));
  b.raw(box("jp2h", header.get()));
  b.raw(box("jp2c", codestream));
  return b.get();
}

}  // namespace pemra_test
