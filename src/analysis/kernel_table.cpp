/*
 * Detects the widest level the CPU runs, builds a table by passing it through every fill function,
 * and keeps one shared table that kernels() reads and use_kernels() replaces.
 */
#include "analysis/kernel_table.h"

#include "analysis/kernel_targets.h"

namespace {

KernelTable& table_in_force() {
  static KernelTable table = kernel_table(cpu_level());
  return table;
}

}  // namespace

CpuLevel cpu_level() {
#if KELO_WIDER_LEVELS
  static const bool avx512 =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl");
  static const CpuLevel level = avx512                           ? CpuLevel::avx512
                                : __builtin_cpu_supports("avx2") ? CpuLevel::avx2
                                                                 : CpuLevel::portable;
  return level;
#else
  return CpuLevel::portable;
#endif
}

KernelTable kernel_table(CpuLevel level) {
  // Lowered before any fill, so asking for avx512 on a CPU with only AVX2 fills and records avx2,
  // and no entry needs instructions the CPU lacks.
  if (level > cpu_level()) level = cpu_level();
  KernelTable table{};
  table.level = level;
  fill_difference_kernels(table, level);
  fill_metric_kernels(table, level);
  fill_ssim_kernels(table, level);
  fill_deep_kernels(table, level);
  fill_filter_kernels(table, level);
  fill_vmaf_vif_kernels(table, level);
  fill_vmaf_adm_kernels(table, level);
  fill_vmaf_motion_kernels(table, level);
  return table;
}

const KernelTable& kernels() { return table_in_force(); }

// Overwrites the static table in place, so references already obtained from kernels() see the new
// entries.
void use_kernels(CpuLevel level) { table_in_force() = kernel_table(level); }
