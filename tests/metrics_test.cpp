#include "analysis/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "model/geometry.h"
#include "model/slots.h"

namespace {

// A viewer state with slots 0 and 1 for a picture of the given size and format.
class MetricEngine : public ::testing::Test {
 protected:
  MetricEngine() : state(std::make_unique<ViewerState>()), vs(*state) {}
  ~MetricEngine() override {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs, slot);
  }
  void make_pictures(int width, int height, int format_code) {
    vs.plane_width[0] = uint32_t(width);
    vs.plane_height[0] = uint32_t(height);
    vs.format_code = format_code;
    derive_geometry(vs);
    ASSERT_EQ(alloc_slot(vs, kMainSlot), 0);
    ASSERT_EQ(alloc_slot(vs, kCompareSlot), 0);
  }
  // Fills slot 0 with a texture and slot 1 with the same plus `offset`.
  void fill(int offset) {
    for (int p = 0; p < kPlaneCount; ++p)
      for (uint32_t i = 0; i < vs.plane_width[p] * vs.plane_height[p]; ++i) {
        const int v = int((i * 37 + p * 11) % 200) + 20;
        vs.slot_plane[kMainSlot][p][i] = uint8_t(v);
        vs.slot_plane[kCompareSlot][p][i] = uint8_t(v + offset);
      }
  }
  SampleWindow luma() const { return {0, 0, int(vs.plane_width[0]), int(vs.plane_height[0])}; }
  SampleWindow chroma() const { return {0, 0, int(vs.plane_width[1]), int(vs.plane_height[1])}; }
  void measure(double results[3], int* visible) {
    compute_metric(vs, vs.slot_plane[kMainSlot], vs.slot_plane[kCompareSlot], luma(), chroma(),
                   results, visible);
  }

  std::unique_ptr<ViewerState> state;
  ViewerState& vs;
};

TEST_F(MetricEngine, EveryTypeMeasuresAllThreePlanesAndTheirLevels) {
  make_pictures(48, 32, 420);
  fill(1);
  struct Case {
    int type;
    double value;  // per plane, NAN: just check all three agree with the kernel
    int level;
  } cases[] = {
      {1, 10 * std::log10(65025.0), 74},
      {2, 1.0, 5},
      {3, NAN, -1},
      {4, NAN, -1},
      {5, NAN, -1},
      {6, NAN, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    vs.metric_type = c.type;
    double results[3] = {-5, -5, -5};
    int visible[3] = {-5, -5, -5};
    measure(results, visible);
    for (int p = 0; p < kPlaneCount; ++p) {
      const int w = int(vs.plane_width[p]), h = int(vs.plane_height[p]);
      const uint8_t* a = vs.slot_plane[kMainSlot][p];
      const uint8_t* b = vs.slot_plane[kCompareSlot][p];
      const SampleWindow all{0, 0, w, h};
      double expected = c.value;
      if (std::isnan(expected)) {
        expected = c.type == 6 ? ssim_value(ssim_window_sum(a, b, w, h, all))
                               : idm_value(idm_window_sum(IdmKind(c.type - 3), a, b, w, h, all));
        EXPECT_NE(expected, 0.0);
      }
      EXPECT_DOUBLE_EQ(results[p], expected) << "plane " << p;
      EXPECT_EQ(visible[p], c.level >= 0 ? c.level : visible_level(c.type, expected, 0));
    }
  }
}

TEST_F(MetricEngine, TypesWithoutComputationLeaveBothArraysAlone) {
  make_pictures(32, 16, 420);
  fill(3);
  for (int type : {0, 7, 8, 100, -2, -1000}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    vs.metric_type = type;
    vs.metric_sum[0] = 5;
    vs.metric_count = 4;
    double results[3] = {1.5, 2.5, 3.5};
    int visible[3] = {7, 8, 9};
    measure(results, visible);
    EXPECT_EQ(results[0], 1.5);
    EXPECT_EQ(results[1], 2.5);
    EXPECT_EQ(results[2], 3.5);
    EXPECT_EQ(visible[0], 7);
    EXPECT_EQ(visible[1], 8);
    EXPECT_EQ(visible[2], 9);
    EXPECT_EQ(vs.metric_type, type);
    EXPECT_EQ(vs.metric_sum[0], 5);
    EXPECT_EQ(vs.metric_count, 4);
  }
}

TEST_F(MetricEngine, SumConversionTurnsTheRunningSumsIntoPsnrWithoutReadingPictures) {
  vs.metric_type = -1;
  vs.metric_sum[0] = 1300;
  vs.metric_sum[1] = 0;
  vs.metric_sum[2] = 32512.5;
  vs.metric_count = 10;
  double results[3] = {};
  int visible[3] = {-3, -3, -3};
  uint8_t* none[3] = {nullptr, nullptr, nullptr};
  compute_metric(vs, none, none, {0, 0, 176, 144}, {0, 0, 88, 72}, results, visible);
  EXPECT_NEAR(results[0], 26.9914, 1e-4);
  EXPECT_EQ(results[1], 100.0);
  EXPECT_NEAR(results[2], 13.0103, 1e-4);
  EXPECT_EQ(vs.metric_sum[0], 0.0);
  EXPECT_EQ(vs.metric_sum[1], 0.0);
  EXPECT_EQ(vs.metric_sum[2], 0.0);
  EXPECT_EQ(vs.metric_count, 9);
  EXPECT_EQ(vs.metric_type, 1);
  EXPECT_EQ(visible[0], -3);
}

TEST_F(MetricEngine, GreyFormatsGiveEmptyWindowValuesForChroma) {
  for (int format : {400, -400}) {
    make_pictures(40, 24, format);
    fill(9);
    const double empty[] = {0, 100, 0, 0, 0, 0, -1};
    for (int type = 1; type <= 6; ++type) {
      SCOPED_TRACE(testing::Message() << "format " << format << " type " << type);
      vs.metric_type = type;
      double results[3] = {};
      int visible[3] = {};
      // The callers pass a chroma window as if the planes had samples.
      compute_metric(vs, vs.slot_plane[kMainSlot], vs.slot_plane[kCompareSlot], luma(),
                     {0, 0, 20, 12}, results, visible);
      EXPECT_NE(results[0], empty[type]);
      EXPECT_EQ(results[1], empty[type]);
      EXPECT_EQ(results[2], empty[type]);
      EXPECT_EQ(visible[1], type == 6 ? 255 : 0);
    }
  }
}

// A compare slot kept from an earlier, smaller geometry (the _unclose openings) has buffers
// laid out for another size: reading it at the new size would run past its end.
TEST_F(MetricEngine, PlanesOfASlotMadeForAnotherSizeAreNotRead) {
  make_pictures(32, 16, 420);
  vs.plane_width[0] = 64;
  vs.plane_height[0] = 48;
  derive_geometry(vs);
  ASSERT_EQ(alloc_slot(vs, kMainSlot), 0);
  vs.metric_type = 2;
  double results[3] = {-1, -1, -1};
  measure(results, nullptr);
  EXPECT_EQ(results[0], 0.0);
  EXPECT_EQ(results[1], 0.0);
  EXPECT_EQ(results[2], 0.0);
}

TEST(MetricNames, KnownTypesByNameOthersAsUnknown) {
  ViewerState vs;
  EXPECT_STREQ(metric_name(vs, 1), "PSNR");
  EXPECT_STREQ(metric_name(vs, 7), "VQM");
  EXPECT_STREQ(metric_name(vs, 8), "UNKNOWN");
  EXPECT_STREQ(metric_name(vs, -1), "UNKNOWN");
}

}  // namespace
