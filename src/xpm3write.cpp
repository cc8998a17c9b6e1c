#include "xpm3write.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "fatal.h"
#include "generic.h"
#include "iconio.h"
#include "settings.h"
#include "truecolor.h"

namespace pemra {

const color_db_entry* color_db = nullptr;

std::vector<std::string> system_color_db_paths = {
    "/usr/share/X11/rgb.txt",
    "/etc/X11/rgb.txt",
    "/usr/lib/X11/rgb.txt",
};

namespace {

// A table made by read_rgb_txt. The names point into `text`, the file's own bytes, each name
// terminated in place.
struct loaded_table {
  std::vector<char> text;
  std::vector<color_db_entry> entries;  // closed by an entry with a null name
};

// Keeps a table until reset_xpm3_state().
void keep_table(std::unique_ptr<loaded_table> table);

enum class db_status { ok, cannot_read, too_large };

// Longest part of a line that is looked at. The historical reader took lines in reads of 1022
// characters; a longer line is cut there, and the rest of it up to its line end is ignored
// rather than taken as a line of its own.
constexpr size_t max_line_chars = 1022;

// Environment values plus path plus 2 may not exceed this, or the path is used unredirected.
constexpr size_t max_redirected_path = 300;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

db_status load_text(const std::string& path, std::vector<char>& text) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return db_status::cannot_read;
  char chunk[65536];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, f);
    if (got == 0) break;
    if (text.size() + got > max_color_db_bytes) {
      std::fclose(f);
      return db_status::too_large;
    }
    reserve_charged(text, text.size() + got + 1);  // and the terminator parse_table adds
    text.insert(text.end(), chunk, chunk + got);
  }
  const bool failed = std::ferror(f) != 0;  // a directory, for instance, opens but does not read
  std::fclose(f);
  return failed ? db_status::cannot_read : db_status::ok;
}

// One database line, [p, end) without its line end: three decimal numbers (red, green, blue),
// each followed by one separating character, then white space and the name, which runs to the
// line end. Only the low 8 bits of each number count. The byte at `end` becomes the name's
// terminator. Lines of another shape (comments, empty lines, a number without digits, no name)
// are not entries, nor are names that could not stand inside an XPM3 string (a double quote or
// a backslash in them).
bool parse_line(char* p, char* end, color_db_entry& entry) {
  uint8_t value[3];
  for (uint8_t& v : value) {
    while (p < end && is_c_space(*p)) ++p;
    if (p == end || !is_digit(*p)) return false;
    unsigned n = 0;
    for (; p < end && is_digit(*p); ++p) n = (n * 10 + static_cast<unsigned>(*p - '0')) & 0xFF;
    if (p == end) return false;
    ++p;  // the character after the digits only separates them from what follows
    v = static_cast<uint8_t>(n);
  }
  while (p < end && is_c_space(*p)) ++p;
  *end = '\0';
  if (*p == '\0' || std::strpbrk(p, "\"\\") != nullptr) return false;
  entry = color_db_entry{rgb_triple{value[2], value[1], value[0]}, p};
  return true;
}

// Parses the text of a table into its entries and keeps the table until reset_xpm3_state().
const color_db_entry* parse_table(std::unique_ptr<loaded_table> table) {
  const size_t size = table->text.size();
  table->text.push_back('\0');  // room for the terminator of a last line without a line end

  std::vector<color_db_entry>& entries = table->entries;
  reserve_charged(entries, 500);
  char* p = table->text.data();
  char* const stop = p + size;
  while (p < stop) {
    char* const lf = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
    char* end = lf ? lf : stop;
    char* const next = lf ? lf + 1 : stop;
    if (lf && end > p && end[-1] == '\r') --end;
    if (static_cast<size_t>(end - p) > max_line_chars) end = p + max_line_chars;
    color_db_entry entry;
    if (parse_line(p, end, entry)) {
      entries.push_back(entry);
      // Grow by doubling, always keeping room for the closing entry.
      if (entries.size() == entries.capacity()) reserve_charged(entries, entries.capacity() * 2);
    }
    p = next;
  }
  entries.push_back(color_db_entry{rgb_triple{0, 0, 0}, nullptr});
  const color_db_entry* result = entries.data();
  keep_table(std::move(table));
  return result;
}

db_status read_table(const std::string& path, const color_db_entry*& result) {
  auto table = std::make_unique<loaded_table>();
  const db_status status = load_text(path, table->text);
  if (status != db_status::ok) return status;
  result = parse_table(std::move(table));
  return db_status::ok;
}

[[noreturn]] void too_large(const std::string& path) {
  error("Colors database " + quoted_name(path) +
        " exceeds a limit of this program: it is larger than 1 MiB.");
}

