// Two slots in one window: the layout arithmetic (panes, divider, arrangement, the window against
// the screen), the pointer's sample on either side at scales below and above 1 with pan, and the
// window's picture as composed, pixel by pixel, under SDL's dummy driver.
#include "present/two_slot_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/event_loop.h"
#include "model/geometry.h"
#include "present/caption.h"
#include "present/compose.h"
#include "present/two_slot_layout.h"
#include "present/view.h"
#include "present/view_modes.h"
#include "test_support.h"
#include "viewer_events.h"

namespace {

ViewState side_by_side_view(bool down) {
  ViewState view;
  view.two_slot_view = kSideBySideView;
  view.beside_down = down ? 1 : 0;
  return view;
}

TEST(TwoSlotLayout, PanesSplitTheWindowAcrossTheGapAndBackAgain) {
  struct Case {
    bool down;
    int window_w, window_h, pane_w, pane_h;
  };
  for (const Case& c : {Case{false, 642, 240, 320, 240}, Case{true, 320, 482, 320, 240},
                        Case{false, 643, 240, 320, 240}, Case{false, 645, 240, 321, 240},
                        Case{false, 644, 240, 320, 240}, Case{false, 3, 10, 1, 10}}) {
    const ViewState view = side_by_side_view(c.down);
    int pane_w = 0, pane_h = 0;
    pane_of_window(view, c.window_w, c.window_h, &pane_w, &pane_h);
    EXPECT_EQ(pane_w, c.pane_w) << c.window_w << "x" << c.window_h;
    EXPECT_EQ(pane_h, c.pane_h) << c.window_w << "x" << c.window_h;
  }
  int64_t w = 0, h = 0;
  window_of_panes(side_by_side_view(false), 320, 240, &w, &h);
  EXPECT_EQ(w, 642);
  EXPECT_EQ(h, 240);
  window_of_panes(side_by_side_view(false), 321, 240, &w, &h);  // the second pane at pixel 324
  EXPECT_EQ(w, 645);
  pane_limits(side_by_side_view(true), 1024, 768, &w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 382);
  pane_limits(side_by_side_view(false), 0, 0, &w, &h);  // no screen size: no limit
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  // One slot and the split view have one pane: the window itself.
  ViewState split;
  split.two_slot_view = kSplitView;
  int pane_w = 0, pane_h = 0;
  pane_of_window(split, 642, 240, &pane_w, &pane_h);
  EXPECT_EQ(pane_w, 642);
  window_of_panes(split, 320, 240, &w, &h);
  EXPECT_EQ(w, 320);
}

TEST(TwoSlotLayout, EachWindowPixelBelongsToAPaneOrTheGap) {
  const ViewState view = side_by_side_view(false);
  struct Case {
    int m, pane, local;
  };
  // A 642-pixel window: panes of 320, the gap at 320 and 321.
  for (const Case& c : {Case{0, 0, 0}, Case{319, 0, 319}, Case{320, -1, 319}, Case{321, -1, 319},
                        Case{322, 1, 0}, Case{641, 1, 319}}) {
    int local = -5;
    EXPECT_EQ(pane_on_axis(view, false, 642, c.m, &local), c.pane) << c.m;
    EXPECT_EQ(local, c.local) << c.m;
  }
  int local = 0;
  EXPECT_EQ(pane_on_axis(view, true, 240, 200, &local), 0);  // the other axis is not divided
  EXPECT_EQ(local, 200);
  EXPECT_EQ(pane_start(view, false, 642, 1), 322);
  EXPECT_EQ(pane_start(view, false, 645, 1), 324);  // panes of 321, a gap of 3
  EXPECT_EQ(pane_on_axis(view, false, 645, 323, &local), -1);
  EXPECT_EQ(pane_start(view, true, 240, 1), 0);
  EXPECT_EQ(side_at(view, 642, 240, 321, 5), 1);  // the gap counts with the pane after it
  EXPECT_TRUE(on_separator(view, 642, 240, 320, 5));
  EXPECT_FALSE(on_separator(view, 642, 240, 322, 5));
}

TEST(TwoSlotLayout, TheDividerAfterKeysAndDrags) {
  ViewState view;
  view.two_slot_view = kSplitView;
  EXPECT_EQ(shown_divider(view, 320), 160);  // -1: the middle
  EXPECT_EQ(side_at(view, 320, 240, 159, 0), 0);
  EXPECT_EQ(side_at(view, 320, 240, 160, 0), 1);
  EXPECT_TRUE(on_separator(view, 320, 240, 160, 100));  // a line of two pixels
  EXPECT_TRUE(on_separator(view, 320, 240, 161, 100));
  EXPECT_FALSE(on_separator(view, 320, 240, 162, 100));
  view.divider = 101;  // from an even pixel
  EXPECT_EQ(shown_divider(view, 320), 100);
  view.divider = -1;
  view.divider = moved_divider(view, 320, kDividerStep);
  EXPECT_EQ(view.divider, 176);
  view.divider = moved_divider(view, 320, -1000);  // held at the window's edges
  EXPECT_EQ(view.divider, 0);
  EXPECT_EQ(side_at(view, 320, 240, 0, 0), 1);  // all of the window shows the second slot
  view.divider = moved_divider(view, 320, 1000);
  EXPECT_EQ(view.divider, 319);
  EXPECT_EQ(shown_divider(view, 320), 318);
  view.divider = 500;  // a window made smaller since: the divider stays inside it
  EXPECT_EQ(shown_divider(view, 320), 318);
  view.split_horizontal = 1;  // across the window: the rows decide
  view.divider = 100;
  EXPECT_EQ(side_at(view, 320, 240, 300, 99), 0);
  EXPECT_EQ(side_at(view, 320, 240, 0, 101), 1);
  EXPECT_TRUE(on_separator(view, 320, 240, 7, 100));
}

TEST(TwoSlotLayout, PairsGoTopAndBottomOnlyWhereThatShowsThemLarger) {
  struct Case {
    int64_t w, h, limit_w, limit_h;
    bool stacked;
  };
  for (const Case& c : {
           Case{320, 240, 1024, 768, false},    // beside at 1 (642x240), stacked at 1 too
           Case{1920, 800, 1920, 1080, true},   // stacked at 1/2, beside at 1/3
           Case{1280, 720, 1920, 1080, false},  // both at 1/2: beside
           Case{240, 320, 1920, 1080, false},   // taller than wide
           Case{400, 100, 1024, 768, true},     // beside at 1, stacked at 3
           Case{1920, 800, 0, 0, false},        // no screen size
       })
    EXPECT_EQ(stack_pair(c.w, c.h, c.limit_w, c.limit_h), c.stacked) << c.w << "x" << c.h;
}

// The grid of the window's picture marks the samples draw_grid marks in the overlay.
TEST(TwoSlotLayout, GridMarksAreThoseOfTheOneSlotGrid) {
  constexpr int w = 37, h = 29;
  for (const auto& cell : std::vector<std::pair<int, int>>{
           {1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 7}, {16, 16}, {40, 40}}) {
    std::vector<uint8_t> plane(size_t(w) * h, 0);
    draw_grid(plane.data(), w, 1, w, h, cell.first, cell.second);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        wrong += grid_mark_at(x, y, cell.first, cell.second) != plane[size_t(y) * w + x];
    EXPECT_EQ(wrong, 0) << cell.first << "x" << cell.second;
  }
}

// The window against the screen, and the pointer's sample in each pane, without a window (the
// arithmetic takes the window view_window_size asks for).
class PairArithmetic : public ::testing::Test {
 protected:
  void SetUp() override {
    vs = std::make_unique<ViewerState>();
    vs->session.plane_width[0] = 320;
    vs->session.plane_height[0] = 240;
    vs->view.two_slot_view = kSideBySideView;
  }
  void window(int* w, int* h) { view_window_size(*vs, w, h); }
  std::unique_ptr<ViewerState> vs;
};

TEST_F(PairArithmetic, TheWindowOfAPairStaysWithinTheScreen) {
  struct Case {
    int32_t zoom, zoom_out, limit_w, limit_h, down;
    int w, h;
  };
  for (const Case& c : {
           Case{1, 1, 1024, 768, 0, 642, 240},   // the pair fits
           Case{3, 1, 1024, 768, 0, 1022, 720},  // panes of 510 (170 whole samples of 3)
           Case{1, 2, 1024, 768, 0, 322, 120},   // 1/2
           Case{1, 1, 0, 0, 0, 642, 240},        // no screen size
           Case{2, 1, 640, 480, 1, 640, 478},    // stacked: panes of 238 (119 samples of 2)
       }) {
    vs->view.zoom = c.zoom;
    vs->view.zoom_out = c.zoom_out;
    vs->view.screen_limit_w = c.limit_w;
    vs->view.screen_limit_h = c.limit_h;
    vs->view.beside_down = c.down;
    int w = 0, h = 0;
    window(&w, &h);
    EXPECT_EQ(w, c.w) << c.zoom << "/" << c.zoom_out;
    EXPECT_EQ(h, c.h) << c.zoom << "/" << c.zoom_out;
  }
}

TEST_F(PairArithmetic, OneSampleLiesAtOnePlaceInBothPanes) {
  vs->view.screen_limit_w = 1024;
  vs->view.screen_limit_h = 600;
  struct Case {
    int32_t zoom, zoom_out, view_x, view_y;
    int mx, my, sx, sy;  // a pixel of the first pane and the sample it shows
    int second;          // where the second pane starts
  };
  for (const Case& c : {
           Case{1, 1, 0, 0, 100, 50, 100, 50, 322},
           Case{3, 1, -90, -30, 10, 20, 33, 16, 512},   // panes of 510x600, panned 30 and 10
           Case{3, 1, -96, -36, 10, 20, 35, 18, 512},   // pan in even whole zoomed samples (6)
           Case{3, 1, -101, -41, 10, 20, 37, 20, 512},  // -99, -39: a sample further, to -102, -42
           Case{1, 1, -7, -3, 10, 20, 10, 20, 322},     // no pan: the picture fits
           Case{4, 1, -9000, 0, 0, 0, 193, 0, 510},     // held: the last 127 samples are shown
           Case{1, 2, 0, 0, 101, 51, 202, 102, 162},    // 1/2: 160 pixels show 320 samples
           Case{1, 3, 0, 0, 106, 79, 317, 237, 110},    // 1/3: 107 pixels, a gap of 3
       }) {
    vs->view.zoom = c.zoom;
    vs->view.zoom_out = c.zoom_out;
    vs->view.view_x = c.view_x;
    vs->view.view_y = c.view_y;
    int w = 0, h = 0;
    window(&w, &h);
    const int second = pane_origin(*vs, false, 1);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(sample_x_at(*vs, c.mx), c.sx) << c.zoom << "/" << c.zoom_out;
    EXPECT_EQ(sample_y_at(*vs, c.my), c.sy) << c.zoom << "/" << c.zoom_out;
    EXPECT_EQ(sample_x_at(*vs, second + c.mx), c.sx) << c.zoom << "/" << c.zoom_out;
    int local = 0;
    EXPECT_EQ(pane_at(*vs, false, second + c.mx, &local), 1);
    EXPECT_EQ(local, c.mx);
  }
  // Beside the picture no sample is shown: the composition leaves such pixels dark.
  vs->view.zoom = 1;
  vs->view.zoom_out = 1;
  vs->view.view_x = 0;
  EXPECT_EQ(pane_sample(*vs, false, 330), 330);
  EXPECT_EQ(sample_x_at(*vs, 320), 319);  // the gap reads the first pane's last sample
}

// A 40x30 4:2:0 main and compare picture whose samples tell their slot and position, opened
// with a screen of 200x150, the compare sequence attached as the cmp command attaches it.
uint8_t main_sample(int plane, int x, int y, int) {
  if (plane == 0) return uint8_t(16 + (x * 5 + y * 3) % 100);
  return plane == 1 ? uint8_t(60 + 2 * x + y) : uint8_t(200 - x - 2 * y);
}
uint8_t compare_sample(int plane, int x, int y, int) {
  if (plane == 0) return uint8_t(130 + (x * 5 + y * 3) % 100);
  return plane == 1 ? uint8_t(70 + x + 2 * y) : uint8_t(180 - 2 * x - y);
}
uint8_t sample_of(int side, int plane, int x, int y) {
  return side == 0 ? main_sample(plane, x, y, 0) : compare_sample(plane, x, y, 0);
}

// What the test expects a window pixel to show: sample (x, y) of a side, or a level.
struct Expected {
  int side, x, y, level;
};
Expected sample_at(int side, int x, int y) { return {side, x, y, 0}; }
Expected level(int value) { return {-1, 0, 0, value}; }

// A rectangle of the pointer's mark: its outline pixels are light or dark against the picture,
// inside the columns of its pane.
struct Mark {
  int x0, y0, x1, y1;         // the outline, inclusive
  int pane_first, pane_last;  // the pane's columns
  bool on_outline(int x, int y) const {
    return (x == x0 || x == x1 || y == y0 || y == y1) && x >= x0 && x <= x1 && y >= y0 && y <= y1 &&
           x >= pane_first && x <= pane_last;
  }
};

class TwoSlots : public test::ViewerFixture {
 protected:
  void SetUp() override {
    vs.view.screen_limit_w = 200;
    vs.view.screen_limit_h = 150;
    test::write_file(dir.file("main.yuv"), test::planar_sequence(40, 30, 20, 15, main_sample, 2));
    test::write_file(dir.file("cmp.yuv"), test::planar_sequence(40, 30, 20, 15, compare_sample, 2));
    ASSERT_EQ(open(dir.file("main.yuv"), 40, 30, 420), 0);
    ASSERT_EQ(commands("cmp " + dir.file("cmp.yuv") + " ; reload"),
              "Y diff in 1 frame\nU diff in 1 frame\nV diff in 1 frame\n");
  }
  std::string commands(const std::string& text) { return test::run_script_text(vs, text).out; }
  void key(SDLKey sym, Uint8 type = SDL_KEYDOWN) {
    vs.run.event = test::key_event(sym);
    vs.run.event.type = type;
    act_on_event(vs);
  }
  std::string caption_at(int mx, int my) {
    SDL_WarpMouse(Uint16(mx), Uint16(my));
    build_caption(vs);
    return vs.view.caption_text;
  }
  // Every pixel of the window's picture, luma and chroma, against `expected`; the pointer's
  // marks are looked at on their outlines.
  template <typename Expectation>
  void expect_window(Expectation expected, const std::vector<Mark>& marks = {}) {
    SDL_Overlay* pair = vs.window.pair_overlay;
    ASSERT_NE(pair, nullptr);
    const int w = vs.window.screen->w, h = vs.window.screen->h;
    ASSERT_EQ(pair->w, w);
    ASSERT_EQ(pair->h, h);
    const OverlayLayout* layout = overlay_layout(pair->format);
    ASSERT_TRUE(layout != nullptr && layout->planar);
    const bool luma_shown = (vs.view.bitc & 1) != 0;
    auto luma_of = [&](const Expected& e) {
      if (e.side < 0) return e.level;
      if (!luma_shown) return 128;
      if (vs.view.grid_on == 1 && grid_sample(e.x, e.y) != 0) return int(grid_sample(e.x, e.y));
      return int(sample_of(e.side, 0, e.x, e.y));
    };
    SDL_LockYUVOverlay(pair);
    int wrong = 0;
    std::string first;
    auto check = [&](int got, int want, const char* what, int x, int y) {
      if (got == want) return;
      if (wrong++ == 0)
        first = std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                std::to_string(got) + ", not " + std::to_string(want);
    };
    const int k0 = layout->overlay_plane[0];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int got = pair->pixels[k0][size_t(y) * pair->pitches[k0] + x];
        int want = luma_of(expected(x, y));
        for (const Mark& mark : marks)
          if (mark.on_outline(x, y)) want = want < 128 ? 235 : 16;
        check(got, want, "Y", x, y);
      }
    for (int p = 1; p < 3; ++p) {
      const int k = layout->overlay_plane[p];
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          const Expected e = expected(2 * x, 2 * y);
          const bool shown = e.side >= 0 && (vs.view.bitc >> p & 1) != 0;
          check(pair->pixels[k][size_t(y) * pair->pitches[k] + x],
                shown ? sample_of(e.side, p, e.x / 2, e.y / 2) : 128, p == 1 ? "U" : "V", 2 * x,
                2 * y);
        }
    }
    SDL_UnlockYUVOverlay(pair);
    EXPECT_EQ(wrong, 0) << first;
  }
  // The one-slot grid of the picture, drawn by draw_grid.
  uint8_t grid_sample(int x, int y) {
    if (grid.empty()) {
      grid.assign(40 * 30, 0);
      draw_grid(grid.data(), 40, 1, 40, 30, vs.view.grid_w, vs.view.grid_h);
    }
    return grid[size_t(y) * 40 + x];
  }
  std::vector<uint8_t> grid;
};

