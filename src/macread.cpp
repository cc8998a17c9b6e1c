#include "macread.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "decode_once.h"
#include "fatal.h"
#include "icnsread.h"
#include "iconio.h"
#include "mackinds.h"
#include "palette.h"
#include "settings.h"

namespace pemra {

int32_t Mac_typeCount = 0;
std::vector<mac_type> Mac_types;
std::vector<mac_ref> Mac_refs;
std::vector<mac_res_data> Mac_data;

const uint8_t mac_to_pc_index[16] = {0, 14, 12, 12, 13, 1, 9, 3, 10, 2, 4, 6, 8, 8, 7, 15};

namespace {

// What each icon kind stores. 1-bit kinds hold the image and then the mask; 4-bit kinds hold
// only the image and borrow the mask of the 1-bit kind of the same size and ordinal.
struct kind_info {
  const char* name;
  uint32_t side;          // width and height
  int32_t depth;          // bits per pixel
  uint32_t used;          // bytes of resource data the kind uses
  uint32_t mask_at;       // where the mask starts (1-bit kinds)
  int mask_kind;          // the kind that supplies the mask
  const int32_t* wanted;  // the setting that converts this kind
};

const kind_info kinds[5] = {
    {"", 0, 0, 0, 0, 0, nullptr},            // 0: not an icon kind
    {"ICN#", 32, 1, 256, 128, 1, &cvtICNp},  // 1: image bytes 0-127, mask 128-255
    {"ics#", 16, 1, 64, 32, 2, &cvticsp},    // 2: image bytes 0-31, mask 32-63
    {"icl4", 32, 4, 512, 0, 1, &cvticl4},    // 3: 16 bytes per row, masked by the ICN#
    {"ics4", 16, 4, 128, 0, 2, &cvtics4},    // 4: 8 bytes per row, masked by the ics#
};

// A compressed resource starts with this tag (and has attribute bit 0x01 set).
constexpr uint8_t compressed_tag[4] = {0xA8, 0x9F, 0x65, 0x72};

// Masks found by resource ID (see mask_for): the first reference of an ID in the reference lists
// of a 1-bit kind's type entries, and its data once loaded.
struct id_mask {
  int32_t entry;   // the type entry whose reference list holds it
  uint32_t place;  // its place in that list; 0 is the first reference
  mac_ref reference;
  const mac_res_data* data;  // null until loaded
};

// What one call of read_mac_file works with besides the reader's global tables.
struct mac_reader {
  // Positions in the type list of the entries of each kind (0 for the types that are no icon
  // kind), in file order, so that finding the n-th entry of a kind takes no walk of the list.
  std::vector<int32_t> kind_entries[5];
  // Which entries of Mac_data have been loaded. Only the resources a run uses are loaded (the
  // kinds it converts and the masks those need), so a short resource of a kind left out is no
  // concern.
  std::vector<bool> data_loaded;
  uint64_t type_list_at = 0;  // where the type list lies; reference lists are counted from it
  uint32_t data_area = 0;     // where the resource data area lies
  // Per 1-bit kind, the masks by resource ID, once that kind has been indexed.
  std::map<uint16_t, id_mask> masks_by_id[5];
  bool masks_indexed[5] = {};
  std::deque<mac_res_data> extra_masks;  // loaded masks that are not a first reference
  // The icons built so far, by what they are built from (see icon_key).
  decode_once once;

