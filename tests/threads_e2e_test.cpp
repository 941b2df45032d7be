// The computation of a frame split over the worker pool: the real binary runs the same
// comparison with 1, 2, 3 and 8 workers, and every byte it prints or saves must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Large enough that every stage is cut into many bands (352 x 288, 4:2:0).
constexpr int kWidth = 352, kHeight = 288, kPictures = 3;

uint32_t hash(int plane, int x, int y, int picture) {
  uint32_t h = uint32_t(plane * 7919 + x * 104729 + y * 1299709 + picture * 15485863);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}
// Texture with sharp edges, runs of flat samples and samples at 0 and 255.
uint8_t main_sample(int plane, int x, int y, int picture) {
  const int v = ((x / 24 + y / 16 + picture) % 3) * 120 + int(hash(plane, x, y, picture) % 16);
  return uint8_t(v > 255 ? 255 : v);
}
// Equal in places, slightly off in others, far off in a few.
uint8_t compare_sample(int plane, int x, int y, int picture) {
  const int a = main_sample(plane, x, y, picture);
  const uint32_t h = hash(plane + 3, x, y, picture);
  const int off = h % 5 == 0 ? 0 : h % 97 == 0 ? 200 : int(h % 7) - 3;
  const int v = a + off;
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct KeloRun {
  test::CommandResult result;
  std::vector<uint8_t> difference, block_map, information, snapshot;
  std::string vmaf_log;
};

KeloRun run_with_workers(const test::TempDir& dir, int workers) {
  setenv("KELO_THREADS", std::to_string(workers).c_str(), 1);
  KeloRun run;
  run.result = test::run_kelo({"a.yuv", "352x288", "420"}, "", dir.path(), 60);
  unsetenv("KELO_THREADS");
  run.difference = test::read_file(dir.file("difference.yuv"));
  run.block_map = test::read_file(dir.file("blocks.yuv"));
  run.information = test::read_file(dir.file("information.yuv"));
  run.snapshot = test::read_file(dir.file("shot.png"));
  run.vmaf_log = test::read_text(dir.file("vmaf.json"));
  return run;
}

TEST(WorkerCountEndToEnd, EveryOutputByteIsTheSameForOneTwoThreeAndEightWorkers) {
  test::TempDir dir;
  test::write_file(dir.file("a.yuv"), test::planar_sequence(kWidth, kHeight, kWidth / 2,
                                                            kHeight / 2, main_sample, kPictures));
  test::write_file(
      dir.file("b.yuv"),
      test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2, compare_sample, kPictures));
  // Each metric over the three pictures with running averages, over the whole picture and over
  // a window whose edges fall inside bands; the difference picture of both modes saved; then
  // the block metric map over SSIM and IDM saved; then the information filter with two
  // radii, its sums printed and its pictures saved; last a snapshot of the picture shown (the
  // overlay composed in bands).
  std::string script = "cmp b.yuv ; save 3 difference.yuv ; ";
  for (int type = 1; type <= 6; ++type)
    script += "mode " + std::to_string(type % 2) + " ; metric " + std::to_string(type) +
              " 2 0 0 0 0 0 ; zero ; go 1 ; steps 2 ; metric " + std::to_string(type) +
              " 1 0 5 3 301 201 ; go 1 ; steps 2 ; ";
  // VMAF over the three pictures in sequence, its every feature logged, over the whole picture
  // and over a window.
  script +=
      "log vmaf.json psnr,vmaf ; mode 0 ; metric vmaf 2 ; zero ; go 1 ; steps 2 ; "
      "metric vmaf 1 0 5 3 301 201 ; go 1 ; steps 2 ; log ; ";
  // The amplified difference (mode 3) with a gain that rounds halves.
  script += "mode 3 ; gain 2.5 ; metric 1 1 ; go 1 ; steps 2 ; ";
  script +=
      "save 4 blocks.yuv ; filter 2 ; metric 6 1 ; go 1 ; steps 2 ; metric 3 1 ; go 1 ; "
      "steps 2 ; metric 0 ; save 4 information.yuv ; filter 1 ; go 1 ; steps 2 ; params 3 7 1 ; "
      "go 1 ; steps 2 ; filter 0 ; go 2 ; snapshot shot.png ; quit\n";
  test::write_text(dir.file("a.yuv.cfg"), script);

  const KeloRun one = run_with_workers(dir, 1);
  ASSERT_EQ(one.result.status, 0) << one.result.err;
  // 7 metrics x 2 windows x 3 pictures, 3 of mode 3, then 2 x 3 block-map frames.
  EXPECT_EQ(std::count(one.result.err.begin(), one.result.err.end(), '\n'), 7 * 2 * 3 + 3 + 2 * 3)
      << one.result.err;
  EXPECT_NE(one.vmaf_log.find("\"integer_vif_scale3\": "), std::string::npos) << one.vmaf_log;
  EXPECT_GT(one.difference.size(), 0u);
  EXPECT_GT(one.block_map.size(), 0u);
  EXPECT_GT(one.information.size(), 0u);
  EXPECT_GT(one.snapshot.size(), 0u) << one.result.out;
  size_t filter_lines = 0;
  for (size_t at = one.result.out.find("filter ninform"); at != std::string::npos;
       at = one.result.out.find("filter ninform", at + 1))
    ++filter_lines;
  EXPECT_EQ(filter_lines, 6u) << one.result.out;
  for (int workers : {2, 3, 8}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    const KeloRun other = run_with_workers(dir, workers);
    EXPECT_EQ(other.result.status, 0);
    EXPECT_EQ(other.result.out, one.result.out);
    EXPECT_EQ(other.result.err, one.result.err);
    EXPECT_TRUE(other.difference == one.difference);
    EXPECT_TRUE(other.block_map == one.block_map);
    EXPECT_TRUE(other.information == one.information);
    EXPECT_TRUE(other.snapshot == one.snapshot);
    EXPECT_EQ(other.vmaf_log, one.vmaf_log);
  }
}

