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
#include "iconio.h"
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
    std::fputs("1 further icon resource was not converted: only the first of each type is.\n",
               stderr);
  else if (further > 1)
    std::fprintf(stderr,
                 "%" PRIu64
                 " further icon resources were not converted: only the first of each "
                 "type is.\n",
                 further);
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

void dump_mac_header(mac_header header, mac_map map) {
  std::printf("Mac header:\t\tMac map:\n");
  std::printf("DataOffset (4): 0x%04x\tNextMap    (4) : 0x%04x\n",
              static_cast<unsigned>(header.DataOffset), static_cast<unsigned>(map.NextMap));
  std::printf("MapOffset  (4): 0x%04x\tFileRef    (2) :   %4d\n",
              static_cast<unsigned>(header.MapOffset), map.FileRef);
  std::printf("DataLen    (4):   %4d\tFileAttr   (2) :   %4d\n", header.DataLen, map.FileAttr);
  std::printf("MapLen     (4):   %4d\tTypeOffset (2) :   %4d\n", header.MapLen, map.TypeOffset);
  std::printf("\t\t\tNameOffset (2) :   %4d\n", map.NameOffset);
  std::printf("\n");
}

void dump_mac_info(mac_type type, mac_ref ref) {
  std::printf("Mac type:\t\tMac ref:\n");
  // The type code comes from the file: control bytes in it are shown as \xNN.
  std::printf("Name      (4) :   %s\tIdent      (2) : 0x%04x\n",
              printable_text(std::string_view(type.Name, 4)).c_str(), ref.Ident);
  std::printf("Count     (2) :   %4d\tNameOffset (2) : 0x%04x\n", type.Count, ref.NameOffset);
  std::printf("RefOffset (2) : 0x%04x\tAttr       (1) : %d\n", type.RefOffset, ref.Attr);
  std::printf("\t\t\tDataOffset (3) : 0x%04x\n", static_cast<unsigned>(ref.DataOffset));
  std::printf("\n");
}

void dump_maps(generic_icon icon) {
  std::printf("Dump of 'and' map:\n");
  printmap(icon.and_map);
  std::printf("\nDump of 'xor' map:\n");
  printmap(icon.xor_map);
  std::printf("\nDump of 'clr' map:\n");
  printmap(icon.clr_map);
  std::printf("\n");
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

}  // namespace pemra
