#include "analysis/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/compare.h"
#include "model/geometry.h"
#include "model/sample_depth.h"
#include "model/slots.h"

namespace {

// A viewer state with slots 0 and 1 for a picture of the given size and format.
class MetricEngine : public ::testing::Test {
 protected:
  MetricEngine() : state(std::make_unique<ViewerState>()), vs(*state) {}
  ~MetricEngine() override {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  }
  void make_pictures(int width, int height, int format_code) {
    vs.session.plane_width[0] = uint32_t(width);
    vs.session.plane_height[0] = uint32_t(height);
    vs.session.format_code = format_code;
    derive_geometry(vs.session, vs.view);
    ASSERT_EQ(alloc_slot(vs.session, kMainSlot), 0);
    ASSERT_EQ(alloc_slot(vs.session, kCompareSlot), 0);
  }
  // Fills slot 0 with a texture and slot 1 with the same plus `offset`.
  void fill(int offset) {
    for (int p = 0; p < kPlaneCount; ++p)
      for (uint32_t i = 0; i < vs.session.plane_width[p] * vs.session.plane_height[p]; ++i) {
        const int v = int((i * 37 + p * 11) % 200) + 20;
        vs.session.slot_plane[kMainSlot][p].data[i] = uint8_t(v);
        vs.session.slot_plane[kCompareSlot][p].data[i] = uint8_t(v + offset);
      }
  }
  SampleWindow luma() const {
    return {0, 0, int(vs.session.plane_width[0]), int(vs.session.plane_height[0])};
  }
  SampleWindow chroma() const {
    return {0, 0, int(vs.session.plane_width[1]), int(vs.session.plane_height[1])};
  }
  MetricValues measure() {
    return compute_metric(vs.comparison.metric_type, slot_picture(vs.session, kMainSlot),
                          slot_picture(vs.session, kCompareSlot), {luma(), chroma()});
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
    vs.comparison.metric_type = c.type;
    const MetricValues values = measure();
    ASSERT_TRUE(values.measured);
    for (int p = 0; p < kPlaneCount; ++p) {
      const int w = int(vs.session.plane_width[p]), h = int(vs.session.plane_height[p]);
      const uint8_t* a = vs.session.slot_plane[kMainSlot][p].data;
      const uint8_t* b = vs.session.slot_plane[kCompareSlot][p].data;
      const SampleWindow all{0, 0, w, h};
      double expected = c.value;
      if (std::isnan(expected)) {
        expected = c.type == 6 ? ssim_value(ssim_window_sum(a, b, w, h, all))
                               : idm_value(idm_window_sum(IdmKind(c.type - 3), a, b, w, h, all));
        EXPECT_NE(expected, 0.0);
      }
      EXPECT_DOUBLE_EQ(values.value[p], expected) << "plane " << p;
      if (c.level >= 0) {
        EXPECT_EQ(visible_level(c.type, values.value[p], 0), c.level);
      }
    }
  }
}

TEST_F(MetricEngine, TypesWithoutComputationMeasureNothingAndLeaveTheSums) {
  make_pictures(32, 16, 420);
  fill(3);
  for (int type : {-1, 0, 7, 8, 100, -2, -1000}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    vs.comparison.metric_type = type;
    vs.comparison.metric_sum[0] = 5;
    vs.comparison.metric_count = 4;
    const MetricValues values = measure();
    EXPECT_FALSE(values.measured);
    EXPECT_EQ(visible_level(type, 50.0, 0), 0);
    EXPECT_EQ(vs.comparison.metric_type, type);
    EXPECT_EQ(vs.comparison.metric_sum[0], 5);
    EXPECT_EQ(vs.comparison.metric_count, 4);
  }
}

TEST_F(MetricEngine, SumConversionTurnsTheRunningSumsIntoPsnrWithoutReadingPictures) {
  vs.comparison.metric_type = -1;
  vs.comparison.metric_sum[0] = 1300;
  vs.comparison.metric_sum[1] = 0;
  vs.comparison.metric_sum[2] = 32512.5;
  vs.comparison.metric_count = 10;
  ASSERT_TRUE(metric_code(-1)->sum_conversion);
  double results[3] = {};
  convert_running_sums(vs.comparison, vs.session.sample_bits, results);
  EXPECT_NEAR(results[0], 26.9914, 1e-4);
  EXPECT_EQ(results[1], 100.0);
  EXPECT_NEAR(results[2], 13.0103, 1e-4);
  EXPECT_EQ(vs.comparison.metric_sum[0], 0.0);
  EXPECT_EQ(vs.comparison.metric_sum[1], 0.0);
  EXPECT_EQ(vs.comparison.metric_sum[2], 0.0);
  EXPECT_EQ(vs.comparison.metric_count, 9);
  EXPECT_EQ(vs.comparison.metric_type, 1);
}

TEST_F(MetricEngine, GreyFormatsGiveEmptyWindowValuesForChroma) {
  for (int format : {400, -400}) {
    make_pictures(40, 24, format);
    fill(9);
    const double empty[] = {0, 100, 0, 0, 0, 0, -1};
    for (int type = 1; type <= 6; ++type) {
      SCOPED_TRACE(testing::Message() << "format " << format << " type " << type);
      vs.comparison.metric_type = type;
      // The callers pass a chroma window as if the planes had samples.
      const MetricValues values =
          compute_metric(type, slot_picture(vs.session, kMainSlot),
                         slot_picture(vs.session, kCompareSlot), {luma(), {0, 0, 20, 12}});
      EXPECT_NE(values.value[0], empty[type]);
      EXPECT_EQ(values.value[1], empty[type]);
      EXPECT_EQ(values.value[2], empty[type]);
      EXPECT_EQ(visible_level(type, values.value[1], 0), type == 6 ? 255 : 0);
    }
  }
}

// A compare slot kept from an earlier, smaller geometry (the _unclose openings) has buffers
// laid out for another size: reading it at the new size would run past its end.
TEST_F(MetricEngine, PlanesOfASlotMadeForAnotherSizeAreNotRead) {
  make_pictures(32, 16, 420);
  vs.session.plane_width[0] = 64;
  vs.session.plane_height[0] = 48;
  derive_geometry(vs.session, vs.view);
  ASSERT_EQ(alloc_slot(vs.session, kMainSlot), 0);
  vs.comparison.metric_type = 2;
  EXPECT_TRUE(slot_picture(vs.session, kCompareSlot).empty());
  const MetricValues values = measure();
  EXPECT_TRUE(values.measured);
  for (int p = 0; p < kPlaneCount; ++p) EXPECT_EQ(values.value[p], 0.0);
  // Pictures of two sizes handed in directly: neither is read past its own planes.
  Picture smaller = vs.session.slot_plane[kCompareSlot];
  const MetricValues mixed =
      compute_metric(1, slot_picture(vs.session, kMainSlot), smaller, {luma(), chroma()});
  for (int p = 0; p < kPlaneCount; ++p) EXPECT_EQ(mixed.value[p], 100.0);
}

// The registry is the one list of metrics: every code of the metric command maps onto it, the
// names the metric lines print are its rows' names in upper case, each row has a gain, and a
// metric that shares the difference pass gives from the window's squared differences what the
// engine gives.
TEST(MetricRegistry, CodesNamesLevelsAndSharedValuesAgree) {
  uint8_t a[12 * 8], b[12 * 8];
  for (int i = 0; i < 12 * 8; ++i) {
    a[i] = uint8_t(i * 29);
    b[i] = uint8_t(i * 29 + i % 7);
  }
  uint32_t width[3] = {12, 12, 12}, height[3] = {8, 8, 8};
  uint8_t* planes_a[3] = {a, a, a};
  uint8_t* planes_b[3] = {b, b, b};
  const Picture pa = packed_picture(planes_a, width, height);
  const Picture pb = packed_picture(planes_b, width, height);
  const MetricWindows window{{2, 1, 9, 6}, {2, 1, 9, 6}};
  int codes_with_extractors = 0;
  for (const MetricCode& code : metric_codes()) {
    SCOPED_TRACE(testing::Message() << "code " << code.code);
    EXPECT_EQ(metric_code(code.code), &code);
    EXPECT_EQ(code.sum_conversion, code.code == -1);
    EXPECT_EQ(code.extractor != nullptr, compute_metric(code.code, pa, pb, window).measured);
    if (code.extractor == nullptr) continue;
    ++codes_with_extractors;
    const MetricExtractor& metric = *code.extractor;
    EXPECT_EQ(code_of(metric), code.code);
    EXPECT_EQ(extractor_named(metric.name), &metric);
    std::string upper = metric.name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper, metric_caption_name(code.code));
    ASSERT_NE(metric.headline(), nullptr);
    EXPECT_GT(metric.level.default_gain, 0);
    // The comparison stage keeps no earlier pictures to give such a row.
    EXPECT_FALSE(metric.needs_previous);
    if (metric.from_squared_errors != nullptr) {
      MetricResult shared;
      metric.from_squared_errors(measure_squared_errors(pa, pb, window), shared);
      EXPECT_EQ(shared.find(metric.headline())[0],
                compute_metric(code.code, pa, pb, window).value[0]);
    }
  }
  // The metrics the command chooses by name: no typed code reaches them, and VMAF, which keeps
  // its frames in sequence, is one (12x8 pictures are below its smallest size).
  for (const MetricCode& row : metrics_chosen_by_name()) {
    ASSERT_NE(row.extractor, nullptr);
    SCOPED_TRACE(row.extractor->name);
    ++codes_with_extractors;
    EXPECT_EQ(row.code, kNoTypedCode);
    EXPECT_EQ(metric_code(row.code), nullptr);
    EXPECT_EQ(code_of(*row.extractor), 0);
    EXPECT_EQ(metric_chosen_by_name(row.extractor->name), &row);
    EXPECT_EQ(extractor_named(row.extractor->name), row.extractor);
    EXPECT_FALSE(row.sum_conversion);
    EXPECT_STRNE(metric_caption_name(&row), "UNKNOWN");
  }
  EXPECT_EQ(metric_chosen_by_name("psnr"), nullptr);  // a metric with a code keeps its number
  EXPECT_EQ(codes_with_extractors, int(metric_registry().count));
  // A log's record holds every feature of every metric at once: the result has room for them.
  int features = 0;
  for (const MetricExtractor* metric : metric_registry())
    for (const char* const* feature = metric->features; *feature != nullptr; ++feature) ++features;
  EXPECT_LE(features, kMaxMetricFeatures);
  EXPECT_EQ(metric_code(8), nullptr);
  EXPECT_EQ(extractor_named("vqm"), nullptr);
}

