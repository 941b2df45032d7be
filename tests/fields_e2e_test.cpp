// Field modes and filters through the real binary and its scripts: what the user sees on the
// console and in the saved pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "analysis/information_reference.h"
#include "test_support.h"

namespace {

using test::CommandResult;

constexpr int kWidth = 128, kHeight = 32;

uint8_t sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 40 + picture * 20 + x + y * 3);
}

class FieldsEndToEnd : public ::testing::Test {
 protected:
  FieldsEndToEnd() {
    test::write_file(dir.file("a.yuv"),
                     test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2, sample, 2));
  }
  CommandResult kelo_with_script(const std::string& script) {
    test::write_text(dir.file("a.yuv.cfg"), script);
    return test::run_kelo({"a.yuv", "128x32", "420"}, "", dir.path(), 30);
  }
  test::TempDir dir;
};

// open runs the filter on the first picture with the parameters in force; reopen holds it off.
TEST_F(FieldsEndToEnd, TheFilterLineFollowsTheOpeningButNotAReopen) {
  const CommandResult result =
      kelo_with_script("filter 1 ; params 3 20 ; reopen ; open a.yuv 128x32 ; quit\n");
  const std::vector<uint8_t> first =
      test::planar_picture(kWidth, kHeight, kWidth / 2, kHeight / 2, sample, 0);
  std::vector<uint8_t> info(kWidth * kHeight), mask(kWidth * kHeight);
  const double sum = reference::information_plane(first.data(), kWidth, kHeight, 3, false, 20,
                                                  info.data(), mask.data());
  char filter_line[100];
  std::snprintf(filter_line, sizeof filter_line, "frame=1 filter ninform %f %f\n", sum,
                sum / (kWidth * kHeight));
  const std::string opening = "Open a.yuv file as YUV:420 128x32 frames 2\n";
  EXPECT_EQ(result.out, opening + opening + opening + filter_line);
  EXPECT_EQ(result.status, 0);
}

// interlace 1 1 reads the file's 32-row frames as 16-row fields; the save output shows the top
// field of frame 0 as the first picture read by open_unclose.
TEST_F(FieldsEndToEnd, InterlaceReadsOneFieldPerPicture) {
  const CommandResult result =
      kelo_with_script("interlace 1 1 ; save 1 out.yuv ; open_unclose a.yuv 128x16 ; quit\n");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<uint8_t> frame =
      test::planar_picture(kWidth, kHeight, kWidth / 2, kHeight / 2, sample, 0);
  std::vector<uint8_t> top_field;
  size_t start = 0;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
    for (int y = 0; y < h; y += 2)
      top_field.insert(top_field.end(), frame.begin() + long(start + size_t(y) * w),
                       frame.begin() + long(start + size_t(y + 1) * w));
    start += size_t(w) * h;
  }
  EXPECT_EQ(test::read_file(dir.file("out.yuv")), top_field);
}

}  // namespace
