// The comparison stage through the real binary: a start-up script attaches a compare sequence,
// sets the metric and reads the first frame again with the comparison in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kWidth = 64, kHeight = 32, kPictures = 3;

uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 40 + picture * 20 + x + y);
}
// Y one more everywhere, U two more, V three more in its right quarter only.
uint8_t compare_sample(int plane, int x, int y, int picture) {
  const int offsets[3] = {1, 2, x >= 24 ? 3 : 0};
  return uint8_t(main_sample(plane, x, y, picture) + offsets[plane]);
}

void write_sequence(const std::string& path, uint8_t (*sample)(int, int, int, int)) {
  test::write_file(
      path, test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2, sample, kPictures));
}

TEST(ComparisonEndToEnd, MetricLinesWithAveragesWindowsAndFirstDifferences) {
  test::TempDir dir;
  write_sequence(dir.file("a.yuv"), main_sample);
  write_sequence(dir.file("b.yuv"), compare_sample);
  // MSE over the top-left 32x16 luma window (16x8 in chroma, where V is equal), then, after a
  // clear, PSNR over the whole picture. reopen_unclose keeps the compare slots and reads frame 1.
  test::write_text(dir.file("a.yuv.cfg"),
                   "cmp b.yuv ; metric 2 2 0 0 0 32 16 ; reopen_unclose ; zero ; "
                   "metric 1 2 0 0 0 0 0 ; reopen_unclose ; quit\n");
  const test::CommandResult result = test::run_kelo({"a.yuv", "64x32", "420"}, "", dir.path(), 30);
  const std::string opening = "Open a.yuv file as YUV:420 64x32 frames 3\n";
  const std::string diffs = "Y diff in 1 frame\nU diff in 1 frame\nV diff in 1 frame\n";
  EXPECT_EQ(result.out, opening + opening + diffs + opening + diffs);
  EXPECT_EQ(result.err,
            "MSE 1 Y:1.0000 U:4.0000 V:0.0000 AVG 1 Y:1.0000 U:4.0000 V:0.0000\n"
            "PSNR 1 Y:48.1308 U:42.1102 V:44.6090 AVG 1 Y:48.1308 U:42.1102 V:44.6090\n");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