// Samples of 10 bits take their own passes (difference pictures, PSNR, MSE, SSIM): the same
// bytes for any number of workers too.
std::vector<uint8_t> ten_bit_sequence(uint8_t (*sample)(int plane, int x, int y, int picture)) {
  std::vector<uint8_t> bytes;
  for (int picture = 0; picture < kPictures; ++picture)
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane == 0 ? kWidth : kWidth / 2, h = plane == 0 ? kHeight : kHeight / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t v = uint32_t(sample(plane, x, y, picture)) << 2 | hash(plane, x, y, 9) % 4;
          bytes.push_back(uint8_t(v));
          bytes.push_back(uint8_t(v >> 8));
        }
    }
  return bytes;
}

// What a run of the real binary with KELO_THREADS=workers printed, and the difference
// pictures its script saved.
using WorkerRun = std::pair<test::CommandResult, std::vector<uint8_t>>;
WorkerRun run_with_workers(int workers, const std::vector<std::string>& args,
                           const test::TempDir& dir) {
  setenv("KELO_THREADS", std::to_string(workers).c_str(), 1);
  const test::CommandResult result = test::run_kelo(args, "", dir.path(), 60);
  unsetenv("KELO_THREADS");
  return {result, test::read_file(dir.file("difference.yuv"))};
}

// Runs with 2, 3 and 8 workers print and save what the run with one did.
template <typename Run>
void expect_two_three_and_eight_workers_alike(const Run& run, const WorkerRun& one) {
  for (int workers : {2, 3, 8}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    const WorkerRun other = run(workers);
    EXPECT_EQ(other.first.out, one.first.out);
    EXPECT_EQ(other.first.err, one.first.err);
    EXPECT_TRUE(other.second == one.second);
  }
}

TEST(WorkerCountEndToEnd, TenBitSamplesGiveTheSameBytesForOneTwoThreeAndEightWorkers) {
  test::TempDir dir;
  test::write_file(dir.file("a.yuv"), ten_bit_sequence(main_sample));
  test::write_file(dir.file("b.yuv"), ten_bit_sequence(compare_sample));
  std::string script = "cmp b.yuv ; save 3 difference.yuv ; ";
  for (int type : {1, 2, 6})
    script += "metric " + std::to_string(type) + " 2 0 5 3 301 201 ; go 1 ; steps 2 ; ";
  script += "mode 3 ; gain 2.5 ; metric 1 1 ; go 1 ; steps 2 ; quit\n";
  test::write_text(dir.file("a.yuv.cfg"), script);
  auto run = [&](int workers) {
    return run_with_workers(workers, {"a.yuv", "352x288", "yuv420p10le"}, dir);
  };
  const auto one = run(1);
  ASSERT_EQ(one.first.status, 0) << one.first.err;
  EXPECT_EQ(std::count(one.first.err.begin(), one.first.err.end(), '\n'), 4 * 3) << one.first.err;
  EXPECT_GT(one.second.size(), 0u);
  expect_two_three_and_eight_workers_alike(run, one);
}

