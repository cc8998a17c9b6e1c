// Pemra and the peers as the tests run them: a conversion in a scratch folder, Pemra's table
// read back from its default output, and each peer's decode of a Windows icon or XPM file.
#pragma once

#include <string>
#include <vector>

#include "icon_table.h"
#include "peer.h"
#include "test_support.h"

namespace interop {

// Runs pemra in `dir` with relative file names.
pemra_test::run_result pemra(const pemra_test::scratch_dir& dir, std::vector<std::string> args,
                             const std::vector<std::string>& env = {});

// Pemra's icon table for an input in `dir`: the input converted with `options` to the default
// OS/2 1.2 output and read back. Adds a test failure (and returns nothing) when that fails.
std::vector<test_icon> pemra_table(const pemra_test::scratch_dir& dir, const std::string& input,
                                   const std::vector<std::string>& options = {});

// The images of a Windows icon file as each peer decodes them, in directory order. A peer
// that refuses the file gives an error text instead.
struct decoded {
  std::vector<picture> images;
  std::string error;  // empty on success
};

// The images a peer wrote to standard output as netpbm (PAM) images; its failure, or output that
// does not read, as the error, named after `tool`.
decoded netpbm_result(const proc_result& r, const std::string& tool);
decoded decode_ico_winicontopam(const pemra_test::scratch_dir& dir, const std::string& file);
decoded decode_ico_pillow(const pemra_test::scratch_dir& dir, const std::string& file);
decoded decode_ico_icotool(const pemra_test::scratch_dir& dir, const std::string& file);

// What `icotool -l` lists, one line per image, or the error.
struct ico_listing {
  std::vector<std::string> lines;
  std::string error;     // exit status and standard error when it failed
  std::string warnings;  // standard error of a successful run
};
ico_listing icotool_list(const pemra_test::scratch_dir& dir, const std::string& file);
// The line icotool prints for image `index` (from 1) of an icon file holding `icon`.
std::string icotool_line(int index, const test_icon& icon);

// Any file ImageMagick reads (icon, XPM, XBM), every image of it.
decoded decode_imagemagick(const pemra_test::scratch_dir& dir, const std::string& file);
// An XPM file as xpmtoppm reads it with the given colour database.
decoded decode_xpm_xpmtoppm(const pemra_test::scratch_dir& dir, const std::string& file,
                            const std::string& rgb_txt);

}  // namespace interop
