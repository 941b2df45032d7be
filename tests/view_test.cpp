// The view: scales below and above 1, panning, the window within the screen, and the sample each
// window pixel shows, checked through the pointer as the caption reads it.
#include "present/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/event_loop.h"
#include "control/frame_steps.h"
#include "control/interpreter.h"
#include "model/geometry.h"
#include "present/caption.h"
#include "present/zoom.h"
#include "test_support.h"
#include "viewer_events.h"

namespace {

TEST(ViewArithmetic, FittingReductionsAndTheScaleLadder) {
  EXPECT_EQ(fitting_zoom_out(1920, 1080, 1920, 1080), 1);
  EXPECT_EQ(fitting_zoom_out(3840, 2160, 1920, 1080), 2);
  EXPECT_EQ(fitting_zoom_out(3841, 2160, 1920, 1080), 3);
  EXPECT_EQ(fitting_zoom_out(7680, 100, 1920, 1080), 4);
  EXPECT_EQ(fitting_zoom_out(7680, 4320, 0, 0), 1);  // no screen size known

  ViewerState vs;
  vs.session.plane_width[0] = 1000;
  vs.session.plane_height[0] = 500;
  struct Step {
    int32_t zoom, zoom_out;
  };
  // From 1/3 up to 32 (32 * 1000 is the last within a signed 16-bit rectangle), then no more.
  std::vector<Step> up;
  vs.view.zoom = 1;
  vs.view.zoom_out = 3;
  for (int32_t z = 1, n = 3; next_scale(vs, true, &z, &n);) {
    up.push_back({z, n});
    vs.view.zoom = z;
    vs.view.zoom_out = n;
  }
  ASSERT_EQ(up.size(), 2u + 31u);
  EXPECT_EQ(up[0].zoom_out, 2);
  EXPECT_EQ(up[1].zoom_out, 1);
  EXPECT_EQ(up[2].zoom, 2);
  EXPECT_EQ(up.back().zoom, 32);
  int32_t z = 0, n = 0;
  vs.view.zoom = 2;
  vs.view.zoom_out = 1;
  ASSERT_TRUE(next_scale(vs, false, &z, &n));
  EXPECT_EQ(z, 1);
  EXPECT_EQ(n, 1);
  vs.view.zoom = 1;
  ASSERT_TRUE(next_scale(vs, false, &z, &n));
  EXPECT_EQ(n, 2);
}

TEST(ViewArithmetic, TheWindowStaysWithinTheScreenInWholeZoomedSamples) {
  ViewerState vs;
  vs.session.plane_width[0] = 400;
  vs.session.plane_height[0] = 300;
  vs.view.screen_limit_w = 333;
  vs.view.screen_limit_h = 250;
  struct Case {
    int32_t zoom, zoom_out;
    int w, h;
  };
  for (const Case& c : {Case{1, 2, 200, 150}, Case{1, 3, 134, 100}, Case{1, 1, 333, 250},
                        Case{2, 1, 332, 250}, Case{3, 1, 333, 249}, Case{7, 1, 329, 245}}) {
    vs.view.zoom = c.zoom;
    vs.view.zoom_out = c.zoom_out;
    int w = 0, h = 0;
    view_window_size(vs, &w, &h);
    EXPECT_EQ(w, c.w) << c.zoom << "/" << c.zoom_out;
    EXPECT_EQ(h, c.h) << c.zoom << "/" << c.zoom_out;
  }
  vs.view.screen_limit_w = vs.view.screen_limit_h = 0;  // no limit: the zoomed picture, as always
  vs.view.zoom = 7;
  int w = 0, h = 0;
  view_window_size(vs, &w, &h);
  EXPECT_EQ(w, 2800);
  EXPECT_EQ(h, 2100);
}

// A 400x300 picture whose samples tell their position, on a screen of 200x150 (set in the state,
// as a video driver would tell it): it opens at 1/2.
class PointerAtEveryScale : public test::SequenceFixture {
 protected:
  static uint8_t sample(int plane, int x, int y, int) {
    return plane == 0 ? uint8_t(x + y) : uint8_t(128);
  }
  void SetUp() override {
    test::SequenceFixture::SetUp();
    vs.view.screen_limit_w = 200;
    vs.view.screen_limit_h = 150;
    test::write_file(dir.file("big.yuv"), test::planar_sequence(400, 300, 200, 150, sample, 1));
    copy_text(vs.session.slot_name[kMainSlot], dir.file("big.yuv").c_str());
    vs.session.plane_width[0] = 400;
    vs.session.plane_height[0] = 300;
    test::CapturedOutput captured;
    ASSERT_EQ(open_sequence_shown(vs), 0);
    opening_err = captured.err();
  }
  // The caption's sample position ("X x Y") with the pointer at window pixel (mx, my).
  std::string pointer_at(int mx, int my, int type = 0) {
    vs.view.caption_type = type;
    SDL_WarpMouse(Uint16(mx), Uint16(my));
    build_caption(vs);
    const std::string text = vs.view.caption_text;
    if (type != 0) return text;
    const size_t from = text.find(", ", text.find("zoom=")) + 2, to = text.find('=', from);
    std::string position = text.substr(from, to - from);
    position.erase(std::remove(position.begin(), position.end(), ' '), position.end());
    return position;
  }
  void wheel(bool up, int mx, int my) {
    SDL_Event event = test::button_event(up ? SDL_BUTTON_WHEELUP : SDL_BUTTON_WHEELDOWN);
    event.button.x = Uint16(mx);
    event.button.y = Uint16(my);
    vs.run.event = event;
    act_on_event(vs);
  }
  void drag(int dx, int dy) {
    SDL_Event event = test::typed_event(SDL_MOUSEMOTION);
    event.motion.state = SDL_BUTTON(SDL_BUTTON_LEFT);
    event.motion.xrel = Sint16(dx);
    event.motion.yrel = Sint16(dy);
    vs.run.event = event;
    act_on_event(vs);
  }
  std::string run_commands(const std::string& text) { return test::run_script_text(vs, text).out; }
  // The caption's sample position with the pointer where it is now.
  std::string under_pointer() {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    return pointer_at(x, y);
  }
  std::string opening_err;
};

TEST_F(PointerAtEveryScale, ALargePictureOpensReducedToFitTheScreenWithALine) {
  EXPECT_EQ(opening_err, "Picture 400x300 is larger than the screen (200x150): shown at 1/2\n");
  EXPECT_EQ(vs.view.zoom, 1);
  EXPECT_EQ(vs.view.zoom_out, 2);
  EXPECT_EQ(vs.window.screen->w, 200);
  EXPECT_EQ(vs.window.screen->h, 150);
  EXPECT_EQ(vs.view.display_rect.w, 200);
  EXPECT_EQ(vs.window.overlay->w, 400);  // the overlay keeps every sample; SDL scales it down
  EXPECT_EQ(pointer_at(0, 0), "0x0");
  EXPECT_EQ(pointer_at(51, 40), "102x80");
  EXPECT_EQ(pointer_at(199, 149), "398x298");
  EXPECT_EQ(pointer_at(51, 40, 3), "frame 1 " + dir.file("big.yuv") + " zoom=-2 bitc=7");
}

TEST_F(PointerAtEveryScale, TheWheelZoomsAroundTheSampleUnderThePointerAndADragPans) {
  ASSERT_EQ(pointer_at(60, 40), "120x80");
  wheel(true, 60, 40);  // to 1: the window is the screen, the sample stays under the pointer
  EXPECT_EQ(vs.view.zoom_out, 1);
  EXPECT_EQ(vs.window.screen->w, 200);
  EXPECT_EQ(vs.view.display_rect.x, -60);
  EXPECT_EQ(vs.view.display_rect.y, -40);
  EXPECT_EQ(pointer_at(60, 40), "120x80");
  EXPECT_EQ(pointer_at(0, 0), "60x40");
  wheel(true, 60, 40);  // to 2
  EXPECT_EQ(vs.view.zoom, 2);
  EXPECT_EQ(pointer_at(60, 40), "120x80");
  EXPECT_EQ(pointer_at(61, 41), "120x80");
  EXPECT_EQ(pointer_at(62, 42), "121x81");
  wheel(true, 60, 40);  // to 3: the window is 198 x 150, whole zoomed samples
  EXPECT_EQ(vs.view.zoom, 3);
  EXPECT_EQ(vs.window.screen->w, 198);
  EXPECT_EQ(pointer_at(60, 40), "120x80");

  drag(-30, 15);  // the picture follows the pointer: 10 samples left, 5 down
  EXPECT_EQ(pointer_at(60, 40), "130x75");
  drag(30000, 30000);  // held at the top-left corner
  EXPECT_EQ(vs.view.display_rect.x, 0);
  EXPECT_EQ(vs.view.display_rect.y, 0);
  EXPECT_EQ(pointer_at(60, 40), "20x13");
  drag(-30000, -30000);  // held at the bottom-right corner
  EXPECT_EQ(pointer_at(197, 149), "399x299");
  // Grid cells follow the same mapping: 16x16 cells, sample (399, 299) is in cell 24 x 18,
  // number 24 + 18 * 400 / 16.
  EXPECT_EQ(pointer_at(197, 149, 1).substr(0, 28), "frame 1,16x16*24x18(474)+15x");

  for (int i = 0; i < 3; ++i) wheel(false, 100, 75);  // down to 1/2 again
  EXPECT_EQ(vs.view.zoom_out, 2);
  EXPECT_EQ(vs.view.display_rect.x, 0);
  EXPECT_EQ(vs.window.screen->w, 200);
  EXPECT_EQ(pointer_at(51, 40), "102x80");
  wheel(false, 100, 75);  // 1/3: the window shrinks with the picture
  EXPECT_EQ(vs.window.screen->w, 134);
  // 400 samples over 134 pixels: pixel 100 shows sample 100 * 400 / 134, as SDL scales it.
  EXPECT_EQ(pointer_at(100, 75), "298x225");
}

// The window grows and shrinks with the scale (the screen is large enough here): the pointer
// is moved with the picture, so the wheel keeps the sample under it at every step. At 1/3 not
// every sample is shown: the pointer goes to the nearest one shown.
TEST_F(PointerAtEveryScale, TheSampleStaysUnderThePointerWhenTheWindowGrowsOrShrinks) {
  vs.view.screen_limit_w = vs.view.screen_limit_h = 4000;
  SDL_WarpMouse(60, 40);
  ASSERT_EQ(under_pointer(), "120x80");
  struct Step {
    bool up;
    int window_w;
    const char* sample;
  };
  const Step steps[] = {{true, 400, "120x80"},  {true, 800, "120x80"},  {true, 1200, "120x80"},
                        {false, 800, "120x80"}, {false, 400, "120x80"}, {false, 200, "120x80"},
                        {false, 134, "119x81"}};
  for (const Step& step : steps) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    wheel(step.up, x, y);
    SCOPED_TRACE(std::to_string(vs.view.zoom) + "/" + std::to_string(vs.view.zoom_out));
    EXPECT_EQ(vs.window.screen->w, step.window_w);
    EXPECT_EQ(under_pointer(), step.sample);
  }
}

