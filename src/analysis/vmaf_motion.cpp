// Motion: the mean absolute value of the Gaussian-filtered difference of two consecutive
// reference pictures (5 taps each way, mirrored at the edges).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "analysis/kernel_targets.h"
#include "analysis/vmaf_features.h"
#include "model/worker_pool.h"

namespace {

constexpr int kMotionTaps = 5;
constexpr int32_t kMotionFilter[kMotionTaps] = {3571, 16004, 26386, 16004, 3571};

KELO_INLINE uint64_t motion_rows_body(const VmafLuma& previous, const VmafLuma& current,
                                      RowBand band) {
  const int w = int(current.width), h = int(current.height), depth = current.bit_depth;
  const int half = kMotionTaps / 2;
  const int64_t round = int64_t(1) << (depth - 1);
  // The vertical pass of one row, with mirrored margins for the horizontal pass.
  std::vector<int32_t> filtered(size_t(w + 2 * half));
  std::vector<int64_t> sums(static_cast<size_t>(w));
  uint64_t sad = 0;
  for (int y = band.first; y < band.first + band.count; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int k = 0; k < kMotionTaps; ++k) {
      const int row = mirror_inside(y - half + k, h);
      const uint16_t* p = previous.row(uint32_t(row));
      const uint16_t* c = current.row(uint32_t(row));
      for (int x = 0; x < w; ++x) sums[size_t(x)] += kMotionFilter[k] * (int32_t(p[x]) - c[x]);
    }
    bool any = false;
    int32_t* f = filtered.data() + half;
    for (int x = 0; x < w; ++x) {
      f[x] = int32_t((sums[size_t(x)] + round) >> depth);
      any |= f[x] != 0;
    }
    if (!any) continue;
    for (int m = 1; m <= half; ++m) {
      f[-m] = f[m];
      f[w - 1 + m] = f[w - 1 - m];
    }
    for (int x = 0; x < w; ++x) {
      int64_t s = 0;
      for (int k = 0; k < kMotionTaps; ++k) s += int64_t(kMotionFilter[k]) * f[x - half + k];
      sad += uint64_t(std::abs(int32_t((s + 32768) >> 16)));
    }
  }
  return sad;
}

uint64_t motion_rows_portable(const VmafLuma& previous, const VmafLuma& current, RowBand band) {
  return motion_rows_body(previous, current, band);
}
#if KELO_WIDER_LEVELS
KELO_TARGET_AVX2 uint64_t motion_rows_avx2(const VmafLuma& previous, const VmafLuma& current,
                                           RowBand band) {
  return motion_rows_body(previous, current, band);
}
#endif

}  // namespace

struct VmafMotionKernels {
  uint64_t (*rows)(const VmafLuma& previous, const VmafLuma& current, RowBand band);
};

namespace {
const VmafMotionKernels kMotionPortable{motion_rows_portable};
#if KELO_WIDER_LEVELS
const VmafMotionKernels kMotionAvx2{motion_rows_avx2};
#endif
}  // namespace

void fill_vmaf_motion_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.vmaf_motion = &kMotionPortable;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2) table.vmaf_motion = &kMotionAvx2;
#endif
}

uint64_t motion_sad(const VmafLuma& previous, const VmafLuma& current, const KernelTable& table) {
  const VmafMotionKernels& k = *table.vmaf_motion;
  const int band_rows = rows_per_band(current.width);
  const int bands = band_count(int(current.height), band_rows);
  std::vector<uint64_t> parts(size_t(bands), 0);
  run_tasks_over(int64_t(current.samples.size()), bands, [&](int b) {
    parts[size_t(b)] = k.rows(previous, current, row_band(int(current.height), band_rows, b));
  });
  uint64_t sad = 0;
  for (uint64_t p : parts) sad += p;
  return sad;
}

double motion_score(uint64_t sad, uint32_t width, uint32_t height) {
  return std::min(double(sad) / 256.0 / (double(width) * height), 10000.0);
}
