#include "analysis/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/metrics.h"
#include "control/frame_steps.h"
#include "model/geometry.h"
#include "model/slots.h"
#include "test_support.h"

namespace {

class CompareStage : public ::testing::Test {
 protected:
  CompareStage() : state(std::make_unique<ViewerState>()), vs(*state) {}
  ~CompareStage() override {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  }
  // Slots 0, 1 and 2 for a picture of the given size, as an opening and cmp make them.
  void make_pictures(int width, int height, int format_code = 420) {
    vs.session.plane_width[0] = uint32_t(width);
    vs.session.plane_height[0] = uint32_t(height);
    vs.session.format_code = format_code;
    derive_geometry(vs.session, vs.view);
    for (int slot : {kMainSlot, kCompareSlot, kDifferenceSlot})
      ASSERT_EQ(alloc_slot(vs.session, slot), 0);
  }
  size_t samples(int p) const {
    return size_t(vs.session.plane_width[p]) * vs.session.plane_height[p];
  }
  void fill_slot(int slot, int p, uint8_t value) {
    std::memset(vs.session.slot_plane[slot][p].data, value, samples(p));
  }
  // Sets both pictures: A a texture, B = A + offset in each plane (0: equal).
  void set_pictures(int offset_y, int offset_u, int offset_v) {
    const int offsets[3] = {offset_y, offset_u, offset_v};
    for (int p = 0; p < kPlaneCount; ++p)
      for (size_t i = 0; i < samples(p); ++i) {
        const uint8_t v = uint8_t(40 + (i * 13 + p) % 150);
        vs.session.slot_plane[kMainSlot][p].data[i] = v;
        vs.session.slot_plane[kCompareSlot][p].data[i] = uint8_t(v + offsets[p]);
      }
  }
  // One pass of the stage for the next frame number, as next_frame calls it, and what control
  // tells of it.
  void compare_next() {
    ++vs.session.frame_no;
    FrameResult frame;
    frame.read = frame.compared = true;
    frame.frame_no = vs.session.frame_no;
    frame.comparison = compare_frames(vs.session, vs.comparison);
    frame.metric = vs.comparison.metric_result;
    report_frame(vs, frame);
  }
  struct Output {
    std::string out, err;
  };
  Output compare_next_captured() {
    test::CapturedOutput captured;
    compare_next();
    return {captured.out(), captured.err()};
  }

  std::unique_ptr<ViewerState> state;
  ViewerState& vs;
};

TEST(DifferencePlane, BothModesOverEveryDifference) {
  struct Case {
    uint8_t a, b, mask, signed_difference;
  } cases[] = {
      {100, 100, 0, 0},     {100, 101, 255, 129}, {100, 99, 255, 127},  {100, 0, 255, 28},
      {200, 88, 255, 16},                                                // d = -112
      {200, 87, 255, 16},   {200, 89, 255, 17},   {100, 227, 255, 255},  // d = 127
      {100, 226, 255, 254}, {0, 255, 255, 255},   {255, 0, 255, 16},    {0, 0, 0, 0},
      {255, 255, 0, 0},     {128, 0, 255, 16},    {0, 1, 255, 129},     {17, 16, 255, 127},
  };
  // Long enough for the wide loop and its tail; each case at several positions.
  const size_t n = 16 * 5 + 7;
  std::vector<uint8_t> a(n), b(n), out(n);
  for (int mode : {0, 1}) {
    for (size_t shift = 0; shift < 16; shift += 5) {
      for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[(i + shift) % std::size(cases)];
        a[i] = c.a;
        b[i] = c.b;
      }
      std::fill(out.begin(), out.end(), 77);
      EXPECT_TRUE(difference_plane(a.data(), b.data(), out.data(), n, mode));
      for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[(i + shift) % std::size(cases)];
        ASSERT_EQ(out[i], mode == 0 ? c.mask : c.signed_difference)
            << "mode " << mode << " a " << int(c.a) << " b " << int(c.b);
      }
    }
  }
  // Detection alone: equal planes, then a single difference in the tail or the wide part.
  for (size_t where : {size_t(3), n - 1}) {
    std::vector<uint8_t> x(n, 9), y(n, 9);
    EXPECT_FALSE(difference_plane(x.data(), y.data(), out.data(), n, 1));
    y[where] = 10;
    EXPECT_TRUE(difference_plane(x.data(), y.data(), out.data(), n, 0));
  }
}