  // The data of the n-th type entry (from 1) of a kind; none when there are fewer.
  const mac_res_data* data_of(int32_t n, int kind) const {
    const std::vector<int32_t>& entries = kind_entries[kind];
    if (n <= 0 || static_cast<size_t>(n) > entries.size()) return nullptr;
    return &Mac_data[static_cast<size_t>(entries[static_cast<size_t>(n) - 1])];
  }
};

// Bytes the three maps of an icon of this kind take, as the memory budget counts them.
uint64_t icon_bytes(int kind) {
  const kind_info& info = kinds[kind];
  return map_bytes_per_row(info.side, 1) * info.side * 2 +
         map_bytes_per_row(info.side, static_cast<uint64_t>(info.depth)) * info.side +
         3 * block_overhead + table_entry_overhead;
}

// What the reader keeps per type entry: the type, its first reference, its data record, its
// place in the index by kind and whether its data is loaded.
constexpr uint64_t type_entry_bytes =
    sizeof(mac_type) + sizeof(mac_ref) + sizeof(mac_res_data) + sizeof(int32_t) + 1;
// What a reference indexed by resource ID costs (a node of the index).
constexpr uint64_t id_index_node_bytes = 64 + sizeof(id_mask);

std::string resource_label(int kind, mac_ref ref) {
  return std::string(kinds[kind].name) + " resource " +
         std::to_string(static_cast<int16_t>(ref.Ident));
}

// Loads the data block a reference points at: the length prefix, whether the resource is
// compressed, and the bytes the kind uses (mask half complemented for the 1-bit kinds). The
// block must lie in the file, and an uncompressed resource must hold all the bytes its kind
// uses: a shorter one is refused rather than padded, since its icon could only be guessed.
mac_res_data load_resource(int kind, uint32_t data_area, mac_ref ref) {
  const kind_info& info = kinds[kind];
  const std::string what = "data of the " + resource_label(kind, ref);
  const uint64_t block = uint64_t{data_area} + static_cast<uint32_t>(ref.DataOffset);
  require_input(block, 4, what);
  input.seek(block);
  mac_res_data data{};
  data.length = read_macint();
  const uint32_t length = static_cast<uint32_t>(data.length);
  require_input(block + 4, length, what);

  const uint8_t* stored = input.data() + block + 4;
  if ((ref.Attr & 0x01) && length >= 4 && std::memcmp(stored, compressed_tag, 4) == 0) {
    data.compressed = true;
    return data;
  }
  if (length < info.used)
    error("Input file is damaged: the " + resource_label(kind, ref) + " holds " +
          std::to_string(length) + " bytes, " + std::to_string(info.used) + " are needed.");

  data.bytes = alloc_bytes(info.used);
  input.read(data.bytes, info.used);
  if (info.depth == 1)
    for (uint32_t b = info.mask_at; b < info.used; ++b)
      data.bytes[b] = static_cast<uint8_t>(~data.bytes[b]);
  return data;
}

// The data of the first resource of type entry i, loaded on first use.
const mac_res_data* entry_data(mac_reader& r, int32_t i) {
  const auto at = static_cast<size_t>(i);
  if (!r.data_loaded[at]) {
    Mac_data[at] = load_resource(MacResType(Mac_types[at]), r.data_area, Mac_refs[at]);
    r.data_loaded[at] = true;
  }
  return &Mac_data[at];
}

// Indexes the references of the type entries of a 1-bit kind by resource ID; the first one in
// type-list and reference-list order wins. A list is read only as far as it lies in the file.
// In a sound fork every reference has 12 bytes of its own, so more references than the file
// has room for can only come from lists that overlap, and the index stops there.
void index_masks(mac_reader& r, int kind) {
  if (r.masks_indexed[kind]) return;
  r.masks_indexed[kind] = true;
  uint64_t budget = input.size() / 12 + 1;
  std::set<uint16_t> lists;  // reference lists already indexed, by offset
  for (const int32_t i : r.kind_entries[kind]) {
    const mac_type& type = Mac_types[static_cast<size_t>(i)];
    if (!lists.insert(type.RefOffset).second) continue;
    const uint64_t list = r.type_list_at + type.RefOffset;
    for (uint32_t k = 0; k <= type.Count && budget > 0; ++k, --budget) {
      if (!input.contains(list + 12ull * k, 8)) break;
      input.seek(list + 12ull * k);
      const mac_ref ref = read_mac_ref();
      if (r.masks_by_id[kind].count(ref.Ident) == 0) {
        run_memory.charge(id_index_node_bytes);
        r.masks_by_id[kind].emplace(ref.Ident, id_mask{i, k, ref, nullptr});
      }
    }
  }
}

// The mask of the n-th colour icon of a kind. Icon families share a resource ID, and the first
// resources of the two types often belong to different families, so the 1-bit resource with
// the colour icon's ID is taken when the fork has one; otherwise the one of the same ordinal.
// Null when there is neither.
const mac_res_data* mask_for(mac_reader& r, int kind, int32_t n) {
  const int mask_kind = kinds[kind].mask_kind;
  const uint16_t id =
      Mac_refs[static_cast<size_t>(r.kind_entries[kind][static_cast<size_t>(n) - 1])].Ident;
  const std::vector<int32_t>& masks = r.kind_entries[mask_kind];
  const bool positional = static_cast<size_t>(n) <= masks.size();
  const int32_t same_ordinal = positional ? masks[static_cast<size_t>(n) - 1] : -1;
  if (positional && Mac_refs[static_cast<size_t>(same_ordinal)].Ident == id)
    return entry_data(r, same_ordinal);
  index_masks(r, mask_kind);
  const auto found = r.masks_by_id[mask_kind].find(id);
  if (found != r.masks_by_id[mask_kind].end()) {
    id_mask& m = found->second;
    if (!m.data) {
      if (m.place == 0) {
        m.data = entry_data(r, m.entry);
      } else {
        r.extra_masks.push_back(load_resource(mask_kind, r.data_area, m.reference));
        m.data = &r.extra_masks.back();
      }
    }
    return m.data;
  }
  return positional ? entry_data(r, same_ordinal) : nullptr;
}

// A 4-bit icon: its own colour image over the mask chosen by mask_for, or a fully opaque mask
// when there is none (or it is compressed).
void build_colour_icon(mac_reader& r, int32_t slot, int kind, int32_t n) {
  const kind_info& info = kinds[kind];
  const mac_res_data* colour = r.data_of(n, kind);
  const mac_res_data* mask = mask_for(r, kind, n);
  const uint32_t mask_at = kinds[info.mask_kind].mask_at;
  generic_icon& icon = generic[slot];
  icon.and_map = mask && mask->bytes
                     ? mac_init_generic(info.side, info.side, 1, mask->bytes + mask_at)
                     : mac_empty_map(info.side, info.side, 1);
  icon.xor_map = mac_empty_map(info.side, info.side, 1);
  icon.clr_map = mac_init_generic(info.side, info.side, 4, colour->bytes);
  const mac_ref& ref =
      Mac_refs[static_cast<size_t>(r.kind_entries[kind][static_cast<size_t>(n) - 1])];
  set_icon_source(slot, "%s %d%s", info.name, static_cast<int16_t>(ref.Ident),
                  mask && mask->bytes ? "" : ", no mask");
  if (dump_input) dump_maps(icon);
  if (!MacPalette)
    for (uint32_t r = 1; r <= info.side; ++r)
      for (uint32_t c = 1; c <= info.side; ++c)
        set_bit(icon.clr_map, r, c, mac_to_pc_index[get_bit(icon.clr_map, r, c)]);
  fix_transparency(icon.and_map, icon.clr_map);
}

// A 1-bit icon from its own image and mask. The Mac image has 1 for black; bw_palette has
// black at 0, so the image is inverted. The small icon then moves its white pixels into its
// own mask (they become transparent) and leaves its colour map all 0.
void build_mono_icon(const mac_reader& r, int32_t slot, int kind, int32_t n) {
  const kind_info& info = kinds[kind];
  const mac_res_data* data = r.data_of(n, kind);
  generic_icon& icon = generic[slot];
  icon.and_map = mac_init_generic(info.side, info.side, 1, data->bytes + info.mask_at);
  icon.xor_map = mac_empty_map(info.side, info.side, 1);
  icon.clr_map = mac_init_generic(info.side, info.side, 1, data->bytes);
  set_icon_source(
      slot, "%s %d", info.name,
      static_cast<int16_t>(
          Mac_refs[static_cast<size_t>(r.kind_entries[kind][static_cast<size_t>(n) - 1])].Ident));
  if (dump_input) dump_maps(icon);
  for (uint32_t r = 1; r <= info.side; ++r)
    for (uint32_t c = 1; c <= info.side; ++c)
      set_bit(icon.clr_map, r, c, get_bit(icon.clr_map, r, c) == 0 ? 1 : 0);
  fix_transparency(icon.and_map, icon.clr_map);
  if (kind == 2) fix_small_map(icon.and_map, icon.clr_map);
}

// What decides the icon of the n-th entry of a kind: the kind, the bytes of its resource, for a
// colour icon the mask bytes it takes (or none), and the palette setting. Type entries that name
// one resource, or resources of the same bytes, give one icon.
std::string icon_key(mac_reader& r, int kind, int32_t n) {
  const kind_info& info = kinds[kind];
  std::string key{static_cast<char>(kind), static_cast<char>(MacPalette != 0)};
  key.append(reinterpret_cast<const char*>(r.data_of(n, kind)->bytes), info.used);
  if (info.depth == 4) {
    const mac_res_data* mask = mask_for(r, kind, n);
    const kind_info& mask_info = kinds[info.mask_kind];
    if (mask && mask->bytes)
      key.append(reinterpret_cast<const char*>(mask->bytes) + mask_info.mask_at,
                 mask_info.used - mask_info.mask_at);
  }
  return key;
}

// Of each icon type entry only the first resource converts; real forks often hold many icons
// of one type, so say how many were left out rather than leave the user guessing.
void note_further_resources() {
  uint64_t further = 0;
  for (const mac_type& t : Mac_types)
    if (MacResType(t) != 0) further += t.Count;
  if (further == 1)
    warning(
        "1 further icon resource was not converted: only the first of each type is "
        "(-A converts them all).");
  else if (further > 1)
    warning(std::to_string(further) +
            " further icon resources were not converted: only the first of each type is "
            "(-A converts them all).");
}

// --- Every icon resource (-A) ------------------------------------------------------------------
//
// Every resource of every icon kind converts, family by family: resource IDs ascending, and
// within an ID the kinds in the order of mac_icon_kinds, then cicn, ICON, the images of a SICN
// and those of an icns resource. A colour icon takes the mask of the 1-bit resource of its size
// letter with its ID; without one it is opaque.

// Places in the conversion order of the kinds that are no classic family kind.
constexpr int order_cicn = kind_icmp + 3;  // after icm8
constexpr int order_ICON = order_cicn + 1;
constexpr int order_SICN = order_cicn + 2;
constexpr int order_icns = order_cicn + 3;

// One icon to convert, or one resource that is skipped with a warning.
struct icon_job {
  int16_t id;
  int order;  // conversion order of its kind within the family
  int kind;   // the mac_icon_kinds index; -1 for cicn and icns
  const char* type;
  mac_ref ref;
  const uint8_t* data;  // the resource's bytes
  uint32_t length;
  uint32_t part;        // the image of a SICN, the element of an icns resource
  size_t container;     // the icns resource's element list
  std::string skipped;  // why it is skipped, when it is
};

// What a resource of a given type and ID is called in messages.
std::string named(const char* type, int16_t id) {
  return printable_text(std::string_view(type, 4)) + " resource " + std::to_string(id);
}

struct every_reader {
  uint64_t type_list_at;
  uint32_t data_area;
  std::vector<icon_job> jobs;
  // The 1-bit family resources by kind and ID (the first in list order), for the masks.
  std::map<std::pair<int, int16_t>, mac_ref> one_bit;
  std::deque<std::vector<icns_element>> containers;