TEST_F(TwoSlots, TheSplitViewShowsEachSideAtTheOneScaleAndTheDividerMoves) {
  ASSERT_EQ(commands("zoom 2 ; split 1"), "");
  ASSERT_EQ(vs.window.screen->w, 80);  // the window of one picture
  int divider = 40;
  auto split_across = [&](int x, int y) {
    return x == divider || x == divider + 1 ? level(235)
                                            : sample_at(x < divider ? 0 : 1, x / 2, y / 2);
  };
  expect_window(split_across);
  key(SDLK_RIGHTBRACKET);
  divider = 40 + kDividerStep;
  expect_window(split_across);
  ASSERT_EQ(commands("split 1 21"), "");  // at a pixel given: the line from the even one before
  divider = 20;
  expect_window(split_across);
  ASSERT_EQ(commands("split 1"), "");  // none given: the middle
  divider = 40;
  expect_window(split_across);
  key(SDLK_RIGHTBRACKET);
  divider = 40 + kDividerStep;
  EXPECT_EQ(caption_at(50, 20).substr(0, 34), "[left 1] frame   1, zoom=  2,  25x");

  key(SDLK_BACKSLASH);  // across the window, at its middle
  expect_window([](int x, int y) {
    return y == 30 || y == 31 ? level(235) : sample_at(y < 30 ? 0 : 1, x / 2, y / 2);
  });
  const std::string caption = caption_at(10, 40);  // sample 5x20 of the bottom side
  EXPECT_EQ(caption.substr(0, 11), "[bottom 2] ");
  char values[80];
  std::snprintf(values, sizeof values, "=d(%3d,%3d,%3d)", compare_sample(0, 5, 20, 0),
                compare_sample(1, 2, 10, 0), compare_sample(2, 2, 10, 0));
  EXPECT_NE(caption.find(values), std::string::npos) << caption;
  std::snprintf(values, sizeof values, " | top 1: d(%d,%d,%d)x(%02x,", main_sample(0, 5, 20, 0),
                main_sample(1, 2, 10, 0), main_sample(2, 2, 10, 0), main_sample(0, 5, 20, 0));
  EXPECT_NE(caption.find(values), std::string::npos) << caption;

  ASSERT_EQ(commands("split 0"), "");  // back to the one slot, its window and caption as ever
  EXPECT_EQ(vs.window.pair_overlay, nullptr);
  EXPECT_EQ(caption_at(10, 40).substr(0, 26), "frame   1, zoom=  2,   5x ");
}

