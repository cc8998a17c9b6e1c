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

// Not png_write_flush: libpng has a function of that name, and the static program links both.
extern "C" void png_sink_flush(png_structp) {}

extern "C" void png_write_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_write_warning(png_structp, png_const_charp) {}

// Writes the stream into sink; false when libpng failed.
bool write_png(png_sink& sink, const uint8_t* rgba, uint32_t width, uint32_t height) {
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
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t row = 0; row < height; ++row)
    png_write_row(png, rgba + static_cast<size_t>(row) * width * 4);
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
  if (!write_png(sink, rgba, width, height))
    error("Cannot write the PNG image: libpng failed.");
  stream.resize(sink.size);
  return stream;
}

}  // namespace pemra
