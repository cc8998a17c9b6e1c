// Resource forks through the built program: a whole conversion to OS/2 1.2, damaged forks
// and the real forks of the corpus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "icns_builder.h"
#include "mac_builder.h"
#include "mac_wrap_builder.h"
#include "png_builder.h"
#include "test_support.h"

using namespace pemra_test;

namespace {

const std::string banner = "Pemra  v1.0\n";
const std::string reading = "Reading Macintosh icon file from in.rsrc.\n";

// An icl4 of Mac index 2 everywhere and an ICN# whose top 16 rows are black; the ICN# mask
// leaves row 32 transparent.
bytes two_icon_fork() {
  bytes icn(64, 0xFF);
  icn.resize(128, 0x00);
  icn.resize(128 + 124, 0xFF);
  icn.resize(256, 0x00);
  return build_mac_fork({{"ICN#", {{icn}}}, {"icl4", {{bytes(512, 0x22)}}}}).file;
}

// The OS/2 1.2 file, laid out by hand. Two icons, icl4 then ICN#:
//   icl4 header block at 0 (72 + 3 * 16 = 120 bytes), ICN# header block at 120 (72 + 6 = 78);
//   icl4 mask rows at 198 (XOR 128 + AND 128), colour rows at 454 (512);
//   ICN# mask rows at 966, colour rows at 1222 (128); end at 1350.
bytes expected_os2() {
  byte_builder b;
  const auto bw = [&] { b.fill(3, 0x00).fill(3, 0xFF); };
  // icl4
  b.text("BA").le32(40).le32(120).le16(0).le16(0);
  b.text("CI").le32(26).le16(16).le16(16).le32(198).le32(12).le16(32).le16(64).le16(1).le16(1);
  bw();
  b.text("CI").le32(26).le16(16).le16(16).le32(454).le32(12).le16(32).le16(32).le16(1).le16(4);
  const uint8_t pc[16][3] = {
      {0xFF, 0xFF, 0xFF}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
      {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0x80, 0x80, 0x80},
      {0xCC, 0xCC, 0xCC}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
      {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0x00, 0x00, 0x00}};
  for (const auto& e : pc) b.u8(e[0]).u8(e[1]).u8(e[2]);
  // ICN#
  b.text("BA").le32(40).le32(0).le16(0).le16(0);
  b.text("CI").le32(26).le16(16).le16(16).le32(966).le32(12).le16(32).le16(64).le16(1).le16(1);
  bw();
  b.text("CI").le32(26).le16(16).le16(16).le32(1222).le32(12).le16(32).le16(32).le16(1).le16(1);
  bw();
  EXPECT_EQ(b.size(), 198u);
  // icl4 pixels, bottom row first: XOR all 0; AND row 32 transparent; colour row 32 all 15,
  // the other rows Mac index 2 = PC index 12.
  b.fill(128, 0x00);
  b.fill(4, 0xFF).fill(124, 0x00);
  b.fill(16, 0xFF).fill(31 * 16, 0xCC);
  // ICN# pixels: colour 1 for row 32 (transparent) and rows 31..17 (white), 0 for rows 16..1.
  b.fill(128, 0x00);
  b.fill(4, 0xFF).fill(124, 0x00);
  b.fill(64, 0xFF).fill(64, 0x00);
  EXPECT_EQ(b.size(), 1350u);
  return b.get();
}

TEST(MacCli, ConvertsToOs2v12) {
  scratch_dir dir;
  dir.put("in.rsrc", two_icon_fork());
  const auto r = run_binary({"in.rsrc", "out.ico"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err),
            banner + reading + "2 icons in file.\nWrote OS/2 version 1.2 icon file on out.ico.\n");
  EXPECT_EQ(read_file(dir.file("out.ico")), expected_os2());
}

struct cli_damage {
  const char* name;
  bytes file;
  std::string out;
};

void PrintTo(const cli_damage& d, std::ostream* os) { *os << d.name; }

class MacCliDamaged : public testing::TestWithParam<cli_damage> {};

TEST_P(MacCliDamaged, RefusedAndNothingWritten) {
  scratch_dir dir;
  dir.put("in.rsrc", GetParam().file);
  const auto r = run_binary({"in.rsrc", "out.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), GetParam().out);
  EXPECT_EQ(pemra_test::message_texts(r.err), banner + reading);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.rsrc"});
}

bytes map_header_cut() {
  const mac_fork f = build_mac_fork({{"ICN#", {{bytes(256, 0)}}}});
  return bytes(f.file.begin(), f.file.begin() + f.map_offset + 20);
}

bytes length_past_the_end() {
  mac_fork f = build_mac_fork({{"icl4", {{bytes(512, 0)}}}});
  patch_be32(f.file, f.blocks[0][0], 0x10000);
  return f.file;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacCliDamaged,
    testing::Values(
        cli_damage{"map_header_cut", map_header_cut(),
                   "Input file is truncated: resource map header ends past the end of the file.\n"},
        cli_damage{"length_past_the_end", length_past_the_end(),
                   "Input file is truncated: data of the icl4 resource 128 ends past the end of "
                   "the file.\n"},
        cli_damage{"short_ics4", build_mac_fork({{"ics4", {{bytes(100, 0), 300}}}}).file,
                   "Input file is damaged: the ics4 resource 300 holds 100 bytes, 128 are "
                   "needed.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Real forks (and the files of the folder that are no forks) end normally or with one line.
TEST(MacCli, CorpusFilesEndCleanly) {
  PEMRA_REQUIRE_CORPUS();
  scratch_dir dir;
  for (const auto& path : corpus_files("mac")) {
    SCOPED_TRACE(path.filename().string());
    dir.put("in.rsrc", read_file(path.string()));
    const auto r = run_binary({"in.rsrc", "out.ico"}, dir.path().string());
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
    if (r.status == 1) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(pemra_test::fatal_text(r), "") << r.err;
    }
    if (path.filename() == "rsrcfork_System_compressed.rsrc") {
      const std::string want = banner + reading +
                               "Skipping compressed ics4 resource -16386: compressed resources "
                               "are not supported.\n"
                               "Skipping compressed icl4 resource -5696: compressed resources "
                               "are not supported.\n"
                               "81 further icon resources were not converted: only the first "
                               "of each type is (-A converts them all).\n"
                               "2 icons in file.\n";
      EXPECT_EQ(pemra_test::message_texts(r.err).substr(0, want.size()), want);
    }
  }
}

// --- -A and .icns files --------------------------------------------------------------------

bool has(const run_result& r, const std::string& text) {
  return (r.out + r.err).find(text) != std::string::npos;
}

// The icons a fork holds of the kinds -A converts, counted from its map by a walk of our own:
// one per resource, one per 32-byte image of a SICN. cicn and icns resources count one each
// (the corpus has no icns resource).
int icon_resources(const bytes& f, int& compressed) {
  const auto be16 = [&](size_t at) { return unsigned(f.at(at)) << 8 | f.at(at + 1); };
  const auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
  const uint32_t data = be32(0), map = be32(4);
  const uint32_t types = map + be16(map + 24);
  const int count = static_cast<int16_t>(be16(types)) + 1;
  static const std::set<std::string> kinds = {"ICN#", "icl4", "icl8", "ich#", "ich4", "ich8",
                                              "ics#", "ics4", "ics8", "icm#", "icm4", "icm8",
                                              "cicn", "ICON", "SICN", "icns"};
  int icons = 0;
  compressed = 0;
  for (int i = 0; i < count; ++i) {
    const size_t t = types + 2 + 8 * i;
    const std::string name(f.begin() + t, f.begin() + t + 4);
    if (!kinds.count(name)) continue;
    for (unsigned k = 0; k <= be16(t + 4); ++k) {
      const size_t ref = types + be16(t + 6) + 12 * k;
      const uint32_t block = data + (be32(ref + 4) & 0xFFFFFF);
      const uint32_t length = be32(block);
      if ((f.at(ref + 4) & 1) && f.at(block + 4) == 0xA8 && f.at(block + 5) == 0x9F) {
        ++compressed;
        continue;
      }
      icons += name == "SICN" ? static_cast<int>(length / 32) : 1;
    }
  }
  return icons;
}

// Every real fork converts with -A into as many icons as it holds icon resources, with no
// warning but those for compressed resources.
TEST(MacCli, CorpusForksConvertEveryIconWithA) {
  PEMRA_REQUIRE_CORPUS();
  scratch_dir dir;
  for (const auto& path : corpus_files("mac")) {
    if (path.filename() == "ciderpress2_MacIP.RES.rsrc") continue;  // no Macintosh fork
    SCOPED_TRACE(path.filename().string());
    const bytes fork = read_file(path.string());
    int compressed = 0;
    const int want = icon_resources(fork, compressed);
    dir.put("in.rsrc", fork);
    const auto r = run_binary({"-A", "-w", "in.rsrc", "out.ico"}, dir.path().string());
    if (want == 0) {  // a fork without icon resources holds nothing to convert
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(has(r, "The input holds no icon: there is nothing to convert.")) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, std::to_string(want) + " icons in file.")) << r.err;
    size_t warnings = 0;
    for (size_t at = 0; (at = r.err.find("Skipping", at)) != std::string::npos; ++at) ++warnings;
    size_t compressed_warnings = 0;
    for (size_t at = 0;
         (at = r.err.find("compressed resources are not supported", at)) != std::string::npos; ++at)
      ++compressed_warnings;
    EXPECT_EQ(warnings, compressed_warnings) << r.err;
    EXPECT_EQ(compressed_warnings, static_cast<size_t>(compressed));
    EXPECT_FALSE(has(r, "further icon resource"));
  }
}

bytes rgba_png(uint32_t side, unsigned colours) {
  png_image_params p;
  p.width = p.height = side;
  for (uint32_t i = 0; i < side * side; ++i) {
    const unsigned k = (i * 2654435761u >> 7) % colours;
    for (const unsigned v : {k & 0xFF, (k >> 8) & 0xFF, k * 13 % 256, 255u})
      p.samples.push_back(static_cast<uint16_t>(v));
  }
  return png_bytes(p);
}

// An icon too large for a Windows icon file is left out with a warning naming it; a file of
// such icons only is refused and nothing is written.
TEST(MacCli, IcnsFileToWindowsLeavesOutTheLargeImage) {
  scratch_dir dir;
  const bytes small = icns_pack_planes({bytes(256, 1), bytes(256, 2), bytes(256, 3)});
  dir.put("in.icns", icns_file({{"is32", small}, {"ic09", rgba_png(512, 40)}}));
  dir.put("large.icns", icns_file({{"ic09", rgba_png(512, 40)}}));
  const auto r = run_binary({"-w", "in.icns", "out.ico"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r, "Reading Macintosh .icns icon file from in.icns."));
  EXPECT_TRUE(has(r, "2 icons in file."));
  EXPECT_TRUE(has(r,
                  "Icon 2 (icns ic09) is left out: it has 512 x 512 pixels, a Windows icon "
                  "file holds at most 256 x 256."));
  const bytes ico = read_file(dir.file("out.ico"));
  ASSERT_GE(ico.size(), 22u);
  EXPECT_EQ(ico[4], 1);   // one image
  EXPECT_EQ(ico[6], 16);  // of 16 x 16
  const auto l = run_binary({"-w", "large.icns", "large.ico"}, dir.path().string());
  EXPECT_EQ(l.status, 1);
  EXPECT_TRUE(has(l, "None of the icons fits in a Windows icon file"));
  EXPECT_FALSE(file_exists(dir.file("large.ico")));
  // XPM3 holds any size.
  const auto x = run_binary({"-x", "large.icns", "large.xpm"}, dir.path().string());
  EXPECT_EQ(x.status, 0) << x.out;
}

// A 1024 x 1024 image converts to XPM3 well within a second (the release program takes a
// fraction of that; the bound leaves room for the test and sanitizer builds).
TEST(MacCli, LargestIcnsImageConvertsQuickly) {
  scratch_dir dir;
  dir.put("in.icns", icns_file({{"ic10", rgba_png(1024, 60000)}}));
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_binary({"-x", "in.icns", "out.xpm"}, dir.path().string());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(has(r, "colours reduced")) << r.err;  // XPM3 keeps every colour
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(took, std::chrono::seconds(20));
#else
  EXPECT_LT(took, std::chrono::seconds(4));
#endif
}

// An .icns file carried as the data fork of a MacBinary file, an AppleSingle file and BinHex text.
TEST(MacCli, WrappedIcnsFile) {
  scratch_dir dir;
  const bytes icns = icns_file({{"ICN#", bytes(256, 0xFF)}});
  dir.put("in.bin", macbinary({}, 2, icns));
  dir.put("in.as", apple_single({}, false, false, icns));
  binhex_options o;
  o.data = icns;
  dir.put("in.hqx", binhex({}, o));
  for (const auto& [name, wrapper] :
       {std::pair{"in.bin", "MacBinary II"}, std::pair{"in.as", "AppleSingle"},
        std::pair{"in.hqx", "BinHex 4.0"}}) {
    SCOPED_TRACE(name);
    const auto r = run_binary({"-x", name, "out.xpm"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(
        r, std::string("Reading Macintosh .icns icon file from ") + name + " (" + wrapper + ")."));
    EXPECT_TRUE(has(r, "1 icons in file."));
  }
}

// .icns files made by two other programs: what we write for them shows the pixels that those
// programs' own decoders see (exact where the image has at most 256 colours, else a mean error
// below 4 per channel), read back from our Windows icon file by Pillow.
TEST(MacCli, PeerMadeIcnsFilesReadBack) {
  const bool pillow = run_process({"/usr/bin/python3", "-c", "import PIL"}).status == 0;
  const bool libicns =
      std::filesystem::exists("/usr/bin/png2icns") && std::filesystem::exists("/usr/bin/icns2png");
  if (!pillow) GTEST_SKIP() << "needs Pillow (Debian package python3-pil)";
  scratch_dir dir;
  // The images: few colours (a palette reads back exactly) and many (reduced).
  const std::string script = R"(
import io, os, struct, subprocess, sys
from PIL import Image
mode, program = sys.argv[1], sys.argv[2]
def image(s, many):
    # Few colours: blocks of 12 colours; many: smooth gradients, as icons have.
    im = Image.new('RGBA', (s, s))
    px = im.load()
    for y in range(s):
        for x in range(s):
            a = 255 if (x * 3 + y) % 11 else 0
            if many:
                px[x, y] = (x * 255 // (s - 1), y * 255 // (s - 1), (x + y) * 127 // (s - 1), a)
            else:
                k = (x // 3 + y // 5) % 12
                px[x, y] = (k * 20, 255 - k * 20, (k * 57) % 256, a)
    return im
def elements(path):
    d = open(path, 'rb').read()
    at = 8
    while at < len(d):
        t, n = d[at:at + 4], struct.unpack('>I', d[at + 4:at + 8])[0]
        yield t, d[at + 8:at + n]
        at += n
for many in (0, 1):
    name = 'm%d' % many
    want = {}
    if mode == 'pillow':
        image(1024, many).save(name + '.icns',
                               append_images=[image(s, many) for s in (32, 64, 128, 256)])
        # Pillow's own decoding of every PNG element.
        for t, data in elements(name + '.icns'):
            if data[:8] == b'\x89PNG\r\n\x1a\n':
                im = Image.open(io.BytesIO(data)).convert('RGBA')
                want[im.size[0]] = im
    else:
        files = []
        for s in (16, 32, 48, 128):
            image(s, many).save('%s_%d.png' % (name, s))
            files.append('%s_%d.png' % (name, s))
        subprocess.run(['png2icns', name + '.icns'] + files, check=True, capture_output=True)
        os.makedirs('x_' + name, exist_ok=True)
        subprocess.run(['icns2png', '-x', '-o', 'x_' + name, name + '.icns'], check=True,
                       capture_output=True)
        for f in os.listdir('x_' + name):
            im = Image.open(os.path.join('x_' + name, f)).convert('RGBA')
            want[im.size[0]] = im
    r = subprocess.run([program, '-w', name + '.icns', name + '.ico'], capture_output=True,
                       text=True)
    if r.returncode != 0:
        print('pemra failed', r.stdout, r.stderr)
        sys.exit(1)
    ico = Image.open(name + '.ico')
    got = {}
    for s in ico.info['sizes']:
        ico.size = s
        ico.load()
        got[s[0]] = ico.copy().convert('RGBA')
    checked = 0
    for s, w in sorted(want.items()):
        if s > 256:
            continue
        if s not in got:
            print('size %d missing' % s)
            sys.exit(1)
        g = got[s]
        err = n = 0
        for y in range(s):
            for x in range(s):
                a, b = w.getpixel((x, y)), g.getpixel((x, y))
                if (a[3] >= 128) != (b[3] >= 128):
                    print('mask differs at', s, x, y, a, b)
                    sys.exit(1)
                if a[3] >= 128:
                    err += sum(abs(a[i] - b[i]) for i in range(3))
                    n += 3
        mean = err / max(n, 1)
        print(mode, name, s, mean)
        if (not many and err != 0) or mean >= 4:
            sys.exit(1)
        checked += 1
    if checked < 4:
        print('only %d sizes compared' % checked)
        sys.exit(1)
)";
  dir.put("check.py", script);
  const std::string program = std::filesystem::absolute(PEMRA_BINARY).string();
  const char* env = std::getenv("PEMRA_TEST_BINARY");
  const std::string bin = env && *env ? std::filesystem::absolute(env).string() : program;
  const auto p = run_process({"/usr/bin/python3", "check.py", "pillow", bin}, dir.path().string());
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  if (!libicns) GTEST_SKIP() << "needs png2icns and icns2png (Debian package icnsutils)";
  const auto l = run_process({"/usr/bin/python3", "check.py", "libicns", bin}, dir.path().string());
  EXPECT_EQ(l.status, 0) << l.out << l.err;
}

}  // namespace
