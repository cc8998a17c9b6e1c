#include "pemra.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bitmap.h"
#include "detect.h"
#include "generic.h"
#include "icnsread.h"
#include "icnswrite.h"
#include "iconio.h"
#include "macread.h"
#include "macwrap.h"
#include "os2read.h"
#include "os2write.h"
#include "output_file.h"
#include "palette.h"
#include "pngout.h"
#include "truecolor.h"
#include "winread.h"
#include "winwrite.h"
#include "xbmread.h"
#include "xpm3write.h"

#ifndef PEMRA_VERSION
#error "PEMRA_VERSION is set by the build from the project's version"
#endif

namespace pemra {

namespace {

const char* const usage_text =
    "Usage: pemra [options] <inputfile> <outputfile>\n"
    "       pemra -L [options] <inputfile>\n"
    "Where:\n"
    "  <inputfile>  is an icon file: a Macintosh resource fork (raw, or wrapped in\n"
    "               AppleSingle, AppleDouble, MacBinary or BinHex), an OS/2 icon file\n"
    "               (version 1.2 or 2.0), a Windows icon file (palette, true-colour\n"
    "               and PNG images), a Macintosh .icns file (raw or wrapped) or an\n"
    "               X11 XBM file; '-' reads standard input.\n"
    "  <outputfile> is the file to create: an OS/2 v1.2 icon file unless an option\n"
    "               says otherwise or, without one, the name ends in .xpm (XPM3),\n"
    "               .png (PNG) or .icns (.icns); '-' writes standard output.\n"
    "  <options>    -2  write an OS/2 v2.0 icon file rather than a v1.2 icon file.\n"
    "               -w  write a Windows icon file rather than an OS/2 icon file.\n"
    "               -x  write an XPM3 icon file rather than an OS/2 icon file.\n"
    "               -P  write a PNG image of the first icon (with -a, of every icon).\n"
    "               -M  write a Macintosh .icns file of every icon of a size it holds.\n"
    "               -8  with -w or -x: reduce true-colour images to 256 colours.\n"
    "               -L  list the icons of the input, one line each; no output file.\n"
    "               -n LIST  keep only these icons, numbered as -L numbers them:\n"
    "                   e.g. -n 2 or -n 1,3-5 (with -x: the icon to write).\n"
    "               -d  print diagnostic dumps of the input on standard output.\n"
    "               -q  quiet: no banner and no progress lines (warnings and errors stay).\n"
    "               --  end of the options: every later argument is a file name.\n"
    "               -h, --help  print this text.    --version  print the version.\n"
    "\n"
    "               For XPM and PNG files only:\n"
    "                 -a    write all the icons rather than just the first, to the\n"
    "                       numbered files <outputfile>1.xpm (1.png), 2.xpm, ...\n"
    "                 -R f  Use 'f' instead of standard rgb.txt file (XPM only).\n"
    "\n"
    "               For XBM files only:\n"
    "                 -f C  set foreground color to 'C'.  C=0..15 (a larger number\n"
    "                       counts modulo 16) or 't' for transparent, or 'r' for\n"
    "                       reverse of background.  Colours: 0 white, 1 dark blue,\n"
    "                       2 dark green, 3 dark cyan, 4 dark red, 5 dark magenta,\n"
    "                       6 dark yellow, 7 grey, 8 light grey, 9 blue, 10 green,\n"
    "                       11 cyan, 12 red, 13 magenta, 14 yellow, 15 black.\n"
    "                 -b C  set background color to 'C'\n"
    "                 -r    don't reverse the bit order of the bytes in the file.\n"
    "                 -m f  Set mask file to 'f'.  The mask file is ANDed with the\n"
    "                       background and the image.  Set the bits in the mask area.\n"
    "\n"
    "               For Mac files only:\n"
    "                 -p    Use Mac palette rather than OS/2 palette.\n"
    "                 -I    Don't include ICN# resources (32x32x1 images)\n"
    "                 -#    Don't include ics# resources (16x16x1 images)\n"
    "                 -l    Don't include icl4 resources (32x32x4 images)\n"
    "                 -s    Don't include ics4 resources (16x16x4 images)\n"
    "                 -A    convert every icon resource of a Macintosh file.\n"
    "\n";

// Option letters; a colon after a letter means it takes an argument.
constexpr std::string_view option_letters = "2wxaR:f:b:rm:pI#lsdqLn:8APMh";

bool is_switch(char c) { return c == '-' || c == '/'; }

// Letter c takes an argument: 1; takes none: 0; not an option: -1.
int option_kind(char c) {
  if (c == ':' || c == '\0') return -1;
  const auto at = option_letters.find(c);
  if (at == std::string_view::npos) return -1;
  return at + 1 < option_letters.size() && option_letters[at + 1] == ':' ? 1 : 0;
}

// An argument that begins with "/" is a path, not a group of switches, when it holds a second
// "/" or names something that exists: "/w" and "/xa" stay switches, "/data/b.os2" is a file.
bool is_absolute_path(const char* a) {
  if (a[0] != '/') return false;
  struct stat st;
  return std::strchr(a + 1, '/') != nullptr || ::lstat(a, &st) == 0;
}

struct command_line {
  std::vector<std::string> names;  // file names in order
  std::string mask_name;
  bool mask_given = false;
  bool format_given = false;  // -2, -w, -x, -P or -M
  bool help = false;
  bool version = false;
};

// "-o" for the letter o of a group; a byte that is not ASCII (a part of a longer character) is
// shown as \xNN.
std::string option_name(char switch_char, char letter) {
  static const char hex[] = "0123456789abcdef";
  const auto c = static_cast<unsigned char>(letter);
  if (c < 0x80) return std::string{switch_char, letter};
  return std::string{switch_char, '\\', 'x', hex[c >> 4], hex[c & 15]};
}

[[noreturn]] void unknown_option(std::string_view option) {
  error("Unknown option " + printable_text(option) + ": see pemra --help.");
}

// The ranges of a -n list ("2", "1,3-5"), each from 1; false when the list is not of that form.
bool parse_icon_list(std::string_view list, std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  ranges.clear();
  size_t at = 0;
  const auto number = [&](uint32_t& value) {
    const size_t start = at;
    uint64_t v = 0;
    while (at < list.size() && list[at] >= '0' && list[at] <= '9') {
      v = v * 10 + static_cast<uint64_t>(list[at] - '0');
      if (v > 0x7FFFFFFF) return false;
      ++at;
    }
    value = static_cast<uint32_t>(v);
    return at > start && v >= 1;
  };
  for (;;) {
    uint32_t first = 0, last = 0;
    if (!number(first)) return false;
    last = first;
    if (at < list.size() && list[at] == '-') {
      ++at;
      if (!number(last) || last < first) return false;
    }
    ranges.emplace_back(first, last);
    if (at == list.size()) return true;
    if (list[at] != ',') return false;
    ++at;
  }
}

void apply_option(char letter, const char* arg, command_line& cl) {
  switch (letter) {
    case '2':
      write_format = format_os2_20;
      break;
    case 'w':
      write_format = format_windows;
      break;
    case 'x':
      write_format = format_xpm3;
      break;
    case 'P':
      write_format = format_png;
      break;
    case 'M':
      write_format = format_icns;
      break;
    case 'a':
      write_all = 1;
      break;
    case 'R':
      color_db_file = arg;
      color_db_given = true;
      break;
    case 'f':
      XBMforg = color_argument(arg, 'f');
      break;
    case 'b':
      XBMback = color_argument(arg, 'b');
      break;
    case 'r':
      XBMrevbits = 0;
      break;
    case 'm':
      cl.mask_name = arg;
      cl.mask_given = true;
      break;
    case 'p':
      MacPalette = 1;
      break;
    case 'I':
      cvtICNp = 0;
      break;
    case '#':
      cvticsp = 0;
      break;
    case 'l':
      cvticl4 = 0;
      break;
    case 's':
      cvtics4 = 0;
      break;
    case 'd':
      dump_input = 1;
      break;
    case 'q':
      quiet = 1;
      break;
    case 'L':
      list_icons = 1;
      break;
    case 'n': {
      std::vector<std::pair<uint32_t, uint32_t>> ranges;
      if (!parse_icon_list(arg, ranges))
        error("Icon list " + quoted_name(arg) +
              " for -n is not valid: give icon numbers from 1 and ranges, as in 2 or 1,3-5.");
      icon_selection = arg;
      break;
    }
    case '8':
      keep_palette_only = 1;
      break;
    case 'A':
      mac_all_icons = 1;
      break;
    case 'h':
      cl.help = true;
      break;
    default:
      break;
  }
  if (letter == '2' || letter == 'w' || letter == 'x' || letter == 'P' || letter == 'M')
    cl.format_given = true;
}

// Options may stand before, between and after the file names; "--" or "//" ends them. Every
// option is checked here, before any file is read or written: an unknown one ends the run.
void parse_options(int argc, char** argv, command_line& cl) {
  std::vector<std::string> after_marker;
  try {
    cl.names.reserve(static_cast<size_t>(argc));
    after_marker.reserve(static_cast<size_t>(argc));
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory in getopt()\n", stderr);
    end_run(255);
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (is_switch(a[0]) && a[1] == a[0] && a[2] == '\0') {
      for (int j = i + 1; j < argc; ++j) after_marker.emplace_back(argv[j]);
      break;
    }
    if (!is_switch(a[0]) || a[1] == '\0' || is_absolute_path(a)) {
      cl.names.emplace_back(a);
      continue;
    }
    if (a[0] == '-' && a[1] == '-') {  // long options are whole words
      const std::string_view word(a);
      if (word == "--help")
        cl.help = true;
      else if (word == "--version")
        cl.version = true;
      else
        unknown_option(word);
      continue;
    }
    for (const char* p = a + 1; *p; ++p) {
      const int kind = option_kind(*p);
      if (kind < 0) unknown_option(option_name(a[0], *p));
      if (kind == 0) {
        apply_option(*p, nullptr, cl);
        continue;
      }
      if (p[1] != '\0')
        apply_option(*p, p + 1, cl);
      else if (i + 1 < argc)
        apply_option(*p, argv[++i], cl);
      else
        error("Option " + option_name(a[0], *p) + " needs a value: see pemra --help.");
      break;
    }
  }
  cl.names.insert(cl.names.end(), after_marker.begin(), after_marker.end());
}

// How a file is named in progress lines: standard streams in words, other names escaped.
std::string shown_name(const std::string& name, bool is_output) {
  if (name == "-") return is_output ? "standard output" : "standard input";
  return printable_text(name);
}

// How a file is named in a message: quoted, or the standard stream in words.
std::string message_name(const std::string& name, bool is_output) {
  if (name == "-") return is_output ? "standard output" : "standard input";
  return quoted_name(name);
}

[[noreturn]] void system_error(std::string_view what, const std::string& name, bool is_output,
                               int err) {
  set_message_file("");
  std::string message(what);
  message += ' ';
  message += message_name(name, is_output);
  if (err != 0) {
    message += ": ";
    message += std::strerror(err);
  }
  message += '.';
  error(message);
}

void read_input() {
  // The line naming the input, for each kind the detector tells apart.
  static const char* const reading[] = {
      nullptr,
      "Reading Macintosh icon file from ",
      "Reading OS/2 icon file from ",
      "Reading OS/2 icon file from ",
      "Reading Windows icon file from ",
      "Reading X11 XBM icon file from ",
      nullptr,
      "Reading Macintosh .icns icon file from ",
  };
  const int kind = QueryFileType();
  const auto reader = reader_for(kind);
  if (!reader) error("Can't read that type of file.");
  const std::string name = shown_name(input.name(), false);
  if (kind == input_kind::wrapped_mac_fork)
    progress("Reading Macintosh resource fork from " + name + " (" +
             mac_wrapper_name(query_mac_wrapper()) + ").");
  else if (kind == input_kind::wrapped_icns)
    progress("Reading Macintosh .icns icon file from " + name + " (" +
             mac_wrapper_name(query_mac_wrapper()) + ").");
  else
    progress(reading[kind] + name + ".");
  reader();
}

// A file of the file system by device and inode, links followed; standard streams, devices,
// FIFOs and names that lead nowhere have none, since writing them cannot replace a file.
struct file_identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const file_identity& o) const {
    return known && o.known && device == o.device && inode == o.inode;
  }
};

