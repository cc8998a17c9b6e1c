#include "pemra.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "bitmap.h"
#include "generic.h"
#include "icnswrite.h"
#include "iconio.h"
#include "macread.h"
#include "macwrap.h"
#include "os2read.h"
#include "os2write.h"
#include "palette.h"
#include "pngout.h"
#include "winread.h"
#include "winwrite.h"
#include "xbmread.h"
#include "xpm3write.h"

namespace pemra {

namespace {

const char* const usage_text =
    "Usage: pemra <options> <inputfile> <outputfile>\n"
    "Where:\n"
    "  <inputfile>  is an icon file in Mac format (raw resource fork), Windows \n"
    "               format, or X11 XBM format.\n"
    "  <outputfile> is the name of the OS/2 icon file that will be created.\n"
    "  <options>    -2  write an OS/2 v2.0 icon file rather than a v1.2 icon file.\n"
    "               -w  write a Windows icon file rather than an OS/2 icon file.\n"
    "               -x  write an XPM3 icon file rather than an OS/2 icon file.\n"
    "\n"
    "               For XPM files only:\n"
    "                 -a    write all the icons rather than just the first.\n"
    "                 -R f  Use 'f' instead of standard rgb.txt file.\n"
    "\n"
    "               For XBM files only:\n"
    "                 -f C  set foreground color to 'C'.  C=0..15 or 't' for \n"
    "                       transparent, or 'r' for reverse of background.\n"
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
    "\n";

// Option letters; a colon after a letter means it takes an argument.
constexpr std::string_view option_letters = "2wxaR:f:b:rm:pI#lsdqLn:8APM";

bool is_switch(char c) { return c == '-' || c == '/'; }

// Letter c takes an argument: 1; takes none: 0; not an option: -1.
int option_kind(char c) {
  if (c == ':') return -1;
  const auto at = option_letters.find(c);
  if (at == std::string_view::npos) return -1;
  return at + 1 < option_letters.size() && option_letters[at + 1] == ':' ? 1 : 0;
}

struct command_line {
  std::vector<std::string> names;  // file names in order
  std::string mask_name;
};

void apply_option(char letter, const char* arg, command_line& cl) {
  switch (letter) {
    case '2': write_format = format_os2_20; break;
    case 'w': write_format = format_windows; break;
    case 'x': write_format = format_xpm3; break;
    case 'P': write_format = format_png; break;
    case 'M': write_format = format_icns; break;
    case 'a': write_all = 1; break;
    case 'R':
      color_db_file = arg;
      color_db_given = true;
      if (::access(arg, R_OK) != 0) {
        std::fputs("Cannot read color database file...\n", stderr);
        end_run(1);
      }
      break;
    case 'f': XBMforg = color_argument(arg); break;
    case 'b': XBMback = color_argument(arg); break;
    case 'r': XBMrevbits = 0; break;
    case 'm':
      cl.mask_name = arg;
      if (::access(arg, R_OK) != 0) {
        std::fputs("Cannot read mask file, mask ignored.\n", stderr);
        cl.mask_name.clear();
      }
      break;
    case 'p': MacPalette = 1; break;
    case 'I': cvtICNp = 0; break;
    case '#': cvticsp = 0; break;
    case 'l': cvticl4 = 0; break;
    case 's': cvtics4 = 0; break;
    case 'd': dump_input = 1; break;
    case 'q': quiet = 1; break;
    case 'L': list_icons = 1; break;
    case 'n': icon_selection = arg; break;
    case '8': keep_palette_only = 1; break;
    case 'A': mac_all_icons = 1; break;
    default: break;
  }
}

// Options may stand before, between and after the file names; "--" or "//" ends them.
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
    if (!is_switch(a[0]) || a[1] == '\0') {
      cl.names.emplace_back(a);
      continue;
    }
    for (const char* p = a + 1; *p; ++p) {
      const int kind = option_kind(*p);
      if (kind < 0) {
        std::fputs("Illegal option ignored.\n", stderr);
        continue;
      }
      if (kind == 0) {
        apply_option(*p, nullptr, cl);
        continue;
      }
      if (p[1] != '\0') {
        apply_option(*p, p + 1, cl);
      } else if (i + 1 < argc) {
        apply_option(*p, argv[++i], cl);
      } else {
        std::fputs("Illegal option ignored.\n", stderr);
      }
      break;
    }
  }
  cl.names.insert(cl.names.end(), after_marker.begin(), after_marker.end());
}

void read_input() {
  // The line naming the input, for each kind the detector tells apart.
  static const char* const reading[] = {
      nullptr,
      "Reading Macintosh icon file from %s.\n",
      "Reading OS/2 icon file from %s.\n",
      "Reading OS/2 icon file from %s.\n",
      "Reading Windows icon file from %s.\n",
      "Reading X11 XBM icon file from %s.\n",
  };
  const int kind = QueryFileType();
  const auto reader = reader_for(kind);
  if (!reader) error("Can't read that type of file.");
  if (kind == 6)
    std::fprintf(stderr, "Reading Macintosh resource fork from %s (%s).\n", input.name().c_str(),
                 mac_wrapper_name(query_mac_wrapper()));
  else
    std::fprintf(stderr, reading[kind], input.name().c_str());
  reader();
}