TEST_F(CompareStage, OtherModesWriteNoDifferenceButStillMeasure) {
  make_pictures(32, 16);
  set_pictures(1, 1, 1);
  vs.comparison.metric_type = 1;
  vs.comparison.metric_print = 1;
  for (int mode : {2, -1}) {
    vs.comparison.cmp_mode = mode;
    for (int p = 0; p < kPlaneCount; ++p) fill_slot(kDifferenceSlot, p, 77);
    const Output o = compare_next_captured();
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(vs.comparison.first_diff_frame[0], 0);
    for (int p = 0; p < kPlaneCount; ++p)
      for (size_t i = 0; i < samples(p); ++i)
        ASSERT_EQ(vs.session.slot_plane[kDifferenceSlot][p].data[i], 77);
    EXPECT_NE(o.err.find("PSNR"), std::string::npos);
    EXPECT_NEAR(vs.comparison.metric_result.headline()[0], 48.1308, 1e-4);
  }
  EXPECT_EQ(vs.comparison.metric_count, 2);
}

TEST_F(CompareStage, TheDifferencePictureCoversEveryPlane) {
  make_pictures(40, 22, 422);
  set_pictures(0, 3, -2);
  vs.comparison.cmp_mode = 1;
  compare_next_captured();
  for (size_t i = 0; i < samples(0); ++i)
    ASSERT_EQ(vs.session.slot_plane[kDifferenceSlot][0].data[i], 0);
  for (size_t i = 0; i < samples(1); ++i)
    ASSERT_EQ(vs.session.slot_plane[kDifferenceSlot][1].data[i], 131);
  for (size_t i = 0; i < samples(2); ++i)
    ASSERT_EQ(vs.session.slot_plane[kDifferenceSlot][2].data[i], 126);
}

TEST_F(CompareStage, FirstDifferencesAreReportedOncePerPlaneUntilCleared) {
  make_pictures(16, 16);
  struct Frame {
    int y, u, v;  // offsets of B
    const char* out;
  } frames[] = {
      {0, 0, 0, ""},
      {0, 0, 0, ""},
      {0, 0, 0, ""},
      {0, 0, 0, ""},
      {1, 0, 0, "Y diff in 5 frame\n"},
      {1, 0, 0, ""},
      {2, 1, 1, "U diff in 7 frame\nV diff in 7 frame\n"},
      {0, 0, 0, ""},
      {1, 1, 1, ""},
  };
  for (const Frame& f : frames) {
    set_pictures(f.y, f.u, f.v);
    EXPECT_EQ(compare_next_captured().out, f.out) << "frame " << vs.session.frame_no;
  }
  EXPECT_EQ(vs.comparison.first_diff_frame[0], 5);
  EXPECT_EQ(vs.comparison.first_diff_frame[1], 7);
  EXPECT_EQ(vs.comparison.first_diff_frame[2], 7);
  // Clearing re-arms all three planes.
  for (int& entry : vs.comparison.first_diff_frame) entry = 0;
  set_pictures(1, 0, 1);
  EXPECT_EQ(compare_next_captured().out, "Y diff in 10 frame\nV diff in 10 frame\n");
}

