#include "pngread.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "iconio.h"
#include "run_limits.h"

namespace pemra {

namespace {

// libpng reports errors by calling the error function and then jumping back to the setjmp of
// the function that called it. Everything between the two is plain data (the C-style functions
// below hold no object with a destructor), so the jump skips nothing that needs cleaning up.
// The stream is read from up to three pieces in turn: the file's bytes as they are, or, for a
// stream whose image data has been packed again (see repack_image_data), the bytes before the
// image data, the new image data and the bytes after it.
struct png_source {
  struct piece {
    const uint8_t* data;
    size_t size;
  };
  piece pieces[3];
  size_t count;          // pieces in use
  size_t piece_at, pos;  // the next byte: its piece and its offset there
  bool checked;          // every chunk's CRC is known to be right and the image data's checksum too
  char why[200];
  char warning[96];  // a limit that was exceeded: says more than the error that follows it
};

png_source source_of(const uint8_t* data, size_t size) {
  png_source src{};
  src.pieces[0] = {data, size};
  src.count = 1;
  return src;
}

// Ancillary chunks that libpng would read into memory and keep and that the conversion does not
// use: text (a compressed one may inflate a thousandfold), ICC profiles, suggested palettes,
// Exif data. They are skipped, as are chunks libpng does not know.
const png_byte ignored_chunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0";

extern "C" void png_read_source(png_structp png, png_bytep out, size_t length) {
  auto* src = static_cast<png_source*>(png_get_io_ptr(png));
  while (length > 0) {
    if (src->piece_at == src->count) png_error(png, "the image data ends too soon");
    const png_source::piece& p = src->pieces[src->piece_at];
    const size_t n = std::min(length, p.size - src->pos);
    std::memcpy(out, p.data + src->pos, n);
    out += n;
    length -= n;
    src->pos += n;
    if (src->pos == p.size) {
      ++src->piece_at;
      src->pos = 0;
    }
  }
}

extern "C" void png_fail(png_structp png, png_const_charp message) {
  auto* src = static_cast<png_source*>(png_get_error_ptr(png));
  if (src->warning[0])
    std::snprintf(src->why, sizeof src->why, "%s (%s)", message, src->warning);
  else
    std::snprintf(src->why, sizeof src->why, "%s", message);
  png_longjmp(png, 1);
}

extern "C" void png_keep_warning(png_structp png, png_const_charp message) {
  auto* src = static_cast<png_source*>(png_get_error_ptr(png));
  if (std::strstr(message, "limit") == nullptr) return;
  std::snprintf(src->warning, sizeof src->warning, "%s", message);
}

// Opens the stream with its limits; null when libpng cannot start.
png_structp open_png(png_source* src, png_infop* info) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, png_fail, png_keep_warning);
  if (!png) return nullptr;
  *info = png_create_info_struct(png);
  if (!*info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return nullptr;
  }
  png_set_read_fn(png, src, png_read_source);
  png_set_user_limits(png, max_truecolor_side, max_truecolor_side);
  png_set_chunk_malloc_max(png, max_png_chunk_bytes);
  png_set_chunk_cache_max(png, max_png_cached_chunks);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignored_chunks,
                              static_cast<int>(sizeof ignored_chunks / 5));
  if (src->checked) {
    // Checked before: libpng need not compute them again.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  } else {
    // A CRC error ends decoding, in critical and ancillary chunks alike.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  }
  return png;
}