// Writes the whole table with the chosen writer and commits the file.
void write_single_output(output_file& out, const std::string& out_name) {
  output.open();
  const char* line = nullptr;
  switch (write_format) {
    case format_os2_20:
      write_os2_file20();
      line = "Wrote OS/2 version 2.0 icon file on %s.\n";
      break;
    case format_windows:
      write_win_file();
      line = "Wrote Windows icon file on %s.\n";
      break;
    case format_xpm3:
      if (generic_count < 1) error("The input holds no icon, so there is no XPM3 file to write.");
      write_xpm3_file(0);
      line = "Wrote XPM3 icon file on %s.\n";
      break;
    case format_png:
      if (generic_count < 1) error("The input holds no icon, so there is no PNG image to write.");
      write_png_file(0);
      line = "Wrote PNG image on %s.\n";
      break;
    case format_icns:
      write_icns_file();
      line = "Wrote Macintosh icns file on %s.\n";
      break;
    default:
      write_os2_file12();
      line = "Wrote OS/2 version 1.2 icon file on %s.\n";
      break;
  }
  out.commit(output.bytes());
  output.close();
  std::fprintf(stderr, line, out_name.c_str());
}

// The name of numbered file n: "<output><n><extension>", n counted from 1.
std::string numbered_name(const std::string& out_name, int32_t n, const char* extension) {
  return out_name + std::to_string(n) + extension;
}

// The numbered outputs of -a: XPM3 text or PNG images, one icon each.
struct numbered_kind {
  const char* extension;
  void (*write)(int n);
  const char* line;
};

const numbered_kind* numbered_kind_for(int32_t format) {
  static const numbered_kind xpm3{".xpm", write_xpm3_file, "Wrote XPM3 icon file on %s.\n"};
  static const numbered_kind png{".png", write_png_file, "Wrote PNG image on %s.\n"};
  if (write_all != 1) return nullptr;
  return format == format_xpm3 ? &xpm3 : format == format_png ? &png : nullptr;
}

// One file per icon, written as one set: every name is checked, every file is written to its own
// temporary file, and only when all were written are they put in place. A failure on the way
// removes every temporary file and leaves the existing numbered files as they were.
void write_numbered(const std::string& out_name, const numbered_kind& kind) {
  const auto count = static_cast<size_t>(generic_count);
  run_memory.charge(uint64_t{count} * numbered_file_overhead);
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    names.push_back(numbered_name(out_name, static_cast<int32_t>(i + 1), kind.extension));
    if (!output_file::check(names.back())) error("Cannot create output file.");
  }
  std::vector<output_file> files(count);
  for (size_t i = 0; i < count; ++i) {
    if (!files[i].create(names[i])) error("Cannot create output file.");
    output.open();
    kind.write(static_cast<int>(i));
    files[i].stage(output.bytes());
    output.close();
  }
  output_file::publish_all(files);
  for (const std::string& name : names) std::fprintf(stderr, kind.line, name.c_str());
}

// Ends the run when the input held images but every one was skipped: an empty output would
// only look like success. An input without any image still gives its empty table.
void require_some_icon() {
  if (generic_count > 0 || generic_skipped == 0) return;
  if (generic_skipped == 1) error("The only image in the input could not be converted.");
  error("None of the " + std::to_string(generic_skipped) +
        " images in the input could be converted.");
}

int convert(int argc, char** argv) {
  init_palettes();
  std::fputs("Pemra  v1.0\n", stderr);
  if (argc <= 1) std::fputs(usage_text, stderr);

  command_line cl;
  parse_options(argc, argv, cl);
  if (cl.names.size() > 2) error("Too many filenames.");
  if (cl.names.size() < 2) error("You must specify input and output filenames.");
  const std::string& in_name = cl.names[0];
  const std::string& out_name = cl.names[1];

  if (::access(in_name.c_str(), R_OK) != 0 || !load_input_file(input, in_name))
    error("Cannot read input file.");

  // The output, or for numbered files their folder and names, is checked before the input is
  // read, so that "Cannot create output file." comes before any complaint about the input.
  const numbered_kind* numbered = numbered_kind_for(write_format);
  output_file out;
  if (numbered ? !output_file::check(numbered_name(out_name, 1, numbered->extension))
               : !out.create(out_name))
    error("Cannot create output file.");

  if (!cl.mask_name.empty() && load_input_file(maskfile, cl.mask_name, "Mask file"))
    std::fprintf(stderr, "Using mask from %s.\n", cl.mask_name.c_str());

  read_input();
  std::fprintf(stderr, "%d icons in file.\n", generic_count);
  require_some_icon();

  if (numbered)
    write_numbered(out_name, *numbered);
  else
    write_single_output(out, out_name);

  input.close();
  maskfile.close();
  return 0;
}

}  // namespace

void (*reader_for(int kind))() {
  switch (kind) {
    case 1: return read_mac_file;
    case 2:
    case 3: return read_os2_icon_file;  // each entry tells its own version
    case 4: return read_win_file;
    case 5: return read_xbm_file;
    case 6:
      return read_wrapped_mac_file;
    default: return nullptr;
  }
}

int32_t color_argument(const char* arg) {
  if ((arg[0] == 't' || arg[0] == 'T') && arg[1] == '\0') return -1;
  if ((arg[0] == 'r' || arg[0] == 'R') && arg[1] == '\0') return -2;
  const char* p = arg;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;  // only the low four bits matter, so wrapping is harmless
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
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
  reset_macread_state();
  // What a run keeps besides them: the colour database with the XPM3 writer's memo of names,
  // the model's blocks, and the memory they were charged to. The readers keep nothing between
  // calls: each works on a context that lives for one call.
  reset_xpm3_state();
  reset_model_pool();
  run_memory = memory_budget{};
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
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace pemra