// PSNR and MSE of raw files read in bands by the workers that compare them: the bands are cut
// by the number of workers (taller first, shorter last), so at 1280x720 each count below cuts
// the planes its own way, and the windows' edges fall inside bands. 8 and 10-bit samples.
TEST(WorkerCountEndToEnd, APairReadInBandsGivesTheSameBytesForAnyCutOfTheBands) {
  constexpr int kBandedWidth = 1280, kBandedHeight = 720;
  for (const char* format : {"420", "yuv420p10le"}) {
    SCOPED_TRACE(format);
    const bool ten_bit = std::string(format) != "420";
    test::TempDir dir;
    for (const auto& [name, sample] :
         {std::make_pair("a.yuv", main_sample), std::make_pair("b.yuv", compare_sample)}) {
      std::vector<uint8_t> bytes = test::planar_sequence(
          kBandedWidth, kBandedHeight, kBandedWidth / 2, kBandedHeight / 2, sample, kPictures);
      if (ten_bit) {
        std::vector<uint8_t> deep(bytes.size() * 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
          const uint32_t v = uint32_t(bytes[i]) << 2 | uint32_t(i * 2654435761u >> 30);
          deep[2 * i] = uint8_t(v);
          deep[2 * i + 1] = uint8_t(v >> 8);
        }
        bytes = deep;
      }
      test::write_file(dir.file(name), bytes);
    }
    test::write_text(dir.file("a.yuv.cfg"),
                     "cmp b.yuv ; save 3 difference.yuv ; mode 1 ; metric 1 2 ; go 1 ; steps 2 ; "
                     "mode 0 ; metric 2 2 0 37 41 1001 611 ; go 1 ; steps 2 ; "
                     "metric 1 2 0 0 500 0 -3 ; go 1 ; steps 2 ; quit\n");
    auto run = [&](int workers) {
      return run_with_workers(workers, {"a.yuv", "1280x720", format}, dir);
    };
    const auto one = run(1);
    ASSERT_EQ(one.first.status, 0) << one.first.err;
    // Three metric lines for each of the three windows (SDL 1.2 and sdl12-compat may add a line
    // on the screen's size before them).
    const std::regex metric_lines("(^|\n)(PSNR|MSE) [0-9]+ Y:");
    EXPECT_EQ(std::distance(
                  std::sregex_iterator(one.first.err.begin(), one.first.err.end(), metric_lines),
                  std::sregex_iterator()),
              3 * 3)
        << one.first.err;
    EXPECT_EQ(one.second.size(),
              size_t(3 * 3) * kBandedWidth * kBandedHeight * 3 / 2 * (ten_bit ? 2 : 1));
    expect_two_three_and_eight_workers_alike(run, one);
  }
}