TEST_F(PointerAtEveryScale, FitShrinkAndTheZoomCommandAndKeys) {
  shrink_picture(vs, 4);
  EXPECT_EQ(vs.window.screen->w, 100);
  EXPECT_EQ(pointer_at(25, 25), "100x100");
  vs.run.event = test::key_event(SDLK_UP);  // Up comes back one step of the reduction
  act_on_event(vs);
  EXPECT_EQ(vs.view.zoom_out, 3);
  fit_picture(vs);
  EXPECT_EQ(vs.view.zoom_out, 2);
  EXPECT_EQ(vs.window.screen->w, 200);
  // The commands: shrink, and zoom back to whole zooms (resizing even at the opening zoom).
  EXPECT_EQ(run_commands("shrink 3 ; shrink 0 ; zero\n"),
            "Command shrink needs a divisor from 1 to 256\n");
  EXPECT_EQ(vs.view.zoom_out, 3);
  EXPECT_EQ(vs.window.screen->w, 134);
  EXPECT_EQ(run_commands("zoom 1\n"), "");
  EXPECT_EQ(vs.view.zoom_out, 1);
  EXPECT_EQ(vs.window.screen->w, 200);  // the picture at 1 is larger than the screen: the screen
  EXPECT_EQ(pointer_at(10, 10), "10x10");
  EXPECT_EQ(run_commands("fit\n"), "");
  EXPECT_EQ(vs.view.zoom_out, 2);
  // A small picture is enlarged as far as the screen allows.
  vs.view.screen_limit_w = 1000;
  vs.view.screen_limit_h = 1000;
  fit_picture(vs);
  EXPECT_EQ(vs.view.zoom, 2);
  EXPECT_EQ(vs.view.zoom_out, 1);
  EXPECT_EQ(vs.window.screen->w, 800);
}

}  // namespace
