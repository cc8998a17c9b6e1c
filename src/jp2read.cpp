#include "jp2read.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "iconio.h"
#include "run_limits.h"

namespace pemra {

namespace {

constexpr uint8_t jp2_signature_box[12] = {0,   0,   0,    0x0C, 'j',  'P',
                                           ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t codestream_start[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ

// OpenJPEG reads through a buffer of its own of this size (part of jpeg2000_fixed_bytes).
constexpr size_t stream_buffer_bytes = 64u << 10;

// Most channels a JP2 palette may give: more than an RGBA image has are never converted, and
// OpenJPEG makes a full-size plane of every one.
constexpr uint32_t max_palette_channels = 4;

// One box of a JP2 file: its type and its contents data[at, at + length).
struct jp2_box {
  char type[4];
  size_t at;
  size_t length;
};

// The box at data[at, end): false when its header or its length do not fit.
bool read_box(const uint8_t* data, size_t at, size_t end, jp2_box& box) {
  if (end - at < 8) return false;
  uint64_t length = be32(data + at);
  size_t header = 8;
  if (length == 1) {  // a 64-bit length follows the type
    if (end - at < 16) return false;
    length = uint64_t{be32(data + at + 8)} << 32 | be32(data + at + 12);
    header = 16;
  } else if (length == 0) {  // the last box: to the end
    length = end - at;
  }
  if (length < header || length > end - at) return false;
  std::memcpy(box.type, data + at + 4, 4);
  box.at = at + header;
  box.length = static_cast<size_t>(length) - header;
  return true;
}

// Finds the codestream of a JP2 file (the contents of its jp2c box) and checks its palette box,
// if any. False with `why` set when the boxes are damaged or the palette is not supported.
bool jp2_codestream(const uint8_t* data, size_t size, size_t& at, size_t& length,
                    uint32_t& palette_channels, std::string& why) {
  for (size_t pos = 0; pos < size;) {
    jp2_box box;
    if (!read_box(data, pos, size, box)) {
      why = "cannot be decoded: its box at offset " + std::to_string(pos) + " is damaged";
      return false;
    }
    if (std::memcmp(box.type, "jp2h", 4) == 0) {
      for (size_t sub = box.at; sub < box.at + box.length;) {
        jp2_box inner;
        if (!read_box(data, sub, box.at + box.length, inner)) {
          why = "cannot be decoded: its header box is damaged";
          return false;
        }
        // pclr: entries (2), channels (1), ...
        if (std::memcmp(inner.type, "pclr", 4) == 0 && inner.length >= 3) {
          palette_channels = data[inner.at + 2];
          if (palette_channels > max_palette_channels) {
            why = "is not supported: its palette has " + std::to_string(palette_channels) +
                  " channels";
            return false;
          }
        }
        sub = inner.at + inner.length;
      }
    } else if (std::memcmp(box.type, "jp2c", 4) == 0) {
      at = box.at;
      length = box.length;
      return true;
    }
    pos = box.at + box.length;
  }
  why = "cannot be decoded: it holds no codestream";
  return false;
}

// The smallest code blocks (in log2 of their samples) that the coding style of a COD or COC
// marker segment gives: code-block width and height exponents, each cut to the precinct's where
// the segment sets precincts (a precinct holds at least one code block, above the lowest
// resolution of half its size in each band). `p` is the segment's SPcod/SPcoc part after Scod
// or Scoc: levels (1), xcb (1), ycb (1), style (1), transform (1), precincts (1 per resolution).
bool smallest_code_blocks(const uint8_t* p, size_t n, bool precincts, uint32_t& log2_samples) {
  if (n < 5) return false;
  const uint32_t levels = p[0], xcb = p[1] + 2u, ycb = p[2] + 2u;
  if (levels > 32 || xcb > 10 || ycb > 10 || xcb + ycb > 12) return false;
  if (precincts && n < 5 + levels + 1) return false;
  for (uint32_t r = 0; r <= levels; ++r) {
    uint32_t x = xcb, y = ycb;
    if (precincts) {
      const uint32_t px = p[5 + r] & 15u, py = p[5 + r] >> 4;
      const uint32_t cut = r == 0 ? 0 : 1;
      if (r > 0 && (px == 0 || py == 0)) return false;
      x = std::min(x, px - cut);
      y = std::min(y, py - cut);
    }
    log2_samples = std::min(log2_samples, x + y);
  }
  return true;
}

// Walks the marker segments of the main header and of every tile-part header of the codestream
// cs[0, length), from the end of SIZ on, and finds the smallest code blocks their coding styles
// give. False with `why` set when the segments are damaged.
bool walk_codestream(const uint8_t* cs, size_t length, uint32_t components, uint32_t& log2_samples,
                     std::string& why) {
  constexpr uint16_t SOT = 0xFF90, SOD = 0xFF93, EOC = 0xFFD9, COD = 0xFF52, COC = 0xFF53;
  const auto damaged = [&why](size_t at) {
    why = "cannot be decoded: its marker segment at offset " + std::to_string(at) + " is damaged";
    return false;
  };
  size_t pos = 4 + be16(cs + 4);  // after SIZ
  size_t tile_part_end = 0;       // of the tile-part whose header is read, 0 in the main header
  while (true) {
    if (length - pos < 2) return damaged(pos);
    const uint16_t marker = be16(cs + pos);
    if (marker == EOC && tile_part_end == 0) return true;
    if (marker == SOD) {
      if (tile_part_end == 0) return damaged(pos);
      // The data of the tile-part; the next tile-part follows it. A Psot of 0 (the last
      // tile-part runs to the end of the codestream) ends the walk.
      if (tile_part_end == SIZE_MAX) return true;
      pos = tile_part_end;
      tile_part_end = 0;
      continue;
    }
    if ((marker >> 8) != 0xFF || length - pos < 4) return damaged(pos);
    const size_t segment = be16(cs + pos + 2);
    if (segment < 2 || segment > length - pos - 2) return damaged(pos);
    const uint8_t* body = cs + pos + 4;
    const size_t n = segment - 2;
    if (marker == SOT) {
      if (tile_part_end != 0 || n < 8) return damaged(pos);
      const uint32_t psot = be32(body + 2);
      if (psot == 0) {
        tile_part_end = SIZE_MAX;
      } else {
        if (psot < segment + 4 || psot > length - pos) return damaged(pos);
        tile_part_end = pos + psot;
      }
    } else if (marker == COD) {
      // Scod (1), progression (1), layers (2), colour transform (1), then SPcod.
      if (n < 5 || !smallest_code_blocks(body + 5, n - 5, (body[0] & 1) != 0, log2_samples))
        return damaged(pos);
    } else if (marker == COC) {
      // Ccoc (1 byte for fewer than 257 components), Scoc (1), then SPcoc.
      if (n < 2 || body[0] >= components ||
          !smallest_code_blocks(body + 2, n - 2, (body[1] & 1) != 0, log2_samples))
        return damaged(pos);
    }
    pos += 2 + segment;
  }
}

// A JPEG 2000 stream in memory, read by OpenJPEG through the functions below.
struct memory_source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

extern "C" OPJ_SIZE_T source_read(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* src = static_cast<memory_source*>(user);
  if (src->pos >= src->size) return static_cast<OPJ_SIZE_T>(-1);  // the end
  const size_t n = std::min<size_t>(bytes, src->size - src->pos);
  std::memcpy(buffer, src->data + src->pos, n);
  src->pos += n;
  return n;
}

extern "C" OPJ_OFF_T source_skip(OPJ_OFF_T bytes, void* user) {
  auto* src = static_cast<memory_source*>(user);
  if (bytes < 0) {
    const uint64_t back = 0 - static_cast<uint64_t>(bytes);
    if (back > src->pos) return -1;
    src->pos -= static_cast<size_t>(back);
    return bytes;
  }
  // Skipping past the end stops there, as skipping in a file would leave nothing to read.
  const size_t n = std::min<uint64_t>(static_cast<uint64_t>(bytes), src->size - src->pos);
  src->pos += n;
  return static_cast<OPJ_OFF_T>(n);
}

extern "C" OPJ_BOOL source_seek(OPJ_OFF_T to, void* user) {
  auto* src = static_cast<memory_source*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > src->size) return OPJ_FALSE;
  src->pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}

// OpenJPEG's messages: the first error is kept as the reason, the rest is dropped.
struct decoder_messages {
  char error[160];
};

extern "C" void keep_first_error(const char* message, void* user) {
  auto* m = static_cast<decoder_messages*>(user);
  if (m->error[0] || !message) return;
  std::snprintf(m->error, sizeof m->error, "%s", message);
  // Without its line end and final full stop.
  size_t n = std::strlen(m->error);
  while (n > 0 && (m->error[n - 1] == '\n' || m->error[n - 1] == '.' || m->error[n - 1] == ' '))
    m->error[--n] = '\0';
}

extern "C" void drop_message(const char*, void*) {}

struct codec_closer {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct stream_closer {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct image_closer {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Why the decoded image is not one we convert, or empty.
std::string decoded_problem(const opj_image_t& image, const jpeg2000_header& header) {
  if (image.numcomps < 1 || image.numcomps > 4)
    return "is not supported: it has " + std::to_string(image.numcomps) + " components";
  if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC ||
      image.color_space == OPJ_CLRSPC_CMYK)
    return "is not supported: its colour space is not RGB or grey";
  if (image.x1 - image.x0 != header.width || image.y1 - image.y0 != header.height)
    return "cannot be decoded: the decoder gave an image of another size";
  for (uint32_t c = 0; c < image.numcomps; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    if (comp.dx != 1 || comp.dy != 1) return "is not supported: its components are subsampled";
    if (comp.prec < 1 || comp.prec > 16)
      return "is not supported: its samples have " + std::to_string(comp.prec) + " bits";
    if (comp.w != header.width || comp.h != header.height || comp.factor != 0 || !comp.data)
      return "cannot be decoded: the decoder gave a component of another size";
  }
  return {};
}

// Sample value v of a component of `prec` bits, signed or not, scaled to 8 bits.
inline uint8_t sample_8(int32_t v, uint32_t prec, bool sgnd) {
  const int64_t max = (int64_t{1} << prec) - 1;
  int64_t u = sgnd ? int64_t{v} + (int64_t{1} << (prec - 1)) : int64_t{v};
  u = std::clamp<int64_t>(u, 0, max);
  return static_cast<uint8_t>((u * 255 + max / 2) / max);
}

}  // namespace

bool jpeg2000_signature(const uint8_t* data, size_t size) {
  return (size >= 8 && std::memcmp(data, jp2_signature_box, 8) == 0) ||
         (size >= 4 && std::memcmp(data, codestream_start, 4) == 0);
}

bool read_jpeg2000_header(const uint8_t* data, size_t size, jpeg2000_header& header,
                          std::string& why) {
  header = {};
  size_t at = 0, length = size;
  if (size >= 8 && std::memcmp(data, jp2_signature_box, 8) == 0) {
    if (size < sizeof jp2_signature_box ||
        std::memcmp(data, jp2_signature_box, sizeof jp2_signature_box) != 0) {
      why = "cannot be decoded: its signature box is damaged";
      return false;
    }
    header.jp2 = true;
    if (!jp2_codestream(data, size, at, length, header.palette_channels, why)) return false;
  }
  const uint8_t* cs = data + at;
  // SOC (2), then the SIZ marker (2): Lsiz (2), Rsiz (2), Xsiz, Ysiz, XOsiz, YOsiz, XTsiz,
  // YTsiz, XTOsiz, YTOsiz (4 each), Csiz (2), then Ssiz, XRsiz, YRsiz (1 each) per component.
  if (length < 42 || std::memcmp(cs, codestream_start, 4) != 0) {
    why = "cannot be decoded: its codestream does not begin with an image size marker";
    return false;
  }
  const uint32_t lsiz = be16(cs + 4), csiz = be16(cs + 40);
  if (csiz == 0 || lsiz != 38 + 3 * csiz || length - 4 < lsiz) {
    why = "cannot be decoded: its image size marker is damaged";
    return false;
  }
  const uint32_t x = be32(cs + 8), y = be32(cs + 12), x0 = be32(cs + 16), y0 = be32(cs + 20);
  const uint32_t tw = be32(cs + 24), th = be32(cs + 28), tx0 = be32(cs + 32), ty0 = be32(cs + 36);
  if (x <= x0 || y <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0 ||
      uint64_t{tx0} + tw <= x0 || uint64_t{ty0} + th <= y0) {
    why = "cannot be decoded: its image or tile size is damaged";
    return false;
  }
  header.width = x - x0;
  header.height = y - y0;
  header.components = csiz;
  const uint64_t tiles = (uint64_t{x - tx0} + tw - 1) / tw * ((uint64_t{y - ty0} + th - 1) / th);
  header.tiles = static_cast<uint32_t>(std::min<uint64_t>(tiles, UINT32_MAX));
  if (header.width > max_truecolor_side || header.height > max_truecolor_side) {
    why = "exceeds a limit of this program: it has " + std::to_string(header.width) + " x " +
          std::to_string(header.height) + " pixels, more than " +
          std::to_string(max_truecolor_side) + " x " + std::to_string(max_truecolor_side);
    return false;
  }
  if (csiz > 4) {
    why = "is not supported: it has " + std::to_string(csiz) + " components";
    return false;
  }
  uint32_t log2_samples = 20;
  if (!walk_codestream(cs, length, csiz, log2_samples, why)) return false;
  if (log2_samples < min_jpeg2000_code_block_log2) {
    why = "is not supported: its code blocks hold fewer than " +
          std::to_string(1u << min_jpeg2000_code_block_log2) + " samples";
    return false;
  }
  for (uint32_t c = 0; c < csiz; ++c) {
    const uint8_t* s = cs + 42 + 3 * c;
    if ((s[0] & 0x7F) + 1 > 16) {
      why = "is not supported: its samples have " + std::to_string((s[0] & 0x7F) + 1) + " bits";
      return false;
    }
    if (s[1] != 1 || s[2] != 1) {
      why = "is not supported: its components are subsampled";
      return false;
    }
  }
  return true;
}

bool decode_jpeg2000(const uint8_t* data, size_t size, const jpeg2000_header& header,
                     rgba_image& img, std::string& why) {
  // OpenJPEG's working memory, with the planes a palette makes (4 bytes a sample) beside the
  // component they are made from. An image it cannot have is skipped, as one over the size
  // limit is, rather than ending the run.
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const uint64_t work = jpeg2000_fixed_bytes + jpeg2000_bytes_per_tile * header.tiles +
                        jpeg2000_bytes_per_sample * header.components * pixels +
                        4 * uint64_t{header.palette_channels} * pixels;
  if (!run_memory.fits(work)) {
    why = "exceeds a limit of this program: decoding it needs " +
          std::to_string((work + (1u << 20) - 1) >> 20) + " MiB of memory, more than is left";
    return false;
  }
  const budget_hold hold(work);
  decoder_messages messages{};
  std::unique_ptr<opj_codec_t, codec_closer> codec(
      opj_create_decompress(header.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  std::unique_ptr<opj_stream_t, stream_closer> stream(
      opj_stream_create(stream_buffer_bytes, OPJ_TRUE));
  if (!codec || !stream) {
    why = "cannot be decoded: the JPEG 2000 decoder could not start";
    return false;
  }
  opj_set_info_handler(codec.get(), drop_message, nullptr);
  opj_set_warning_handler(codec.get(), drop_message, nullptr);
  opj_set_error_handler(codec.get(), keep_first_error, &messages);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  memory_source source{data, size, 0};
  opj_stream_set_read_function(stream.get(), source_read);
  opj_stream_set_skip_function(stream.get(), source_skip);
  opj_stream_set_seek_function(stream.get(), source_seek);
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);

  opj_image_t* raw = nullptr;
  // A single thread, the calling one: a thread pool of 0 workers runs every job in place, and
  // replaces the pool that OPJ_NUM_THREADS may have asked for (the conversion of one icon does
  // not gain from more; a library built without threads has only that one). A stream that ends
  // early is an error, not an image with missing parts.
  bool ok = opj_setup_decoder(codec.get(), &parameters) &&
            (opj_codec_set_threads(codec.get(), 0) || !opj_has_thread_support()) &&
            opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE) &&
            opj_read_header(stream.get(), codec.get(), &raw);
  std::unique_ptr<opj_image_t, image_closer> image(raw);
  if (ok && (image->x1 - image->x0 != header.width || image->y1 - image->y0 != header.height)) {
    why = "cannot be decoded: its headers disagree on its size";
    return false;
  }
  ok = ok && opj_decode(codec.get(), stream.get(), image.get()) &&
       opj_end_decompress(codec.get(), stream.get());
  if (!ok) {
    why = std::string("cannot be decoded: ") +
          (messages.error[0] ? messages.error : "the decoder gave no reason");
    return false;
  }
  if (std::string problem = decoded_problem(*image, header); !problem.empty()) {
    why = std::move(problem);
    return false;
  }

  const uint32_t n = image->numcomps;
  const size_t count = size_t{header.width} * header.height;
  img.width = header.width;
  img.height = header.height;
  img.rgba.assign(count * 4, 0xFF);
  uint8_t* out = img.rgba.data();
  // Grey (and alpha) or RGB (and alpha): which of red, green, blue and alpha a component fills.
  static constexpr int first_channel[2][4] = {{0, 3, 0, 0}, {0, 1, 2, 3}};
  for (uint32_t c = 0; c < n; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    const int to = first_channel[n >= 3 ? 1 : 0][c];
    const bool grey = n < 3 && c == 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t v = sample_8(comp.data[i], comp.prec, comp.sgnd != 0);
      out[4 * i + to] = v;
      if (grey) out[4 * i + 1] = out[4 * i + 2] = v;
    }
  }
  return true;
}

}  // namespace pemra