// Reads the chunks up to the image data into `out`; then, when `rows` is given (height pointers
// to width x 4 bytes each), decodes the image into them whatever its colour type and depth:
// palettes and grey expanded, tRNS turned into alpha, 16-bit samples scaled to 8 bits, opaque
// images given an alpha of 255. Returns false with src->why set on failure.
bool read_png(png_source* src, png_header* out, uint8_t** rows) {
  run_work.charge(png_pass_work);
  png_infop info = nullptr;
  png_structp png = open_png(src, &info);
  if (!png) {
    std::snprintf(src->why, sizeof src->why, "the PNG decoder could not start");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  out->color_type = png_get_color_type(png, info);
  out->interlace = png_get_interlace_type(png, info);
  if (rows) {
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(out->width) * 4 ||
        png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8)
      png_error(png, "the decoder gave an unexpected pixel format");
    png_read_image(png, rows);
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The bytes of filtered rows the image data must inflate to: one filter byte and the packed
// pixels per row, for each of the seven passes of an interlaced image (a pass without pixels has
// no rows).
uint64_t filtered_row_bytes(const png_header& h) {
  const int channels = h.color_type == 2 ? 3 : h.color_type == 4 ? 2 : h.color_type == 6 ? 4 : 1;
  const uint64_t bits = static_cast<uint64_t>(channels) * static_cast<uint64_t>(h.bit_depth);
  const auto rows = [bits](uint64_t width, uint64_t height) {
    return width == 0 ? 0 : height * (1 + (width * bits + 7) / 8);
  };
  if (h.interlace == 0) return rows(h.width, h.height);
  // Each pass: first column, first row, column step, row step.
  static constexpr uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& p : passes) {
    const uint64_t w = h.width > p[0] ? (h.width - p[0] + p[2] - 1) / p[2] : 0;
    const uint64_t n = h.height > p[1] ? (h.height - p[1] + p[3] - 1) / p[3] : 0;
    total += rows(w, n);
  }
  return total;
}

// Ends an inflate stream when the scope ends, also when the work budget ends the run in the
// middle of it (inflateEnd does nothing to a stream already ended).
struct inflate_end {
  explicit inflate_end(z_stream& z) : z_(z) {}
  ~inflate_end() { inflateEnd(&z_); }
  inflate_end(const inflate_end&) = delete;
  inflate_end& operator=(const inflate_end&) = delete;

 private:
  z_stream& z_;
};

}  // namespace

uint64_t png_data_inflated(const uint8_t* data, size_t size, const png_header& header) {
  // libpng reads the image data up to the end of its deflate stream once the last row is in,
  // inflating whatever lies between, which a stream made to be large makes a thousand times its
  // size in work. Counting the data here first, and stopping one byte past the rows, bounds the
  // work by the image's size.
  const uint64_t limit = filtered_row_bytes(header) + 1;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  const inflate_end end_of(z);
  uint8_t sink[16384];
  uint64_t out = 0;
  bool in_data = false, done = false;
  // The chunks after the signature; the image data is the first run of IDAT chunks.
  for (size_t at = 8; !done && at <= size && size - at >= 12;) {
    const uint8_t* c = data + at;
    const uint64_t length = be32(c);
    const bool idat = std::memcmp(c + 4, "IDAT", 4) == 0;
    if (!idat && in_data) break;
    if (idat) {
      in_data = true;
      z.next_in = const_cast<uint8_t*>(c + 8);  // zlib's interface predates const
      z.avail_in = static_cast<uInt>(std::min<uint64_t>(length, size - at - 8));
      while (!done && z.avail_in > 0) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        const int ret = inflate(&z, Z_NO_FLUSH);
        out += sizeof sink - z.avail_out;
        run_work.charge(sizeof sink - z.avail_out);
        // The end of the stream, damaged data (libpng gives the reason) or enough counted.
        done = ret != Z_OK || out >= limit;
      }
    }
    if (length > size - at - 12) break;
    at += 12 + static_cast<size_t>(length);
  }
  inflateEnd(&z);
  return std::min(out, limit);
}

