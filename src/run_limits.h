// Every limit the program sets on what it reads and on the memory a run may use, each with its
// reason, and the memory budget that readers and writers charge before they allocate.
//
// Two kinds of failure are kept apart in the messages: a damaged file says that it is damaged
// or truncated; a file that is sound but asks for more than these limits allow says that it
// "exceeds a limit of this program", so that the user knows the file may be fine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace pemra {

// --- Files ------------------------------------------------------------------------------------

// Largest input file, and largest mask file, that is loaded into memory. Icon files are small:
// the largest real ones (many true-colour images) have a few MiB.
inline constexpr uint64_t max_input_bytes = 64u << 20;

// Largest colour database file that is read. The usual rgb.txt has some 17 KB; a larger file
// takes several times its size in memory once its lines are indexed.
inline constexpr uint64_t max_color_db_bytes = 1u << 20;

// Largest fork a BinHex text may declare. Its run-length coding lets a few bytes of text stand
// for gigabytes, and every declared byte costs time to decode and check, even when it is not
// kept (the data fork).
inline constexpr uint64_t max_binhex_fork_bytes = max_input_bytes;

// --- Images -----------------------------------------------------------------------------------

// Largest pixel block of one map: map sizes are 32-bit fields of the model, and no icon format
// we write could hold more.
inline constexpr uint64_t max_map_bytes = 256u << 20;

// Width and height a true-colour image (16, 24, 32-bit bitmaps, PNG) may have. Converting one
// takes at its peak the decoded pixels, the opaque pixels sorted by colour, the distinct colours
// and their counts, and the maps: 9 to 17 bytes per pixel (the more distinct colours, the more),
// so this keeps one image within the memory allowance below.
inline constexpr uint32_t max_truecolor_side = 1024;

// What OpenJPEG takes at its peak while it decodes a JPEG 2000 image, charged before it starts:
// per sample (pixel and component) its 32-bit sample of the tile and of the image and its code
// blocks' and wavelet's buffers; per tile its coding records; and its stream buffer and codec.
// Measured with a counting allocator on 1024 x 1024 lossless images made by Pillow: 4.4 to 4.8
// bytes per sample for 1 to 4 components with code blocks of 64 x 64 or 32 x 32 samples, 8 to
// 12 KiB per tile (1 to 4096 tiles), 140 KiB for a 16 x 16 image. The code block records
// (about 400 bytes each) dominate once code blocks get small: 120 bytes per pixel with 4 x 4
// blocks, which a few header bytes can ask for, so streams with blocks of fewer samples than
// this are not converted.
inline constexpr uint64_t jpeg2000_bytes_per_sample = 5;
inline constexpr uint64_t jpeg2000_bytes_per_tile = 16u << 10;
inline constexpr uint64_t jpeg2000_fixed_bytes = 256u << 10;
inline constexpr uint32_t min_jpeg2000_code_block_log2 = 10;  // 1024 samples: 32 x 32, 64 x 16

// Ancillary PNG chunks the decoder keeps (text, ICC profiles, unknown ones) are skipped; those it
// still reads may not inflate beyond this, and only this many are kept.
inline constexpr uint64_t max_png_chunk_bytes = 256u << 10;
inline constexpr uint32_t max_png_cached_chunks = 32;

// --- Memory -----------------------------------------------------------------------------------

// The memory a run may allocate besides the loaded input and mask: this allowance plus
// memory_per_file_byte for every byte of input and mask. A resident program takes some 4 MiB
// before it reads anything, the loaded files one byte per byte, and small allocations that are
// not charged (messages, records) stay well below the rest, so that a run stays within
// 32 MiB + 8 bytes per byte of input and mask. Several icon directory entries, resource type
// entries or OS/2 chain entries may name one image, so the file's size alone does not bound
// what its icons need; this does.
inline constexpr uint64_t memory_allowance = 20u << 20;
inline constexpr uint64_t memory_per_file_byte = 6;

// What each allocation is charged beyond its bytes: the allocator's own header and rounding and
// the model pool's pointer to it. Many tiny maps cost more than their pixels.
inline constexpr uint64_t block_overhead = 32;

// What each entry of the generic icon table is charged beyond its maps and the entry itself
// (which the model pool charges as it allocates the table): the records that readers and writers
// keep per icon (layouts, offsets).
inline constexpr uint64_t table_entry_overhead = 72;
// What the driver keeps per file of numbered XPM3 output (-x -a): its name and its output file
// record with the temporary name, until all of them are in place.
inline constexpr uint64_t numbered_file_overhead = 512;

// The threads the colour reducer may run its passes on, the caller's included. Each takes its own
// share of the colours and builds the search lists of their part of colour space only, so the
// lists of all of them take the memory one thread's would.
inline constexpr size_t max_parallel_threads = 8;
// The images whose colours are reduced at once while the reader goes on.
inline constexpr size_t max_background_reductions = 4;

// --- Work -------------------------------------------------------------------------------------

