#include "analysis/metric_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/kernel_table.h"
#include "analysis/metrics.h"

namespace {

// A plane as the slots keep it: rows of `width` samples and 16 spare rows.
struct Plane {
  int width, height;
  std::vector<uint8_t> data;
  Plane(int w, int h, uint8_t fill = 0)
      : width(w), height(h), data(static_cast<size_t>(w) * (h + 16), fill) {}
  uint8_t& at(int x, int y) { return data[static_cast<size_t>(y) * width + x]; }
  const uint8_t* ptr() const { return data.data(); }
  void fill_spare_rows(uint8_t v) {
    std::fill(data.begin() + static_cast<size_t>(width) * height, data.end(), v);
  }
};

enum Type { kPsnr = 1, kMse, kIdm, kIdm0, kIdm1, kSsim };

// The value of metric type 1..6 over one plane pair, through the kernels.
double metric(int type, const Plane& a, const Plane& b, SampleWindow w) {
  switch (type) {
    case kPsnr: {
      const SsdSum s = window_ssd(a.ptr(), b.ptr(), a.width, a.height, w);
      return psnr_from_ssd(s.ssd, s.count);
    }
    case kMse: {
      const SsdSum s = window_ssd(a.ptr(), b.ptr(), a.width, a.height, w);
      return mse_from_ssd(s.ssd, s.count);
    }
    case kIdm:
      return idm_value(idm_window_sum(IdmKind::idm, a.ptr(), b.ptr(), a.width, a.height, w));
    case kIdm0:
      return idm_value(idm_window_sum(IdmKind::idm0, a.ptr(), b.ptr(), a.width, a.height, w));
    case kIdm1:
      return idm_value(idm_window_sum(IdmKind::idm1, a.ptr(), b.ptr(), a.width, a.height, w));
    case kSsim:
      return ssim_value(ssim_window_sum(a.ptr(), b.ptr(), a.width, a.height, w));
  }
  return NAN;
}

// The kernels of every level of the kernel-selection table that this CPU runs, through the
// metric functions: the portable kernels and the builds for wider vectors. (Each build against
// its direct formulation: kernel_table_test.cpp.)
class MetricKernelsAtEachLevel : public ::testing::TestWithParam<CpuLevel> {
 protected:
  void SetUp() override {
    if (GetParam() > cpu_level()) GTEST_SKIP() << "this CPU lacks that level";
    use_kernels(GetParam());
  }
  void TearDown() override { use_kernels(cpu_level()); }
};
std::string level_name(const testing::TestParamInfo<CpuLevel>& info) {
  static const char* const kNames[] = {"Portable", "Avx2", "Avx512"};
  return kNames[int(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Levels, MetricKernelsAtEachLevel,
                         testing::Values(CpuLevel::portable, CpuLevel::avx2, CpuLevel::avx512),
                         level_name);

TEST(MetricWeights, TablesAreNormalisedSymmetricAndHaveTheKnownEntries) {
  const IdmWeightTable& iw = idm_weights();
  const SsimWeightTable& sw = ssim_weights();
  double idm_sum = 0, ssim_sum = 0;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      idm_sum += iw[j][i];
      EXPECT_EQ(iw[j][i], iw[i][j]);
      EXPECT_EQ(iw[j][i], iw[4 - j][i]);
    }
  for (int j = 0; j < 11; ++j)
    for (int i = 0; i < 11; ++i) {
      ssim_sum += sw[j][i];
      EXPECT_EQ(sw[j][i], sw[i][j]);
      EXPECT_EQ(sw[j][i], sw[10 - j][10 - i]);
    }
  EXPECT_NEAR(idm_sum, 1.0, 1e-15);
  EXPECT_NEAR(ssim_sum, 1.0, 1e-15);
  EXPECT_NEAR(iw[2][2], 0.1969755, 5e-8);
  EXPECT_NEAR(iw[2][3], 0.0724633, 5e-8);
  EXPECT_NEAR(iw[0][0], 0.0116424, 5e-8);
  EXPECT_NEAR(sw[5][5], 0.0707622, 5e-8);
  EXPECT_NEAR(1.0 / iw[2][2], 5.0767722, 5e-7);  // the unnormalised sum
}

TEST(WindowIntersection, KeepsOnlyThePartInsideThePlane) {
  struct Case {
    int64_t x, y, w, h;
    SampleWindow expected;
  } cases[] = {
      {0, 0, 176, 144, {0, 0, 176, 144}},                   // whole plane
      {16, 8, 32, 32, {16, 8, 32, 32}},                     // inside: unchanged
      {160, 136, 32, 32, {160, 136, 16, 8}},                // past right and bottom
      {-5, -3, 10, 10, {0, 0, 5, 7}},                       // negative origin
      {176, 0, 16, 16, {0, 0, 0, 0}},                       // wholly right of the plane
      {0, -16, 16, 16, {0, 0, 0, 0}},                       // wholly above
      {10, 10, 0, 5, {0, 0, 0, 0}},                         // zero width
      {10, 10, 5, -4, {0, 0, 0, 0}},                        // negative height
      {-3000000000LL, 0, 6000000000LL, 1, {0, 0, 176, 1}},  // beyond 32 bits
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    const SampleWindow r = intersect_window(c.x, c.y, c.w, c.h, 176, 144);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
  // A plane without samples (grey chroma) has no window at all.
  EXPECT_TRUE(window_empty(intersect_window(0, 0, 88, 72, 0, 0)));
}

TEST(MetricKnownValues, OneLevelAboveGivesMseOneAndPsnr48) {
  Plane a(32, 24), b(32, 24);
  std::mt19937 rng(7);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      a.at(x, y) = rng() % 255;
      b.at(x, y) = a.at(x, y) + 1;
    }
  const SampleWindow all{0, 0, 32, 24};
  const double psnr = metric(kPsnr, a, b, all);
  const double mse = metric(kMse, a, b, all);
  EXPECT_DOUBLE_EQ(mse, 1.0);
  EXPECT_NEAR(psnr, 48.1308036, 1e-7);
  EXPECT_DOUBLE_EQ(psnr, 10 * std::log10(65025.0));
  EXPECT_EQ(visible_level(kMse, mse, 0), 5);
  EXPECT_EQ(visible_level(kPsnr, psnr, 0), 74);
}

TEST_P(MetricKernelsAtEachLevel, IdenticalPicturesGiveTheNoErrorValues) {
  Plane a(40, 30);
  std::mt19937 rng(3);
  for (uint8_t& v : a.data) v = rng() % 256;
  const double expected[] = {0, 100, 0, 0, 0, 0, 1};
  for (SampleWindow w : {SampleWindow{0, 0, 40, 30}, SampleWindow{35, 25, 10, 10}}) {
    for (int type = kPsnr; type <= kSsim; ++type) {
      SCOPED_TRACE(testing::Message() << "type " << type << " window x " << w.x);
      const double v = metric(type, a, a, w);
      EXPECT_EQ(v, expected[type]);  // exactly, SSIM included
      EXPECT_EQ(visible_level(type, v, 0), 0);
    }
  }
}

TEST(MetricKnownValues, PsnrIsCappedAt100) {
  EXPECT_EQ(psnr_from_ssd(1, 1000000), 100.0);  // the formula gives 108.13
  EXPECT_NEAR(psnr_from_ssd(1, 10000), 88.1308, 1e-4);
  EXPECT_EQ(psnr_from_ssd(0, 10), 100.0);
  // One sample off by one in a million-sample window.
  Plane a(1000, 1000), b(1000, 1000);
  b.at(500, 500) = 1;
  EXPECT_EQ(metric(kPsnr, a, b, {0, 0, 1000, 1000}), 100.0);
}

TEST(MetricKnownValues, SsimOfUniformPlanesInsideAndAtTheCorner) {
  Plane a(32, 32, 100), b(32, 32, 110);
  const double inside = metric(kSsim, a, b, {10, 10, 12, 12});
  EXPECT_NEAR(inside, (22000 + kSsimC1) / (22100 + kSsimC1), 1e-14);
  EXPECT_NEAR(inside, 0.9954764, 1e-7);
  EXPECT_NEAR(metric(kSsim, a, b, {0, 0, 1, 1}), 0.9910280, 1e-7);
}

TEST(MetricKnownValues, Idm0WithFlatBAroundThePositionIsHugeAndClampsTo255) {
  Plane a(9, 9, 200), b(9, 9, 200);
  a.at(4, 4) = 203;  // d = -3; B is flat, so vB is floored and b(0,0) = mB
  const double v = metric(kIdm0, a, b, {4, 4, 1, 1});
  const double lb = std::log(kIdm0Floor);
  EXPECT_NEAR(v, std::fabs(9 / (0.5 * (lb + kIdm0Offset))), 1e-6 * v);
  EXPECT_GT(v, 2.5e8);  // about 3e7 * d^2
  EXPECT_EQ(visible_level(kIdm0, v, 0), 255);
}

TEST(MetricKnownValues, EmptyWindowsGiveFixedValuesAndLevels) {
  Plane a(16, 16, 10), b(16, 16, 200);
  const double values[] = {0, 100, 0, 0, 0, 0, -1};
  const int levels[] = {0, 0, 0, 0, 0, 0, 255};
  for (SampleWindow w :
       {SampleWindow{0, 0, 0, 16}, SampleWindow{4, 4, 8, 0}, SampleWindow{16, 0, 4, 4},
        SampleWindow{-8, -8, 8, 8}, SampleWindow{2, 2, -5, 3}}) {
    for (int type = kPsnr; type <= kSsim; ++type) {
      SCOPED_TRACE(testing::Message() << "type " << type << " window " << w.x << "," << w.y << " "
                                      << w.width << "x" << w.height);
      const double v = metric(type, a, b, w);
      EXPECT_EQ(v, values[type]);
      EXPECT_EQ(visible_level(type, v, 0), levels[type]);
    }
  }
  // Grey chroma: a plane of 0 x 0 with no buffer behind it.
  for (int type = kPsnr; type <= kSsim; ++type) {
    Plane none(0, 0);
    EXPECT_EQ(metric(type, none, none, {0, 0, 88, 72}), values[type]);
  }
}

TEST(VisibleLevels, GainsDefaultsAndClamping) {
  struct Case {
    int type;
    double value;
    int balance, level;
  } cases[] = {
      {kPsnr, 40, 0, 115},                        // default gain 5: 255 - 5 * 28
      {kPsnr, 40, 2, 199},                        // 255 - 2 * 28
      {kPsnr, 60, 0, 15},    {kPsnr, 100, 0, 0},  // below 0
      {kPsnr, 5, 0, 255},                         // above 255
      {kMse, 1.99, 0, 9},                         // 9.95 truncates
      {kMse, 1, 7, 7},       {kIdm, 2.5, 0, 12},    {kIdm0, 51.0, 0, 255},  // exactly 255
      {kIdm1, 0.5, 0, 127},                                                 // default gain 255
      {kIdm1, 0.5, 100, 50}, {kSsim, 1, 0, 0},      {kSsim, 0.9, 0, 25},    // 25.5
      {kSsim, -1, 0, 255},   {kSsim, 0.5, -2, 255},  // a negative gain counts as given
      {kMse, NAN, 0, 255},   {kPsnr, NAN, 0, 255},  {kMse, -3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << c.type << " value " << c.value << " balance " << c.balance);
    EXPECT_EQ(visible_level(c.type, c.value, c.balance), c.level);
  }
}

TEST(SumConversion, TurnsRunningSumsIntoPsnr) {
  const double sums[3] = {1300, 0, 32512.5};
  double out[3] = {-7, -7, -7};
  psnr_from_sums(sums, 10, 8, out);
  EXPECT_NEAR(out[0], 26.9914, 1e-4);
  EXPECT_EQ(out[1], 100.0);
  EXPECT_NEAR(out[2], 13.0103, 1e-4);
  const double tiny[3] = {1e-9, 1e-9, 1e-9};
  psnr_from_sums(tiny, 10, 8, out);
  EXPECT_EQ(out[0], 100.0);
}

// Regression: windows hanging over the right or bottom edge used to take
// samples from the next row and from the spare rows below the picture, so
// the value of a border grid cell depended on bytes that are not part of
// the picture.
TEST(MetricWindowFault, OverhangingWindowsIgnoreEverythingOutsideThePlane) {
  const int w = 20, h = 12;
  Plane a(w, h), b(w, h);
  std::mt19937 rng(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      a.at(x, y) = rng() % 256;
      b.at(x, y) = rng() % 256;
    }
  const SampleWindow overhang{12, 4, 16, 16};
  const SampleWindow clipped{12, 4, 8, 8};
  for (int type = kPsnr; type <= kSsim; ++type) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    a.fill_spare_rows(0);
    b.fill_spare_rows(255);
    const double first = metric(type, a, b, overhang);
    a.fill_spare_rows(255);
    b.fill_spare_rows(0);
    EXPECT_EQ(metric(type, a, b, overhang), first);
    EXPECT_EQ(metric(type, a, b, clipped), first);
  }
}

TEST(MetricSsd, ExactForRowsLongerThanThirtyTwoBitLanesHold) {
  // 70000 * 2 squared differences of 255^2 pass 2^32.
  const int w = 70000, h = 2;
  Plane a(w, h, 0), b(w, h, 255);
  const SsdSum s = window_ssd(a.ptr(), b.ptr(), w, h, {0, 0, w, h});
  EXPECT_EQ(s.ssd, uint64_t(w) * h * 65025);
  EXPECT_EQ(s.count, int64_t(w) * h);
  EXPECT_EQ(psnr_from_ssd(s.ssd, s.count), 0.0);
}

// The IDM kernels work each row in chunks of columns. Every chunk width must give the row sums of
// one pass over the whole row, bit for bit, for windows wider than a chunk, starting at odd
// columns, with tails, and touching the plane's edges.
TEST_P(MetricKernelsAtEachLevel, IdmChunksGiveTheWholeRowsSumsExactly) {
  std::mt19937 rng(91);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (int trial = 0; trial < 60; ++trial) {
    const int w = 1 + pick(300), h = 1 + pick(12);
    Plane a(w, h), b(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        a.at(x, y) = trial % 3 == 0 ? 255 * pick(2) : pick(256);
        b.at(x, y) = trial % 3 == 1 ? 77 : std::min(255, a.at(x, y) + pick(9));
      }
    const SampleWindow win{pick(w) - 3, pick(h) - 3, 1 + pick(w + 6), 1 + pick(h + 6)};
    const SampleWindow inside = intersect_window(win, w, h);
    if (window_empty(inside)) continue;
    SCOPED_TRACE(testing::Message()
                 << "trial " << trial << " plane " << w << "x" << h << " window " << inside.x << ","
                 << inside.y << " " << inside.width << "x" << inside.height);
    for (IdmKind k : {IdmKind::idm, IdmKind::idm0, IdmKind::idm1}) {
      std::vector<RowSum> whole(inside.height), cut(inside.height);
      idm_row_sums_in_chunks(k, a.ptr(), b.ptr(), w, h, inside, whole.data(), 0);
      for (int chunk : {4, 8, 36, kIdmChunkColumns}) {
        idm_row_sums_in_chunks(k, a.ptr(), b.ptr(), w, h, inside, cut.data(), chunk);
        for (int r = 0; r < inside.height; ++r) {
          ASSERT_EQ(cut[r].parts, whole[r].parts) << "kind " << int(k) << " chunk " << chunk;
          for (int p = 0; p < whole[r].parts; ++p)
            EXPECT_EQ(cut[r].part[p], whole[r].part[p])
                << "kind " << int(k) << " chunk " << chunk << " row " << r;
        }
      }
    }
  }
}

}  // namespace