TEST_F(TwoSlots, SideBySideThePanesShareTheScaleAndThePanAndMarkThePointersSample) {
  SDL_WarpMouse(0, 0);
  ASSERT_EQ(commands("beside 2 ; shrink 2"), "");
  ASSERT_EQ(vs.window.screen->w, 42);  // two panes of 20x15 and the gap
  ASSERT_EQ(vs.window.screen->h, 15);
  // The mark of sample 0x0: widened to 7 pixels about its one pixel, kept inside its pane.
  expect_window(
      [](int x, int y) {
        return x < 20   ? sample_at(0, 2 * x, 2 * y)
               : x < 22 ? level(16)
                        : sample_at(1, 2 * (x - 22), 2 * y);
      },
      {{-4, -4, 4, 4, 0, 19}, {18, -4, 26, 4, 22, 41}});

  // Zoomed in past the screen: panes of 96x144 (whole samples of 8), panned by a drag.
  ASSERT_EQ(commands("zoom 8"), "");
  ASSERT_EQ(vs.window.screen->w, 194);
  ASSERT_EQ(vs.window.screen->h, 144);
  SDL_WarpMouse(50, 60);  // sample 8x9 once panned
  vs.run.event = test::typed_event(SDL_MOUSEMOTION);
  vs.run.event.motion.state = SDL_BUTTON(SDL_BUTTON_LEFT);
  vs.run.event.motion.xrel = -20;
  vs.run.event.motion.yrel = -20;
  act_on_event(vs);
  show_frame(vs);
  expect_window(
      [](int x, int y) {
        if (x == 96 || x == 97) return level(16);
        const int local = x < 96 ? x : x - 98;
        return sample_at(x < 96 ? 0 : 1, (local + 16) / 8, (y + 16) / 8);
      },
      {{47, 55, 56, 64, 0, 95}, {145, 55, 154, 64, 98, 193}});
  EXPECT_EQ(caption_at(98 + 50, 60).substr(0, 41), "[right 2] frame   1, zoom=  8,   8x  9=d(");
}