// Pictures whose rows are not packed (a stride beyond the width, with other bytes in the gap)
// measure what the same samples packed measure, for every metric, at 8 and at 10 bits.
TEST(MetricStrides, RowsWithGapsMeasureAsPackedRows) {
  constexpr uint32_t kW = 21, kH = 13, kGap = 11;
  for (int bits : {8, 10}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    const size_t bytes = bits > 8 ? 2 : 1;
    std::vector<uint8_t> packed[2], gapped[2];
    Picture packed_pictures[2], gapped_pictures[2];
    for (int k = 0; k < 2; ++k) {
      packed[k].resize(kW * kH * bytes);
      gapped[k].assign((kW + kGap) * kH * bytes, uint8_t(k == 0 ? 0 : 255));
      for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW * bytes; ++x) {
          const uint8_t v = uint8_t(x * 37 + y * 11 + k * (x % 5) * 3);
          packed[k][y * kW * bytes + x] = bytes == 2 && x % 2 == 1 ? uint8_t(v % 4) : v;
          gapped[k][y * (kW + kGap) * bytes + x] = packed[k][y * kW * bytes + x];
        }
      packed_pictures[k].bit_depth = gapped_pictures[k].bit_depth = bits;
      for (int p = 0; p < 3; ++p) {
        packed_pictures[k][p] = {packed[k].data(), kW, kH, kW * bytes};
        gapped_pictures[k][p] = {gapped[k].data(), kW, kH, (kW + kGap) * bytes};
      }
    }
    const MetricWindows windows{{1, 2, 17, 9}, {0, 0, int(kW), int(kH)}};
    for (int type = 1; type <= 6; ++type) {
      const MetricValues expected =
          compute_metric(type, packed_pictures[0], packed_pictures[1], windows);
      const MetricValues measured =
          compute_metric(type, gapped_pictures[0], gapped_pictures[1], windows);
      for (int p = 0; p < 3; ++p) EXPECT_EQ(measured.value[p], expected.value[p]) << type;
      EXPECT_NE(expected.value[0], type == 1 ? 100.0 : type == 6 ? -1.0 : 0.0) << type;
    }
  }
}

