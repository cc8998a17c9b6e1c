#include "truecolor.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fatal.h"
#include "generic.h"
#include "palette.h"
#include "parallel.h"
#include "quantise.h"
#include "rows.h"
#include "run_limits.h"
#include "settings.h"

namespace pemra {

namespace {

// One run of 1 bits: where it starts and how long it is; length 0 for a zero mask.
struct mask_run {
  unsigned shift = 0;
  unsigned length = 0;
};

mask_run run_of(uint32_t mask) {
  if (mask == 0) return {};
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  return {shift, static_cast<unsigned>(std::countr_one(mask >> shift))};
}

bool one_run(uint32_t mask) {
  if (mask == 0) return false;
  const mask_run r = run_of(mask);
  return r.length == 32 || (mask >> r.shift) == (1u << r.length) - 1;
}

// A channel value of `length` bits scaled to 0..255, rounded.
uint8_t scale_channel(uint32_t pixel, mask_run r) {
  if (r.length == 0) return 255;
  const uint64_t max = (uint64_t{1} << r.length) - 1;
  const uint64_t v = (pixel >> r.shift) & max;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

int depth_for(size_t colors) { return colors <= 2 ? 1 : colors <= 16 ? 4 : 8; }

uint32_t packed_rgb(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

}  // namespace

channel_masks default_masks(int bit_count) {
  if (bit_count == 16) return {0x7C00, 0x03E0, 0x001F, 0};
  if (bit_count == 32) return {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  return {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
}

std::string masks_problem(const channel_masks& m) {
  if (!one_run(m.red) || !one_run(m.green) || !one_run(m.blue) ||
      (m.alpha != 0 && !one_run(m.alpha)))
    return "its colour masks are not runs of bits.";
  if ((m.red & m.green) || (m.red & m.blue) || (m.green & m.blue) ||
      (m.alpha & (m.red | m.green | m.blue)))
    return "its colour masks overlap.";
  return {};
}

rgba_image decode_bitmap_rows(const uint8_t* data, uint32_t width, uint32_t height, int bit_count,
                              const channel_masks& masks) {
  run_work.charge(truecolor_pixel_work * width * height);
  rgba_image img;
  img.width = width;
  img.height = height;
  img.rgba.resize(static_cast<size_t>(width) * height * 4);
  const size_t bytes = static_cast<size_t>(bit_count) / 8;
  const size_t padded = stored_row_bytes(width, static_cast<uint64_t>(bit_count));
  const mask_run r = run_of(masks.red), g = run_of(masks.green), b = run_of(masks.blue),
                 a = run_of(masks.alpha);
  for (uint32_t fr = 0; fr < height; ++fr) {
    const uint8_t* src = data + padded * fr;
    // The first stored row is the bottom row.
    uint8_t* dst =
        img.rgba.data() + static_cast<size_t>(map_row_of_stored(height, fr) - 1) * width * 4;
    for (uint32_t c = 0; c < width; ++c, src += bytes, dst += 4) {
      uint32_t pixel = 0;
      for (size_t k = 0; k < bytes; ++k) pixel |= static_cast<uint32_t>(src[k]) << (8 * k);
      dst[0] = scale_channel(pixel, r);
      dst[1] = scale_channel(pixel, g);
      dst[2] = scale_channel(pixel, b);
      dst[3] = scale_channel(pixel, a);
    }
  }
  return img;
}

bool any_alpha(const rgba_image& img) {
  for (size_t i = 3; i < img.rgba.size(); i += 4)
    if (img.rgba[i] != 0) return true;
  return false;
}

std::string truecolor_size_problem(uint32_t width, uint32_t height, const char* what) {
  if (width <= max_truecolor_side && height <= max_truecolor_side) return {};
  return std::string(what) + " larger than " + std::to_string(max_truecolor_side) + " x " +
         std::to_string(max_truecolor_side) + " pixels exceed a limit of this program.";
}

void alpha_to_and_map(const rgba_image& img, icon_map and_map) {
  // Whole bytes of the map at a time: rows of whole bytes, the leftmost pixel in the most
  // significant bit.
  for (uint32_t r = 0; r < img.height; ++r) {
    const uint8_t* p = img.at(r, 0);
    uint8_t* out = row_bits(and_map, r + 1);
    for (uint32_t c = 0; c < img.width; c += 8, ++out) {
      unsigned byte = 0;
      const uint32_t n = std::min<uint32_t>(8, img.width - c);
      for (uint32_t k = 0; k < n; ++k, p += 4)
        byte |= static_cast<unsigned>(p[3] < alpha_opaque_from) << (7 - k);
      *out = static_cast<uint8_t>(byte);
    }
  }
}

reduction_note last_reduction;

namespace {

std::string reduction_note_text(const std::string& label, const reduction_note& note) {
  return label + ": " + std::to_string(note.from) + " colours reduced to " +
         std::to_string(note.to) + ".";
}

}  // namespace

void print_reduction_note(const std::string& label, const reduction_note& note) {
  warning(reduction_note_text(label, note));
}

namespace {

// The stand-in palette form of an image whose palette form no writer shows: each channel rounded to
// the nearest of 6 levels (0, 51, ..., 255), index 36 red + 6 green + blue. Black is entry 0;
// pixels whose AND bit is 1 are all ones.
icon_map uniform_clr_map(const uint8_t* rgba, uint32_t width, uint32_t height, icon_map and_map) {
  icon_map m = init_empty_map(width, height, 8);
  m.palette = alloc_palette(256);  // entries 216 to 255 stay black
  for (unsigned k = 0; k < 216; ++k)
    m.palette[k] =
        palette_color(static_cast<uint8_t>(k % 6 * 51), static_cast<uint8_t>(k / 6 % 6 * 51),
                      static_cast<uint8_t>(k / 36 * 51));
  const auto level = [](uint8_t v) { return (v * 5u + 127) / 255; };
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* and_row = row_bits(and_map, r + 1);
    uint8_t* out = row_bits(m, r + 1);
    const uint8_t* p = rgba + static_cast<size_t>(r) * width * 4;
    for (uint32_t c = 0; c < width; ++c, p += 4)
      out[c] = row_pixel(and_row, c + 1, 1)
                   ? 255
                   : static_cast<uint8_t>(36 * level(p[0]) + 6 * level(p[1]) + level(p[2]));
  }
  return m;
}

// The opaque pixels of an image sorted by colour, and its distinct colours with their pixel
// counts: what its palette form is made from.
struct color_table {
  uint32_t width = 0, height = 0;
  icon_map and_map{};
  std::unique_ptr<uint32_t[]> sorted;  // see count_colors
  std::vector<uint32_t> starts;        // 4097: where each run of equal high 12 bits starts
  std::vector<uint32_t> colors, counts;
  bool any_transparent = false;
  bool reduce = false;   // more colours than the palette can hold
  size_t entries = 256;  // what the quantiser may choose
};

color_table count_colors(rgba_image& img, icon_map and_map, budget_hold& work) {
  const uint32_t width = img.width, height = img.height;
  const size_t pixels = static_cast<size_t>(width) * height;
  const auto clear = [&and_map](uint32_t r, uint32_t c) {
    return row_pixel(row_bits(and_map, r + 1), c + 1, 1);
  };
  // The opaque pixels sorted by colour, one word each: the colour's low 12 bits above the pixel's
  // place (row x 1024 + column, below 2^20: images are at most 1024 x 1024), in runs of equal high
  // 12 bits. A radix sort of two counting passes: the places by the low 12 bits, then, in that
  // order, into the runs of their high 12 bits, so each run is in the order of its words. The
  // distinct colours and their pixel counts follow from the sorted words, and the map is written
  // from them again, so no table per pixel is needed beyond them: 8 bytes per pixel while
  // sorting, 4 after it, and 8 per distinct colour.
  static_assert(uint64_t{max_truecolor_side} * max_truecolor_side <= (uint64_t{1} << 20));
  if (width > max_truecolor_side || height > max_truecolor_side)
    error("Image too large to convert.");  // the readers refuse these long before
  run_work.charge(truecolor_image_work);
  work.add(4ull * pixels);
  color_table t;
  t.width = width;
  t.height = height;
  t.and_map = and_map;
  t.starts.assign(4097, 0);
  std::vector<uint32_t>& starts = t.starts;
  std::vector<uint32_t> low_starts(4097, 0);
  size_t opaque = 0;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* p = img.at(r, 0);
    for (uint32_t c = 0; c < width; ++c, p += 4)
      if (!clear(r, c)) {
        const uint32_t rgb = packed_rgb(p);
        ++starts[(rgb >> 12) + 1];
        ++low_starts[(rgb & 0xFFF) + 1];
        ++opaque;
      }
  }
  t.any_transparent = opaque < pixels;
  for (size_t k = 1; k <= 4096; ++k) {
    starts[k] += starts[k - 1];
    low_starts[k] += low_starts[k - 1];
  }
  // Both filled completely below before they are read: left unzeroed.
  t.sorted.reset(new uint32_t[opaque]);
  uint32_t* const sorted = t.sorted.get();
  {
    const budget_hold by_low_hold(4ull * opaque);
    const std::unique_ptr<uint32_t[]> by_low(new uint32_t[opaque]);
    for (uint32_t r = 0; r < height; ++r) {
      const uint8_t* p = img.at(r, 0);
      for (uint32_t c = 0; c < width; ++c, p += 4)
        if (!clear(r, c)) by_low[low_starts[packed_rgb(p) & 0xFFF]++] = r << 10 | c;
    }
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (size_t k = 0; k < opaque; ++k) {
      const uint32_t place = by_low[k];
      const uint32_t rgb = packed_rgb(img.at(place >> 10, place & 1023));
      sorted[next[rgb >> 12]++] = (rgb & 0xFFF) << 20 | place;
    }
  }
  // The sorted words hold all that is needed of the pixels: their memory goes back to the heap,
  // where the quantiser's work reuses it.
  std::vector<uint8_t>().swap(img.rgba);
  size_t distinct = 0;
  for (uint32_t high = 0; high < 4096; ++high) {
    const uint32_t* const run = sorted + starts[high];
    const size_t n = starts[high + 1] - starts[high];
    for (size_t k = 0; k < n; ++k) distinct += k == 0 || (run[k] >> 20) != (run[k - 1] >> 20);
  }
  work.add(8ull * distinct);
  t.colors.reserve(distinct);
  t.counts.reserve(distinct);
  for (uint32_t high = 0; high < 4096; ++high)
    for (uint32_t k = starts[high]; k < starts[high + 1]; ++k) {
      if (k == starts[high] || (sorted[k] >> 20) != (sorted[k - 1] >> 20)) {
        t.colors.push_back(high << 12 | sorted[k] >> 20);
        t.counts.push_back(0);
      }
      ++t.counts.back();
    }

  // Windows draws an icon as (screen AND mask) XOR colour, and its writer puts the palette's
  // black entry under the mask. Only an exact black leaves the screen as it is there, so an
  // image with transparent pixels keeps one in its palette: counted in the colours when the
  // depth is chosen, and set aside from the quantiser's 256 entries.
  const bool need_black = t.any_transparent && (t.colors.empty() || t.colors[0] != 0);  // sorted
  t.reduce = t.colors.size() + (need_black ? 1 : 0) > 256;
  t.entries = t.any_transparent && t.reduce ? 255 : 256;
  if (t.reduce) {
    const uint64_t passed = std::min<uint64_t>(t.colors.size(), 32768);
    run_work.charge(quantiser_work + quantiser_colour_work * passed +
                    quantiser_colour_work / 4 * (t.colors.size() - passed));
  }
  return t;
}

// The quantiser's palette completed with the black that transparent pixels need. Touches only
// its arguments.
void add_black(const color_table& t, quantised& q) {
  if (!t.any_transparent || std::find(q.palette.begin(), q.palette.end(), 0u) != q.palette.end())
    return;
  const uint32_t black = static_cast<uint32_t>(q.palette.size());
  q.palette.push_back(0);
  // The opaque colours nearer to black than to their quantised entry take black instead.
  if (t.reduce)
    for (size_t i = 0; i < t.colors.size(); ++i)
      if (squared_distance(t.colors[i], 0) < squared_distance(t.colors[i], q.palette[q.index[i]]))
        q.index[i] = static_cast<uint8_t>(black);
}

// The palette form itself. `charge_work`: whether the map's pixels are still to be charged to
// the work budget.
icon_map build_map(const color_table& t, const quantised& q, bool charge_work) {
  const uint32_t width = t.width, height = t.height;
  const int depth = depth_for(q.palette.size());
  icon_map m = init_empty_map(width, height, depth, block_fill::zeroed, charge_work);
  m.palette = alloc_palette(static_cast<size_t>(m.colors));  // unused entries stay black
  for (size_t k = 0; k < q.palette.size(); ++k) {
    const uint32_t p = q.palette[k];
    m.palette[k] = palette_color(static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                                 static_cast<uint8_t>(p >> 16));
  }
  // The map's block starts zeroed; each pixel's value is or-ed into its place: all ones where
  // the AND bit is 1, the palette index of its colour elsewhere.
  const unsigned b = static_cast<unsigned>(depth);
  const auto put = [&m, b](uint32_t place, unsigned value) {
    const pixel_place at = place_in_row((place & 1023) + 1, b);
    uint8_t* const row = row_bits(m, (place >> 10) + 1);
    row[at.byte] = static_cast<uint8_t>(row[at.byte] | value << at.shift);
  };
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c)
      if (row_pixel(row_bits(t.and_map, r + 1), c + 1, 1)) put(r << 10 | c, (1u << b) - 1);
  const uint32_t* const sorted = t.sorted.get();
  size_t number = 0;
  for (uint32_t high = 0; high < 4096; ++high)
    for (uint32_t k = t.starts[high]; k < t.starts[high + 1]; ++k) {
      if (k != 0 && (k == t.starts[high] || (sorted[k] >> 20) != (sorted[k - 1] >> 20))) ++number;
      put(sorted[k] & 0xFFFFF, q.index[number]);
    }
  return m;
}

// The most the palette form of a width x height image charges to the memory budget: an 8-bit
// map and a palette of 256 entries.
uint64_t palette_form_memory(uint32_t width, uint32_t height) {
  return block_charge(map_bytes_per_row(width, 8) * height) +
         block_charge(256 * sizeof(rgb_triple));
}

// --- Reductions that run while the reader goes on ----------------------------------------------
//
// Reducing an image's colours takes most of the time of a conversion to a palette format, and
// each image's reduction needs only that image. So where the driver allows it, a reduction runs
// on a thread of its own while the reader decodes the next images, and its palette form is made
// later, when the driver settles the table. Everything else stays in the order of the plain
// work: the note of each reduction takes its place among the messages when the reduction
// starts (the messages after it wait for it), the work budget is charged as it would be, and
// the memory a waiting reduction keeps is given back before any budget check that would fail
// otherwise, so every run ends as it would with every reduction done at once.

struct pending_reduction {
  color_table table;
  std::string label;
  bool report = false;
  // Charged to the memory budget until settled: the sorted pixels and the colours, the
  // quantiser's memory, and room for the palette form, so that making it cannot fail.
  uint64_t table_bytes = 0, quantise_bytes = 0, reserved = 0;
  size_t note_place = 0;
  std::vector<std::pair<size_t, std::string>> more_notes;  // icons that share the image
  // Set by the reducing thread, under the reducer's mutex.
  bool done = false;
  quantised q;
  std::exception_ptr failed;
  // Set when settled.
  bool notes_filled = false;
  bool settled = false;
  reduction_note note;
  icon_map map{};
};

// The threads that reduce, each an image at a time, and their queue. Made once and kept to the
// program's end.
struct reducer {
  std::mutex mutex;
  std::condition_variable work, finished;
  std::deque<std::shared_ptr<pending_reduction>> queue;
  size_t threads = 0;  // started; none where the system would not start one
};

void reduce_queued(reducer& r) {
  for (;;) {
    std::unique_lock<std::mutex> lock(r.mutex);
    r.work.wait(lock, [&r] { return !r.queue.empty(); });
    const std::shared_ptr<pending_reduction> p = r.queue.front();
    r.queue.pop_front();
    lock.unlock();
    quantised q;
    std::exception_ptr failed;
    try {
      q = quantise_precharged(p->table.colors, p->table.counts, p->table.entries);
      add_black(p->table, q);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    p->q = std::move(q);
    p->failed = failed;
    p->done = true;
    r.finished.notify_all();
  }
}

reducer& the_reducer() {
  static reducer* const r = [] {
    auto* made = new reducer;
    // Several images at once: the small ones of an icon take as long to set up as to reduce.
    const size_t threads = std::clamp<size_t>(parallel_threads(), 1, max_background_reductions);
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);  // signals stay with the main thread
    // Small stacks: the quantiser keeps its data on the heap. A thread the system will not start
    // means fewer of them, or none: then every reduction is done at once.
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, 256u << 10);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (; made->threads < threads; ++made->threads) {
      pthread_t thread;
      if (::pthread_create(
              &thread, &attr,
              [](void* r) -> void* {
                reduce_queued(*static_cast<reducer*>(r));
                return nullptr;
              },
              made) != 0)
        break;
    }
    ::pthread_attr_destroy(&attr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return made;
  }();
  return *r;
}

// The run's reductions, in the order they started; an icon names its own by its place + 1.
std::vector<std::shared_ptr<pending_reduction>> reductions;

void wait_done(pending_reduction& p) {
  reducer& r = the_reducer();
  std::unique_lock<std::mutex> lock(r.mutex);
  r.finished.wait(lock, [&p] { return p.done; });
}

void fill_notes(pending_reduction& p) {
  if (p.notes_filled) return;
  wait_done(p);
  if (p.failed) {
    // Out of memory on the other thread, which holds memory of its own: done again here, where
    // it either succeeds or fails as it would have at once.
    p.failed = nullptr;
    p.q = quantise_precharged(p.table.colors, p.table.counts, p.table.entries);
    add_black(p.table, p.q);
  }
  p.notes_filled = true;
  if (!p.report) return;
  p.note = {p.table.colors.size(), p.q.palette.size()};
  fill_warning_place(p.note_place, reduction_note_text(p.label, p.note));
  for (const auto& [place, label] : p.more_notes)
    fill_warning_place(place, reduction_note_text(label, p.note));
  p.more_notes.clear();
}

void settle(pending_reduction& p) {
  if (p.settled) return;
  fill_notes(p);
  p.settled = true;
  // As in the plain order: the quantiser's memory is free before the map is made, and the
  // sorted pixels after it.
  run_memory.release(p.reserved + p.quantise_bytes);
  p.reserved = p.quantise_bytes = 0;
  p.map = build_map(p.table, p.q, false);
  p.table = color_table{};
  p.q = quantised{};
  run_memory.release(p.table_bytes);
  p.table_bytes = 0;
}

// Before a fatal message: the notes of the reductions started so far.
void fill_every_note() {
  for (const auto& p : reductions) fill_notes(*p);
}

// When the memory budget would refuse something: every reduction finished.
void settle_every_reduction() {
  for (const auto& p : reductions) settle(*p);
}

// rgba_to_clr_map, which reports a reduction only when `report` is set. With `pending` given
// and the driver's leave, a reduction may be left running: the map returned is then a stand-in
// of the image's size without pixels, and *pending names the reduction whose map replaces it.
icon_map palette_form(rgba_image img, icon_map and_map, const std::string& label, bool report,
                      uint32_t* pending = nullptr) {
  budget_hold work;
  color_table t = count_colors(img, and_map, work);
  last_reduction = {};
  // With one thread, or none to spare, each reduction is done at once.
  if (pending && t.reduce && reductions_in_background && parallel_threads() > 1 &&
      the_reducer().threads > 0) {
    auto p = std::make_shared<pending_reduction>();
    const uint32_t width = t.width, height = t.height;
    p->quantise_bytes = quantise_memory(t.colors.size());
    run_memory.charge(p->quantise_bytes);
    p->table_bytes = work.take();
    p->table = std::move(t);
    p->label = label;
    p->report = report;
    if (report) p->note_place = hold_warning_place();
    set_warning_settler(fill_every_note);
    run_memory.set_relief(settle_every_reduction);
    reductions.push_back(p);
    {
      reducer& r = the_reducer();
      const std::lock_guard<std::mutex> lock(r.mutex);
      r.queue.push_back(p);
    }
    the_reducer().work.notify_one();
    // The map's pixels, charged to the work budget where making the map would charge them.
    run_work.charge(map_pixel_work(width, height));
    const uint64_t form = palette_form_memory(width, height);
    if (run_memory.fits(form) && !p->settled) {  // a relief may have settled it
      run_memory.charge(form);
      p->reserved = form;
      *pending = static_cast<uint32_t>(reductions.size());
      icon_map stand_in{};
      stand_in.width = width;
      stand_in.height = height;
      return stand_in;
    }
    // No room to keep it waiting: finished now, as in the plain order of the work, and its note
    // kept for icons that share the image.
    settle(*p);
    if (report) last_reduction = p->note;
    return p->map;
  }
  quantised q = quantise(t.colors, t.counts, t.entries);
  add_black(t, q);
  if (t.reduce && report) {
    last_reduction = {t.colors.size(), q.palette.size()};
    print_reduction_note(label, last_reduction);
  }
  return build_map(t, q, true);
}

}  // namespace

void settle_reductions() {
  settle_every_reduction();
  for (int32_t n = 0; n < generic_count; ++n) {
    generic_icon& icon = generic[n];
    if (icon.pending_clr == 0 || icon.pending_clr > reductions.size()) continue;
    icon.clr_map = reductions[icon.pending_clr - 1]->map;
    icon.pending_clr = 0;
  }
}

void note_shared_reduction(uint32_t pending, const std::string& label) {
  if (pending == 0 || pending > reductions.size()) return;
  pending_reduction& p = *reductions[pending - 1];
  if (!p.report) return;
  if (p.notes_filled) {
    print_reduction_note(label, p.note);
    return;
  }
  p.more_notes.emplace_back(hold_warning_place(), label);
}

void reset_truecolor_state() {
  // A reduction of an earlier run may still be running: it keeps its own data.
  reductions.clear();
  set_warning_settler(nullptr);
}

icon_map rgba_to_clr_map(rgba_image img, icon_map and_map, const std::string& label) {
  return palette_form(std::move(img), and_map, label, true);
}

bool palette_output() {
  // A listing shows the true-colour image itself; PNG and .icns output hold it whole.
  if (list_icons || write_format == format_png || write_format == format_icns) return false;
  if (write_format == format_windows || write_format == format_xpm3) return keep_palette_only != 0;
  return true;
}

void apply_and_mask(rgba_image& img, icon_map and_map) {
  for (uint32_t r = 0; r < img.height; ++r) {
    const uint8_t* and_row = row_bits(and_map, r + 1);
    uint8_t* p = img.rgba.data() + static_cast<size_t>(r) * img.width * 4;
    for (uint32_t c = 0; c < img.width; ++c, p += 4) p[3] = row_pixel(and_row, c + 1, 1) ? 0 : 255;
  }
}

void set_truecolor_icon(generic_icon& icon, rgba_image img, const std::string& label) {
  const uint32_t width = img.width, height = img.height;
  icon.and_map = init_empty_map(width, height, 1);
  icon.and_map.palette = bw_palette;
  alpha_to_and_map(img, icon.and_map);
  icon.xor_map = init_empty_map(width, height, 1);
  icon.xor_map.palette = bw_palette;
  uint8_t* kept = alloc_bytes(img.rgba.size());
  if (!img.rgba.empty()) std::memcpy(kept, img.rgba.data(), img.rgba.size());
  icon.rgba = kept;
  icon.png = nullptr;
  icon.png_size = 0;
  // The source's PNG stream, kept for the outputs that store the image as PNG: they copy it
  // rather than compress the pixels again. The ancillary chunks are left out, as an encoding of
  // the pixels would have none. Windows icon files store only their 256 x 256 images as PNG,
  // .icns files only their square ones of 256 pixels and more.
  const bool square_256_up = width == height && width >= 256;
  const bool png_output =
      !list_icons &&
      (write_format == format_png || (write_format == format_icns && square_256_up) ||
       (write_format == format_windows && !keep_palette_only && width == 256 && height == 256));
  if (png_output && img.png_ihdr && img.png_idat_size <= UINT32_MAX - 64) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const size_t size = sizeof signature + 25 + img.png_idat_size + sizeof iend;
    uint8_t* stream = alloc_bytes(size, block_fill::unzeroed);
    std::memcpy(stream, signature, sizeof signature);
    std::memcpy(stream + 8, img.png_ihdr, 25);
    std::memcpy(stream + 33, img.png_idat, img.png_idat_size);
    std::memcpy(stream + 33 + img.png_idat_size, iend, sizeof iend);
    icon.png = stream;
    icon.png_size = static_cast<uint32_t>(size);
  }
  // A -d dump shows the palette form as the OS/2 output would have it.
  const bool shown = palette_output();
  icon.pending_clr = 0;
  icon.clr_map = shown || dump_input ? palette_form(std::move(img), icon.and_map, label, shown,
                                                    dump_input ? nullptr : &icon.pending_clr)
                                     : uniform_clr_map(kept, width, height, icon.and_map);
}

}  // namespace pemra