file_identity identity_of(const std::string& name) {
  file_identity id;
  struct stat st;
  if (name.empty() || name == "-" || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return id;
  id.known = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

// The files the run reads, which no output may replace.
struct run_inputs {
  file_identity input;
  file_identity mask;
};

// Ends the run when writing `target` would replace the input or the mask.
void refuse_own_input(const std::string& target, const run_inputs& from) {
  const file_identity out = identity_of(target);
  if (!out.known) return;
  set_message_file(target);
  if (out == from.input) error("The output file is the input file.");
  if (out == from.mask) error("The output file is the mask file.");
  set_message_file(input.name());
}

// Writes the whole table into `output`, or with index >= 0 icon `index` alone (numbered files).
// Returns the name of the kind written, for the progress line.
std::string write_table(int32_t index) {
  switch (write_format) {
    case format_os2_20:
      write_os2_file20();
      return "OS/2 version 2.0 icon file";
    case format_windows:
      write_win_file();
      return "Windows icon file";
    case format_xpm3:
      write_xpm3_file(index < 0 ? 0 : index);
      return "XPM3 icon file";
    case format_png:
      write_png_file(index < 0 ? 0 : index);
      return "PNG image";
    case format_icns:
      write_icns_file();
      return "Macintosh icns file";
    default:
      write_os2_file12();
      return "OS/2 version 1.2 icon file";
  }
}

// Writes the whole table with the chosen writer and commits the file.
void write_single_output(output_file& out, const std::string& out_name) {
  out.open_stream(output);
  const std::string kind = write_table(-1);
  out.commit(output);
  progress("Wrote " + kind + " on " + shown_name(out_name, true) + ".");
}

// With -a: one file per icon for XPM3 and PNG output.
bool numbered_output() {
  return write_all == 1 && (write_format == format_xpm3 || write_format == format_png);
}

// The name of numbered file n: "<output><n>.xpm" (or .png), n counted from 1. The output name
// is used as it stands, so a.xpm gives a.xpm1.xpm.
std::string numbered_name(const std::string& out_name, int32_t n) {
  return out_name + std::to_string(n) + (write_format == format_png ? ".png" : ".xpm");
}

// The number each entry of the table had before -n kept some of them; the numbered files and
// the listing use it, so that icon 3 of the input is written as <output>3.xpm.
std::vector<int32_t> icon_numbers;

// One file per icon, written as one set: every name is checked, every file is written to its own
// temporary file, and only when all were written are they put in place. A failure on the way
// removes every temporary file and leaves the existing numbered files as they were.
void write_numbered(const std::string& out_name, const run_inputs& from) {
  const auto count = static_cast<size_t>(generic_count);
  run_memory.charge(uint64_t{count} * numbered_file_overhead);
  std::vector<std::string> names;
  names.reserve(count);
  std::vector<output_file> files(count);
  for (size_t i = 0; i < count; ++i) {
    names.push_back(numbered_name(out_name, icon_numbers[i]));
    refuse_own_input(names.back(), from);
    if (!files[i].prepare(names.back()))
      system_error("Cannot create output file", names.back(), true, errno);
  }
  std::string kind;
  for (size_t i = 0; i < count; ++i) {
    if (!files[i].create()) system_error("Cannot create output file", names[i], true, errno);
    files[i].open_stream(output);
    kind = write_table(static_cast<int32_t>(i));
    files[i].stage(output);
  }
  output_file::publish_all(files);
  for (const std::string& name : names)
    progress("Wrote " + kind + " on " + shown_name(name, true) + ".");
}

// Ends the run when there is nothing to convert: an input without any icon, or one whose
// images were all skipped. An empty output would only look like success.
void require_some_icon() {
  if (generic_count > 0) return;
  if (generic_skipped == 0) error("The input holds no icon: there is nothing to convert.");
  if (generic_skipped == 1) error("The only image in the input could not be converted.");
  error("None of the " + std::to_string(generic_skipped) +
        " images in the input could be converted.");
}

// Keeps the icons that -n names, in the order of the table.
void select_icons() {
  icon_numbers.resize(static_cast<size_t>(generic_count));
  for (int32_t i = 0; i < generic_count; ++i) icon_numbers[static_cast<size_t>(i)] = i + 1;
  if (icon_selection.empty()) return;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  parse_icon_list(icon_selection, ranges);  // checked when the option was read
  std::vector<bool> keep(static_cast<size_t>(generic_count), false);
  for (const auto& [first, last] : ranges) {
    if (last > static_cast<uint32_t>(generic_count))
      error("There is no icon " + std::to_string(first > uint32_t(generic_count) ? first : last) +
            ": the input holds " + std::to_string(generic_count) +
            (generic_count == 1 ? " icon." : " icons."));
    for (uint32_t n = first; n <= last; ++n) keep[n - 1] = true;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < generic_count; ++i) {
    if (!keep[static_cast<size_t>(i)]) continue;
    generic[kept] = generic[i];
    icon_numbers[static_cast<size_t>(kept)] = i + 1;
    ++kept;
  }
  generic_count = kept;
  icon_numbers.resize(static_cast<size_t>(kept));
}

}  // namespace

size_t colours_used(const generic_icon& icon) {
  const icon_map& clr = icon.clr_map;
  const uint64_t pixels = uint64_t{clr.width} * clr.height;
  std::vector<uint32_t> keys;
  const budget_hold hold(pixels * sizeof(uint32_t));
  keys.reserve(static_cast<size_t>(pixels));
  if (icon.rgba) {
    // The true-colour image: every distinct colour of its visible pixels.
    for (uint64_t i = 0; i < pixels; ++i) {
      const uint8_t* p = icon.rgba + 4 * i;
      if (p[3] != 0) keys.push_back(uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    }
  } else {
    // The colour map: the distinct palette colours of its opaque pixels (AND bit clear).
    const bool masked =
        icon.and_map.bits && icon.and_map.width == clr.width && icon.and_map.height == clr.height;
    for (uint32_t r = 1; r <= clr.height; ++r)
      for (uint32_t c = 1; c <= clr.width; ++c) {
        if (masked && get_bit(icon.and_map, r, c)) continue;
        const uint8_t v = get_bit(clr, r, c);
        if (clr.palette && v < clr.colors) {
          const rgb_triple& t = clr.palette[v];
          keys.push_back(uint32_t{t.blue} | uint32_t{t.green} << 8 | uint32_t{t.red} << 16);
        } else {
          keys.push_back(0x1000000u | v);  // an index without a colour: counted on its own
        }
      }
  }
  std::sort(keys.begin(), keys.end());
  return static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

std::string icon_listing_line(int32_t number, const generic_icon& icon) {
  const icon_map& clr = icon.clr_map;
  const size_t colours = colours_used(icon);
  std::string line = std::to_string(number) + "  " + std::to_string(clr.width) + "x" +
                     std::to_string(clr.height) + "  " +
                     std::to_string(icon.rgba ? 32 : clr.bits_per_pixel) + "-bit  " +
                     std::to_string(colours) + (colours == 1 ? " colour" : " colours");
  const size_t n = strnlen(icon.source, sizeof icon.source);
  if (n) line += "  " + printable_text(std::string_view(icon.source, n));
  return line + "\n";
}

namespace {

void list_table() {
  for (int32_t i = 0; i < generic_count; ++i) {
    const std::string line = icon_listing_line(icon_numbers[static_cast<size_t>(i)], generic[i]);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) error("Cannot write to standard output.");
}

// Without -2, -w, -x, -P or -M, the output's name may say its kind.
void format_from_name(const std::string& out_name) {
  const auto ends_with = [&](std::string_view ext) {
    if (out_name.size() < ext.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
      const char c = out_name[out_name.size() - ext.size() + i];
      if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ext[i]) return false;
    }
    return true;
  };
  if (ends_with(".xpm"))
    write_format = format_xpm3;
  else if (ends_with(".png"))
    write_format = format_png;
  else if (ends_with(".icns"))
    write_format = format_icns;
}

int convert(int argc, char** argv) {
  init_palettes();
  command_line cl;
  if (argc > 1) parse_options(argc, argv, cl);
  if (cl.help) {
    std::fputs(usage_text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (cl.version) {
    std::fputs("pemra " PEMRA_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  progress("Pemra  v" PEMRA_VERSION);
  if (argc <= 1) std::fputs(usage_text, stderr);

  const size_t wanted = list_icons ? 1 : 2;
  if (cl.names.size() > wanted) error("Too many filenames.");
  if (cl.names.size() < wanted) {
    if (list_icons) error("You must specify the input filename.");
    error("You must specify input and output filenames.");
  }
  const std::string& in_name = cl.names[0];
  const std::string out_name = list_icons ? std::string() : cl.names[1];
  if (in_name.empty()) error("The input file name is empty.");
  if (!list_icons && out_name.empty()) error("The output file name is empty.");
  if (cl.mask_given && cl.mask_name.empty()) error("The mask file name is empty.");
  if (color_db_given && color_db_file.empty()) error("The color database file name is empty.");
  if (!list_icons && !cl.format_given) format_from_name(out_name);
  const bool numbered = !list_icons && numbered_output();
  if (out_name == "-" && numbered)
    error("Numbered files (-a) cannot be written to standard output: name the output file.");
  if (out_name == "-" && dump_input)
    error("The -d dumps are printed on standard output, so the output file cannot go there.");
  if (cl.mask_given && cl.mask_name == "-" && in_name == "-")
    error("Standard input cannot be both the input file and the mask file.");

  if (color_db_given && ::access(color_db_file.c_str(), R_OK) != 0)
    system_error("Cannot read color database file", color_db_file, false, errno);
  if (cl.mask_given && cl.mask_name != "-" && ::access(cl.mask_name.c_str(), R_OK) != 0) {
    warning("Cannot read mask file " + quoted_name(cl.mask_name) + " (" + std::strerror(errno) +
            "), mask ignored.");
    cl.mask_given = false;
  }

  set_message_file(in_name);  // a file over the size limit is named
  if (!load_input_file(input, in_name))
    system_error("Cannot read input file", in_name, false, errno);
  set_run_file_bytes(input.loaded_size());
  run_inputs from;
  from.input = identity_of(in_name);
  if (cl.mask_given) from.mask = identity_of(cl.mask_name);

  // The output, or for numbered files the first numbered name alone, is checked before the input
  // is read, so that "Cannot create output file" comes before any complaint about the input.
  output_file out;
  if (!list_icons) {
    const std::string first = numbered ? numbered_name(out_name, 1) : out_name;
    refuse_own_input(first, from);
    if (numbered ? !output_file::check(first) : !out.create(out_name))
      system_error("Cannot create output file", first, true, errno);
  }

  if (cl.mask_given) {
    set_message_file(cl.mask_name);
    if (load_input_file(maskfile, cl.mask_name, "Mask file")) {
      set_run_file_bytes(input.loaded_size() + maskfile.loaded_size());
      progress("Using mask from " + shown_name(cl.mask_name, false) + ".");
    }
  }
  set_message_file(in_name);

  clr_rows_when_written = !list_icons && !dump_input && !numbered &&
                          (write_format == format_os2_12 || write_format == format_os2_20);
  // The reductions of colours the palette forms need may run while the reader goes on, where
  // nothing looks at those forms before the table is settled: not a dump, not a listing.
  reductions_in_background = !list_icons && !dump_input;
  read_input();
  settle_reductions();
  progress(std::to_string(generic_count) + " icons in file.");
  require_some_icon();
  select_icons();

  if (list_icons)
    list_table();
  else if (numbered)
    write_numbered(out_name, from);
  else
    write_single_output(out, out_name);

  input.close();
  maskfile.close();
  return 0;
}

}  // namespace

void (*reader_for(int kind))() {
  switch (kind) {
    case input_kind::mac_fork:
      return read_mac_file;
    case input_kind::os2_12:
    case input_kind::os2_20:
      return read_os2_icon_file;  // each entry tells its own version
    case input_kind::windows:
      return read_win_file;
    case input_kind::xbm:
      return read_xbm_file;
    case input_kind::wrapped_mac_fork:
      return read_wrapped_mac_file;
    case input_kind::icns:
      return read_icns_file;
    case input_kind::wrapped_icns:
      return read_wrapped_icns_file;
    default:
      return nullptr;
  }
}

int32_t color_argument(const char* arg, char option) {
  if ((arg[0] == 't' || arg[0] == 'T') && arg[1] == '\0') return -1;
  if ((arg[0] == 'r' || arg[0] == 'R') && arg[1] == '\0') return -2;
  const char* p = arg;
  uint32_t value = 0;  // only the low four bits matter, so wrapping is harmless
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  if (p == arg || *p != '\0')
    error("Colour " + quoted_name(arg) + " for -" + std::string(1, option) +
          " is not valid: give a number 0..15 (a larger one counts modulo 16), t for "
          "transparent or r for the reverse of the other colour.");
  return static_cast<int32_t>(value & 15);
}

void reset_run_state() {
  // The globals that the readers and writers share: settings, the table and the reader's cursor,
  // the streams and the Mac reader's tables.
  reset_settings();
  generic = nullptr;
  generic_count = 0;
  generic_skipped = 0;
  g = nullptr;
  reset_iconio_state();
  reset_output_file_state();
  reset_macread_state();
  reset_truecolor_state();
  // What a run keeps besides them: the colour database with the XPM3 writer's memo of names,
  // the model's blocks, and the memory they were charged to. The readers keep nothing between
  // calls: each works on a context that lives for one call.
  reset_xpm3_state();
  reset_model_pool();
  run_memory = memory_budget{};
  set_message_file("");
  icon_numbers.clear();
  run_work = work_budget{};
  set_run_file_bytes(0);
}

int run(int argc, char** argv) {
  guard_standard_descriptors();
  reset_run_state();
  int status;
  try {
    status = convert(argc, argv);
  } catch (const exit_request& e) {
    status = e.status;
  }
  flush_held_messages();
  set_message_file("");
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace pemra
