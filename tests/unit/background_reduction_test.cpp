// Colour reductions running while the reader goes on, and the threads under them: every run
// must end exactly as it does with one thread, where each reduction is done at once.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ico_builder.h"
#include "parallel.h"
#include "png_builder.h"
#include "quantise.h"
#include "run_limits.h"
#include "shared_image_files.h"
#include "test_support.h"

using pemra_test::bytes;

namespace {

// Sets the thread limit for one scope, and puts the default back.
struct thread_limit {
  explicit thread_limit(size_t n) { pemra::set_parallel_limit(n); }
  ~thread_limit() { pemra::set_parallel_limit(pemra::max_parallel_threads); }
};

TEST(ParallelFor, EachPieceOnceAndTheFirstFailurePassedOn) {
  for (const size_t pieces : {size_t{0}, size_t{1}, size_t{3}, size_t{100}}) {
    std::vector<std::atomic<int>> runs(pieces);
    pemra::parallel_for(pieces, [&](size_t k) { ++runs[k]; });
    for (size_t k = 0; k < pieces; ++k) EXPECT_EQ(runs[k].load(), 1) << pieces << " " << k;
  }
  std::atomic<int> ended{0};
  EXPECT_THROW(pemra::parallel_for(16,
                                   [&](size_t k) {
                                     if (k == 5) throw std::runtime_error("piece 5");
                                     ++ended;
                                   }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 15);  // the others still ran
  // A call made while another thread's job holds the pool runs on its caller.
  std::atomic<bool> inner_done{false};
  pemra::parallel_for(2, [&](size_t k) {
    if (k != 0) return;
    std::thread([&] {
      std::atomic<int> n{0};
      pemra::parallel_for(8, [&](size_t) { ++n; });
      inner_done = n.load() == 8;
    }).join();
  });
  EXPECT_TRUE(inner_done.load());
}

// The palette and the map of every colour do not depend on how many threads the passes use:
// few colours, the exact path's most and the cells' path, in the order the converter gives them
// (sorted) and shuffled.
TEST(ParallelFor, QuantiserResultIsTheSameOnAnyNumberOfThreads) {
  for (const size_t n : {size_t{300}, size_t{2100}, size_t{8192}, size_t{40000}}) {
    for (const bool sorted : {true, false}) {
      std::mt19937 rng(static_cast<unsigned>(n) + sorted);
      std::vector<uint32_t> colours, counts;
      for (size_t i = 0; colours.size() < n; ++i) {
        // Clusters, as images have, over the whole cube.
        const uint32_t base = rng() & 0xE0E0E0;
        colours.push_back(base | (rng() & 0x1F1F1F));
      }
      std::sort(colours.begin(), colours.end());
      colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
      if (!sorted) std::shuffle(colours.begin(), colours.end(), rng);
      for (size_t i = 0; i < colours.size(); ++i) counts.push_back(1 + rng() % 50);
      pemra::quantised one, many;
      {
        const thread_limit limit(1);
        one = pemra::quantise(colours, counts, 255);
      }
      many = pemra::quantise(colours, counts, 255);
      EXPECT_EQ(one.palette, many.palette) << n;
      EXPECT_EQ(one.index, many.index) << n;
    }
  }
}

// A 32-bit image of many colours: `seed` makes each image its own.
pemra_test::ico_image many_colours(uint32_t side, uint32_t seed, bool transparent) {
  pemra_test::ico_image img;
  img.width = img.height = side;
  img.bit_count = 32;
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < side * side; ++i) {
    const uint32_t alpha = transparent && rng() % 7 == 0 ? 0 : 0xFF;
    img.rgb.push_back(alpha << 24 | (rng() & 0xFFFFFF));
  }
  return img;
}

struct background_case {
  const char* name;
  std::vector<std::string> args;  // "in.ico" is the file below
  bytes (*file)();
};

bytes mixed_icon() {
  // Reductions interleaved with a damaged entry (a warning), a palette image, an entry that
  // shares an image with another (its note again) and images without reductions.
  pemra_test::ico_image palette;
  palette.width = palette.height = 16;
  palette.bit_count = 4;
  palette.pixels.assign(256, 3);
  pemra_test::ico_image damaged;
  damaged.raw = pemra_test::png_stub();
  return pemra_test::ico_builder()
      .add(many_colours(24, 1, false))
      .add(damaged)
      .add(many_colours(48, 2, true))
      .add(palette)
      .add(many_colours(64, 3, false))
      .add(many_colours(8, 4, false))  // 64 colours: none reduced
      .entries({0, 1, 2, 3, 4, 2, 5, 0})
      .build();
}

bytes many_distinct_images() {
  // The memory budget ends the run part way: each image decoded and sorted takes several MiB of a
  // file of a few hundred KiB.
  pemra_test::ico_builder b;
  for (uint32_t k = 0; k < 6; ++k) {
    pemra_test::ico_image img;
    img.raw = pemra_test::gradient_png_1024(k * 37, false);
    b.add(img);
  }
  return b.build();
}

bytes work_bound() {
  // The work budget ends the run after some hundred reductions of 1024 colours.
  return pemra_test::distinct_headers_ico(1500);
}

class BackgroundReductions : public testing::TestWithParam<background_case> {};

TEST_P(BackgroundReductions, EndAsWithOneThread) {
  pemra_test::scratch_dir dir;
  dir.put("in.ico", GetParam().file());
  const pemra_test::cwd_guard cwd(dir.path());
  const auto convert = [&](size_t threads) {
    const thread_limit limit(threads);
    std::remove("out");
    const pemra_test::run_result r = pemra_test::run_in_process(GetParam().args);
    return std::make_pair(r,
                          pemra_test::file_exists("out") ? pemra_test::read_file("out") : bytes{});
  };
  const auto [alone, alone_file] = convert(1);
  const auto [together, together_file] = convert(pemra::max_parallel_threads);
  EXPECT_EQ(together.status, alone.status);
  EXPECT_EQ(together.out, alone.out);
  EXPECT_EQ(together.err, alone.err);
  EXPECT_TRUE(together_file == alone_file);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BackgroundReductions,
    testing::Values(background_case{"mixed_os2", {"in.ico", "out"}, mixed_icon},
                    background_case{"mixed_os2_20", {"-2", "in.ico", "out"}, mixed_icon},
                    background_case{"mixed_windows_8", {"-8", "-w", "in.ico", "out"}, mixed_icon},
                    background_case{"memory_bound", {"-2", "in.ico", "out"}, many_distinct_images},
                    background_case{"work_bound", {"in.ico", "out"}, work_bound}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries that share images whose reductions found no room to wait, at budgets from too small
// for the first image to enough for all: each shared entry repeats its image's note.
TEST(BackgroundReductionsOrder, SharedImagesAtTheEdgeOfTheMemoryBudget) {
  // Every opaque pixel of its own colour, a fifth of the columns transparent: rows that differ
  // from the row above by one in green, stored with PNG's "up" filter, make a file of a few KiB.
  const auto image = [](uint32_t k) {
    bytes raw;
    for (uint32_t r = 0; r < 1024; ++r) {
      raw.push_back(r == 0 ? 0 : 2);
      for (uint32_t c = 0; c < 1024; ++c) {
        const uint8_t pixel[4] = {static_cast<uint8_t>(c + k * 17), static_cast<uint8_t>(r),
                                  static_cast<uint8_t>((c >> 8) << 6 | (r >> 8) << 4 | k),
                                  static_cast<uint8_t>(c % 5 != 0 ? 255 : 0)};
        for (int ch = 0; ch < 4; ++ch)
          raw.push_back(r == 0 ? pixel[ch] : static_cast<uint8_t>(ch == 1 ? 1 : 0));
      }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    bytes packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    pemra_test::byte_builder ihdr;
    ihdr.be32(1024).be32(1024).u8(8).u8(6).u8(0).u8(0).u8(0);
    pemra_test::byte_builder png;
    png.u8(0x89).text("PNG\r\n").u8(0x1A).u8('\n');
    png.raw(pemra_test::png_chunk("IHDR", ihdr.get()));
    png.raw(pemra_test::png_chunk("IDAT", packed));
    png.raw(pemra_test::png_chunk("IEND", {}));
    pemra_test::ico_image img;
    img.raw = png.get();
    return img;
  };
  pemra_test::ico_builder b;
  b.add(image(0)).add(image(1)).entries({0, 1, 0, 1});
  const bytes icon = b.build();
  pemra_test::scratch_dir dir;
  const pemra_test::cwd_guard cwd(dir.path());
  for (size_t pad = 0; pad <= 600000; pad += 50000) {
    bytes file = icon;
    file.resize(file.size() + pad);  // zeros after the images: only the budget grows
    dir.put("in.ico", file);
    const auto convert = [](size_t threads) {
      const thread_limit limit(threads);
      return pemra_test::run_in_process({"-q", "in.ico", "out"});
    };
    const pemra_test::run_result alone = convert(1), together = convert(8);
    EXPECT_EQ(together.status, alone.status) << pad;
    EXPECT_EQ(together.err, alone.err) << pad;
  }
}

// The notes of the mixed icon come in the order of its entries, each in its place among the
// other messages.
TEST(BackgroundReductionsOrder, NotesInTheOrderOfTheEntries) {
  pemra_test::scratch_dir dir;
  dir.put("in.ico", mixed_icon());
  const pemra_test::cwd_guard cwd(dir.path());
  const pemra_test::run_result r = pemra_test::run_in_process({"-q", "in.ico", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> said;
  for (size_t at = 0; (at = r.err.find("Windows image ", at)) != std::string::npos; at += 14)
    said.push_back(r.err.substr(at + 14, r.err.find(':', at) - at - 14));
  EXPECT_EQ(said, (std::vector<std::string>{"1", "2", "3", "5", "6", "8"})) << r.err;
}

}  // namespace