// The work a run may do on images: work_allowance plus work_per_file_byte for every byte of
// input and mask, counted in units of about one byte inflated. The memory budget bounds what a
// run keeps, not what it does: an image that is decoded and then skipped (a PNG stream damaged
// at its very end) keeps nothing, and icons that share one decoded image keep its maps once. So
// without this bound a file of a few KiB whose directory entries all name one damaged PNG
// image of 1024 x 1024 pixels would be decoded again for every entry, seconds for a hundred
// entries, close to an hour for 60,000. Each unit takes some 3 to 7 ns, so that a file under
// 1 MB keeps the program busy for about a second at most.
inline constexpr uint64_t work_allowance = 64u << 20;
inline constexpr uint64_t work_per_file_byte = 64;
// What is charged, as the work happens:
// - each byte a PNG stream's image data inflates to, on every pass over it (the check of its
//   length, the repacking, the decoder's own pass);
// - png_pass_work for each pass of the PNG decoder over a stream (its header, its image): the
//   decoder's set-up costs some 10 us whatever the stream holds;
// - truecolor_pixel_work for each pixel of a true-colour image decoded (16, 24 and 32-bit
//   bitmaps, PNG): its four bytes are made, sorted, counted and, with more than 256 colours,
//   quantised, which takes some 15 times as long as inflating a byte;
// - truecolor_image_work for each true-colour image converted into maps, and when it has more
//   than 256 colours quantiser_work, quantiser_colour_work for each of its first 32768 distinct
//   colours (the quantiser's passes go through them) and a quarter of that for each further one
//   (only looked up once): the conversion's tables cost some 40 us even for the smallest image,
//   and the quantiser builds its search structures four times (a millisecond or two) whatever
//   the image;
// - each pixel of every map a reader makes, and of every map an icon shares with another: the
//   readers and then the writers go through each icon of the table a pixel at a time (a map
//   without columns counts its rows).
inline constexpr uint64_t png_pass_work = 4u << 10;
inline constexpr uint64_t truecolor_pixel_work = 16;
inline constexpr uint64_t truecolor_image_work = 8u << 10;
inline constexpr uint64_t quantiser_work = 512u << 10;
inline constexpr uint64_t quantiser_colour_work = 64;

// Ends the run with "<subject> exceeds a limit of this program: <detail>." on standard output.
[[noreturn]] void over_limit(std::string_view subject, std::string_view detail);

// The bytes of the input file and the mask file as they were loaded, which both budgets scale
// with: the driver sets them once the files are loaded (a wrapped resource fork that replaces the
// input does not change them); reset to 0 between runs.
void set_run_file_bytes(uint64_t bytes);
uint64_t run_file_bytes();

// The memory one run has allocated, counted by the code that allocates it. charge() comes before
// the allocation, so no limit is ever passed, not even for a moment.
class memory_budget {
 public:
  // Counts `bytes` about to be allocated; ends the run with the over-limit message when the run
  // would then hold more than limit().
  void charge(uint64_t bytes);
  // Counts `bytes` that have been freed.
  void release(uint64_t bytes) { used_ -= std::min(used_, bytes); }
  // Ends the run as charge() would, without counting anything: for a check before any work.
  void require(uint64_t bytes);
  // Whether `bytes` more would stay within limit(): require()'s test, for callers that do without
  // the memory (or skip an image) rather than end the run. Before it answers no, the relief (if
  // one is set) may free what it can.
  bool fits(uint64_t bytes) {
    if (fits_now(bytes)) return true;
    relieve();
    return fits_now(bytes);
  }
  // What frees memory that is held only for a while: colour reductions that have not been
  // finished yet keep their working memory, which the plain order of the work would have freed
  // already. With it called first, every check answers as in that order.
  void set_relief(void (*relief)()) { relief_ = relief; }
  uint64_t used() const { return used_; }
  // memory_allowance plus memory_per_file_byte for every byte of run_file_bytes().
  uint64_t limit() const;

 private:
  bool fits_now(uint64_t bytes) const {
    const uint64_t most = limit();
    return bytes <= most && used_ <= most - bytes;
  }
  void relieve();
  uint64_t used_ = 0;
  void (*relief_)() = nullptr;
  bool relieving_ = false;
};

// The budget of the run in progress.
extern memory_budget run_memory;

// The work one run has done on images, counted by the code that does it (see work_allowance).
class work_budget {
 public:
  // Counts `units` about to be done, or just done in a step of bounded size; ends the run with
  // the over-limit message when the run would then have done more than limit().
  void charge(uint64_t units);
  uint64_t used() const { return used_; }
  // work_allowance plus work_per_file_byte for every byte of run_file_bytes().
  uint64_t limit() const;

 private:
  uint64_t used_ = 0;
};

// The work budget of the run in progress.
extern work_budget run_work;

// The work of a map's pixels: width x height, or its rows when it has no columns.
inline uint64_t map_pixel_work(uint32_t width, uint32_t height) {
  return uint64_t{std::max<uint32_t>(width, 1)} * height;
}

// A charge held for one scope: a working buffer that is freed when the scope ends.
class budget_hold {
 public:
  budget_hold() = default;
  explicit budget_hold(uint64_t bytes) { add(bytes); }
  ~budget_hold() { run_memory.release(bytes_); }
  budget_hold(const budget_hold&) = delete;
  budget_hold& operator=(const budget_hold&) = delete;
  void add(uint64_t bytes) {
    run_memory.charge(bytes);
    bytes_ += bytes;
  }
  // Gives up the charge without releasing it: its new holder releases it.
  uint64_t take() { return std::exchange(bytes_, 0); }

 private:
  uint64_t bytes_ = 0;
};

// Makes room in `v` for `need` elements, at least doubling its capacity, with the new block
// charged before it is allocated and the old one released once it is freed. For vectors whose
// capacity grows only through this.
template <class T>
void reserve_charged(std::vector<T>& v, size_t need) {
  if (need <= v.capacity()) return;
  const size_t old = v.capacity();
  const size_t room = std::max(need, 2 * old);
  run_memory.charge(uint64_t{room} * sizeof(T));
  v.reserve(room);
  run_memory.release(uint64_t{old} * sizeof(T));
}

}  // namespace pemra
