// The two-slot views through the real binary under SDL's dummy driver: testsrc2 and an encode of
// it made by ffmpeg, snapshots of the split and side by side views against snapshots of each
// slot alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

// The largest difference of the pixel's channels.
int channel_gap(const uint8_t* a, const uint8_t* b) {
  int gap = 0;
  for (int c = 0; c < 3; ++c) gap = std::max(gap, std::abs(int(a[c]) - int(b[c])));
  return gap;
}

class TwoSlotBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg with libx264 is not here";
    const std::string main = test::shell_quote(dir.file("main.yuv"));
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=128x96:rate=25 "
                           "-frames:v 3 -pix_fmt yuv420p -f rawvideo " +
                           main)
                              .c_str()),
              0);
    // Blurred and coarse, so that every part of the picture differs from the main one.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 128x96 -i " + main +
                           " -vf boxblur=4 -c:v libx264 -crf 35 " +
                           test::shell_quote(dir.file("cmp.mp4")))
                              .c_str()),
              0);
  }
  test::CommandResult run(const std::string& commands) {
    return test::run_kelo(
        {"--no-script", "--compare", "cmp.mp4", "-e", commands, "main.yuv", "128x96"}, "",
        dir.path());
  }
  test::TempDir dir;
};

TEST_F(TwoSlotBinary, SnapshotsOfTheViewsAreTheWindowsPictureOfBothSlots) {
  const test::CommandResult result =
      run("snapshot a.png ; view 2 ; snapshot b.png ; view 1 ; zoom 2 ; split 1 ; snapshot s.png "
          "; zoom 1 ; beside 2 ; snapshot p.png ; quit");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Snapshot of frame 1 written to s.png (256x192, "), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Snapshot of frame 1 written to p.png (258x96, "), std::string::npos)
      << result.out;
  const test::Png a = test::read_png(dir.file("a.png")), b = test::read_png(dir.file("b.png"));
  const test::Png split = test::read_png(dir.file("s.png"));
  const test::Png pair = test::read_png(dir.file("p.png"));
  ASSERT_EQ(a.width, 128);
  ASSERT_EQ(b.width, 128);
  ASSERT_EQ(split.width, 256);
  ASSERT_EQ(pair.width, 258);

  // The slots differ nearly everywhere, so a side showing the wrong slot cannot pass.
  int differing = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) differing += channel_gap(a.at(x, y), b.at(x, y)) > 2;
  ASSERT_GT(differing, 128 * 96 / 2);

  // Split at zoom 2: the divider on window columns 128 and 129, white; each side its slot's pixels.
  int worst = 0, divider_dark = 0;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      if (x == 128 || x == 129) {
        divider_dark += split.at(x, y)[0] < 250 || split.at(x, y)[1] < 250;
        continue;
      }
      const test::Png& slot = x < 128 ? a : b;
      worst = std::max(worst, channel_gap(split.at(x, y), slot.at(x / 2, y / 2)));
    }
  EXPECT_EQ(worst, 0);
  EXPECT_EQ(divider_dark, 0);

  // Side by side at 1: the gap black; the pointer (at 0, 0 under the dummy driver) marks
  // sample 0x0 in both panes, within 4 pixels of their corners.
  worst = 0;
  int gap_light = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 258; ++x) {
      if (x == 128 || x == 129) {
        gap_light += channel_gap(pair.at(x, y), std::array<uint8_t, 3>{0, 0, 0}.data()) > 0;
        continue;
      }
      const int local = x < 128 ? x : x - 130;
      if (local <= 4 && y <= 4) continue;
      worst = std::max(worst, channel_gap(pair.at(x, y), (x < 128 ? a : b).at(local, y)));
    }
  EXPECT_EQ(worst, 0);
  EXPECT_EQ(gap_light, 0);
  EXPECT_NE(channel_gap(pair.at(4, 2), a.at(4, 2)), 0) << "no mark in the first pane";
  EXPECT_NE(channel_gap(pair.at(134, 2), b.at(4, 2)), 0) << "no mark in the second pane";
}

// Leaving a view brings back the window of one slot; the commands' refusals end the run.
TEST_F(TwoSlotBinary, TheOneSlotWindowComesBackAndRefusalsAreReported) {
  test::CommandResult result = run("beside 2 ; beside 0 ; snapshot one.png ; quit");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("written to one.png (128x96, "), std::string::npos) << result.out;

  // A refused command ends its run: in a batch run that is status 2 and the message on
  // standard error.
  result = test::run_kelo(
      {"--batch", "--no-script", "--compare", "cmp.mp4", "-e", "pair 1 4", "main.yuv", "128x96"},
      "", dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("Command pair: slot 4 has no picture (pair chooses the slots)\n"),
            std::string::npos)
      << result.err;
}

}  // namespace
