/*
 * Remembers how each image decoded, so that a later entry with the same key copies the result.
 * decode_shared sets the order of calls: find, then either reuse, or start, the decoding and keep.
 * start and keep communicate through the shared last_reduction, so another decoding must not run
 * between them.
 */
#include "decode_once.h"

#include <cstring>

#include "run_limits.h"
#include "settings.h"

namespace pemra {

namespace {

// What a kept record takes besides its key and reason: the hash node, the outcome and the
// allocator's overhead.
constexpr uint64_t record_overhead = 64 + sizeof(decode_once::outcome);

// A map without a pixel block costs nothing here, which is why reuse charges a pending colour map
// itself.
void charge_map(const icon_map& m) {
  if (m.bits) run_work.charge(map_pixel_work(m.width, m.height));
}

}  // namespace

// Returns only what keep charged for records; the maps' blocks belong to the model pool and
// outlive this object.
decode_once::~decode_once() { run_memory.release(charged_); }

const decode_once::outcome* decode_once::find(const std::string& key) const {
  if (dump_input) return nullptr;
  const auto at = kept_.find(key);
  return at == kept_.end() ? nullptr : &at->second;
}

const std::string& decode_once::reuse(const outcome& kept, generic_icon& icon,
                                      const std::string& label) {
  if (kept.skipped.empty()) {
    charge_map(kept.icon.and_map);
    charge_map(kept.icon.xor_map);
    if (kept.icon.pending_clr != 0)  // its map is still to come: charged as it will be
      run_work.charge(map_pixel_work(kept.icon.clr_map.width, kept.icon.clr_map.height));
    else
      charge_map(kept.icon.clr_map);
    // The assignment below overwrites the whole struct, so the entry's own source is set aside and
    // put back.
    char source[sizeof icon.source];
    std::memcpy(source, icon.source, sizeof source);
    icon = kept.icon;
    std::memcpy(icon.source, source, sizeof source);
    if (kept.note.from != 0) print_reduction_note(label, kept.note);
    note_shared_reduction(kept.icon.pending_clr, label);
  }
  return kept.skipped;
}

void decode_once::start() { last_reduction = {}; }

void decode_once::keep(std::string key, const generic_icon& icon, const std::string& skipped) {
  if (dump_input) return;
  const uint64_t bytes = record_overhead + key.size() + skipped.size();
  if (!run_memory.fits(bytes)) return;
  run_memory.charge(bytes);
  charged_ += bytes;
  outcome& o = kept_[std::move(key)];
  o.icon = icon;
  o.skipped = skipped;
  o.note = skipped.empty() ? last_reduction : reduction_note{};
}

}  // namespace pemra