// The plane masks, the grid and the difference slot, in a split view of slots 1 and 3.
TEST_F(TwoSlots, MasksTheGridAndTheDifferenceSlotShowAsInOneSlot) {
  ASSERT_EQ(commands("zoom 1 ; mode 3 ; reload ; pair 1 3 ; split 1"), "");
  const Picture difference = slot_picture(vs.session, kDifferenceSlot);
  ASSERT_FALSE(difference.empty());
  key(SDLK_y);  // Y only
  key(SDLK_g);  // grid
  ASSERT_EQ(vs.view.bitc, 1);
  SDL_Overlay* pair = vs.window.pair_overlay;
  ASSERT_NE(pair, nullptr);
  SDL_LockYUVOverlay(pair);
  int wrong = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 22; x < 40; ++x) {  // the right side: slot 3's Y, under the grid
      const uint8_t mark = grid_sample(x, y);
      wrong += pair->pixels[0][size_t(y) * pair->pitches[0] + x] !=
               (mark != 0 ? mark : difference[0].row(uint32_t(y))[x]);
    }
  for (int p = 1; p < 3; ++p)
    for (int i = 0; i < 20 * 15; ++i) wrong += pair->pixels[p][i] != 128;
  SDL_UnlockYUVOverlay(pair);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(caption_at(30, 5).substr(0, 9), "[right 3]");
}