  // The bytes of a resource: its block must lie in the file.
  std::pair<const uint8_t*, uint32_t> block(const char* type, mac_ref ref) const {
    const std::string what = "data of the " + named(type, static_cast<int16_t>(ref.Ident));
    const uint64_t at = uint64_t{data_area} + static_cast<uint32_t>(ref.DataOffset);
    require_input(at, 4, what);
    const uint32_t length = be32(input.data() + at);
    require_input(at + 4, length, what);
    return {input.data() + at + 4, length};
  }

  void add(icon_job job) {
    run_memory.charge(sizeof(icon_job));
    jobs.push_back(std::move(job));
  }

  // The stored mask (1 = opaque) of the 1-bit kind with this ID, or none.
  const uint8_t* mask(int mask_kind, int16_t id) const {
    const auto found = one_bit.find({mask_kind, id});
    if (found == one_bit.end()) return nullptr;
    const mac_icon_kind& m = mac_icon_kinds[mask_kind];
    const auto [p, n] = block(m.name, found->second);
    if (is_compressed(found->second, p, n) || n < m.bytes) return nullptr;
    return p + m.mask_at;
  }

  static bool is_compressed(mac_ref ref, const uint8_t* p, uint32_t n) {
    return (ref.Attr & 0x01) && n >= 4 && std::memcmp(p, compressed_tag, 4) == 0;
  }
};

// The setting that leaves a kind out (-I, -#, -l, -s), where it has one.
bool kind_wanted(int kind) {
  switch (kind) {
    case kind_ICNp:
      return cvtICNp != 0;
    case kind_icsp:
      return cvticsp != 0;
    case kind_icl4:
      return cvticl4 != 0;
    case kind_ics4:
      return cvtics4 != 0;
    default:
      return true;
  }
}

// Turns one resource into its jobs: one per image (SICN and icns resources may hold many), or
// one that is skipped.
void add_resource_jobs(every_reader& e, const char* type, int kind, int order, mac_ref ref) {
  icon_job job{static_cast<int16_t>(ref.Ident), order, kind, type, ref, nullptr, 0, 0, 0, {}};
  const auto [p, n] = e.block(type, ref);
  job.data = p;
  job.length = n;
  if (every_reader::is_compressed(ref, p, n)) {
    job.skipped =
        "Skipping compressed " + named(type, job.id) + ": compressed resources are not supported.";
    e.add(std::move(job));
    return;
  }
  if (order == order_SICN) {
    const uint32_t images = n / 32;
    for (uint32_t k = 0; k < images; ++k) {
      job.part = k;
      e.add(job);
    }
    if (n % 32 != 0) {
      job.part = images;
      job.skipped = "Skipping damaged " + named(type, job.id) + ": its image " +
                    std::to_string(images + 1) + " holds " + std::to_string(n % 32) +
                    " bytes, 32 are needed.";
      e.add(std::move(job));
    }
    return;
  }
  if (order == order_icns) {
    std::vector<icns_element> elements;
    const std::string why = list_icns_elements(p, n, elements);
    if (dump_input && n >= 8) dump_icns_elements(p, elements);
    e.containers.push_back(std::move(elements));
    job.container = e.containers.size() - 1;
    const std::vector<icns_element>& listed = e.containers.back();
    for (uint32_t k = 0; k < listed.size(); ++k)
      if (icns_image_element(listed[k].type)) {
        job.part = k;
        e.add(job);
      }
    if (!why.empty()) {
      job.skipped = "Skipping the rest of the damaged " + named(type, job.id) + ": " + why + ".";
      e.add(std::move(job));
    }
    return;
  }
  if (kind >= 0 && n < mac_icon_kinds[kind].bytes)
    job.skipped = "Skipping damaged " + named(type, job.id) + ": it holds " + std::to_string(n) +
                  " bytes, " + std::to_string(mac_icon_kinds[kind].bytes) + " are needed.";
  e.add(std::move(job));
}

// The bytes an icon's maps will take, as the budget counts them (a cicn from its bounds).
uint64_t job_bytes(const every_reader& e, const icon_job& job) {
  if (!job.skipped.empty()) return 0;
  if (job.kind >= 0) {
    const mac_icon_kind& k = mac_icon_kinds[job.kind];
    return mac_icon_bytes(k.width, k.height, k.depth);
  }
  if (job.order == order_icns) {
    const icns_element& el = e.containers[job.container][job.part];
    const int k = mac_icon_kind_of(el.type);
    if (k >= 0)
      return mac_icon_bytes(mac_icon_kinds[k].width, mac_icon_kinds[k].height,
                            mac_icon_kinds[k].depth);
    return mac_icon_bytes(16, 16, 8) + 3 * 256;  // at least; a larger image charges as it goes
  }
  if (job.length < 14) return 0;
  const int32_t height =
      static_cast<int16_t>(be16(job.data + 10)) - static_cast<int16_t>(be16(job.data + 6));
  const int32_t width =
      static_cast<int16_t>(be16(job.data + 12)) - static_cast<int16_t>(be16(job.data + 8));
  if (width <= 0 || height <= 0) return 0;
  return mac_icon_bytes(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8) + 3 * 256;
}

// A cicn resource: a PixMap, the mask and 1-bit BitMaps, the mask and 1-bit image bits, a
// colour table and the pixels. Returns why it is not converted, or an empty text.
std::string build_cicn(const icon_job& job, generic_icon& icon) {
  const uint8_t* p = job.data;
  const uint64_t n = job.length;
  constexpr uint64_t records = 82;  // PixMap 50, two BitMaps 14 each, the data handle 4
  if (n < records) return "it holds " + std::to_string(n) + " bytes, too few for its records.";
  const auto s16 = [&](uint64_t at) {
    return static_cast<int32_t>(static_cast<int16_t>(be16(p + at)));
  };
  const uint32_t row_bytes = be16(p + 4) & 0x3FFF;
  const int32_t height = s16(10) - s16(6), width = s16(12) - s16(8);
  const int32_t pixel_size = s16(32);
  const uint32_t mask_row_bytes = be16(p + 54) & 0x3FFF;
  const int32_t mask_height = s16(60) - s16(56), mask_width = s16(62) - s16(58);
  const uint32_t icon_row_bytes = be16(p + 68) & 0x3FFF;
  const int32_t icon_height = s16(74) - s16(70);
  if (dump_input) dump_cicn_records(p);
  if (pixel_size > 8)
    return "its pixels have " + std::to_string(pixel_size) + " bits, at most 8 are supported.";
  if (pixel_size != 1 && pixel_size != 2 && pixel_size != 4 && pixel_size != 8)
    return "its pixel size " + std::to_string(pixel_size) + " is not 1, 2, 4 or 8.";
  if (width <= 0 || height <= 0) return "its bounds are empty.";
  if (row_bytes <
      map_bytes_per_row(static_cast<uint32_t>(width), static_cast<uint32_t>(pixel_size)))
    return "its rows of " + std::to_string(row_bytes) + " bytes are too short for its width.";
  const bool has_mask = mask_row_bytes != 0;
  if (has_mask && (mask_width != width || mask_height != height ||
                   mask_row_bytes < map_bytes_per_row(static_cast<uint32_t>(width), 1)))
    return "its mask does not match its image.";
  // Each part must lie in the resource before it is read.
  uint64_t at = records;
  const uint64_t mask_at = at;
  at += has_mask ? uint64_t{mask_row_bytes} * static_cast<uint32_t>(mask_height) : 0;
  if (icon_height > 0) at += uint64_t{icon_row_bytes} * static_cast<uint32_t>(icon_height);
  if (n < at + 8) return "it ends inside its colour table.";
  const uint32_t entries = (be16(p + at + 6) + 1u) & 0xFFFF;
  const bool by_position = (be16(p + at + 4) & 0x8000) != 0;  // a device table: no values
  const uint64_t table_at = at + 8;
  at = table_at + 8ull * entries;
  const uint64_t pixels_at = at;
  if (n < at + uint64_t{row_bytes} * static_cast<uint32_t>(height))
    return "its pixels end past the end of the resource.";

  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  icon.and_map = mac_empty_map(w, h, 1);
  icon.xor_map = mac_empty_map(w, h, 1);
  icon.clr_map = init_empty_map(w, h, pixel_size);
  icon.clr_map.palette = alloc_palette(static_cast<size_t>(icon.clr_map.colors));
  for (uint32_t k = 0; k < entries; ++k) {
    const uint8_t* c = p + table_at + 8ull * k;
    const uint32_t value = by_position ? k : be16(c);
    if (value < static_cast<uint32_t>(icon.clr_map.colors))
      icon.clr_map.palette[value] = palette_color(c[6], c[4], c[2]);  // high bytes of B, G, R
  }
  // The bits past a row's last pixel are the file's padding: cleared, so that no writer that
  // copies whole row bytes carries them along.
  const auto last_byte_bits = [](uint32_t width, unsigned depth) {
    const unsigned used = (width * depth) % 8;
    return static_cast<uint8_t>(used == 0 ? 0xFF : 0xFF << (8 - used));
  };
  const uint8_t clr_last = last_byte_bits(w, static_cast<unsigned>(pixel_size));
  const uint8_t and_last = last_byte_bits(w, 1);
  for (uint32_t r = 1; r <= h; ++r) {
    uint8_t* clr_row = row_bits(icon.clr_map, r);
    std::memcpy(clr_row, p + pixels_at + uint64_t{row_bytes} * (r - 1), icon.clr_map.bytes_per_row);
    clr_row[icon.clr_map.bytes_per_row - 1] &= clr_last;
    uint8_t* and_row = row_bits(icon.and_map, r);
    for (uint32_t b = 0; b < icon.and_map.bytes_per_row; ++b)
      and_row[b] =
          has_mask ? static_cast<uint8_t>(~p[mask_at + uint64_t{mask_row_bytes} * (r - 1) + b]) : 0;
    and_row[icon.and_map.bytes_per_row - 1] &= and_last;
  }
  if (dump_input) dump_maps(icon);
  fix_transparency(icon.and_map, icon.clr_map);
  return {};
}

void build_job(every_reader& e, const icon_job& job, int32_t slot) {
  generic_icon& icon = generic[slot];
  if (job.kind >= 0) {
    const mac_icon_kind& k = mac_icon_kinds[job.kind];
    const uint8_t* mask = nullptr;
    bool no_mask = false;
    if (k.mask_at != 0) {
      mask = job.data + k.mask_at;
    } else if (k.mask_kind >= 0) {
      mask = e.mask(k.mask_kind, job.id);
      no_mask = !mask;
    }
    build_mac_kind_icon(icon, job.kind, job.data + uint64_t{job.part} * k.bytes, mask);
    if (job.order == order_SICN)
      set_icon_source(slot, "SICN %d #%u", job.id, job.part + 1);
    else
      set_icon_source(slot, "%s %d%s", k.name, job.id, no_mask ? ", no mask" : "");
  }
}

void read_every_icon(every_reader& e) {
  // The references of every icon type entry; a reference list named by several entries of one
  // type is read once. Each reference takes 12 bytes of its list, which must lie in the file.
  std::set<std::pair<int, uint16_t>> lists;
  for (int32_t i = 0; i < Mac_typeCount; ++i) {
    const mac_type& t = Mac_types[static_cast<size_t>(i)];
    int kind = mac_icon_kind_of(t.Name);
    int order = kind;
    if (kind == kind_ICON) order = order_ICON;
    if (kind == kind_SICN) order = order_SICN;
    if (kind < 0 && std::memcmp(t.Name, "cicn", 4) == 0) order = order_cicn;
    if (kind < 0 && std::memcmp(t.Name, "icns", 4) == 0) order = order_icns;
    if (order < 0 || !lists.insert({order, t.RefOffset}).second) continue;
    const bool one_bit = kind >= 0 && mac_icon_kinds[kind].mask_at != 0;
    const bool wanted = kind_wanted(kind);
    if (!one_bit && !wanted) continue;
    const uint64_t list = e.type_list_at + t.RefOffset;
    require_input(
        list, 12ull * t.Count + 8,
        "reference list of the " + printable_text(std::string_view(t.Name, 4)) + " resources");
    for (uint32_t k = 0; k <= t.Count; ++k) {
      input.seek(list + 12ull * k);
      const mac_ref ref = read_mac_ref();
      if (dump_input && k > 0) dump_mac_further_ref(ref);
      if (one_bit && e.one_bit.count({kind, static_cast<int16_t>(ref.Ident)}) == 0) {
        run_memory.charge(64 + sizeof(mac_ref));
        e.one_bit.emplace(std::make_pair(kind, static_cast<int16_t>(ref.Ident)), ref);
      }
      if (wanted) add_resource_jobs(e, t.Name, kind, order, ref);
    }
  }
  std::stable_sort(e.jobs.begin(), e.jobs.end(), [](const icon_job& a, const icon_job& b) {
    return a.id != b.id ? a.id < b.id : a.order < b.order;
  });

  uint64_t decoded = 0;
  int32_t icons = 0;
  for (const icon_job& job : e.jobs)
    if (job.skipped.empty()) {
      decoded += job_bytes(e, job);
      ++icons;
    }
  run_memory.require(decoded);
  alloc_generic_table(icons);
  generic_count = 0;
  for (const icon_job& job : e.jobs) {
    if (!job.skipped.empty()) {
      warn_skipped(job.skipped);
      continue;
    }
    init_generic(generic_count);
    std::string why;
    if (job.order == order_cicn) {
      why = build_cicn(job, generic[generic_count]);
      set_icon_source(generic_count, "cicn %d", job.id);
    } else if (job.order == order_icns) {
      why = build_icns_icon(job.data, e.containers[job.container], job.part,
                            "icns " + std::to_string(job.id), generic[generic_count]);
    } else {
      build_job(e, job, generic_count);
    }
    if (!why.empty()) {
      const std::string what = job.order == order_icns
                                   ? "element " +
                                         printable_text(std::string_view(
                                             e.containers[job.container][job.part].type, 4)) +
                                         " of the " + named(job.type, job.id)
                                   : named(job.type, job.id);
      warn_skipped("Skipping " + what + ": " + why);
      init_generic(generic_count);
      continue;
    }
    ++generic_count;
  }
}

}  // namespace

mac_header read_mac_header() {
  mac_header h;
  h.DataOffset = read_macint();
  h.MapOffset = read_macint();
  h.DataLen = read_macint();
  h.MapLen = read_macint();
  return h;
}

mac_map read_mac_map() {
  mac_map m;
  for (int32_t& v : m.header_copy) v = read_macint();
  m.NextMap = read_macint();
  m.FileRef = static_cast<uint16_t>(read_macshortint());
  m.FileAttr = static_cast<uint16_t>(read_macshortint());
  m.TypeOffset = static_cast<uint16_t>(read_macshortint());
  m.NameOffset = static_cast<uint16_t>(read_macshortint());
  return m;
}

mac_type read_mac_type() {
  mac_type t;
  for (char& c : t.Name) c = static_cast<char>(read_macchar());
  t.Count = static_cast<uint16_t>(read_macshortint());
  t.RefOffset = static_cast<uint16_t>(read_macshortint());
  return t;
}

mac_ref read_mac_ref() {
  mac_ref r;
  r.Ident = static_cast<uint16_t>(read_macshortint());
  r.NameOffset = static_cast<uint16_t>(read_macshortint());
  r.Attr = static_cast<uint8_t>(read_macchar());
  r.DataOffset = read_macint3();
  return r;
}

int MacResType(mac_type type) {
  for (int kind = 1; kind <= 4; ++kind)
    if (std::memcmp(type.Name, kinds[kind].name, 4) == 0) return kind;
  return 0;
}

const mac_res_data* find_mac_data(int32_t n, int kind) {
  if (n <= 0) return nullptr;
  const size_t count = std::min({static_cast<size_t>(Mac_typeCount < 0 ? 0 : Mac_typeCount),
                                 Mac_types.size(), Mac_data.size()});
  for (size_t i = 0; i < count; ++i)
    if (MacResType(Mac_types[i]) == kind && --n == 0) return &Mac_data[i];
  return nullptr;
}

icon_map mac_empty_map(uint32_t width, uint32_t height, int32_t bits_per_pixel) {
  icon_map m = init_empty_map(width, height, bits_per_pixel);
  m.palette = bits_per_pixel == 1 ? bw_palette : MacPalette ? mac_palette : pc_palette;
  return m;
}

icon_map mac_init_generic(uint32_t width, uint32_t height, int32_t bits_per_pixel,
                          const uint8_t* pixels) {
  // Each map gets its own copy, so that fixing one icon's pixels never shows in the resource's
  // bytes, which other icons may be built from.
  icon_map m = mac_empty_map(width, height, bits_per_pixel);
  std::memcpy(m.bits, pixels, m.size);
  return m;
}

void fix_transparency(icon_map mask, icon_map target) {
  for (uint32_t r = 1; r <= mask.height; ++r)
    for (uint32_t c = 1; c <= mask.width; ++c)
      if (get_bit(mask, r, c) != 0) set_bit(target, r, c, 255);
}

void fix_small_map(icon_map mask, icon_map target) {
  for (uint32_t r = 1; r <= mask.height; ++r)
    for (uint32_t c = 1; c <= mask.width; ++c) {
      set_bit(mask, r, c, get_bit(mask, r, c) | get_bit(target, r, c));
      set_bit(target, r, c, 0);
    }
}

void read_mac_file() {
  // Every offset, count and length below comes from the file and is checked against it
  // before it is used.
  mac_reader r;
  require_input(0, 16, "resource fork header");
  input.seek(0);
  const mac_header header = read_mac_header();

  const uint64_t map_at = static_cast<uint32_t>(header.MapOffset);
  require_input(map_at, 28, "resource map header");
  input.seek(map_at);
  const mac_map map = read_mac_map();
  if (dump_input) dump_mac_header(header, map);

  // The type count field holds the number of types minus one; from 0x8000 up (read signed)
  // there are no types.
  const uint64_t types_at = map_at + map.TypeOffset;
  require_input(types_at, 2, "resource type list");
  input.seek(types_at);
  const int32_t stored_count = read_macshortint() + 1;
  Mac_typeCount = stored_count > 0 ? stored_count : 0;
  require_input(types_at + 2, uint64_t{8} * static_cast<uint32_t>(Mac_typeCount),
                "resource type list");
  run_memory.charge(type_entry_bytes * static_cast<uint32_t>(Mac_typeCount));
  Mac_types.clear();
  Mac_types.reserve(static_cast<size_t>(Mac_typeCount));
  for (int32_t i = 0; i < Mac_typeCount; ++i) Mac_types.push_back(read_mac_type());
  for (int32_t i = 0; i < Mac_typeCount; ++i) r.kind_entries[MacResType(Mac_types[i])].push_back(i);

  // Only the first reference of each type is used.
  Mac_refs.clear();
  Mac_refs.reserve(static_cast<size_t>(Mac_typeCount));
  for (int32_t i = 0; i < Mac_typeCount; ++i) {
    const uint64_t ref_at = types_at + Mac_types[i].RefOffset;
    require_input(ref_at, 8, "resource reference list");
    input.seek(ref_at);
    Mac_refs.push_back(read_mac_ref());
  }
  if (dump_input)
    for (int32_t i = 0; i < Mac_typeCount; ++i) dump_mac_info(Mac_types[i], Mac_refs[i]);
  if (mac_all_icons) {
    every_reader every{types_at, static_cast<uint32_t>(header.DataOffset), {}, {}, {}};
    read_every_icon(every);
    return;
  }

  // Load the resources of the kinds converted. The masks of the colour icons are loaded when
  // the icons are built, whether their kind is converted or not.
  Mac_data.assign(static_cast<size_t>(Mac_typeCount), mac_res_data{});
  r.data_loaded.assign(static_cast<size_t>(Mac_typeCount), false);
  r.type_list_at = types_at;
  r.data_area = static_cast<uint32_t>(header.DataOffset);
  for (int32_t i = 0; i < Mac_typeCount; ++i) {
    const int kind = MacResType(Mac_types[i]);
    if (kind != 0 && *kinds[kind].wanted) entry_data(r, i);
  }

  // Per kind, the ordinals (place among the type entries of that kind, from 1) of the icons
  // to convert. A compressed resource keeps its ordinal, so masks still pair by position in
  // the type list, but it yields no icon; a compressed ICN# or ics# counts as no mask.
  std::vector<int32_t> ordinals[5];
  int32_t seen[5] = {};
  for (int32_t i = 0; i < Mac_typeCount; ++i) {
    const int kind = MacResType(Mac_types[i]);
    if (kind == 0) continue;
    ++seen[kind];
    if (!*kinds[kind].wanted) continue;
    if (Mac_data[i].compressed) {
      warn_skipped("Skipping compressed " + resource_label(kind, Mac_refs[i]) +
                   ": compressed resources are not supported.");
      continue;
    }
    ordinals[kind].push_back(seen[kind]);
  }
  note_further_resources();
  generic_count = 0;
  uint64_t decoded = 0;
  for (const int kind : {1, 2, 3, 4}) {
    generic_count += static_cast<int32_t>(ordinals[kind].size());
    decoded += ordinals[kind].size() * icon_bytes(kind);
  }
  // Many type entries may name one resource, so the file's size alone does not bound what its
  // icons need: the run's memory budget does, and a fork over it is refused before any icon is
  // built.
  run_memory.require(decoded);
  alloc_generic_table(generic_count);

  // Each pass adds the next icon of each kind, in the order icl4, ICN#, ics4, ics#.
  static constexpr int pass_order[4] = {3, 1, 4, 2};
  int32_t slot = 0;
  for (size_t pass = 0; slot < generic_count; ++pass) {
    for (const int kind : pass_order) {
      if (pass >= ordinals[kind].size()) continue;
      init_generic(slot);
      const int32_t n = ordinals[kind][pass];
      decode_shared(r.once, icon_key(r, kind, n), generic[slot], {}, [&] {
        if (kinds[kind].depth == 4)
          build_colour_icon(r, slot, kind, n);
        else
          build_mono_icon(r, slot, kind, n);
        return std::string();
      });
      const size_t ref = static_cast<size_t>(r.kind_entries[kind][n - 1]);
      set_icon_source(slot, "%s %d", kinds[kind].name, static_cast<int16_t>(Mac_refs[ref].Ident));
      ++slot;
    }
  }
}

void reset_macread_state() {
  Mac_typeCount = 0;
  Mac_types = {};
  Mac_refs = {};
  Mac_data = {};
}

namespace {

// Some real forks have the map's copy of the header zeroed. Such a fork is still recognised by
// how its parts lie: the data area behind the 16-byte header and before the map, the map at the
// very end of the file, its header complete and its type list inside it. The first bytes of a
// fork that fits in the input are then a small data offset, which no OS/2 or XBM file starts
// with; only a Windows icon file starts with zeros too, and its directory does not line up
// this way.
bool fork_by_structure(uint32_t data_offset, uint32_t map_offset, uint32_t data_len,
                       uint32_t map_len) {
  constexpr uint32_t header_bytes = 16, map_header_bytes = 28;
  if (data_offset < header_bytes || uint64_t{data_offset} + data_len > map_offset) return false;
  if (uint64_t{map_offset} + map_len != input.size() || map_len < map_header_bytes) return false;
  input.seek(uint64_t{map_offset} + 24);
  const auto type_offset = static_cast<uint16_t>(read_macshortint());
  return uint32_t{type_offset} + 2 <= map_len;  // the type count field lies in the map
}

}  // namespace

bool is_mac_resource_fork() {
  // The map starts with a copy of the fork header.
  input.seek(0);
  const int32_t data_offset = read_macint();
  const int32_t map_offset = read_macint();
  const int32_t data_len = read_macint();
  const int32_t map_len = read_macint();
  input.seek(static_cast<uint32_t>(map_offset));
  const int32_t c0 = read_macint(), c1 = read_macint(), c2 = read_macint(), c3 = read_macint();
  if (map_offset != 0 && c0 == data_offset && c1 == map_offset && c2 == data_len && c3 == map_len)
    return true;
  return fork_by_structure(static_cast<uint32_t>(data_offset), static_cast<uint32_t>(map_offset),
                           static_cast<uint32_t>(data_len), static_cast<uint32_t>(map_len));
}

}  // namespace pemra
