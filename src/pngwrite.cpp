#include "pngwrite.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "fatal.h"
#include "run_limits.h"

namespace pemra {

namespace {

// libpng reports errors by calling the error function and then jumping back to the setjmp of
// the function that called it; the sink is plain data, so the jump skips no destructor.
struct png_sink {
  uint8_t* data;
  size_t capacity;
  size_t size;
  bool overflow;
};

extern "C" void png_write_sink(png_structp png, png_bytep bytes, size_t length) {
  auto* sink = static_cast<png_sink*>(png_get_io_ptr(png));
  if (length > sink->capacity - sink->size) {
    sink->overflow = true;
    png_error(png, "the stream is larger than expected");
  }
  std::memcpy(sink->data + sink->size, bytes, length);
  sink->size += length;
}

// Not png_write_flush: that is libpng's own function, and a C name of ours would clash with it
// where libpng is linked statically (the release program).
extern "C" void png_sink_flush(png_structp) {}

extern "C" void png_write_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_write_warning(png_structp, png_const_charp) {}

// The fewest bits a pixel that a palette image of this many entries needs.
int palette_depth(uint32_t entries) {
  return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// The PLTE and tRNS chunks of a palette image: tRNS up to the last entry that is not opaque.
struct png_palette {
  png_color plte[256];
  png_byte trns[256];
  int entries;
  int trns_count;
};

png_palette palette_chunks(const uint8_t* palette_rgba, uint32_t entries) {
  png_palette p{};
  p.entries = static_cast<int>(entries);
  for (uint32_t k = 0; k < entries; ++k) {
    p.plte[k] = png_color{palette_rgba[4 * k], palette_rgba[4 * k + 1], palette_rgba[4 * k + 2]};
    p.trns[k] = palette_rgba[4 * k + 3];
    if (p.trns[k] != 255) p.trns_count = static_cast<int>(k) + 1;
  }
  return p;
}

// Writes the stream of `height` rows of `row_bytes` each into sink: RGBA of 8 bits a channel
// without a palette, else indices of one byte a pixel over it, which libpng packs into the bit
// depth (png_set_packing). False when libpng failed. Nothing here changes after setjmp, so the
// jump back finds every variable as it was.
bool write_png(png_sink& sink, const uint8_t* rows, uint32_t width, uint32_t height,
               size_t row_bytes, const png_palette* palette) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_failed, png_write_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, png_write_sink, png_sink_flush);
  if (palette) {
    png_set_IHDR(png, info, width, height, palette_depth(static_cast<uint32_t>(palette->entries)),
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette->plte, palette->entries);
    if (palette->trns_count > 0)
      png_set_tRNS(png, info, palette->trns, palette->trns_count, nullptr);
  } else {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(png, info);
  if (palette) png_set_packing(png);
  for (uint32_t row = 0; row < height; ++row) png_write_row(png, rows + row * row_bytes);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<uint8_t> encode_png_rgba(const uint8_t* rgba, uint32_t width, uint32_t height) {
  // A bound on the stream: the filtered rows (a filter byte and 4 bytes a pixel) as deflate
  // stores them when they do not compress (5 bytes per block of at most 65535), in IDAT chunks
  // of 8192 bytes with 12 bytes each, plus the signature, IHDR, IEND and zlib's own bytes.
  const uint64_t rows = uint64_t{height} * (1 + uint64_t{width} * 4);
  const uint64_t bound = rows + (rows / 65535 + 1) * 5 + (rows / 8192 + 2) * 12 + 256;
  run_memory.charge(bound);
  std::vector<uint8_t> stream(static_cast<size_t>(bound));
  png_sink sink{stream.data(), stream.size(), 0, false};
  if (!write_png(sink, rgba, width, height, size_t{width} * 4, nullptr))
    error("Cannot write the PNG image: libpng failed.");
  stream.resize(sink.size);
  return stream;
}

std::vector<uint8_t> encode_png_palette(const uint8_t* indices, uint32_t width, uint32_t height,
                                        const uint8_t* palette_rgba, uint32_t entries) {
  if (entries < 1 || entries > 256) error("Cannot write the PNG image: no palette of 1 to 256.");
  // The bound of encode_png_rgba for rows of a filter byte and at most one byte a pixel, plus
  // the PLTE and tRNS chunks.
  const uint64_t rows = uint64_t{height} * (1 + uint64_t{width});
  const uint64_t bound =
      rows + (rows / 65535 + 1) * 5 + (rows / 8192 + 2) * 12 + 256 + (12 + 768) + (12 + 256);
  run_memory.charge(bound);
  std::vector<uint8_t> stream(static_cast<size_t>(bound));
  png_sink sink{stream.data(), stream.size(), 0, false};
  const png_palette palette = palette_chunks(palette_rgba, entries);
  if (!write_png(sink, indices, width, height, width, &palette))
    error("Cannot write the PNG image: libpng failed.");
  stream.resize(sink.size);
  return stream;
}

}  // namespace pemra