// Two compressed files decode side by side and ahead of the comparison, with as many decoder
// threads as --threads asks for (the library's own count without it): every byte printed and
// logged is the same for any count. The pairs: H.264 with B-frames in mp4 against HEVC in mkv,
// and an H.264 stream against itself with junk in its second keyframe, whose damage frame
// threads do not always mark in the pictures they conceal it in, and conceal differently from
// run to run. The commands go back and forth first, so the pass starts after random reads.
TEST(WorkerCountEndToEnd, ACompressedPairGivesTheSameBytesForAnyThreadCount) {
  if (!test::ffmpeg_has_encoder("libx264") || !test::ffmpeg_has_encoder("libx265"))
    GTEST_SKIP() << "ffmpeg has no libx264 or libx265";
  test::TempDir dir;
  auto encode = [&](const std::string& size, const std::string& options) {
    const std::string command = "cd " + test::shell_quote(dir.path()) +
                                " && ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                ":rate=25 -frames:v 30 -pix_fmt yuv420p " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  encode("352x288", "-c:v libx264 -g 12 -bf 3 a.mp4");
  encode("352x288", "-c:v libx265 -x265-params keyint=10:log-level=error b.mkv");
  encode("176x144", "-c:v libx264 -g 10 -bf 2 -f h264 clean.264");
  // Junk in the middle of the second keyframe's slice (units start 00 00 01; type 5 is a keyframe).
  std::vector<uint8_t> stream = test::read_file(dir.file("clean.264"));
  auto unit_at = [&](size_t at) {
    return at + 4 <= stream.size() && stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1;
  };
  std::vector<size_t> keyframes;
  for (size_t at = 0; at + 4 <= stream.size(); ++at)
    if (unit_at(at) && (stream[at + 3] & 0x1F) == 5) keyframes.push_back(at);
  ASSERT_GE(keyframes.size(), 2u);
  size_t end = keyframes[1] + 3;
  while (end < stream.size() && !unit_at(end)) ++end;
  const size_t middle = (keyframes[1] + end) / 2;
  ASSERT_LT(middle + 64, end);
  for (size_t at = middle; at < middle + 64; ++at) stream[at] ^= 0x5A;
  test::write_file(dir.file("damaged.264"), stream);

  const std::pair<std::string, std::string> pairs[] = {{"a.mp4", "b.mkv"},
                                                       {"clean.264", "damaged.264"}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.second);
    auto run = [&](const char* threads) {
      std::vector<std::string> args = {
          "--no-script", "--batch", "--compare", pair.second, "--metrics",
          "psnr,ssim",   "--log",   "log.csv",   "--exec",    "go 20 ; go 3 ; go 27 ; go 26"};
      if (threads != nullptr) args.insert(args.begin(), {"--threads", threads});
      args.push_back(pair.first);
      const test::CommandResult result = test::run_kelo(args, "", dir.path(), 60);
      return std::make_pair(result, test::read_file(dir.file("log.csv")));
    };
    const auto one = run("1");
    ASSERT_EQ(one.first.status, 0) << one.first.err;
    EXPECT_NE(one.first.out.find("SSIM Y: mean"), std::string::npos) << one.first.out;
    EXPECT_GT(one.second.size(), 0u);
    if (pair.second == "damaged.264") {
      EXPECT_NE(one.first.err.find("damaged.264, frame 11: damaged"), std::string::npos)
          << one.first.err;
    }
    for (const char* threads : {"2", "3", "8", static_cast<const char*>(nullptr), "3"}) {
      SCOPED_TRACE(threads != nullptr ? threads : "the library's count");
      const auto other = run(threads);
      EXPECT_EQ(other.first.status, 0);
      EXPECT_EQ(other.first.out, one.first.out);
      EXPECT_EQ(other.first.err, one.first.err);
      EXPECT_TRUE(other.second == one.second);
    }
  }
}

// A count the pool will not take as asked is said on standard error, and the run goes on with
// what the pool does run: KELO_THREADS that is no plain number is ignored (the cores are used),
// a count above the pool's 256 is held there. An empty KELO_THREADS counts as unset.
TEST(WorkerCountEndToEnd, CountsThePoolWillNotTakeAsAskedAreSaidOnStandardError) {
  test::TempDir dir;
  test::write_file(dir.file("a.yuv"), std::vector<uint8_t>(16 * 16 * 3 / 2, 7));
  struct Case {
    const char* environment;  // nullptr: unset
    std::vector<std::string> options;
    const char* told;
  };
  const Case cases[] = {
      {" 5", {}, "kelo: KELO_THREADS=' 5' is ignored: it needs a whole number from 1 to 1024\n"},
      {"4x", {}, "kelo: KELO_THREADS='4x' is ignored: it needs a whole number from 1 to 1024\n"},
      {"999", {}, "kelo: KELO_THREADS=999: the pool runs at most 256 threads\n"},
      {nullptr, {"--threads", "1000"}, "kelo: --threads 1000: the pool runs at most 256 threads\n"},
      {"junk", {"--threads", "2"}, ""},  // --threads decides: the variable is not looked at
      {"", {}, ""},
      {"3", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment != nullptr ? c.environment : "unset");
    if (c.environment != nullptr)
      setenv("KELO_THREADS", c.environment, 1);
    else
      unsetenv("KELO_THREADS");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--batch", "--compare", "a.yuv", "a.yuv", "16x16"});
    const test::CommandResult r = test::run_kelo(args, "", dir.path(), 20);
    unsetenv("KELO_THREADS");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.told);
  }
}

}  // namespace
