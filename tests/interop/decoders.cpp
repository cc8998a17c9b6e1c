/*
 * Runs Pemra and the peer programs in a scratch folder and turns what they produce into pictures
 * or listings that tests can compare. The image decoders run a tool and pass its standard output
 * through netpbm_result, so a bad exit status and unreadable output both end up as text in
 * `decoded::error`. Callers must check that text before they use the images. The icotool and
 * xpmtoppm decoders also go through files in the scratch folder, and pemra_table reports its
 * failures directly to the running test.
 */
#include "decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace interop {

using pemra_test::run_result;
using pemra_test::scratch_dir;

run_result pemra(const scratch_dir& dir, std::vector<std::string> args,
                 const std::vector<std::string>& env) {
  return pemra_test::run_binary(args, dir.path().string(), env);
}

// ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with an empty
// table. A readable file without icons gives an empty table too, only without a failure.
std::vector<test_icon> pemra_table(const scratch_dir& dir, const std::string& input,
                                   const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--", input, "table.os2"});
  const auto r = pemra(dir, args);
  if (r.status != 0) {
    ADD_FAILURE() << "pemra " << input << " to OS/2 1.2 failed: " << r.out << r.err;
    return {};
  }
  try {
    return decode_os2_12(pemra_test::read_file(dir.file("table.os2")));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "Pemra's OS/2 1.2 output of " << input << " does not read back: " << e.what();
    return {};
  }
}

decoded netpbm_result(const proc_result& r, const std::string& tool) {
  decoded d;
  if (r.status != 0) {
    d.error = tool + " exit " + std::to_string(r.status) + ": " + r.err;
    return d;
  }
  // When parsing throws, `images` has not been assigned, so a result with an error text carries no
  // partial images.
  try {
    d.images = parse_netpbm(r.out);
  } catch (const std::exception& e) {
    d.error = tool + " output unreadable: " + e.what();
  }
  return d;
}

decoded decode_imagemagick(const scratch_dir& dir, const std::string& file) {
  // The forced alpha channel and 8-bit depth give each picture the same sample format, whatever
  // the input held.
  decoded d =
      netpbm_result(run_tool({find_tool("convert"), file, "-alpha", "on", "-depth", "8", "pam:-"},
                             dir.path().string()),
                    "ImageMagick");
  // For an icon file without images ImageMagick delivers one picture without pixels.
  if (d.images.size() == 1 && d.images[0].width == 0)
    d.error = "ImageMagick decodes a 0 x 0 picture";
  return d;
}

decoded decode_ico_winicontopam(const scratch_dir& dir, const std::string& file) {
  // Without -allimages winicontopam would write only the image it considers best, and the count
  // would not match the directory.
  return netpbm_result(
      run_tool({find_tool("winicontopam"), "-allimages", file}, dir.path().string()),
      "winicontopam");
}

decoded decode_ico_pillow(const scratch_dir& dir, const std::string& file) {
  // Pillow sorts the directory by size; its entries keep their offsets, which Pemra writes in
  // directory order.
  static const char* script = R"(
import sys
from PIL import IcoImagePlugin
with open(sys.argv[1], 'rb') as f:
    ico = IcoImagePlugin.IcoFile(f)
    order = sorted(range(len(ico.entry)), key=lambda i: ico.entry[i]['offset'])
    out = sys.stdout.buffer
    for i in order:
        im = ico.frame(i).convert('RGBA')
        out.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'
                  % im.size)
        out.write(im.tobytes())
)";
  // With -c Python sees the file name as sys.argv[1]. The script is a raw string, so its \n
  // reaches Python as two characters and becomes a newline only there.
  return netpbm_result(run_tool({find_tool("python3"), "-c", script, file}, dir.path().string()),
                       "Pillow");
}