TEST_F(TwoSlots, TheFlickerAndTheHoldKeyAlternateThePairAndTheCaptionSaysWhich) {
  ASSERT_EQ(commands("flicker 200"), "");  // starts on the other slot of the pair
  EXPECT_EQ(vs.view.shown_slot, kCompareSlot);
  EXPECT_EQ(caption_at(3, 4).substr(0, 17), "[B 2] frame   1, ");
  flicker_step(vs);
  EXPECT_EQ(caption_at(3, 4).substr(0, 17), "[A 1] frame   1, ");
  ASSERT_EQ(commands("flicker 0"), "");
  EXPECT_EQ(caption_at(3, 4).substr(0, 11), "frame   1, ");

  key(SDLK_h);
  EXPECT_EQ(vs.view.shown_slot, kCompareSlot);
  EXPECT_EQ(caption_at(3, 4).substr(0, 6), "[B 2] ");
  key(SDLK_h);  // a repeat while held
  key(SDLK_h, SDL_KEYUP);
  EXPECT_EQ(vs.view.shown_slot, kMainSlot);
  EXPECT_EQ(caption_at(3, 4).substr(0, 11), "frame   1, ");

  key(SDLK_w);  // a two-slot view ends the flicker
  ASSERT_EQ(commands("flicker 100 ; split"), "");
  EXPECT_EQ(vs.view.flicker_ms, 0);
  EXPECT_EQ(vs.view.two_slot_view, kSplitView);
}

