#include "analysis/kernel_table.h"

#include <gtest/gtest.h>

namespace {

// Every level fills every entry, and a level above the CPU's gives the CPU's own table: a kernel
// the processor cannot run is never handed out. The entries themselves are held to their
// references in the tests of their kernel files, level by level.
TEST(KernelTable, EveryLevelFillsEveryEntryWithKernelsTheCpuRuns) {
  for (CpuLevel level : {CpuLevel::portable, CpuLevel::avx2, CpuLevel::avx512}) {
    SCOPED_TRACE(int(level));
    const KernelTable table = kernel_table(level);
    EXPECT_NE(table.difference_row, nullptr);
    EXPECT_NE(table.window_ssd, nullptr);
    EXPECT_NE(table.idm_row_sums, nullptr);
    EXPECT_NE(table.ssim_row_sums, nullptr);
    EXPECT_NE(table.information_plane, nullptr);
    if (level > cpu_level()) {
      const KernelTable own = kernel_table(cpu_level());
      EXPECT_EQ(table.idm_row_sums, own.idm_row_sums);
      EXPECT_EQ(table.information_plane, own.information_plane);
    }
  }
  EXPECT_EQ(kernels().ssim_row_sums, kernel_table(cpu_level()).ssim_row_sums);
  use_kernels(CpuLevel::portable);
  EXPECT_EQ(kernels().ssim_row_sums, kernel_table(CpuLevel::portable).ssim_row_sums);
  use_kernels(cpu_level());
}

}  // namespace