uint32_t color_key(rgb_triple c) {
  return static_cast<uint32_t>(c.red) << 16 | static_cast<uint32_t>(c.green) << 8 | c.blue;
}

// The first entry of each colour of one table, found by hashing the colour, so that an exact
// match costs no walk through the table. Open addressing over a power-of-two number of slots,
// at least twice the entries; a slot holds an entry's position plus 1, or 0 when it is free.
// Four bytes a slot keep the index of the largest database read (1 MiB) well under a MiB.
struct exact_index {
  const color_db_entry* table = nullptr;
  std::vector<uint32_t> slots;

  static size_t hash(uint32_t key) { return static_cast<size_t>(key * 0x9E3779B1u); }

  void build(const color_db_entry* db) {
    table = db;
    size_t count = 0;
    while (db[count].name) ++count;
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    run_memory.charge(uint64_t{size} * sizeof(uint32_t));
    slots.assign(size, 0);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t key = color_key(db[i].color);
      size_t s = hash(key) & (size - 1);
      while (slots[s] != 0 && color_key(db[slots[s] - 1].color) != key) s = (s + 1) & (size - 1);
      if (slots[s] == 0) slots[s] = static_cast<uint32_t>(i + 1);  // an earlier one stays
    }
  }

  const color_db_entry* find(rgb_triple color) const {
    const uint32_t key = color_key(color);
    const size_t mask = slots.size() - 1;
    for (size_t s = hash(key) & mask; slots[s] != 0; s = (s + 1) & mask)
      if (color_key(table[slots[s] - 1].color) == key) return &table[slots[s] - 1];
    return nullptr;
  }
};

// The name chosen for each colour in this run, for the table it was chosen from. Icons of one
// file mostly share their palettes, and with -a each of them names its colours again.
struct chosen_names {
  const color_db_entry* table = nullptr;
  std::unordered_map<uint32_t, std::string> names;
};

// What the writer keeps from one XPM3 file of a run to the next: the database tables read
// (color_db points into the last one), the index of their exact matches and the names chosen.
// reset_xpm3_state() drops all of it, so the next run starts afresh.
struct xpm3_run_state {
  std::vector<std::unique_ptr<loaded_table>> tables;
  exact_index exact;
  chosen_names chosen;
};

xpm3_run_state& xpm3_run() {
  static xpm3_run_state state;
  return state;
}

void keep_table(std::unique_ptr<loaded_table> table) {
  xpm3_run().tables.push_back(std::move(table));
}

}  // namespace

std::string __XOS2RedirRoot(std::string_view path) {
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) return std::string(path);
  const char* root = std::getenv("X11ROOT");
  if (!root) return std::string(path);
  const size_t root_len = std::strlen(root);
  if (root_len + path.size() + 2 > max_redirected_path) return std::string(path);
  std::string redirected(root);
  redirected += path;
  return redirected;
}

const color_db_entry* read_rgb_txt(const std::string& path) {
  const color_db_entry* table = nullptr;
  return read_table(path, table) == db_status::ok ? table : nullptr;
}

const color_db_entry* parse_rgb_txt(std::string_view text) {
  auto table = std::make_unique<loaded_table>();
  table->text.assign(text.begin(), text.end());
  return parse_table(std::move(table));
}

// Only an entry whose colour is exactly the wanted one names it, the first of them in file
// order: a name for a nearby colour would make an XPM reader show another colour than the
// icon's, and the colour's #RRGGBB value says it exactly.
const char* find_color(rgb_triple color) {
  if (!color_db) return nullptr;
  exact_index& exact = xpm3_run().exact;
  if (exact.table != color_db) exact.build(color_db);
  const color_db_entry* e = exact.find(color);
  return e ? e->name : nullptr;
}

// With -R only the named file (redirected) is read, and failing to read it ends the run. Without
// -R the default path (redirected) comes first, then the usual places of today's systems, and
// last the built-in table of the standard names.
void load_color_db() {
  if (color_db) return;
  const std::string first = __XOS2RedirRoot(color_db_file);
  if (color_db_given) {
    progress("Reading colors database " + printable_text(first) + "...");
    const color_db_entry* table = nullptr;
    const db_status status = read_table(first, table);
    if (status == db_status::too_large) too_large(first);
    if (status != db_status::ok) {
      error("Cannot read colors database: " + quoted_name(first));
    }
    color_db = table;
    return;
  }
  std::vector<std::string> candidates{first};
  candidates.insert(candidates.end(), system_color_db_paths.begin(), system_color_db_paths.end());
  for (const std::string& path : candidates) {
    const color_db_entry* table = nullptr;
    const db_status status = read_table(path, table);
    if (status == db_status::too_large) too_large(path);
    if (status == db_status::ok) {
      progress("Reading colors database " + printable_text(path) + "...");
      color_db = table;
      return;
    }
  }
  progress(std::string("Reading colors database ") + builtin_color_db_name + "...");
  color_db = builtin_color_db;
}