TEST(MetricNames, KnownTypesByNameOthersAsUnknown) {
  EXPECT_STREQ(metric_caption_name(1), "PSNR");
  EXPECT_STREQ(metric_caption_name(0), "NONE");
  EXPECT_STREQ(metric_caption_name(7), "VQM");
  EXPECT_STREQ(metric_caption_name(8), "UNKNOWN");
  EXPECT_STREQ(metric_caption_name(-1), "UNKNOWN");
}

// Each row says whether it is defined on 8-bit levels: such a metric measures 10-bit pictures as
// their copies scaled to 8 bits give, and every other one measures the native samples (which
// the copies would round away).
TEST(MetricDepths, OnlyRowsOnEightBitLevelsMeasureScaledCopies) {
  constexpr uint32_t kW = 40, kH = 36;  // VMAF's smallest size is 33x33
  std::vector<uint8_t> samples[2];
  Picture deep[2];
  for (int k = 0; k < 2; ++k) {
    samples[k].resize(kW * kH * 2);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const uint32_t v = (i * 97 + 31 * (i / kW)) % 1024;
      const uint32_t sample = k == 0 ? v : std::min(1023u, v + (i * 7) % 5);
      samples[k][2 * i] = uint8_t(sample & 255);
      samples[k][2 * i + 1] = uint8_t(sample >> 8);
    }
    deep[k].bit_depth = 10;
    for (int p = 0; p < kPlaneCount; ++p) deep[k][p] = {samples[k].data(), kW, kH, kW * 2};
  }
  std::vector<uint8_t> storage[2][kPlaneCount];
  const Picture scaled[2] = {eight_bit_picture(deep[0], storage[0]),
                             eight_bit_picture(deep[1], storage[1])};
  const MetricWindows windows{{0, 0, int(kW), int(kH)}, {2, 1, 16, 12}};
  int on_8bit_levels = 0;
  for (const MetricExtractor* metric : metric_registry()) {
    SCOPED_TRACE(metric->name);
    MetricResult native, of_copies;
    extract_metric(*metric, deep[0], deep[1], windows, native);
    extract_metric(*metric, scaled[0], scaled[1], windows, of_copies);
    const double* n = native.find(metric->headline());
    const double* c = of_copies.find(metric->headline());
    ASSERT_TRUE(n != nullptr && c != nullptr);
    if (metric->on_8bit_levels) {
      ++on_8bit_levels;
      for (int p = 0; p < kPlaneCount; ++p) EXPECT_EQ(n[p], c[p]);
    } else {
      EXPECT_NE(n[0], c[0]);
    }
  }
  EXPECT_EQ(on_8bit_levels, 3);  // the IDM family
}