TEST_F(CompareStage, MetricWindowResolution) {
  struct Case {
    int width, height, format;
    int window[4];
    SampleWindow luma, chroma;
  } cases[] = {
      {176, 144, 420, {0, 0, 0, 0}, {0, 0, 176, 144}, {0, 0, 88, 72}},
      {176, 144, 420, {16, 8, 0, -8}, {16, 8, 160, 128}, {8, 4, 80, 64}},
      {176, 144, 420, {16, 8, 32, 32}, {16, 8, 32, 32}, {8, 4, 16, 16}},
      {176, 144, 420, {3, 5, 7, 9}, {3, 5, 7, 9}, {1, 2, 3, 4}},  // truncating division
      {176, 144, 422, {16, 8, 32, 32}, {16, 8, 32, 32}, {8, 8, 16, 32}},
      {176, 144, 444, {0, 0, -16, -16}, {0, 0, 160, 128}, {0, 0, 160, 128}},
      // Past the right and bottom edges: cut at the plane.
      {176, 144, 420, {160, 136, 32, 32}, {160, 136, 16, 8}, {80, 68, 8, 4}},
      // Negative resolved sizes: empty.
      {176, 144, 420, {170, 0, -10, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {176, 144, 420, {0, 150, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // Negative origin: the part inside.
      {176, 144, 420, {-8, -8, 16, 16}, {0, 0, 8, 8}, {0, 0, 4, 4}},
      // Corners at the ends of the int range resolve without overflow.
      {176, 144, 420, {INT32_MIN, 0, 0, 0}, {0, 0, 176, 144}, {0, 0, 88, 72}},
      {176, 144, 420, {0, 0, INT32_MAX, INT32_MAX}, {0, 0, 176, 144}, {0, 0, 88, 72}},
      {176, 144, 420, {INT32_MAX, 0, INT32_MIN, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // Grey: no chroma window.
      {176, 144, 400, {0, 0, 0, 0}, {0, 0, 176, 144}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " window " << c.window[0] << " " << c.window[1]
                                    << " " << c.window[2] << " " << c.window[3]);
    vs.session.plane_width[0] = uint32_t(c.width);
    vs.session.plane_height[0] = uint32_t(c.height);
    vs.session.format_code = c.format;
    derive_geometry(vs.session, vs.view);
    std::memcpy(vs.comparison.metric_window, c.window, sizeof c.window);
    SampleWindow luma, chroma;
    resolve_metric_windows(vs.session, vs.comparison, &luma, &chroma);
    for (auto [got, want] : {std::pair{luma, c.luma}, std::pair{chroma, c.chroma}}) {
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
    }
  }
}

// With a difference picture, PSNR and MSE are summed in the difference pass; without one
// (mode 2) compute_metric measures them. Both must give the same values.
TEST_F(CompareStage, PsnrAndMseInTheDifferencePassMatchTheMetricEngine) {
  make_pictures(45, 23);
  for (int p = 0; p < kPlaneCount; ++p)
    for (size_t i = 0; i < samples(p); ++i) {
      vs.session.slot_plane[kMainSlot][p].data[i] = uint8_t(i * 7 + p);
      vs.session.slot_plane[kCompareSlot][p].data[i] = uint8_t(i * 7 + p + (i % 5) - 2);
    }
  const int windows[][4] = {{0, 0, 0, 0}, {3, 2, 30, 11}, {40, 20, 16, 16}, {-4, -4, 9, 9}};
  for (int type : {1, 2})
    for (const auto& window : windows) {
      SCOPED_TRACE(testing::Message() << "type " << type << " window " << window[0] << ","
                                      << window[1] << " " << window[2] << "x" << window[3]);
      std::memcpy(vs.comparison.metric_window, window, sizeof window);
      vs.comparison.metric_type = type;
      MetricWindows windows;
      resolve_metric_windows(vs.session, vs.comparison, &windows.luma, &windows.chroma);
      const MetricValues measured = compute_metric(type, slot_picture(vs.session, kMainSlot),
                                                   slot_picture(vs.session, kCompareSlot), windows);
      const double* engine = measured.value;
      for (int mode : {0, 1, 2}) {
        vs.comparison.cmp_mode = mode;
        compare_next_captured();
        for (int p = 0; p < kPlaneCount; ++p)
          EXPECT_EQ(vs.comparison.metric_result.headline()[p], engine[p])
              << "mode " << mode << " plane " << p;
      }
    }
}

TEST_F(CompareStage, TheMetricLineWithItsRunningAverage) {
  make_pictures(32, 16);
  set_pictures(1, 1, 1);
  vs.comparison.metric_type = 1;
  vs.comparison.metric_print = 2;
  std::string last;
  for (int frame = 1; frame <= 12; ++frame) last = compare_next_captured().err;
  EXPECT_EQ(last, "PSNR 12 Y:48.1308 U:48.1308 V:48.1308 AVG 12 Y:48.1308 U:48.1308 V:48.1308\n");
  // The average follows the frames: a thirteenth, equal frame gives 100.
  set_pictures(0, 0, 0);
  EXPECT_EQ(compare_next_captured().err,
            "PSNR 13 Y:100.0000 U:100.0000 V:100.0000 AVG 13 Y:52.1207 U:52.1207 V:52.1207\n");
}

TEST_F(CompareStage, WhatIsPrintedByTypeAndPrintLevel) {
  make_pictures(16, 8);
  set_pictures(1, 2, 0);
  struct Case {
    int type, print;
    const char* err;
  } cases[] = {
      {1, 0, ""},
      {0, 1, ""},
      {0, 2, ""},
      {-5, 1, ""},
      {2, 1, "MSE 1 Y:1.0000 U:4.0000 V:0.0000\n"},
      {2, 3, "MSE 1 Y:1.0000 U:4.0000 V:0.0000\n"},  // 3 behaves as 1
      // VQM computes nothing: the line shows what the last measurement left.
      {7, 1, "VQM 1 Y:1.0000 U:4.0000 V:0.0000\n"},
      // No name for types above 7.
      {9, 1, "UNKNOWN 1 Y:1.0000 U:4.0000 V:0.0000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " print " << c.print);
    vs.comparison.metric_type = c.type;
    vs.comparison.metric_print = c.print;
    vs.session.frame_no = 0;
    const int count = vs.comparison.metric_count;
    const double sum = vs.comparison.metric_sum[0];
    const double left[kPlaneCount] = {1, 4, 0};  // by the frame before
    vs.comparison.metric_result.clear_features();
    vs.comparison.metric_result.set("mse", left);
    EXPECT_EQ(compare_next_captured().err, c.err);
    // The sums advance whatever is printed.
    EXPECT_EQ(vs.comparison.metric_count, count + 1);
    EXPECT_EQ(vs.comparison.metric_sum[0], sum + vs.comparison.metric_result.headline()[0]);
  }
}

TEST_F(CompareStage, SumConversionGivesThePsnrOfTheMeanMseAndKeepsTheCount) {
  make_pictures(16, 8);
  vs.comparison.metric_type = 2;
  vs.comparison.metric_print = 2;
  // MSE 1 (Y), 4 (U) and 0 (V) in frames 1 and 2, then MSE 9, 16, 0 in frame 3.
  for (int offset : {1, 1, 3}) {
    set_pictures(offset, 2 * offset > 2 ? 4 : 2, 0);
    compare_next_captured();
  }
  ASSERT_EQ(vs.comparison.metric_count, 3);
  ASSERT_DOUBLE_EQ(vs.comparison.metric_sum[0], 11.0);
  vs.comparison.metric_type = -1;
  const Output o = compare_next_captured();
  const double y = 10 * std::log10(65025.0 * 3 / 11), u = 10 * std::log10(65025.0 * 3 / 24);
  EXPECT_DOUBLE_EQ(vs.comparison.metric_result.headline()[0], y);
  EXPECT_DOUBLE_EQ(vs.comparison.metric_result.headline()[1], u);
  EXPECT_EQ(vs.comparison.metric_result.headline()[2], 100.0);
  EXPECT_EQ(vs.comparison.metric_type, 1);
  EXPECT_EQ(vs.comparison.metric_count, 3);
  EXPECT_DOUBLE_EQ(vs.comparison.metric_sum[0], y);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "PSNR 4 Y:%4.4f U:%4.4f V:100.0000 AVG 3 Y:%4.4f U:%4.4f V:33.3333\n", y, u, y / 3,
                u / 3);
  EXPECT_EQ(o.err, expected);
}

// A conversion right after a clear leaves the count at 0 when the average is printed.
TEST_F(CompareStage, AnAverageOverNoFramesShowsTheRestartedSums) {
  make_pictures(16, 8);
  set_pictures(1, 1, 1);
  vs.comparison.metric_type = -1;
  vs.comparison.metric_print = 2;
  vs.session.frame_no = 6;
  const Output o = compare_next_captured();
  EXPECT_EQ(vs.comparison.metric_count, 0);
  EXPECT_EQ(o.err,
            "PSNR 7 Y:100.0000 U:100.0000 V:100.0000 AVG 0 Y:100.0000 U:100.0000 V:100.0000\n");
  // From the next frame on the count and the averages run again.
  EXPECT_EQ(compare_next_captured().err,
            "PSNR 8 Y:48.1308 U:48.1308 V:48.1308 AVG 1 Y:148.1308 U:148.1308 V:148.1308\n");
}

// A held comparison (the start-up's read before any metric is chosen) stays out of the sums;
// choosing a metric measures the frame on screen for the caption and counts it once, however
// often the metric changes, and a read of that same frame again takes its place.
TEST_F(CompareStage, AHeldFrameIsMeasuredWhenAMetricIsChosenAndCountedOnce) {
  make_pictures(16, 8);
  set_pictures(1, 1, 1);
  vs.comparison.metric_print = 2;
  vs.comparison.hold_next_comparison = true;
  compare_next();
  EXPECT_EQ(vs.comparison.metric_count, 0);
  for (int type : {2, 1}) {  // MSE 1, then PSNR
    vs.comparison.metric_type = type;
    measure_held_frame(vs.session, vs.comparison);
    EXPECT_EQ(vs.comparison.metric_count, 1);
    EXPECT_DOUBLE_EQ(vs.comparison.metric_sum[0], vs.comparison.metric_result.headline()[0]);
  }
  EXPECT_NEAR(vs.comparison.metric_result.headline()[0], 48.1308, 1e-4)
      << "what caption type 4 shows";
  --vs.session.frame_no;  // a reload
  EXPECT_EQ(compare_next_captured().err,
            "PSNR 1 Y:48.1308 U:48.1308 V:48.1308 AVG 1 Y:48.1308 U:48.1308 V:48.1308\n");
  // Once another comparison ran, the frame is no longer held: metric measures nothing.
  vs.comparison.metric_type = 2;
  measure_held_frame(vs.session, vs.comparison);
  EXPECT_EQ(vs.comparison.metric_count, 1);
  EXPECT_NEAR(vs.comparison.metric_result.headline()[0], 48.1308, 1e-4);
}

TEST_F(CompareStage, GreyPicturesCompareLumaOnly) {
  make_pictures(24, 10, 400);
  set_pictures(1, 0, 0);
  vs.comparison.metric_type = 1;
  vs.comparison.metric_print = 1;
  const Output o = compare_next_captured();
  EXPECT_EQ(o.out, "Y diff in 1 frame\n");
  EXPECT_EQ(o.err, "PSNR 1 Y:48.1308 U:100.0000 V:100.0000\n");
}

}  // namespace