namespace {

// SSIM works in column strips (and in bands of rows, over the worker pool). Every cut must give
// the row sums of one pass over the whole window, bit for bit: strips start at multiples of
// four columns from the window's edge, so each column keeps its lane and its order of additions.
TEST_P(MetricKernelsAtEachLevel, SsimStripsAndBandsGiveTheWholeWindowsSumsExactly) {
  std::mt19937 rng(77);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (int trial = 0; trial < 60; ++trial) {
    const int w = 1 + pick(300), h = 1 + pick(40);
    Plane a(w, h), b(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        a.at(x, y) = trial % 3 == 0 ? 255 * pick(2) : pick(256);
        b.at(x, y) = trial % 3 == 1 ? pick(3) : std::min(255, a.at(x, y) + pick(9));
      }
    const SampleWindow win{pick(w) - 3, pick(h) - 3, 1 + pick(w + 6), 1 + pick(h + 6)};
    const SampleWindow inside = intersect_window(win, w, h);
    if (window_empty(inside)) continue;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " plane " << w << "x" << h);
    std::vector<RowSum> whole(inside.height), cut(inside.height);
    ssim_row_sums_in_strips(a.ptr(), b.ptr(), w, h, inside, whole.data(), 0);
    const double expected = fold_row_sums(whole.data(), inside.height);
    for (int strip : {4, 8, 36, kSsimStripColumns}) {
      ssim_row_sums_in_strips(a.ptr(), b.ptr(), w, h, inside, cut.data(), strip);
      EXPECT_EQ(fold_row_sums(cut.data(), inside.height), expected) << "strip " << strip;
    }
    // Bands of 5 rows measured apart and folded in row order.
    for (int y = 0; y < inside.height; y += 5)
      ssim_row_sums(a.ptr(), b.ptr(), w, h,
                    {inside.x, inside.y + y, inside.width, std::min(5, inside.height - y)},
                    cut.data() + y);
    EXPECT_EQ(fold_row_sums(cut.data(), inside.height), expected) << "bands";
    EXPECT_EQ(ssim_window_sum(a.ptr(), b.ptr(), w, h, win).sum, expected);
  }
}

}  // namespace