// A result holds each feature once: setting it again replaces its values in place (the first
// one set stays the headline), and a feature beyond the room is refused, not written past it.
TEST(MetricResults, FeaturesByNameReplacedInPlaceAndNoneBeyondTheRoom) {
  MetricResult result;
  EXPECT_EQ(result.find("psnr"), nullptr);
  EXPECT_EQ(result.headline()[0], 0.0);
  const double first[kPlaneCount] = {1, 2, 3}, second[kPlaneCount] = {4, 5, 6};
  ASSERT_TRUE(result.set("psnr", first));
  ASSERT_TRUE(result.set("mse", second));
  ASSERT_TRUE(result.set("psnr", second));
  EXPECT_EQ(result.feature_count(), 2);
  EXPECT_EQ(result.headline()[2], 6.0);
  EXPECT_EQ(result.find("mse")[0], 4.0);
  std::vector<std::string> names;
  for (int i = 0; i < kMaxMetricFeatures; ++i) names.push_back("f" + std::to_string(i));
  for (int i = 0; i < kMaxMetricFeatures - 2; ++i) EXPECT_TRUE(result.set(names[i].c_str(), first));
  EXPECT_FALSE(result.set(names.back().c_str(), first));
  EXPECT_EQ(result.feature_count(), kMaxMetricFeatures);
  EXPECT_EQ(result.find(names.back().c_str()), nullptr);
  EXPECT_TRUE(result.set("mse", first));  // a feature it holds is still replaced
  result.clear_features();
  EXPECT_EQ(result.find("psnr"), nullptr);
  EXPECT_EQ(result.feature_count(), 0);
}

}  // namespace
