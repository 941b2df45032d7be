// The display rectangle is clipped to the window: sdl12-compat scaled the overlay onto a surface
// of the whole rectangle (zoom 1000 peaked at 16.8 GB and took 22 s for two redraws).
#include "present/display_clip.h"

#include <gtest/gtest.h>

#include <vector>

#include "present/display_conversion.h"
#include "present/video.h"
#include "test_support.h"

namespace {

TEST(DisplayClip, ARectangleInsideTheWindowShowsTheWholeOverlay) {
  EXPECT_TRUE(clip_display_rect(176, 144, SDL_Rect{0, 0, 352, 288}, 352, 288).whole);
  EXPECT_TRUE(clip_display_rect(176, 144, SDL_Rect{10, 20, 88, 72}, 352, 288).whole);
}

TEST(DisplayClip, OnlyTheSamplesAtLeastPartlyVisibleAreShownAtTheSameScale) {
  struct Case {
    int overlay_w, overlay_h;
    SDL_Rect rect;
    int window_w, window_h;
    int x, y, w, h;
    SDL_Rect shown;
  };
  const Case cases[] = {
      // zoom 100 in a 1408x1152 window (zoom 8 of 176x144): samples 0..14 across (the 15th
      // partly), rounded to an even count; 0..11 down (the 12th partly)
      {176, 144, {0, 0, 17600, 14400}, 1408, 1152, 0, 0, 16, 12, {0, 0, 1600, 1200}},
      // panned: the window starts 250 pixels into the rectangle at zoom 10 (sample 25, from
      // the even sample 24 on; 55 is the last partly visible, up to the even 56)
      {176, 144, {-250, -100, 1760, 1440}, 300, 200, 24, 10, 32, 20, {-10, 0, 320, 200}},
      // the rectangle held at 65535 pixels (zoom 1000): samples of 372.4 x 455.1 pixels
      {176, 144, {0, 0, 65535, 65535}, 1408, 1152, 0, 0, 4, 4, {0, 0, 1489, 1820}},
      // a sample larger than the window: the two shown fill the window
      {2, 2, {0, 0, 65535, 65535}, 640, 480, 0, 0, 2, 2, {0, 0, 640, 480}},
      // an odd overlay width: the last column is shown without a partner
      {15, 8, {-60, 0, 150, 80}, 100, 80, 6, 0, 9, 8, {0, 0, 90, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.overlay_w) + "x" + std::to_string(c.overlay_h) + " over " +
                 std::to_string(c.rect.w) + "x" + std::to_string(c.rect.h));
    const DisplayClip clip =
        clip_display_rect(c.overlay_w, c.overlay_h, c.rect, c.window_w, c.window_h);
    ASSERT_FALSE(clip.whole);
    EXPECT_EQ(clip.x, c.x);
    EXPECT_EQ(clip.y, c.y);
    EXPECT_EQ(clip.w, c.w);
    EXPECT_EQ(clip.h, c.h);
    EXPECT_EQ(clip.rect.x, c.shown.x);
    EXPECT_EQ(clip.rect.y, c.shown.y);
    EXPECT_EQ(clip.rect.w, c.shown.w);
    EXPECT_EQ(clip.rect.h, c.shown.h);
    EXPECT_LE(clip.rect.w, 2 * c.window_w) << "bounded by the window, not by the zoom";
  }
}

TEST(DisplayClip, ARectangleBesideTheWindowShowsNothing) {
  EXPECT_TRUE(clip_display_rect(176, 144, SDL_Rect{-2000, 0, 1760, 1440}, 640, 480).empty());
}

class ClippedDisplay : public test::ViewerFixture {};

// The part shown at a large zoom is an overlay of a few samples holding the right ones.
TEST_F(ClippedDisplay, ALargeZoomShowsAnOverlayOfTheVisibleSamplesOnly) {
  std::vector<uint8_t> picture(176 * 144 * 3 / 2, 128);
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 176; ++x) picture[size_t(y) * 176 + x] = uint8_t(x + y);
  test::write_file(dir.file("seq.yuv"), picture);
  ASSERT_EQ(open(dir.file("seq.yuv"), 176, 144, 420), 0);
  vs.view.zoom = 1000;
  vs.view.display_rect = zoomed_display_rect(vs);
  display_overlay(vs);
  if (!overlay_shows(vs, snapshot_conversion(vs))) {
    // kelo converts the window itself (classic SDL): into the window, no clip overlay.
    EXPECT_EQ(vs.window.clip_overlay, nullptr);
    EXPECT_TRUE(vs.window.rgb_picture == nullptr ||
                vs.window.rgb_picture->w <= vs.window.screen->w);
    return;
  }
  ASSERT_NE(vs.window.clip_overlay, nullptr);
  EXPECT_LE(vs.window.clip_overlay->w, 8);
  EXPECT_LE(vs.window.clip_overlay->h, 8);
  ASSERT_EQ(SDL_LockYUVOverlay(vs.window.clip_overlay), 0);
  EXPECT_EQ(vs.window.clip_overlay->pixels[0][0], 0);
  EXPECT_EQ(vs.window.clip_overlay->pixels[0][1], 1);
  EXPECT_EQ(vs.window.clip_overlay->pixels[0][vs.window.clip_overlay->pitches[0] + 1], 2);
  SDL_UnlockYUVOverlay(vs.window.clip_overlay);
  vs.view.zoom = 1;
  vs.view.display_rect = zoomed_display_rect(vs);
  display_overlay(vs);  // whole again: the part stays made until the overlay goes
}

}  // namespace