// All images at once: icotool's -i misreads the bitmaps after a PNG image it skips. It names
// each file <name>_<n>_<width>x<height>x<depth>.png, n counted from 1.
decoded decode_ico_icotool(const scratch_dir& dir, const std::string& file) {
  decoded d;
  const std::filesystem::path out = dir.path() / "icotool-images";
  // Images left by an earlier call in the same scratch folder would be read again as part of this
  // file, so the folder is made anew.
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  const auto x =
      run_tool({find_tool("icotool"), "-x", "-o", out.string(), file}, dir.path().string());
  if (x.status != 0) {
    d.error = "icotool -x: exit " + std::to_string(x.status) + ": " + x.err;
    return d;
  }
  std::vector<std::pair<int, std::string>> pngs;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    // The name is split from the right because its first part may hold underscores itself: in
    // my_icon_12_32x32x8.png the last underscore precedes the size and the one before it precedes
    // the index, 12.
    const size_t size_at = name.rfind('_');
    const size_t index_at =
        size_at == std::string::npos ? std::string::npos : name.rfind('_', size_at - 1);
    if (index_at == std::string::npos) continue;
    pngs.push_back({std::stoi(name.substr(index_at + 1, size_at - index_at - 1)), e.path()});
  }
  // Directory iteration has no fixed order. The index is sorted as a number, so image 10 follows
  // image 9 and not image 1.
  std::sort(pngs.begin(), pngs.end());
  for (const auto& [index, png] : pngs) {
    const decoded one = netpbm_result(
        run_tool({find_tool("pngtopam"), "-alphapam", png}, dir.path().string()), "pngtopam");
    // One unreadable PNG fails the whole file, and the images gathered so far are dropped.
    if (!one.error.empty()) return one;
    d.images.insert(d.images.end(), one.images.begin(), one.images.end());
  }
  return d;
}

ico_listing icotool_list(const scratch_dir& dir, const std::string& file) {
  const auto r = run_tool({find_tool("icotool"), "-l", file}, dir.path().string());
  ico_listing l;
  if (r.status != 0) {
    l.error = "exit " + std::to_string(r.status) + ": " + r.err;
    return l;
  }
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) l.lines.push_back(line);
  l.warnings = r.err;
  return l;
}

// A 4-bit icon of 32 x 32 at index 2 gives "--icon --index=2 --width=32 --height=32 --bit-depth=4
// --palette-size=16". The palette size follows from the depth, so the line fits only files that
// store full palettes.
std::string icotool_line(int index, const test_icon& icon) {
  return "--icon --index=" + std::to_string(index) + " --width=" + std::to_string(icon.width) +
         " --height=" + std::to_string(icon.height) + " --bit-depth=" + std::to_string(icon.bpp) +
         " --palette-size=" + std::to_string(1 << icon.bpp);
}

decoded decode_xpm_xpmtoppm(const scratch_dir& dir, const std::string& file,
                            const std::string& rgb_txt) {
  const std::string alpha = file + ".alpha.pbm";
  // RGBDEF makes netpbm look up colour names in the given database instead of the system's.
  const auto r = run_tool({find_tool("xpmtoppm"), "-alphaout=" + alpha, file}, dir.path().string(),
                          {"RGBDEF=" + rgb_txt});
  decoded d = netpbm_result(r, "xpmtoppm");
  if (!d.error.empty()) return d;
  // xpmtoppm writes the colours and, separately, a bitmap that is white where a pixel is opaque.
  const auto alpha_bytes = pemra_test::read_file(dir.file(alpha));
  const decoded mask = netpbm_result(
      proc_result{0, std::string(alpha_bytes.begin(), alpha_bytes.end()), ""}, "xpmtoppm alpha");
  // The mask is joined by pixel index below, so there must be exactly one picture on each side,
  // with equal pixel counts.
  if (!mask.error.empty() || d.images.size() != 1 || mask.images.size() != 1 ||
      mask.images[0].px.size() != d.images[0].px.size()) {
    d.error = "xpmtoppm: no usable transparency mask " + mask.error;
    return d;
  }
  for (size_t i = 0; i < d.images[0].px.size(); ++i) d.images[0].px[i].a = mask.images[0].px[i].r;
  return d;
}

}  // namespace interop