TEST_F(TwoSlots, RefusedArgumentsAndSlotsWithoutPictures) {
  struct Case {
    const char* command;
    const char* message;
  };
  for (const Case& c : {
           Case{"split 3",
                "Command split needs 0 (off), 1 (a vertical divider) or 2 (a "
                "horizontal one), then a window pixel or -1 (the middle)\n"},
           Case{"split 1 -2",
                "Command split needs 0 (off), 1 (a vertical divider) or 2 (a "
                "horizontal one), then a window pixel or -1 (the middle)\n"},
           Case{"beside 4",
                "Command beside needs 0 (off), 1 (arranged by the picture), 2 (left "
                "and right) or 3 (top and bottom)\n"},
           Case{"pair 0 2", "Command pair needs two slots from 1 to 10\n"},
           Case{"pair 1 11", "Command pair needs two slots from 1 to 10\n"},
           Case{"pair 1 5", "Command pair: slot 5 has no picture (pair chooses the slots)\n"},
           Case{"flicker 5", "Command flicker needs a period from 10 to 60000 ms, or 0 (off)\n"},
       }) {
    EXPECT_EQ(commands(c.command), c.message) << c.command;
    EXPECT_EQ(vs.view.two_slot_view, kOneSlotView) << c.command;
  }
  EXPECT_EQ(vs.view.pair_slots[1], kCompareSlot);  // a refused pair keeps the slots it had

  ASSERT_EQ(commands("pair 1 6"), "Command pair: slot 6 has no picture (pair chooses the slots)\n");
  ASSERT_EQ(commands("new 6 ; pair 1 6 ; beside"), "");
  release_slot(vs.session, 5);  // a slot of the pair let go: the window shows the shown slot alone
  show_frame(vs);
  EXPECT_EQ(vs.window.pair_overlay, nullptr);
  EXPECT_EQ(commands("split 1"), "Command split: slot 6 has no picture (pair chooses the slots)\n");
}