namespace {

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The image data inflated once and packed again in stored deflate blocks, which libpng inflates
// at the cost of a copy: a stream's data would otherwise be inflated twice, once to count it and
// once to decode it.
struct repacked {
  enum { ready, too_much, not_plain } outcome;
  std::unique_ptr<uint8_t[]> chunks;  // IDAT chunks, each of one stored block
  size_t size = 0;
  size_t first = 0, after = 0;  // the original IDAT chunks: from the first to past the last
  budget_hold memory;
};

// The streaming pass: the image data inflated chunk by chunk into the stored blocks, as it is
// checked. Returns true, with `check` the stream's checksum, for the plain stream; sets
// `too_much` for one that inflates past the rows.
template <class BlockSize, class BlockData>
bool inflate_streaming(const uint8_t* data, size_t size, uint64_t blocks,
                       const BlockSize& block_size, const BlockData& block_data, repacked& out,
                       uint32_t& check) {
  z_stream z{};
  if (inflateInit2(&z, 0) != Z_OK) return false;  // the window size of the stream's own header
  const inflate_end end_of(z);
  size_t k = 0;
  z.next_out = block_data(0);
  z.avail_out = static_cast<uInt>(block_size(0));
  uint8_t extra = 0;
  bool past_rows = false, ended = false, in_run = false, iend = false;
  for (size_t at = 8; !iend;) {
    if (at > size || size - at < 12) break;
    const uint8_t* c = data + at;
    const uint32_t length = be32(c);
    if (length > size - at - 12) break;
    if (crc32(crc32(0, nullptr, 0), c + 4, length + 4) != be32(c + 8 + length)) break;
    const bool idat = std::memcmp(c + 4, "IDAT", 4) == 0;
    iend = std::memcmp(c + 4, "IEND", 4) == 0;
    if (idat && !in_run && out.first == 0) {
      in_run = true;
      out.first = at;
    }
    if (in_run && !idat) {
      in_run = false;
      out.after = at;
    }
    if (in_run) {
      if (ended) break;                         // IDAT chunks after the end of the stream
      z.next_in = const_cast<uint8_t*>(c + 8);  // zlib's interface predates const
      z.avail_in = length;
      while (z.avail_in > 0) {
        if (z.avail_out == 0) {
          if (k + 1 < blocks) {
            ++k;
            z.next_out = block_data(k);
            z.avail_out = static_cast<uInt>(block_size(k));
          } else {
            z.next_out = &extra;
            z.avail_out = 1;
            past_rows = true;
          }
        }
        const uLong before = z.total_out;
        const int ret = inflate(&z, Z_NO_FLUSH);
        run_work.charge(z.total_out - before);
        if (past_rows && z.avail_out == 0) {
          inflateEnd(&z);
          out.outcome = repacked::too_much;
          return false;
        }
        if (ret == Z_STREAM_END) {
          ended = true;
          break;
        }
        if (ret != Z_OK) break;
      }
      // Damaged data, or bytes after the end of the stream: left to libpng.
      if (z.avail_in > 0) break;
    }
    at += 12 + size_t{length};
  }
  check = static_cast<uint32_t>(z.adler);
  inflateEnd(&z);
  const bool all_rows = past_rows || (k + 1 == blocks && z.avail_out == 0);
  return iend && ended && all_rows && out.after != 0;
}

// The plain stream's data inflated at once by libdeflate, straight into the places of the stored
// blocks (`out` the first block's data, `room` bytes from there), for a stream whose every chunk up
// to IEND is whole and of the right CRC and whose zlib header asks for the usual 32 KiB window.
// Settles only the outcomes that the streaming pass in repack_image_data would settle the same
// way, and charges the same work: the plain stream (`ready`, `check` its checksum) and one that
// decodes whole to one byte past the rows (`too_much`). Everything else (damaged data, bytes after
// the stream's end, data that runs past the rows) is left to that pass: returns false.
bool inflate_at_once(const uint8_t* data, size_t size, uint64_t rows, uint8_t* out, size_t room,
                     repacked& packed, uint32_t& check) {
  size_t first = 0, after = 0, run_bytes = 0, chunks = 0;
  uint32_t last_length = 0;
  bool in_run = false, iend = false;
  for (size_t at = 8; !iend;) {
    if (at > size || size - at < 12) return false;
    const uint8_t* c = data + at;
    const uint32_t length = be32(c);
    if (length > size - at - 12) return false;
    if (crc32(crc32(0, nullptr, 0), c + 4, length + 4) != be32(c + 8 + length)) return false;
    const bool idat = std::memcmp(c + 4, "IDAT", 4) == 0;
    iend = std::memcmp(c + 4, "IEND", 4) == 0;
    if (idat && !in_run && first == 0) {
      in_run = true;
      first = at;
    } else if (in_run && !idat) {
      in_run = false;
      after = at;
    }
    if (in_run) {
      run_bytes += length;
      last_length = length;
      ++chunks;
    }
    at += 12 + size_t{length};
  }
  // The streaming pass stops at a chunk of the run after the end of the stream, even an empty
  // one: the stream must end in the run's last chunk.
  if (after == 0 || run_bytes < 2 || last_length == 0 || rows + 1 > room) return false;
  // The run's data in one piece: as it is when in one chunk, else copied together.
  const uint8_t* in = data + first + 8;
  std::unique_ptr<uint8_t[]> joined;
  budget_hold joined_memory;
  if (chunks > 1) {
    if (!run_memory.fits(run_bytes)) return false;
    joined_memory.add(run_bytes);
    joined.reset(new uint8_t[run_bytes]);
    size_t filled = 0;
    for (size_t at = first; at < after;) {
      const uint32_t length = be32(data + at);
      std::memcpy(joined.get() + filled, data + at + 8, length);
      filled += length;
      at += 12 + size_t{length};
    }
    in = joined.get();
  }
  if ((in[0] >> 4) != 7) return false;  // another window size: the streaming pass alone
  struct decompressor_end {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, decompressor_end> d(
      libdeflate_alloc_decompressor());
  if (!d) return false;
  size_t used = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(d.get(), in, run_bytes, out, static_cast<size_t>(rows) + 1,
                                    &used, &made) != LIBDEFLATE_SUCCESS)
    return false;
  if (made == rows + 1) {
    run_work.charge(made);
    packed.outcome = repacked::too_much;
    return true;
  }
  if (made != rows || used != run_bytes) return false;
  run_work.charge(made);
  check = be32(in + run_bytes - 4);
  packed.first = first;
  packed.after = after;
  packed.outcome = repacked::ready;
  return true;
}

// Only the plain case is packed again: every chunk up to IEND whole and of the right CRC, the
// first run of IDAT chunks one zlib stream of the right checksum that inflates to exactly the
// filtered rows and ends with the run. Any other stream gets `not_plain` and goes through the
// counting and decoding as it is, which reports what is wrong with it; `too_much` is a stream
// that inflates past the rows, found one byte past them.
void repack_image_data(const uint8_t* data, size_t size, const png_header& header, repacked& out) {
  out.outcome = repacked::not_plain;
  const uint64_t rows = filtered_row_bytes(header);
  constexpr size_t block = 65535;  // the most a stored block holds
  const uint64_t blocks = (rows + block - 1) / block;
  // Per block: chunk length, type and CRC, and the block's own header; the zlib header and
  // checksum once.
  const uint64_t total = rows + blocks * 17 + 6;
  if (rows == 0 || !run_memory.fits(total)) return;
  out.memory.add(total);
  out.chunks.reset(new uint8_t[total]);
  out.size = static_cast<size_t>(total);
  uint8_t* const buf = out.chunks.get();

  // The data of block k starts at 8 + 2 + 5 + k x (block + 17): each chunk's length and type, the
  // zlib header in the first chunk, the block's header.
  const auto block_size = [&](size_t n) {
    return static_cast<size_t>(std::min<uint64_t>(block, rows - uint64_t{n} * block));
  };
  const auto block_data = [&](size_t n) { return buf + 15 + n * (block + 17); };
  uint32_t check = 0;
  if (inflate_at_once(data, size, rows, block_data(0), out.size - 15, out, check)) {
    if (out.outcome != repacked::ready) return;
    // Inflated in one piece: each block moved up to its place, the last first.
    for (size_t n = static_cast<size_t>(blocks); n-- > 1;)
      std::memmove(block_data(n), block_data(0) + n * block, block_size(n));
  } else {
    out.outcome = repacked::not_plain;
    out.first = out.after = 0;
    if (!inflate_streaming(data, size, blocks, block_size, block_data, out, check)) return;
  }

  for (size_t n = 0; n < blocks; ++n) {
    const size_t bytes = block_size(n);
    uint8_t* const d = block_data(n);
    const size_t chunk_length = 5 + bytes + (n == 0 ? 2 : 0) + (n + 1 == blocks ? 4 : 0);
    uint8_t* const chunk = d - 5 - (n == 0 ? 2 : 0) - 8;
    put_be32(chunk, static_cast<uint32_t>(chunk_length));
    std::memcpy(chunk + 4, "IDAT", 4);
    if (n == 0) {
      chunk[8] = 0x78;  // deflate with a 32 KiB window, no dictionary
      chunk[9] = 0x01;
    }
    d[-5] = n + 1 == blocks ? 1 : 0;  // the final block, stored
    d[-4] = static_cast<uint8_t>(bytes);
    d[-3] = static_cast<uint8_t>(bytes >> 8);
    d[-2] = static_cast<uint8_t>(~bytes);
    d[-1] = static_cast<uint8_t>(~bytes >> 8);
    if (n + 1 == blocks) put_be32(d + bytes, check);
    put_be32(chunk + 8 + chunk_length, 0);  // the CRC, not checked: every CRC was checked above
  }
  out.outcome = repacked::ready;
}

}  // namespace

