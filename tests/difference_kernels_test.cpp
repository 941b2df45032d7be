/*
 * Checks one row of samples against hand-computed bytes, squared-error sums and the differs flag,
 * in both modes.
 */
#include "analysis/difference_kernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The builds of every level against the direct formulation: kernel_table_test.cpp.

TEST(DifferenceRow, KnownValuesOfBothModes) {
  const uint8_t a[] = {100, 100, 100, 100, 200, 0, 5};
  const uint8_t b[] = {100, 101, 99, 0, 255, 255, 5};
  uint8_t out[7];
  // Mode 1 writes 128 + (b - a), capped at 255, but 0 for equal samples: 200 against 255 gives
  // 183.
  RowDifference r = difference_row(a, b, out, 7, 1, 0, 7);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7),
            (std::vector<uint8_t>{0, 129, 127, 28, 183, 255, 0}));
  EXPECT_EQ(r.ssd, 1u + 1 + 10000 + 3025 + 65025);
  EXPECT_TRUE(r.differs);
  // The sum covers only samples 1 and 2, yet all seven outputs are written.
  r = difference_row(a, b, out, 7, 0, 1, 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7),
            (std::vector<uint8_t>{0, 255, 255, 255, 255, 255, 0}));
  EXPECT_EQ(r.ssd, 2u);
  r = difference_row(a, a, out, 7, 1, 0, 7);
  EXPECT_FALSE(r.differs);
  EXPECT_EQ(r.ssd, 0u);
}

}  // namespace
