// True-colour images (16, 24 and 32-bit bitmaps, PNG) and their conversion into the palette maps
// of the icon model: exact palettes where the opaque pixels have at most 256 colours, the
// quantiser's (quantise.h) where they have more.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "generic.h"
#include "run_limits.h"

namespace pemra {

// A pixel is transparent when its alpha is below this.
inline constexpr uint8_t alpha_opaque_from = 128;

// Why an image of this size is not converted: "<what> larger than N x N pixels exceed a limit of
// this program." when a side is over max_truecolor_side, else empty.
std::string truecolor_size_problem(uint32_t width, uint32_t height, const char* what);

// The bytes of an image's pixels, which the caller charges to the run's memory budget before
// the image is decoded (max_truecolor_side keeps them small).
inline uint64_t truecolor_pixel_bytes(uint32_t width, uint32_t height) {
  return 4ull * width * height;
}

// Red, green, blue, alpha, 4 bytes per pixel, top row first.
struct rgba_image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  // Set where the image was decoded from a PNG stream that encodes exactly these pixels: 8-bit
  // RGBA, not interlaced, every chunk's CRC and the image data's checksum right, the image data
  // inflating to the rows and no more. The stream's IHDR chunk (25 bytes) and its run of IDAT
  // chunks, valid while the reader runs: a PNG output of the same pixels copies them instead of
  // encoding the image again.
  const uint8_t* png_ihdr = nullptr;
  const uint8_t* png_idat = nullptr;
  size_t png_idat_size = 0;
  const uint8_t* at(uint32_t row, uint32_t col) const {  // counted from 0
    return rgba.data() + (static_cast<size_t>(row) * width + col) * 4;
  }
};

// Channel masks of a bitmap of more than 8 bits per pixel. A zero alpha mask means no alpha.
struct channel_masks {
  uint32_t red;
  uint32_t green;
  uint32_t blue;
  uint32_t alpha;
};

// The masks a bitmap without explicit masks has: 5-5-5 at 16 bits, 8-8-8 at 24, 8-8-8-8 at 32.
channel_masks default_masks(int bit_count);
// Empty when every mask is one run of 1 bits (or zero, for alpha) and red, green and blue are
// present; otherwise why the masks cannot be used.
std::string masks_problem(const channel_masks& masks);

// Decodes `height` stored bottom-up rows of `width` little-endian pixels of 16, 24 or 32 bits,
// each row padded to a multiple of 4 bytes, into an image. `data` holds at least
// (height - 1) * padded row + width * bit_count / 8 bytes. Without an alpha mask every pixel is
// opaque. The pixels are charged to the run's work budget first.
rgba_image decode_bitmap_rows(const uint8_t* data, uint32_t width, uint32_t height, int bit_count,
                              const channel_masks& masks);

// True when some pixel has an alpha other than 0.
bool any_alpha(const rgba_image& img);
// Sets the bits of a 1-bit map of the image's size: 1 where alpha is below 128, 0 elsewhere.
void alpha_to_and_map(const rgba_image& img, icon_map and_map);

// The colour map of the image over a palette of its own. `and_map` is a 1-bit map of the image's
// size (as alpha_to_and_map fills, or the file's AND mask). The pixels whose AND bit is 0 give the
// palette: their colours exactly, at 1, 4 or 8 bits, when there are at most 256 of them, else 256
// colours chosen by the quantiser (and `label` and the counts printed on standard error, as in
// "Windows image 3: 1843 colours reduced to 256."). Pixels whose AND bit is 1 are all ones.
// When there are such pixels the palette also holds an exact black, for the Windows writer to
// put under the mask: it counts as one of the colours (so 2 opaque colours and no black take
// 4 bits) and leaves the quantiser 255 entries.
// Its working buffers (4 bytes per opaque pixel and 8 per distinct colour) are charged to the
// run's memory budget, and the conversion and the quantiser to its work budget. The image's
// pixels are released once they are sorted, before the quantiser runs: pass it with std::move
// when it is not needed after.
icon_map rgba_to_clr_map(rgba_image img, icon_map and_map, const std::string& label);

// The colour counts of the "colours reduced" note of the last rgba_to_clr_map call (both 0 when
// it printed none), so that icons sharing one converted image can each say so.
struct reduction_note {
  size_t from = 0;  // the opaque colours of the image
  size_t to = 0;    // the palette's entries
};
extern reduction_note last_reduction;
// Prints the note "<label>: <from> colours reduced to <to>." on standard error.
void print_reduction_note(const std::string& label, const reduction_note& note);

// Where the driver allows it (reductions_in_background), set_truecolor_icon leaves the colour
// reduction of an image of more than 256 colours running on another thread while the reader
// goes on: the icon's clr_map is then a stand-in without pixels (its width and height only) and
// its pending_clr names the reduction. The driver calls settle_reductions once the reader is
// done: every reduction finished and every such icon of the table given its map. Messages,
// budgets and results are those of the plain order of the work.
void settle_reductions();
// For an icon that shares the image of one whose reduction is pending (a reused decoding): its
// own "colours reduced" note, in its place among the messages.
void note_shared_reduction(uint32_t pending, const std::string& label);
// Forgets the reductions of the run before.
void reset_truecolor_state();

// True when the output this run writes takes true-colour images in their palette form (the
// clr_map): OS/2 output always, Windows and XPM3 output with -8. PNG and .icns output and the
// -L listing take the true-colour image itself.
bool palette_output();

// Makes `icon` from a true-colour image, as every reader of true-colour images does: its pixels
// are kept as icon.rgba (a copy in the model pool, charged to the run's memory budget), and_map
// has a 1 where alpha is below 128, xor_map is all 0 (both over bw_palette) and clr_map is the
// palette form made by rgba_to_clr_map (with `label` in its message) when palette_output() or a
// -d dump needs it. Otherwise no writer of this run shows the palette form: clr_map is then a
// uniform palette of 6 x 6 x 6 levels, made without counting or quantising colours, and nothing
// is reported. Transparency the file gives by a mask is to be folded into the alpha first
// (apply_and_mask).
void set_truecolor_icon(generic_icon& icon, rgba_image img, const std::string& label);

// Sets the alpha of every pixel from a 1-bit map of the image's size: 0 where its bit is 1
// (transparent), 255 where it is 0.
void apply_and_mask(rgba_image& img, icon_map and_map);

}  // namespace pemra
