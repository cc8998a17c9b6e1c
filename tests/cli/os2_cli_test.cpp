// OS/2 icon files through the program: conversions that must give the same bytes back, and
// damaged files that must end with a message, status 1 and no output file.
#include <gtest/gtest.h>

#include "os2_builder.h"
#include "test_support.h"

using namespace pemra_test;

namespace {

pixel_fn pattern(unsigned seed) {
  return [seed](uint32_t r, uint32_t c) { return r * 3 + c * 5 + seed + (r * c >> 3); };
}

os2_entry icon_entry(int version, uint32_t width, uint32_t height, unsigned bits, unsigned seed) {
  return os2_icon(version, width, height, bits, pattern(seed), pattern(seed + 1),
                  pattern(seed + 2));
}

// A chain laid out the way the 1.2 writer lays it out (headers first, centred hot spots, zero
// padding), so that converting it reproduces it byte for byte.
os2_file canonical_chain() {
  return os2_build(
      {icon_entry(12, 32, 32, 4, 1), icon_entry(12, 16, 16, 1, 4), icon_entry(12, 20, 20, 8, 7)});
}

TEST(Os2Cli, CanonicalFileConvertsToItself) {
  scratch_dir dir;
  const bytes original = canonical_chain().data;
  dir.put("in.ico", original);
  const auto r = run_binary({"in.ico", "out.ico"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Pemra  v1.0\n"
            "Reading OS/2 icon file from in.ico.\n"
            "3 icons in file.\n"
            "Wrote OS/2 version 1.2 icon file on out.ico.\n");
  EXPECT_EQ(read_file(dir.file("out.ico")), original);

  // Through version 2.0 and back again.
  ASSERT_EQ(run_binary({"-2", "out.ico", "v20.ico"}, dir.path().string()).status, 0);
  const bytes v20 = read_file(dir.file("v20.ico"));
  ASSERT_GE(v20.size(), 6u);
  EXPECT_EQ(v20[2], 92);  // the array header of a version 2.0 chain
  ASSERT_EQ(run_binary({"v20.ico", "back.ico"}, dir.path().string()).status, 0);
  EXPECT_EQ(read_file(dir.file("back.ico")), original);
}

TEST(Os2Cli, FileWithoutConvertibleIconsWritesNothing) {
  os2_entry deep = icon_entry(12, 16, 16, 4, 0);
  deep.color.bit_count = 3;
  scratch_dir dir;
  dir.put("in.ico", os2_build({deep}).data);
  const auto r = run_binary({"in.ico", "out.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), none_converted(1));
  EXPECT_EQ(pemra_test::message_texts(r.err),
            "Pemra  v1.0\n"
            "Reading OS/2 icon file from in.ico.\n"
            "Skipping OS/2 icon 1: 3-bit colour is not supported.\n"
            "0 icons in file.\n");
  EXPECT_FALSE(file_exists(dir.file("out.ico")));
}

// A chain of one icon and many entries that cannot be converted, looping back to its start: the
// icon repeats up to the limit, and each skipped entry is reported once, not on every pass.
TEST(Os2Cli, LoopingChainWarnsOncePerEntry) {
  const int skipped = 5000;
  os2_entry deep = icon_entry(12, 8, 8, 4, 3);
  deep.color.bit_count = 3;
  std::vector<os2_entry> entries{deep, icon_entry(12, 8, 8, 4, 0)};
  entries.insert(entries.end(), skipped - 1, deep);
  os2_file f = os2_build(entries);
  // The last entry leads back to the icon (a next_offset of 0 would end the chain).
  put_le32(f.data, f.array_at.back() + 6, static_cast<uint32_t>(f.array_at[1]));
  scratch_dir dir;
  dir.put("in.ico", f.data);
  const auto r = run_binary({"in.ico", "out.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.out;
  size_t lines = 0;
  for (size_t at = r.err.find("Skipping OS/2 icon "); at != std::string::npos;
       at = r.err.find("Skipping OS/2 icon ", at + 1))
    ++lines;
  EXPECT_EQ(lines, static_cast<size_t>(skipped));
  EXPECT_NE(r.err.find("Skipping OS/2 icon 5001: 3-bit"), std::string::npos);
  EXPECT_NE(r.err.find("99 icons in file.\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Damaged files.

// A version 1.2 entry of 32 x 32 pixels and 4 bits followed by a version 2.0 entry of
// 16 x 16 pixels and 4 bits.
os2_file mixed_chain() {
  return os2_build({icon_entry(12, 32, 32, 4, 1), icon_entry(20, 16, 16, 4, 5)});
}

struct damage_case {
  const char* name;
  std::function<bytes()> file;
  const char* what;  // the structure named in the message
};

bytes cut(const bytes& b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

bytes patched(size_t at_entry_field(const os2_file&), uint32_t value) {
  os2_file f = mixed_chain();
  put_le32(f.data, at_entry_field(f), value);
  return f.data;
}

// A whole one-entry chain whose next_offset leads to the first n bytes of the mixed chain's
// second header block, appended at the end.
bytes second_block_cut(size_t n) {
  bytes b = os2_build({icon_entry(12, 32, 32, 4, 1)}).data;
  const os2_file two = mixed_chain();
  put_le32(b, 6, static_cast<uint32_t>(b.size()));
  const auto block = two.data.begin() + static_cast<long>(two.array_at[1]);
  b.insert(b.end(), block, block + static_cast<long>(n));
  return b;
}

class DamagedFiles : public testing::TestWithParam<damage_case> {};

TEST_P(DamagedFiles, MessageStatusOneAndNoFile) {
  const damage_case& c = GetParam();
  scratch_dir dir;
  dir.put("in.ico", c.file());
  const auto r = run_binary({"in.ico", "out.ico"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), std::string("Input file is truncated: ") + c.what +
                                           " ends past the end of the file.\n");
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.ico"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFiles,
    testing::Values(
        // Cut short inside each structure of the chain (entry 1 at 0: array header 0-13, mask
        // header 14-39, mask table 40-45, colour header 46-71, colour table 72-119).
        damage_case{"first_array_header", [] { return cut(mixed_chain().data, 10); },
                    "OS/2 bitmap array header"},
        damage_case{"mask_header", [] { return cut(mixed_chain().data, 30); },
                    "OS/2 bitmap header"},
        damage_case{"mask_colour_table", [] { return cut(mixed_chain().data, 43); },
                    "OS/2 colour table"},
        damage_case{"colour_header", [] { return cut(mixed_chain().data, 60); },
                    "OS/2 bitmap header"},
        damage_case{"colour_table", [] { return cut(mixed_chain().data, 100); },
                    "OS/2 colour table"},
        damage_case{"second_array_header", [] { return second_block_cut(9); },
                    "OS/2 bitmap array header"},
        damage_case{"second_mask_header_v20", [] { return second_block_cut(14 + 70); },
                    "OS/2 bitmap header"},
        damage_case{"second_colour_table_v20",
                    [] { return second_block_cut(14 + 78 + 8 + 78 + 30); }, "OS/2 colour table"},
        damage_case{"mask_rows",
                    [] {
                      const os2_file f = mixed_chain();
                      return cut(f.data, f.mask_rows_at[0] + 200);
                    },
                    "OS/2 mask bitmap rows"},
        damage_case{"last_colour_row",
                    [] {
                      const bytes b = mixed_chain().data;
                      return cut(b, b.size() - 1);
                    },
                    "OS/2 colour bitmap rows"},
        damage_case{"single_icon_colour_rows",
                    [] {
                      const bytes b = os2_build({icon_entry(12, 16, 16, 4, 2)}, false).data;
                      return cut(b, b.size() - 20);
                    },
                    "OS/2 colour bitmap rows"},
        // Offsets and sizes that point past the end.
        damage_case{
            "next_offset",
            [] { return patched([](const os2_file& f) { return f.array_at[0] + 6; }, 0x7FFFFFF0); },
            "OS/2 bitmap array header"},
        damage_case{"mask_bits_offset",
                    [] {
                      return patched([](const os2_file& f) { return f.header_at[0] + 10; },
                                     0xFFFFFFF0);
                    },
                    "OS/2 mask bitmap rows"},
        damage_case{"colour_bits_offset_v20",
                    [] {
                      return patched([](const os2_file& f) { return f.color_header_at[1] + 10; },
                                     5000);
                    },
                    "OS/2 colour bitmap rows"},
        damage_case{"giant_v20_bitmaps",
                    [] {
                      os2_file f = mixed_chain();
                      put_le32(f.data, f.header_at[1] + 22, 0xFFFFFFFE);        // mask height
                      put_le32(f.data, f.color_header_at[1] + 22, 0x7FFFFFFF);  // colour height
                      return f.data;
                    },
                    "OS/2 mask bitmap rows"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