namespace {

// Units in the last place between two doubles of the same sign.
int64_t ulps_apart(double x, double y) {
  int64_t ix, iy;
  std::memcpy(&ix, &x, sizeof ix);
  std::memcpy(&iy, &y, sizeof iy);
  return ix > iy ? ix - iy : iy - ix;
}

// The vector logarithm against the C library's over the ratios of variances the IDM kernels
// take (floors to 255^2 either way), powers of two, values next to 1 and around sqrt(2), where
// the reduction switches: at most one unit in the last place apart, and mostly equal.
TEST(VectorLog, WithinOneUnitInTheLastPlaceOfTheLibrarysLog) {
  std::vector<double> values = {1.0,
                                2.0,
                                0.5,
                                1024.0,
                                1.0 / 65025,
                                65025.0,
                                kIdm0Floor,
                                std::sqrt(2.0),
                                std::sqrt(0.5),
                                std::nextafter(1.0, 2.0),
                                std::nextafter(1.0, 0.0)};
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> exponent(-17, 17), near(-1e-6, 1e-6);
  for (int i = 0; i < 200000; ++i) values.push_back(std::exp2(exponent(rng)));
  for (int i = 0; i < 20000; ++i) values.push_back(1 + near(rng));
  for (int i = 0; i < 20000; ++i) values.push_back(std::sqrt(2.0) * (1 + near(rng)));
  while (values.size() % 4 != 0) values.push_back(3.0);
  int64_t worst = 0, differing = 0;
  for (size_t i = 0; i < values.size(); i += 4) {
    double out[4];
    vector_log4(&values[i], out);
    for (int k = 0; k < 4; ++k) {
      const double expected = std::log(values[i + k]);
      if (expected == 0) {
        ASSERT_EQ(out[k], 0.0) << values[i + k];
        continue;
      }
      const int64_t apart = ulps_apart(out[k], expected);
      ASSERT_LE(apart, 1) << "log(" << values[i + k] << ")";
      worst = std::max(worst, apart);
      differing += apart != 0;
    }
  }
  EXPECT_LT(differing, int64_t(values.size() / 10));  // mostly the same double
  RecordProperty("values_one_ulp_apart", testing::PrintToString(differing));
}

}  // namespace