TEST(TwoSlotCommands, NeedAnOpenSequence) {
  auto state = std::make_unique<ViewerState>();
  for (const char* keyword : {"split", "beside", "flicker 100"})
    EXPECT_EQ(test::run_script_text(*state, keyword).out,
              std::string("Command ") +
                  std::string(keyword).substr(0, std::string(keyword).find(' ')) +
                  " needs an open sequence: open one first\n");
  EXPECT_EQ(test::run_script_text(*state, "pair 3 4").out, "");  // stored for the opening
  EXPECT_EQ(state->view.pair_slots[0], 2);
}

// 4:2:2 through a YUY2 overlay (pixel pairs) in a window of odd width: the window's picture has
// one column more, outside the window, and every pixel its sample's luma and chroma.
class TwoSlotPacked : public test::ViewerFixture {};

TEST_F(TwoSlotPacked, AnOddWindowOfPixelPairsGetsAWholePairMore) {
  vs.view.screen_limit_w = 200;
  vs.view.screen_limit_h = 150;
  test::write_file(dir.file("main.yuv"), test::planar_sequence(44, 30, 22, 30, main_sample, 1));
  test::write_file(dir.file("cmp.yuv"), test::planar_sequence(44, 30, 22, 30, compare_sample, 1));
  ASSERT_EQ(open(dir.file("main.yuv"), 44, 30, 422), 0);
  test::run_script_text(vs, "cmp " + dir.file("cmp.yuv") + " ; reload");
  ASSERT_EQ(test::run_script_text(vs, "split 1 ; shrink 3").out, "");
  ASSERT_EQ(vs.window.screen->w, 15);  // 44 samples at 1/3
  SDL_Overlay* pair = vs.window.pair_overlay;
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->w, 16);
  const OverlayLayout* layout = overlay_layout(pair->format);
  ASSERT_TRUE(layout != nullptr && !layout->planar && layout->step[0] == 2);
  SDL_LockYUVOverlay(pair);
  int wrong = 0;
  for (int y = 0; y < 10; ++y) {
    const uint8_t* row = pair->pixels[0] + size_t(y) * pair->pitches[0];
    for (int x = 0; x < 15; ++x) {
      const int sx = x * 44 / 15, sy = y * 3, side = x < 6 ? 0 : 1;
      const bool line = x == 6 || x == 7;  // the divider, from pixel 15 / 2 held even
      wrong += row[layout->offset[0] + 2 * x] != (line ? 235 : sample_of(side, 0, sx, sy));
      if (x % 2 == 0)
        for (int p = 1; p < 3; ++p)
          wrong += row[layout->offset[p] + 2 * x] != (line ? 128 : sample_of(side, p, sx / 2, sy));
    }
  }
  SDL_UnlockYUVOverlay(pair);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