bool png_signature(const uint8_t* data, size_t size) {
  return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool read_png_header(const uint8_t* data, size_t size, png_header& header, std::string& why) {
  png_source src = source_of(data, size);
  header = {};
  if (!read_png(&src, &header, nullptr)) {
    why = src.why;
    return false;
  }
  return true;
}

bool decode_png(const uint8_t* data, size_t size, const png_header& header, rgba_image& img,
                std::string& why) {
  img.width = header.width;
  img.height = header.height;
  img.rgba.assign(static_cast<size_t>(header.width) * header.height * 4, 0);
  std::vector<uint8_t*> rows(header.height);
  for (uint32_t r = 0; r < header.height; ++r)
    rows[r] = img.rgba.data() + static_cast<size_t>(r) * header.width * 4;
  repacked packed;
  repack_image_data(data, size, header, packed);
  if (packed.outcome == repacked::too_much ||
      (packed.outcome == repacked::not_plain &&
       png_data_inflated(data, size, header) > filtered_row_bytes(header))) {
    why = "the image data holds more than the image needs";
    return false;
  }
  png_source src = source_of(data, size);
  if (packed.outcome == repacked::ready) {
    src.pieces[0] = {data, packed.first};
    src.pieces[1] = {packed.chunks.get(), packed.size};
    src.pieces[2] = {data + packed.after, size - packed.after};
    src.count = 3;
    src.checked = true;
  }
  // The decoder's pass: the filtered rows inflated (or copied out of the stored blocks), then
  // unfiltered and expanded to RGBA.
  run_work.charge(filtered_row_bytes(header) + truecolor_pixel_work * header.width * header.height);
  png_header again{};
  if (!read_png(&src, &again, rows.data())) {
    why = src.why;
    return false;
  }
  // A plain stream of 8-bit RGBA decodes to its unfiltered rows as they are (no transformation
  // above touches such pixels), so its chunks encode the image exactly.
  if (packed.outcome == repacked::ready && header.color_type == 6 && header.bit_depth == 8 &&
      header.interlace == 0 && size >= 33 && be32(data + 8) == 13 &&
      std::memcmp(data + 12, "IHDR", 4) == 0) {
    img.png_ihdr = data + 8;
    img.png_idat = data + packed.first;
    img.png_idat_size = packed.after - packed.first;
  }
  return true;
}

}  // namespace pemra