namespace {

// Colour maps of up to this many colours get one character per pixel: a for index 0, b for 1,
// and so on. Larger maps (8 bits per pixel) get two letters a..p per pixel, the high and the low
// four bits of the index: aa, ab, ..., pp.
constexpr int32_t max_one_char_colors = 26;
constexpr int32_t max_colors = 256;

void append_key(std::string& s, unsigned index, int chars_per_pixel) {
  if (chars_per_pixel == 1) {
    s += static_cast<char>('a' + index);
  } else {
    s += static_cast<char>('a' + (index >> 4));
    s += static_cast<char>('a' + (index & 15));
  }
}

std::string color_name(rgb_triple color) {
  if (const char* name = find_color(color)) return name;
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", color.red, color.green, color.blue);
  return hex;
}

const std::string& remembered_color_name(rgb_triple color) {
  chosen_names& chosen = xpm3_run().chosen;
  if (chosen.table != color_db) {
    chosen.names.clear();
    chosen.table = color_db;
  }
  const uint32_t key = color_key(color);
  auto it = chosen.names.find(key);
  if (it == chosen.names.end()) {
    std::string name = color_name(color);
    run_memory.charge(64 + name.size());  // the node of the map
    it = chosen.names.emplace(key, std::move(name)).first;
  }
  return it->second;
}

// Characters of the keys of true-colour images: the letters first, as for palette images, then
// digits and punctuation. Left out: the blank (the transparent key), the double quote and the
// backslash (they end or escape the C string), and '*', '/' and '?', which could begin a comment
// or a trigraph in the C text.
constexpr char key_chars[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()+,-.:;<=>@[]^_`{|}~";
constexpr size_t key_base = sizeof key_chars - 1;  // 89

// The XPM3 text of an icon's true-colour image: every distinct colour of its pixels whose alpha
// is 128 or more exactly, the others transparent. Keys take as many characters per pixel as the
// count of colours needs (89 colours take one, 7,921 two, 704,969 three), the colours in the
// order of their values; the transparent none is as many blanks.
void write_xpm3_truecolor(const generic_icon& icon) {
  const uint32_t width = icon.clr_map.width, height = icon.clr_map.height;
  const size_t pixels = static_cast<size_t>(width) * height;
  const uint8_t* const rgba = icon.rgba;
  const auto packed = [](const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  };
  // The distinct colours, sorted: 4 bytes per opaque pixel at most.
  budget_hold work(4ull * pixels);
  std::vector<uint32_t> colors;
  colors.reserve(pixels);
  for (size_t i = 0; i < pixels; ++i)
    if (rgba[4 * i + 3] >= alpha_opaque_from) colors.push_back(packed(rgba + 4 * i));
  std::sort(colors.begin(), colors.end());
  colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
  size_t cpp = 1;
  for (uint64_t keys = key_base; keys < colors.size(); keys *= key_base) ++cpp;
  // The key of each colour, cpp letters in a row.
  work.add(uint64_t{colors.size()} * cpp);
  std::vector<char> keys(colors.size() * cpp);
  for (size_t i = 0; i < colors.size(); ++i) {
    size_t v = i;
    for (size_t k = cpp; k-- > 0; v /= key_base) keys[i * cpp + k] = key_chars[v % key_base];
  }

  std::string text = "/* XPM */\nstatic char * image[] = {\n";
  text += '"' + std::to_string(width) + ' ' + std::to_string(height) + ' ' +
          std::to_string(colors.size() + 1) + ' ' + std::to_string(cpp) + "\",\n";
  // A colour line takes cpp + 14 characters with a #RRGGBB value; longer names are charged as
  // they come. The text is charged here, its copy in the output by the output.
  const size_t table_size = text.size() + (cpp + 14) * (colors.size() + 1);
  const size_t text_size = table_size + (size_t{width} * cpp + 4) * height + 4;
  budget_hold text_memory(text_size);
  text.reserve(text_size);
  text += '"';
  text.append(cpp, ' ');
  text += " c none\",\n";
  for (size_t i = 0; i < colors.size(); ++i) {
    const uint32_t c = colors[i];
    const rgb_triple color{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c >> 16)};
    const std::string name = color_name(color);
    if (name.size() > 7) text_memory.add(name.size());
    text += '"';
    text.append(keys.data() + i * cpp, cpp);
    text += " c ";
    text += name;
    text += "\",\n";
  }
  for (uint32_t r = 0; r < height; ++r) {
    if (r > 0) text += ",\n";
    text += '"';
    const uint8_t* p = rgba + static_cast<size_t>(r) * width * 4;
    for (uint32_t c = 0; c < width; ++c, p += 4) {
      if (p[3] < alpha_opaque_from) {
        text.append(cpp, ' ');
        continue;
      }
      const size_t i = static_cast<size_t>(
          std::lower_bound(colors.begin(), colors.end(), packed(p)) - colors.begin());
      text.append(keys.data() + i * cpp, cpp);
    }
    text += '"';
  }
  text += "};\n";
  output.reserve(output.tell() + text.size());
  output.write(text.data(), text.size());
}

}  // namespace

void write_xpm3_file(int n) {
  load_color_db();
  if (!generic || n < 0 || n >= generic_count)
    error("There is no icon " + std::to_string(n + 1) + " to write as XPM3.");
  const generic_icon& icon = generic[n];
  if (icon.rgba && !keep_palette_only) return write_xpm3_truecolor(icon);
  const icon_map m = icon.clr_map;
  const std::string which = "Icon " + std::to_string(n + 1);
  if (m.colors > max_colors)
    error(which + " has more than 256 colours; XPM3 output is limited to 256.");
  if (m.colors < 0 || (m.colors > 0 && !m.palette)) error(which + " has no colour table.");
  const int cpp = m.colors <= max_one_char_colors ? 1 : 2;

  std::string text = "/* XPM */\nstatic char * image[] = {\n";
  // Width, height, colours (the extra one is the transparent none) and characters per pixel.
  text += '"' + std::to_string(m.width) + ' ' + std::to_string(m.height) + ' ' +
          std::to_string(m.colors + 1) + ' ' + std::to_string(cpp) + "\",\n";
  text += '"';
  text.append(static_cast<size_t>(cpp), ' ');
  text += " c none\",\n";
  for (int32_t i = 0; i < m.colors; ++i) {
    text += '"';
    append_key(text, static_cast<unsigned>(i), cpp);
    text += " c ";
    text += remembered_color_name(m.palette[i]);
    text += "\",\n";
  }
  // The pixels, walked through row pointers: this loop is most of the work for large images.
  // Local copies of the maps, so that the character stores cannot alias their fields.
  const icon_map and_map = icon.and_map, xor_map = icon.xor_map;
  auto mask_fits = [&m](const icon_map& mask) {
    return mask.bits_per_pixel == 1 && mask.width == m.width && mask.height == m.height;
  };
  if (m.width > 0 && m.height > 0 &&
      (!map_depth_ok(m.bits_per_pixel) || !mask_fits(and_map) || !mask_fits(xor_map)))
    error(which + " has masks that do not fit its colour map.");
  const unsigned depth = static_cast<unsigned>(m.bits_per_pixel);
  const unsigned colors = static_cast<unsigned>(m.colors);
  // The text, then its copy in the output: both are charged before they exist.
  const size_t text_size = text.size() + (static_cast<size_t>(m.width) * cpp + 4) * m.height + 4;
  const budget_hold text_memory(uint64_t{text_size} + static_cast<uint64_t>(m.width) * cpp);
  output.reserve(output.tell() + text_size);
  text.reserve(text_size);
  std::vector<char> line(static_cast<size_t>(m.width) * cpp);
  for (uint32_t r = 1; r <= m.height; ++r) {
    const uint8_t* and_row = row_bits(and_map, r);
    const uint8_t* xor_row = row_bits(xor_map, r);
    const uint8_t* clr_row = row_bits(m, r);
    char* out = line.data();
    for (uint32_t c = 1; c <= m.width; ++c) {
      // XPM3 cannot show an inverted screen: a pixel with its XOR bit set becomes transparent
      // too.
      if (row_pixel(and_row, c, 1) | row_pixel(xor_row, c, 1)) {
        *out++ = ' ';
        if (cpp == 2) *out++ = ' ';
        continue;
      }
      const unsigned index = row_pixel(clr_row, c, depth);
      if (index >= colors) error(which + " has a pixel outside its colour table.");
      if (cpp == 2) *out++ = static_cast<char>('a' + (index >> 4));
      *out++ = static_cast<char>('a' + (cpp == 2 ? index & 15 : index));
    }
    if (r > 1) text += ",\n";
    text += '"';
    text.append(line.data(), static_cast<size_t>(out - line.data()));
    text += '"';
  }
  text += "};\n";
  output.write(text.data(), text.size());
}

void reset_xpm3_state() {
  color_db = nullptr;
  xpm3_run() = xpm3_run_state{};
}

}  // namespace pemra
