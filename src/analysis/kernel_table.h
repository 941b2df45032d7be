// The kernel-selection table, in the manner of a DSP context: one entry for each compute kernel
// of the metrics and filters that may have builds for wider vectors. A table is filled with the
// portable kernels first; then each kernel file overrides its entries with the builds for every
// instruction-set level up to the one asked for, where the CPU has it. Adding a fast kernel is
// one assignment in its file's fill function; a new entry also takes one registration, with its
// reference form and a generator of inputs, in tests/kernel_table_test.cpp, which runs every
// entry of every level the CPU has against its reference and fails for an entry without one.
#pragma once

#include <cstddef>
#include <cstdint>

// The kernels' types, declared only: the table names the kernels and the kernel files fill it,
// so it includes none of their headers (each kernel file includes this one). Callers that call
// an entry include the kernel's own header (difference_kernels.h, metric_kernels.h, filters.h).
struct SampleWindow;
struct SsdSum;
struct RowSum;
struct RowDifference;
struct InformationWeights;
struct PlaneView;
enum class IdmKind;
struct VmafVifKernels;
struct VmafAdmKernels;
struct VmafMotionKernels;

// Instruction-set levels, each including the ones below it.
enum class CpuLevel { portable = 0, avx2 = 1, avx512 = 2 };

// The widest level this CPU runs.
CpuLevel cpu_level();

struct KernelTable {
  // The level whose kernels the table holds: the one asked for, or cpu_level() where that is
  // lower. Callers that need to know which builds run ask this, never an entry's address.
  CpuLevel level;
  // The comparison's difference row fused with the squared-error sum (difference_kernels.h).
  RowDifference (*difference_row)(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t width,
                                  int mode, size_t ssd_first, size_t ssd_last);
  RowDifference (*deep_difference_row)(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                       size_t width, int mode, int bit_depth, size_t ssd_first,
                                       size_t ssd_last);
  // The metric kernels (metric_kernels.h; SSIM's in ssim_kernels.cpp). The row sums take the
  // width of the chunks (IDM) or strips (SSIM) they work in, as idm_row_sums_in_chunks and
  // ssim_row_sums_in_strips do.
  SsdSum (*window_ssd)(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                       SampleWindow window);
  int (*idm_row_sums)(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                      int plane_height, SampleWindow window, RowSum* rows, int chunk_columns);
  int (*ssim_row_sums)(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                       SampleWindow window, RowSum* rows, int strip_columns);
  // SSIM row sums of pictures of two-byte samples (deep_metrics.h).
  int (*deep_ssim_row_sums)(const PlaneView& a, const PlaneView& b, SampleWindow window,
                            int bit_depth, double* row_sums);
  // Filter 1 over one padded plane (filters.h).
  double (*information_plane)(const double* padded, uint32_t width, uint32_t height,
                              const InformationWeights& weights, int32_t gain, uint8_t* info,
                              uint8_t* mask);
  // The inner loops of the VMAF extractors, a set per feature (vmaf_vif.cpp, vmaf_adm.cpp,
  // vmaf_motion.cpp); every build gives the portable one's bits.
  const VmafVifKernels* vmaf_vif;
  const VmafAdmKernels* vmaf_adm;
  const VmafMotionKernels* vmaf_motion;
};

// The table of a level: the portable kernels overridden by those of every level up to `level`
// that the CPU has (a level above cpu_level() gives the table of cpu_level()).
KernelTable kernel_table(CpuLevel level);

// The table the metrics and filters call through: that of cpu_level(), unless use_kernels holds
// it lower.
const KernelTable& kernels();

// Tests and benchmarks: makes kernels() the table of `level` (cpu_level() restores the default).
// Not to be called while a computation runs.
void use_kernels(CpuLevel level);

// The fill functions of the kernel files: portable entries, then the overrides up to `level`.
void fill_difference_kernels(KernelTable& table, CpuLevel level);
void fill_metric_kernels(KernelTable& table, CpuLevel level);
void fill_ssim_kernels(KernelTable& table, CpuLevel level);
void fill_deep_kernels(KernelTable& table, CpuLevel level);
void fill_filter_kernels(KernelTable& table, CpuLevel level);
void fill_vmaf_vif_kernels(KernelTable& table, CpuLevel level);
void fill_vmaf_adm_kernels(KernelTable& table, CpuLevel level);
void fill_vmaf_motion_kernels(KernelTable& table, CpuLevel level);
