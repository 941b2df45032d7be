#include "analysis/difference_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "analysis/kernel_table.h"
#include "analysis/metric_kernels.h"

namespace {

// A build's difference row (with the bytes behind it) and its results against the direct
// formulation's.
testing::AssertionResult same_as_direct(const std::vector<uint8_t>& row, RowDifference result,
                                        const std::vector<uint8_t>& direct_row,
                                        RowDifference direct) {
  if (row != direct_row) return testing::AssertionFailure() << "the rows differ";
  if (result.ssd != direct.ssd)
    return testing::AssertionFailure() << "ssd " << result.ssd << " against " << direct.ssd;
  if (result.differs != direct.differs) return testing::AssertionFailure() << "differs flag";
  return testing::AssertionSuccess();
}

// The fused row kernel, in the build this processor runs and in the baseline build, against the
// direct formulation: rows of every length around the vector widths, samples spread out or
// crowded at 0 and 255, the squared-error columns anywhere in the row (empty, whole, at either
// end), and both difference modes.
TEST(DifferenceRow, FastBuildsMatchTheDirectFormulation) {
  std::mt19937 rng(99);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t width = size_t(trial < 200 ? trial : 1 + pick(300));
    const int kind = trial % 4;
    std::vector<uint8_t> a(width), b(width);
    for (size_t i = 0; i < width; ++i) {
      switch (kind) {
        case 0:  // anything
          a[i] = uint8_t(pick(256));
          b[i] = uint8_t(pick(256));
          break;
        case 1:  // near 0, often equal
          a[i] = uint8_t(pick(3));
          b[i] = pick(4) == 0 ? uint8_t(pick(3)) : a[i];
          break;
        case 2:  // the extremes: differences of +-255 and equal samples
          a[i] = uint8_t(pick(2) * 255);
          b[i] = uint8_t(pick(2) * 255);
          break;
        case 3:  // near 255, clamping at both ends of mode 1
          a[i] = uint8_t(253 + pick(3));
          b[i] = pick(8) == 0 ? uint8_t(pick(256)) : a[i];
          break;
      }
    }
    size_t first = width > 0 ? size_t(pick(int(width) + 1)) : 0;
    size_t last = width > 0 ? size_t(pick(int(width) + 1)) : 0;
    if (first > last) std::swap(first, last);
    if (trial % 7 == 0) first = 0, last = width;
    const int mode = trial % 2;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " width " << width << " columns "
                                    << first << ".." << last << " mode " << mode);
    std::vector<uint8_t> expected(width + 1, 7), fast(width + 1, 7), baseline(width + 1, 7);
    const RowDifference r =
        difference_row_reference(a.data(), b.data(), expected.data(), width, mode, first, last);
    const RowDifference f =
        difference_row(a.data(), b.data(), fast.data(), width, mode, first, last);
    const RowDifference s =
        kernel_table(CpuLevel::portable)
            .difference_row(a.data(), b.data(), baseline.data(), width, mode, first, last);
    ASSERT_TRUE(same_as_direct(fast, f, expected, r)) << "fast build";
    ASSERT_TRUE(same_as_direct(baseline, s, expected, r)) << "baseline build";
  }
}

// Rows of two-byte samples at every depth from 9 to 16 bits: the builds against the direct
// formulation, with samples anywhere in the depth's range or at its extremes (differences of
// +-L, where mode 1 limits both ways and the squares need all 32 bits at 16 bits).
TEST(DifferenceRow, DeepBuildsMatchTheDirectFormulationAtEveryDepth) {
  std::mt19937 rng(7);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  for (int trial = 0; trial < 2000; ++trial) {
    const int bits = 9 + trial % 8;
    const uint32_t peak = (uint32_t(1) << bits) - 1;
    const size_t width = size_t(trial < 100 ? trial : 1 + pick(200));
    std::vector<uint8_t> a(2 * width), b(2 * width);
    for (size_t i = 0; i < width; ++i) {
      const bool extremes = trial % 3 == 0;
      const uint32_t va = extremes ? pick(2) * peak : pick(peak + 1);
      const uint32_t vb = extremes ? pick(2) * peak : pick(4) == 0 ? va : pick(peak + 1);
      a[2 * i] = uint8_t(va), a[2 * i + 1] = uint8_t(va >> 8);
      b[2 * i] = uint8_t(vb), b[2 * i + 1] = uint8_t(vb >> 8);
    }
    size_t first = size_t(pick(uint32_t(width) + 1)), last = size_t(pick(uint32_t(width) + 1));
    if (first > last) std::swap(first, last);
    const int mode = trial % 2;
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << bits << " bits, width " << width
                                    << " columns " << first << ".." << last);
    std::vector<uint8_t> expected(2 * width + 2, 7), fast(expected), baseline(expected);
    const RowDifference r = deep_difference_row_reference(a.data(), b.data(), expected.data(),
                                                          width, mode, bits, first, last);
    const RowDifference f =
        deep_difference_row(a.data(), b.data(), fast.data(), width, mode, bits, first, last);
    const RowDifference s = kernel_table(CpuLevel::portable)
                                .deep_difference_row(a.data(), b.data(), baseline.data(), width,
                                                     mode, bits, first, last);
    ASSERT_TRUE(same_as_direct(fast, f, expected, r)) << "fast build";
    ASSERT_TRUE(same_as_direct(baseline, s, expected, r)) << "baseline build";
  }
}

TEST(DifferenceRow, KnownValuesOfBothModes) {
  const uint8_t a[] = {100, 100, 100, 100, 200, 0, 5};
  const uint8_t b[] = {100, 101, 99, 0, 255, 255, 5};
  uint8_t out[7];
  RowDifference r = difference_row(a, b, out, 7, 1, 0, 7);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7),
            (std::vector<uint8_t>{0, 129, 127, 28, 183, 255, 0}));
  EXPECT_EQ(r.ssd, 1u + 1 + 10000 + 3025 + 65025);
  EXPECT_TRUE(r.differs);
  r = difference_row(a, b, out, 7, 0, 1, 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7),
            (std::vector<uint8_t>{0, 255, 255, 255, 255, 255, 0}));
  EXPECT_EQ(r.ssd, 2u);
  r = difference_row(a, a, out, 7, 1, 0, 7);
  EXPECT_FALSE(r.differs);
  EXPECT_EQ(r.ssd, 0u);
}

// Squared differences of 255 over a long row pass what 32-bit lanes hold.
TEST(DifferenceRow, LongRowsSumExactly) {
  const size_t width = 300000;
  std::vector<uint8_t> a(width, 0), b(width, 255), out(width);
  for (bool baseline : {false, true}) {
    use_kernels(baseline ? CpuLevel::portable : cpu_level());
    const RowDifference r = difference_row(a.data(), b.data(), out.data(), width, 1, 0, width);
    EXPECT_EQ(r.ssd, uint64_t(width) * 65025);
  }
  use_kernels(cpu_level());
}

}  // namespace
