#include "present/snapshot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/interpreter.h"
#include "model/geometry.h"
#include "present/compose.h"
#include "present/display_conversion.h"
#include "present/video.h"
#include "present/view.h"
#include "present/yuv_rgb.h"
#include "test_support.h"

namespace {

// The conversion straight from its definition, in double precision: the reference for the
// fixed-point kernel and for snapshots.
void reference_rgb(int y, int u, int v, YuvMatrix matrix, bool full_range, int rgb[3]) {
  const double kr = matrix == YuvMatrix::bt709 ? 0.2126 : 0.299;
  const double kb = matrix == YuvMatrix::bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double luma = full_range ? y : (y - 16) * 255.0 / 219.0;
  const double cb = full_range ? u - 128 : (u - 128) * 255.0 / 224.0;
  const double cr = full_range ? v - 128 : (v - 128) * 255.0 / 224.0;
  const double exact[3] = {luma + 2 * (1 - kr) * cr,
                           luma - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr,
                           luma + 2 * (1 - kb) * cb};
  for (int c = 0; c < 3; ++c) {
    const double rounded = std::floor(exact[c] + 0.5);
    rgb[c] = int(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
  }
}

std::vector<uint8_t> convert_one(int y, int u, int v, ColourConversion conversion) {
  const uint8_t yb = uint8_t(y), ub = uint8_t(u), vb = uint8_t(v);
  std::vector<uint8_t> rgb(3);
  yuv_to_rgb({&yb, 1, 1, 1, 1}, {&ub, 1, 1, 1, 1}, {&vb, 1, 1, 1, 1}, 1, 1, conversion, rgb.data(),
             3);
  return rgb;
}

TEST(YuvToRgb, KnownColoursOfEachMatrixAndRange) {
  struct Case {
    YuvMatrix matrix;
    bool full;
    int y, u, v;
    std::vector<uint8_t> rgb;
  };
  const Case cases[] = {
      {YuvMatrix::bt601, false, 16, 128, 128, {0, 0, 0}},
      {YuvMatrix::bt601, false, 235, 128, 128, {255, 255, 255}},
      {YuvMatrix::bt601, false, 126, 128, 128, {128, 128, 128}},
      {YuvMatrix::bt601, false, 81, 90, 240, {254, 0, 0}},   // BT.601 red, 8-bit rounded
      {YuvMatrix::bt709, false, 63, 102, 240, {255, 1, 0}},  // BT.709 red, 8-bit rounded
      {YuvMatrix::bt709, false, 173, 42, 26, {0, 255, 1}},   // BT.709 green
      {YuvMatrix::bt601, true, 0, 128, 128, {0, 0, 0}},
      {YuvMatrix::bt601, true, 255, 128, 128, {255, 255, 255}},
      {YuvMatrix::bt601, true, 76, 85, 255, {254, 0, 0}},  // full-range red, as JPEG has it
      {YuvMatrix::bt709, true, 128, 128, 128, {128, 128, 128}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(convert_one(c.y, c.u, c.v, {c.matrix, c.full}), c.rgb)
        << conversion_name({c.matrix, c.full}) << " " << c.y << "," << c.u << "," << c.v;
}

// Every sample triple of the grid as one long row, so that the vector lanes and the rest after
// them both take part; each pixel also matches the same triple converted alone.
TEST(YuvToRgb, FixedPointIsWithinOneLevelOfTheExactFormulaEverywhere) {
  std::vector<uint8_t> ys, us, vs;
  for (int y = 0; y < 256; y += 3)
    for (int u = 0; u < 256; u += 5)
      for (int v = 0; v < 256; v += 5) {
        ys.push_back(uint8_t(y));
        us.push_back(uint8_t(u));
        vs.push_back(uint8_t(v));
      }
  const int width = int(ys.size()) - 3;  // not a multiple of the lanes
  for (YuvMatrix matrix : {YuvMatrix::bt601, YuvMatrix::bt709})
    for (bool full : {false, true}) {
      std::vector<uint8_t> row(size_t(width) * 3);
      yuv_to_rgb({ys.data(), width, 1, 1, 1}, {us.data(), width, 1, 1, 1},
                 {vs.data(), width, 1, 1, 1}, width, 1, {matrix, full}, row.data(), width * 3);
      int off_by_one = 0, checked = 0;
      for (int x = 0; x < width; ++x) {
        int want[3];
        reference_rgb(ys[x], us[x], vs[x], matrix, full, want);
        const std::vector<uint8_t> alone = convert_one(ys[x], us[x], vs[x], {matrix, full});
        for (int c = 0; c < 3; ++c) {
          const int got = row[size_t(x) * 3 + c];
          ASSERT_LE(std::abs(got - want[c]), 1)
              << conversion_name({matrix, full}) << " " << int(ys[x]) << "," << int(us[x]) << ","
              << int(vs[x]);
          ASSERT_EQ(got, alone[c]) << "pixel " << x;
          off_by_one += got != want[c];
          ++checked;
        }
      }
      EXPECT_LT(off_by_one * 1000, checked) << "more than one in a thousand off by one";
    }
}

TEST(YuvToRgb, PackedAndPlanarLayoutsGiveTheSamePixels) {
  // Two rows of four pixels: planar 4:2:2 and the same samples packed as YUY2 (Y U Y V).
  const uint8_t y[8] = {16, 60, 120, 235, 40, 80, 160, 200};
  const uint8_t u[4] = {90, 200, 128, 30};
  const uint8_t v[4] = {240, 50, 128, 220};
  uint8_t packed[16];
  for (int row = 0; row < 2; ++row)
    for (int pair = 0; pair < 2; ++pair) {
      uint8_t* out = packed + row * 8 + pair * 4;
      out[0] = y[row * 4 + 2 * pair];
      out[1] = u[row * 2 + pair];
      out[2] = y[row * 4 + 2 * pair + 1];
      out[3] = v[row * 2 + pair];
    }
  uint8_t from_planar[24], from_packed[24];
  const ColourConversion conversion{YuvMatrix::bt709, false};
  yuv_to_rgb({y, 4, 1, 1, 1}, {u, 2, 1, 2, 1}, {v, 2, 1, 2, 1}, 4, 2, conversion, from_planar, 12);
  yuv_to_rgb({packed, 8, 2, 1, 1}, {packed + 1, 8, 4, 2, 1}, {packed + 3, 8, 4, 2, 1}, 4, 2,
             conversion, from_packed, 12);
  EXPECT_EQ(std::memcmp(from_planar, from_packed, sizeof from_planar), 0);
  for (int x = 0; x < 4; ++x) {
    int want[3];
    reference_rgb(y[4 + x], u[2 + x / 2], v[2 + x / 2], YuvMatrix::bt709, false, want);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(from_planar[12 + 3 * x + c], want[c], 1);
  }
}

uint8_t telling_sample(int plane, int x, int y, int) {
  if (plane == 0) return uint8_t(16 + (x * 7 + y * 3) % 220);
  if (plane == 1) return uint8_t(40 + x * 5 + y);
  return uint8_t(220 - x * 3 - y * 2);
}

class Snapshots : public test::ViewerFixture {
 protected:
  void open_picture(int w, int h, int code) {
    vs.session.plane_width[0] = uint32_t(w);
    vs.session.plane_height[0] = uint32_t(h);
    vs.session.format_code = code;
    derive_geometry(vs.session, vs.view);
    chroma_w = int(vs.session.plane_width[1]);
    test::write_file(
        dir.file("seq.yuv"),
        test::planar_picture(w, h, chroma_w, int(vs.session.plane_height[1]), telling_sample, 0));
    ASSERT_EQ(open(dir.file("seq.yuv"), w, h, code), 0);
  }
  // Every pixel of the PNG against the reference conversion of the picture's own samples, the
  // chroma sample covering each pixel, and hidden planes as 128.
  void expect_png_shows_the_picture(const std::string& path, YuvMatrix matrix, bool full) {
    const test::Png png = test::read_png(path);
    const int w = int(vs.session.plane_width[0]), h = int(vs.session.plane_height[0]);
    ASSERT_EQ(png.width, w);
    ASSERT_EQ(png.height, h);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int cx = x / vs.session.chroma_x_div, cy = y / vs.session.chroma_y_div;
        const int luma = vs.view.bitc & 1 ? telling_sample(0, x, y, 0) : 128;
        const int u = vs.view.bitc & 2 ? telling_sample(1, cx, cy, 0) : 128;
        const int v = vs.view.bitc & 4 ? telling_sample(2, cx, cy, 0) : 128;
        int want[3];
        reference_rgb(luma, u, v, matrix, full, want);
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(png.rgb[(size_t(y) * w + x) * 3 + c] - want[c]));
      }
    EXPECT_LE(worst, 1) << path;
  }
  int chroma_w = 0;
};

TEST_F(Snapshots, APlanarPictureReadBackMatchesTheReferenceConversion) {
  open_picture(120, 40, 420);
  std::string error;
  ASSERT_TRUE(write_snapshot(vs, dir.file("a.png").c_str(), &error)) << error;
  expect_png_shows_the_picture(dir.file("a.png"), YuvMatrix::bt601, false);

  vs.view.rgb_matrix = 709;
  vs.view.rgb_full_range = 1;
  ASSERT_TRUE(write_snapshot(vs, dir.file("b.png").c_str(), &error)) << error;
  expect_png_shows_the_picture(dir.file("b.png"), YuvMatrix::bt709, true);
}

TEST_F(Snapshots, APackedOverlayAndHiddenPlanesAreWrittenAsShown) {
  open_picture(118, 30, 422);  // a YUY2 overlay
  ASSERT_EQ(vs.window.overlay->format, make_fourcc("YUY2"));
  std::string error;
  ASSERT_TRUE(write_snapshot(vs, dir.file("c.png").c_str(), &error)) << error;
  expect_png_shows_the_picture(dir.file("c.png"), YuvMatrix::bt601, false);
  vs.view.bitc = 1;  // Y only: the window shows a grey picture
  show_frame(vs);
  ASSERT_TRUE(write_snapshot(vs, dir.file("d.png").c_str(), &error)) << error;
  expect_png_shows_the_picture(dir.file("d.png"), YuvMatrix::bt601, false);
}

std::string run_commands(ViewerState& vs, const std::string& text) {
  return test::run_script_text(vs, text).out;
}

TEST_F(Snapshots, TheCommandsNameTheFileTheFrameAndTheConversion) {
  open_picture(120, 40, 420);
  const std::string png = dir.file("shot.png");
  set_display_conversion({YuvMatrix::bt601, false});
  EXPECT_EQ(run_commands(vs, "matrix 709 full ; snapshot " + png + "\n"),
            "Snapshot of frame 1 written to " + png + " (120x40, BT.709 full range)\n");
  expect_png_shows_the_picture(png, YuvMatrix::bt709, true);
  EXPECT_EQ(run_commands(vs, "matrix 601 limited ; matrix 700 ; zero\n"),
            "Command matrix needs 601 or 709, then full or limited\n");
  EXPECT_EQ(vs.view.rgb_matrix, 601);
  EXPECT_EQ(vs.view.rgb_full_range, 0);
  EXPECT_EQ(run_commands(vs, "snapshot " + dir.file("no/such/folder.png") + "\n")
                .rfind("Snapshot " + dir.file("no/such/folder.png") + " not written: ", 0),
            0u);
  EXPECT_EQ(default_snapshot_name(vs), "seq.yuv_1.png");
}

// Every conversion reaches the window on both SDL builds: through SDL 2's overlay where it has
// the conversion (sdl12-compat, the overlay made anew for it), else through kelo's own.
TEST_F(Snapshots, TheWindowFollowsTheMatrixOnEitherSdl) {
  open_picture(120, 40, 420);
  set_display_conversion({YuvMatrix::bt601, false});
  const bool compat = SDL_Linked_Version()->patch >= 50;
  struct Case {
    const char* command;
    ColourConversion wanted;
    bool overlay_shows_it;  // under sdl12-compat; classic SDL's software overlays never do
  };
  const Case cases[] = {
      {"matrix 709\n", {YuvMatrix::bt709, false}, true},
      {"matrix 601 full\n", {YuvMatrix::bt601, true}, true},
      {"matrix 709\n", {YuvMatrix::bt709, true}, false},  // the range stays full
      {"matrix 601 limited\n", {YuvMatrix::bt601, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run_commands(vs, c.command), "");
    EXPECT_TRUE(same_conversion(display_conversion(vs), c.wanted))
        << conversion_name(display_conversion(vs));
    EXPECT_EQ(overlay_shows(vs, c.wanted), compat && c.overlay_shows_it);
    ASSERT_NE(vs.window.overlay, nullptr);
    EXPECT_EQ(vs.window.rgb_window_failed, 0);
  }
  set_display_conversion({YuvMatrix::bt601, false});
}

// kelo's own conversion of the window (every build has it for BT.709 full range): each window
// pixel is the snapshots' conversion of the sample the caption names there, at 1, zoomed in and
// panned, and reduced, for an odd-width picture shown through a packed overlay.
TEST_F(Snapshots, TheWindowShowsTheSampleUnderEachPixelAtEveryScale) {
  open_picture(119, 40, 422);  // YUY2, one overlay column more than the picture
  vs.view.screen_limit_w = 200;
  vs.view.screen_limit_h = 100;
  EXPECT_EQ(run_commands(vs, "matrix 709 full\n"), "");
  ASSERT_FALSE(overlay_shows(vs, snapshot_conversion(vs)));
  struct Scale {
    int32_t zoom, zoom_out, view_x, view_y;
  };
  for (const Scale& scale : {Scale{1, 1, 0, 0}, Scale{3, 1, -50, -20}, Scale{1, 3, 0, 0}}) {
    SCOPED_TRACE(std::to_string(scale.zoom) + "/" + std::to_string(scale.zoom_out));
    vs.view.zoom = scale.zoom;
    vs.view.zoom_out = scale.zoom_out;
    vs.view.view_x = scale.view_x;
    vs.view.view_y = scale.view_y;
    ASSERT_TRUE(apply_zoom(vs));
    SDL_Surface* screen = vs.window.screen;
    ASSERT_EQ(SDL_LockSurface(screen), 0);
    int wrong = 0;
    for (int y = 0; y < screen->h; ++y)
      for (int x = 0; x < screen->w; ++x) {
        const int sx = sample_x_at(vs, x), sy = sample_y_at(vs, y);
        // The chroma planes of an odd width cover whole pairs only: the last column is neutral.
        const bool chroma = sx / 2 < int(vs.session.plane_width[1]);
        const std::vector<uint8_t> want = convert_one(
            telling_sample(0, sx, sy, 0), chroma ? telling_sample(1, sx / 2, sy, 0) : 128,
            chroma ? telling_sample(2, sx / 2, sy, 0) : 128, {YuvMatrix::bt709, true});
        Uint32 pixel = 0;
        std::memcpy(&pixel,
                    static_cast<uint8_t*>(screen->pixels) + y * screen->pitch +
                        x * screen->format->BytesPerPixel,
                    screen->format->BytesPerPixel);
        uint8_t got[3];
        SDL_GetRGB(pixel, screen->format, &got[0], &got[1], &got[2]);
        if (!std::equal(got, got + 3, want.begin()) && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " of sample " << sx << "," << sy
                        << " shows " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
      }
    SDL_UnlockSurface(screen);
    EXPECT_EQ(wrong, 0);
  }
  set_display_conversion({YuvMatrix::bt601, false});
}

uint8_t main_sample(int plane, int x, int y, int) { return uint8_t(plane * 40 + x + 2 * y); }
uint8_t compare_sample(int plane, int x, int y, int picture) {
  const int offsets[3] = {x < 32 ? 1 : -2, 2, 0};  // Y one more on the left, two less on the right
  return uint8_t(main_sample(plane, x, y, picture) + offsets[plane]);
}

// Through the real binary: the amplified difference shown as slot 3 and written to a PNG is a
// grey picture of 128 + gain x (B - A) in Y, whatever the chroma differences.
TEST(SnapshotEndToEnd, TheAmplifiedDifferenceIsAGreyPicture) {
  test::TempDir dir;
  test::write_file(dir.file("a.yuv"), test::planar_sequence(64, 32, 32, 16, main_sample, 1));
  test::write_file(dir.file("b.yuv"), test::planar_sequence(64, 32, 32, 16, compare_sample, 1));
  test::write_text(dir.file("a.yuv.cfg"),
                   "cmp b.yuv ; mode 3 ; gain 8 ; reload ; view 3 ; matrix 601 full ; "
                   "snapshot d.png ; quit\n");
  const test::CommandResult result = test::run_kelo({"a.yuv", "64x32", "420"}, "", dir.path(), 30);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Open a.yuv file as YUV:420 64x32 frames 1\nY diff in 1 frame\nU diff in 1 frame\n"
            "Snapshot of frame 1 written to d.png (64x32, BT.601 full range)\n");
  const test::Png png = test::read_png(dir.file("d.png"));
  ASSERT_EQ(png.width, 64);
  ASSERT_EQ(png.height, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* rgb = &png.rgb[(size_t(y) * 64 + x) * 3];
      const int grey = x < 32 ? 136 : 112;
      ASSERT_EQ(rgb[0], grey) << x << "," << y;
      ASSERT_EQ(rgb[1], grey) << x << "," << y;
      ASSERT_EQ(rgb[2], grey) << x << "," << y;
    }
}

TEST(SnapshotCommands, GainTakesFactorsAboveZeroUpTo255) {
  auto state = std::make_unique<ViewerState>();
  EXPECT_EQ(run_commands(*state, "gain 2.5 ; gain 0 ; zero\n"),
            "Command gain needs a factor above 0 and up to 255\n");
  EXPECT_EQ(state->comparison.diff_gain, 2.5);
  EXPECT_EQ(run_commands(*state, "gain 256\n"),
            "Command gain needs a factor above 0 and up to 255\n");
  EXPECT_EQ(run_commands(*state, "gain 255\n"), "");
  EXPECT_EQ(state->comparison.diff_gain, 255);
}

}  // namespace
