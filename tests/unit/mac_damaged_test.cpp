// Damaged and hostile forks: every cut or bad field ends the run with one clear line and
// status 1, never a read outside the file.
#include <gtest/gtest.h>

#include <functional>

#include "generic.h"
#include "mac_builder.h"
#include "pemra.h"

using namespace pemra;
using namespace pemra_test;

namespace {

// ICN#, icl4, ics#, ics4 and a non-icon type, in that order.
mac_fork sound_fork() {
  return build_mac_fork({{"ICN#", {{bytes(256, 0x0F)}}},
                         {"icl4", {{bytes(512, 0x12)}}},
                         {"ics#", {{bytes(64, 0xF0)}}},
                         {"ics4", {{bytes(128, 0x34)}}},
                         {"STR ", {{bytes(5, 'x')}, {bytes(2, 'y')}}}});
}

struct damage {
  const char* name;
  std::function<bytes()> file;
  std::string message;
};

std::string truncated(const std::string& what) {
  return "Input file is truncated: " + what + " ends past the end of the file.\n";
}

bytes cut(const mac_fork& f, size_t n) { return bytes(f.file.begin(), f.file.begin() + n); }

bytes patched(const std::function<void(mac_fork&)>& change) {
  mac_fork f = sound_fork();
  change(f);
  return f.file;
}

// A fork whose type list holds `count` entries of one type that all name the same 512-byte
// resource. The first type entry doubles as the reference of every entry: read as a reference,
// its Count 0 and RefOffset 2 give the data offset 2.
bytes many_types_one_resource(unsigned count, const std::string& type) {
  byte_builder data;
  data.be16(0).be32(512);
  for (unsigned i = 0; i < 512; ++i) data.u8(i * 7);
  const uint32_t map_offset = 256 + static_cast<uint32_t>(data.size());
  byte_builder map;
  map.be32(0).be16(0).be16(0).be16(28).be16(0).be16(count - 1);
  for (unsigned i = 0; i < count; ++i) map.text(type).be16(0).be16(2);
  byte_builder header;
  header.be32(256).be32(map_offset).be32(static_cast<uint32_t>(data.size()));
  header.be32(16 + static_cast<uint32_t>(map.size()));
  byte_builder file;
  file.raw(header.get()).fill(240).raw(data.get()).raw(header.get()).raw(map.get());
  return file.get();
}

std::string refused_for_size(size_t file_size) { return pemra_test::over_memory_limit(file_size); }

void PrintTo(const damage& d, std::ostream* os) { *os << d.name; }

class MacDamaged : public testing::TestWithParam<damage> {};

TEST_P(MacDamaged, EndsWithMessage) {
  const auto r = read_fork_in_process(GetParam().file());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pemra_test::fatal_text(r), GetParam().message);
  EXPECT_EQ(pemra_test::message_texts(r.err), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacDamaged,
    testing::Values(
        damage{"header_cut", [] { return cut(sound_fork(), 15); },
               truncated("resource fork header")},
        damage{"map_header_cut",
               [] {
                 const auto f = sound_fork();
                 return cut(f, f.map_offset + 27);
               },
               truncated("resource map header")},
        damage{"map_offset_past_the_end",
               [] { return patched([](mac_fork& f) { patch_be32(f.file, 4, 0xFFFFFFF0); }); },
               truncated("resource map header")},
        damage{"type_list_past_the_end",
               [] {
                 return patched([](mac_fork& f) { patch_be16(f.file, f.map_offset + 24, 0xFFFF); });
               },
               truncated("resource type list")},
        damage{"type_entries_cut",
               [] {
                 const auto f = sound_fork();
                 return cut(f, f.type_list + 2 + 8 * 3 + 5);
               },
               truncated("resource type list")},
        damage{"type_count_too_large",
               [] { return patched([](mac_fork& f) { patch_be16(f.file, f.type_list, 0x7FFF); }); },
               truncated("resource type list")},
        damage{"reference_cut",
               [] {
                 const auto f = sound_fork();
                 return cut(f, f.ref_lists.back() + 7);
               },
               truncated("resource reference list")},
        damage{"reference_offset_past_the_end",
               [] {
                 return patched(
                     [](mac_fork& f) { patch_be16(f.file, f.type_list + 2 + 6, 0xFFFF); });
               },
               truncated("resource reference list")},
        damage{"data_area_past_the_end",
               [] { return patched([](mac_fork& f) { patch_be32(f.file, 0, 0x7FFFFFFF); }); },
               truncated("data of the ICN# resource 128")},
        damage{"resource_offset_past_the_end",
               [] {
                 return patched([](mac_fork& f) {
                   f.file[f.ref_lists[2] + 5] = 0xFF;  // 24-bit data offset 0xFF....
                 });
               },
               truncated("data of the ics# resource 128")},
        damage{"length_with_top_bit",
               [] {
                 return patched(
                     [](mac_fork& f) { patch_be32(f.file, f.blocks[1][0], 0x80000200); });
               },
               truncated("data of the icl4 resource 128")},
        damage{"length_one_past_the_end",
               [] {
                 return patched([](mac_fork& f) {
                   patch_be32(f.file, f.blocks[3][0],
                              static_cast<uint32_t>(f.file.size() - f.blocks[3][0] - 4 + 1));
                 });
               },
               truncated("data of the ics4 resource 128")},
        damage{"length_field_at_the_end",
               [] {
                 return patched([](mac_fork& f) {
                   // Point the ICN# at the last 3 bytes of the file.
                   const uint32_t at = static_cast<uint32_t>(f.file.size() - 3 - f.data_offset);
                   f.file[f.ref_lists[0] + 5] = static_cast<uint8_t>(at >> 16);
                   f.file[f.ref_lists[0] + 6] = static_cast<uint8_t>(at >> 8);
                   f.file[f.ref_lists[0] + 7] = static_cast<uint8_t>(at);
                 });
               },
               truncated("data of the ICN# resource 128")},
        damage{"icl4_too_short",
               [] {
                 return build_mac_fork({{"ICN#", {{bytes(256, 0)}}}, {"icl4", {{bytes(511, 0)}}}})
                     .file;
               },
               "Input file is damaged: the icl4 resource 128 holds 511 bytes, 512 are needed.\n"},
        damage{"ics_too_short",
               [] {
                 return build_mac_fork({{"ics#", {{bytes(63, 0), -2}}}}).file;
               },
               "Input file is damaged: the ics# resource -2 holds 63 bytes, 64 are needed.\n"},
        damage{"many_types_one_resource", [] { return many_types_one_resource(32768, "icl4"); },
               refused_for_size(804 + 8 * 32768)}),
    [](const auto& info) { return std::string(info.param.name); });

// A short resource of a kind that is not an icon is no concern of the reader.
TEST(MacDamaged, ShortNonIconResourceIsFine) {
  const auto r = read_fork_in_process(sound_fork().file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(generic_count, 4);
}

// Only the resources a run uses must be long enough: the kinds converted and the masks their
// colour icons take.
TEST(MacDamaged, ShortResourcesOfKindsLeftOut) {
  struct short_case {
    const char* name;
    std::vector<mac_type_entry> types;
    std::string options;  // letters among I # l s
    int32_t icons;
    std::string message;  // standard output; empty for status 0
  };
  const short_case cases[] = {
      {"icl4_left_out", {{"ICN#", {{bytes(256, 0)}}}, {"icl4", {{bytes(511, 0)}}}}, "l", 1, ""},
      {"ics4_left_out", {{"ics#", {{bytes(64, 0)}}}, {"ics4", {{bytes(127, 0)}}}}, "s", 1, ""},
      {"ICN_left_out_unused", {{"ICN#", {{bytes(255, 0)}}}}, "I", 0, ""},
      {"ICN_left_out_but_masking",
       {{"ICN#", {{bytes(255, 0)}}}, {"icl4", {{bytes(512, 0)}}}},
       "I",
       0,
       "Input file is damaged: the ICN# resource 128 holds 255 bytes, 256 are needed.\n"},
      {"both_left_out", {{"ICN#", {{bytes(255, 0)}}}, {"icl4", {{bytes(511, 0)}}}}, "Il", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r =
        read_fork_in_process(build_mac_fork(c.types).file, mac_kinds_left_out(c.options));
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1);
    EXPECT_EQ(pemra_test::fatal_text(r), c.message);
    if (c.message.empty()) {
      EXPECT_EQ(generic_count, c.icons);
    }
  }
}

// Status 0, or status 1 with one fatal message line at the end of standard error and nothing
// but the -d dumps on standard output.
void expect_clean_end(const run_result& r, bool dumps) {
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
  if (r.status == 1) {
    const std::string fatal = pemra_test::fatal_text(r);
    ASSERT_FALSE(fatal.empty()) << r.err;
    ASSERT_EQ(fatal.back(), '\n');
    EXPECT_EQ(fatal.find('\n'), fatal.size() - 1) << fatal;
    if (!dumps) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// Every prefix of a sound fork either converts or ends with one line.
TEST(MacDamaged, EveryPrefix) {
  const mac_fork f = build_mac_fork(
      {{"ics#", {{bytes(64, 0x3C)}}}, {"ics4", {{bytes(128, 0x56)}}}, {"STR ", {{bytes(3, 'z')}}}});
  for (size_t n = 0; n <= f.file.size(); ++n) {
    SCOPED_TRACE(n);
    const auto r = read_fork_in_process(cut(f, n));
    expect_clean_end(r, false);
    // Everything but the last reference's 4-byte handle, which is never read, is needed.
    EXPECT_EQ(r.status, n + 4 < f.file.size() ? 1 : 0);
  }
}

// Any single byte set to an extreme value: the reader converts or refuses, nothing else.
TEST(MacDamaged, EveryByteChanged) {
  const mac_fork f = build_mac_fork({{"ics#", {{bytes(64, 0x3C)}}},
                                     {"ICN#", {{bytes(256, 0xC3)}}},
                                     {"ics4", {{bytes(128, 0x56)}, {bytes(128, 0x65)}}}});
  for (size_t i = 0; i < f.file.size(); ++i)
    for (const uint8_t v : {0x00, 0x80, 0xFF}) {
      SCOPED_TRACE(std::to_string(i) + " = " + std::to_string(v));
      bytes b = f.file;
      b[i] = v;
      expect_clean_end(read_fork_in_process(b, [] { dump_input = 1; }), true);
    }
}

}  // namespace
