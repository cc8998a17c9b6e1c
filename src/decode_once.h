// One decoding for every image of the input that several entries name: Windows directory
// entries, OS/2 chain entries and Macintosh resources may all point at the same bytes, and each
// would otherwise decode them again (a damaged image as often as it is named, each time to be
// skipped at its end).
//
// A reader keeps one decode_once for the call in progress and looks each entry up by a key: the
// bytes that decide what the entry decodes to (its offset, its directory fields or headers, the
// settings the reader reads), so that two entries share only when decoding them would give the
// same result. An icon that shares a decoded image shares its maps and its true-colour pixels
// (blocks of the model pool, which live for the run) but keeps its own source description; its
// maps' pixels are charged to the run's work budget as though they had been made, since the
// writers go through every icon of the table. Nothing may change an icon's maps once its reader
// has built them, since every icon that shares them would change too. With -d every entry is
// decoded on its own, since the dumps show what is read as it is read.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "generic.h"
#include "truecolor.h"

namespace pemra {

class decode_once {
 public:
  // The outcome of decoding an image: the icon, or why it was skipped.
  struct outcome {
    generic_icon icon;    // its maps and true-colour pixels; its source is not used
    std::string skipped;  // the reason of the skip warning; empty for an icon
    reduction_note note;  // the "colours reduced" note its conversion printed, if any
  };

  decode_once() = default;
  decode_once(const decode_once&) = delete;
  decode_once& operator=(const decode_once&) = delete;
  ~decode_once();

  // The outcome kept for `key`, or null: the first time, and always with -d.
  const outcome* find(const std::string& key) const;
  // Gives `icon` everything of a kept outcome but its source, charges the maps' pixels to the
  // run's work budget, prints its colour note again under `label` and returns its skip reason.
  const std::string& reuse(const outcome& kept, generic_icon& icon, const std::string& label);
  // To be called before an image is decoded for the first time.
  void start();
  // Keeps what the decoding since start() gave for `key`: the icon (when `skipped` is empty) or
  // the skip. Kept only while the run's memory budget has room for the record; without one, a
  // later entry with this key is decoded again.
  void keep(std::string key, const generic_icon& icon, const std::string& skipped);

 private:
  std::unordered_map<std::string, outcome> kept_;
  uint64_t charged_ = 0;  // memory of the records, charged to the run's budget
};

// The outcome for `key`: the kept one, or what decode() gives (the skip reason, empty for an
// icon it has built in `icon`) when the key is new.
template <class Decode>
std::string decode_shared(decode_once& once, std::string key, generic_icon& icon,
                          const std::string& label, Decode&& decode) {
  if (const decode_once::outcome* kept = once.find(key)) return once.reuse(*kept, icon, label);
  once.start();
  std::string skipped = std::forward<Decode>(decode)();
  once.keep(std::move(key), icon, skipped);
  return skipped;
}

}  // namespace pemra
