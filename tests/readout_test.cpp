#include "present/readout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/interpreter.h"
#include "present/caption.h"
#include "present/compose.h"
#include "test_support.h"

namespace {

// A fake overlay in memory for the kernel: planar 4:2:0 or packed, filled with one value.
struct FakeOverlay {
  FakeOverlay(const char (&fourcc)[5], int width, int height) : w(width), h(height) {
    layout = overlay_layout(make_fourcc(fourcc));
    const int planes = layout->planar ? 3 : 1;
    for (int k = 0; k < planes; ++k) {
      pitches[k] = uint16_t(layout->planar ? (k == 0 ? w : w / 2) : w * layout->grid_step);
      const int rows = k == 0 ? h : h / 2;
      bytes[k].assign(size_t(pitches[k]) * rows, 77);
      pixels[k] = bytes[k].data();
    }
  }
  int luma(int x, int y) const {
    return layout->planar
               ? bytes[0][size_t(y) * pitches[0] + x]
               : bytes[0][size_t(y) * pitches[0] + layout->offset[0] + size_t(x) * layout->step[0]];
  }
  const OverlayLayout* layout;
  int w, h;
  std::vector<uint8_t> bytes[3];
  uint8_t* pixels[3] = {};
  uint16_t pitches[3] = {};
};

TEST(ReadoutBox, TextLevelsOnADarkBoxWithNeutralChromaClippedToTheOverlay) {
  // A 4x2 box: coverage 0, 255 and 128 in its first row.
  const std::vector<uint8_t> coverage = {0, 255, 128, 0, 0, 0, 0, 255};
  for (const char* name : {"IYUV", "YUY2", "UYVY"}) {
    char fourcc[5] = {name[0], name[1], name[2], name[3], 0};
    FakeOverlay o(reinterpret_cast<const char(&)[5]>(fourcc), 8, 4);
    paint_readout_box(o.pixels, o.pitches, *o.layout, o.w, o.h, 2, 2, coverage.data(), 4, 2);
    EXPECT_EQ(o.luma(2, 2), 16) << name;
    EXPECT_EQ(o.luma(3, 2), 235) << name;
    EXPECT_EQ(o.luma(4, 2), 16 + 128 * 219 / 255) << name;
    EXPECT_EQ(o.luma(5, 3), 235) << name;
    EXPECT_EQ(o.luma(1, 2), 77) << name;  // left of the box
    EXPECT_EQ(o.luma(6, 2), 77) << name;  // right of it
    EXPECT_EQ(o.luma(2, 1), 77) << name;  // above it
    if (o.layout->planar) {
      EXPECT_EQ(o.bytes[1][1 * o.pitches[1] + 1], 128);
      EXPECT_EQ(o.bytes[2][1 * o.pitches[2] + 2], 128);
      EXPECT_EQ(o.bytes[1][0], 77);
    } else {
      const uint8_t* row = o.bytes[0].data() + 2 * o.pitches[0];
      EXPECT_EQ(row[o.layout->offset[1] + 4], 128) << name;  // the pair of pixels 2 and 3
      EXPECT_EQ(row[o.layout->offset[1]], 77) << name;       // pixels 0 and 1
    }
    // A box reaching past the overlay's right and bottom edges writes only what lies inside.
    FakeOverlay edge(reinterpret_cast<const char(&)[5]>(fourcc), 8, 4);
    paint_readout_box(edge.pixels, edge.pitches, *edge.layout, edge.w, edge.h, 6, 3,
                      coverage.data(), 4, 2);
    EXPECT_EQ(edge.luma(6, 3), 16) << name;
    EXPECT_EQ(edge.luma(7, 3), 235) << name;
  }
}

class Readout : public test::ViewerFixture {
 protected:
  void SetUp() override {
    std::string reason;
    if (!readout_font_available(&reason)) GTEST_SKIP() << reason;
    path = dir.file("flat.yuv");
    std::vector<uint8_t> picture(176 * 144, 150);
    picture.resize(176 * 144 * 3 / 2, 128);
    test::write_file(path, picture);
    ASSERT_EQ(open(path, 176, 144, 420), 0);
  }
  std::string run_commands(const std::string& text) { return test::run_script_text(vs, text).out; }
  // Luma samples of the overlay's row y from x0 to x1 (excluded).
  std::vector<int> overlay_row(int y, int x0, int x1) {
    SDL_LockYUVOverlay(vs.window.overlay);
    std::vector<int> row;
    for (int x = x0; x < x1; ++x)
      row.push_back(vs.window.overlay->pixels[0][y * vs.window.overlay->pitches[0] + x]);
    SDL_UnlockYUVOverlay(vs.window.overlay);
    return row;
  }
  int count_in_box(int level_from, int level_to) {
    int count = 0;
    for (int y = 0; y < 16; ++y)
      for (int v : overlay_row(y, 0, 100)) count += v >= level_from && v <= level_to;
    return count;
  }
  std::string path;
};

TEST_F(Readout, OffByDefaultThenTheCaptionIsDrawnOverThePictureAndFollowsIt) {
  EXPECT_EQ(vs.view.readout_on, 0);
  EXPECT_EQ(count_in_box(150, 150), 16 * 100);  // the window shows the picture as it is
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text, "frame 1 readout");
  EXPECT_EQ(run_commands("readout\n"), "");
  EXPECT_EQ(vs.view.readout_on, 1);
  const int dark = count_in_box(16, 20), light = count_in_box(200, 235);
  EXPECT_GT(dark, 300);                                             // the box
  EXPECT_GT(light, 20);                                             // the letters
  EXPECT_EQ(overlay_row(100, 0, 176), std::vector<int>(176, 150));  // below the box: the picture

  // A new caption redraws the readout; the same caption again does not compose anything.
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text, "x");
  refresh_readout(vs);
  EXPECT_LT(count_in_box(200, 235), light);
  SDL_LockYUVOverlay(vs.window.overlay);
  vs.window.overlay->pixels[0][170] = 1;  // a mark far right on row 0, outside the small box
  SDL_UnlockYUVOverlay(vs.window.overlay);
  refresh_readout(vs);
  EXPECT_EQ(overlay_row(0, 170, 171), std::vector<int>{1});

  // While more events wait (a burst of mouse motion), the readout waits for the last of them.
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text, "frame 1 readout");
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  ASSERT_EQ(SDL_PushEvent(&motion), 0);
  refresh_readout(vs);
  EXPECT_EQ(overlay_row(0, 170, 171), std::vector<int>{1});
  SDL_Event taken;
  while (SDL_PollEvent(&taken) != 0) {
  }
  refresh_readout(vs);
  EXPECT_EQ(count_in_box(200, 235), light);

  EXPECT_EQ(run_commands("readout 0\n"), "");
  EXPECT_EQ(count_in_box(150, 150), 16 * 100);
}

TEST_F(Readout, LinesBreakAtTheWindowsEdgeAndAtLineFeeds) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "abc, ";
  text += "\nlast";
  std::snprintf(vs.view.caption_text, sizeof vs.view.caption_text, "%s", text.c_str());
  run_commands("readout 1\n");
  // Each line of text is about 17 rows: several lines, none past the picture's right edge (the
  // whole width is the window here).
  int rows_with_box = 0;
  for (int y = 0; y < 144; ++y) {
    const std::vector<int> row = overlay_row(y, 0, 176);
    rows_with_box += row[0] == 16;
  }
  EXPECT_GT(rows_with_box, 3 * 14);
  EXPECT_LT(rows_with_box, 144);
}

TEST(VisibleArea, TheWholePictureAtZoomAndThePartInsideTheWindowWhenShifted) {
  ViewerState vs;
  SDL_Overlay overlay{};
  overlay.w = 200;
  overlay.h = 100;
  SDL_Surface screen{};
  screen.w = 300;
  screen.h = 150;
  vs.session.plane_width[0] = 200;
  vs.session.plane_height[0] = 100;
  vs.window.overlay = &overlay;
  vs.window.screen = &screen;
  vs.view.display_rect = {0, 0, 400, 200};  // zoom 2: the window shows the left 150 x 75
  VisibleArea a = visible_area(vs);
  EXPECT_EQ(a.scale, 2.0);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.width, 150);
  EXPECT_EQ(a.height, 75);
  vs.view.display_rect = {-101, -50, 400, 200};  // moved left and up by 50.5 x 25 samples
  a = visible_area(vs);
  EXPECT_EQ(a.x, 50);
  EXPECT_EQ(a.y, 25);
  EXPECT_EQ(a.width, 150);
  EXPECT_EQ(a.height, 75);
  vs.view.display_rect = {0, 0, 100, 50};  // half size: all of it
  a = visible_area(vs);
  EXPECT_EQ(a.scale, 0.5);
  EXPECT_EQ(a.width, 200);
  EXPECT_EQ(a.height, 100);
  vs.window.overlay = nullptr;
  vs.window.screen = nullptr;
}

}  // namespace
