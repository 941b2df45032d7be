// The integer feature extractors of the VMAF default model, on luma: VIF at four scales, ADM
// (the detail-loss measure at four scales) and motion. Their arithmetic follows libvmaf's integer
// extractors step by step, rounding included, so that the figures agree with it to the last digit.
//
// Samples of any depth from 8 to 16 bits are taken as 16-bit values; the filters normalise them
// to the 16-bit range by shifts that depend on the depth, as the reference does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/kernel_table.h"
#include "model/picture.h"
#include "model/worker_pool.h"

// The smallest width and height the filters are defined for: the fourth ADM level needs an
// input of at least 5 samples (33 / 2 / 2 / 2, rounded up), VIF's fourth scale 2 rows.
constexpr uint32_t kVmafSmallestSide = 33;

// One luma plane as the extractors take it: packed 16-bit samples, each held at most at the
// depth's peak (a stray high bit would overflow the fixed-point pipeline, which is sized to the
// depth).
struct VmafLuma {
  std::vector<uint16_t> samples;
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 8;

  const uint16_t* row(uint32_t y) const { return samples.data() + size_t(y) * width; }
};

// Copies plane into luma (samples of bit_depth bits, one byte each at 8 bits, two above).
void load_vmaf_luma(const PlaneView& plane, int bit_depth, VmafLuma& luma);

// Numerators and denominators of the four VIF scales, as the reference keeps them (floats).
struct VifScales {
  float num[4] = {0, 0, 0, 0};
  float den[4] = {0, 0, 0, 0};
  double score(int scale) const { return double(num[scale] / den[scale]); }
};

// ADM: per-scale numerators and denominators and the pooled adm2.
struct AdmScales {
  float num[4] = {0, 0, 0, 0};
  float den[4] = {0, 0, 0, 0};
  double adm2 = 1.0;
  double scale(int s) const { return double(num[s]) / double(den[s]); }
};

// The pictures of VIF's scales 1 to 3.
struct VmafVifBuffers {
  std::vector<uint16_t> ref[3], dist[3];
};

// The buffers the extractors keep from one frame to the next of a run, so that a frame makes
// no fresh allocation of its scales and bands (whose pages the system would fault in anew each
// frame); no result is carried over.
struct VmafAdmBuffers;
class VmafWorkspace {
 public:
  VmafWorkspace();
  ~VmafWorkspace();
  VmafWorkspace(VmafWorkspace&&) noexcept;
  VmafWorkspace& operator=(VmafWorkspace&&) noexcept;
  VmafVifBuffers& vif() { return vif_; }
  VmafAdmBuffers& adm() { return *adm_; }

 private:
  VmafVifBuffers vif_;
  std::unique_ptr<VmafAdmBuffers> adm_;
};

// gain_limit caps the enhancement gain (100 for the default model, 1 for the "neg" model).
// `table` picks the build of the inner loops (kernel_table.h); every build gives the same bits.
// workspace: buffers to reuse (nullptr: buffers of this call alone).
VifScales vif_features(const VmafLuma& ref, const VmafLuma& dist, double gain_limit,
                       const KernelTable& table = kernels(), VmafWorkspace* workspace = nullptr);

// workspace: buffers to reuse (nullptr: buffers of this call alone).
AdmScales adm_features(const VmafLuma& ref, const VmafLuma& dist, double gain_limit,
                       const KernelTable& table = kernels(), VmafWorkspace* workspace = nullptr);

// The filtered sum of absolute differences of two consecutive reference pictures.
uint64_t motion_sad(const VmafLuma& previous, const VmafLuma& current,
                    const KernelTable& table = kernels());
// The motion score of a SAD: per sample, in 8-bit units.
double motion_score(uint64_t sad, uint32_t width, uint32_t height);

// The mirror index rules of the filters, shared by the extractors and their tests.
// Mirror without repeating the edge sample: -1 -> 1, n -> n - 2.
inline int mirror_inside(int i, int n) {
  if (i < 0) return -i;
  if (i >= n) return 2 * n - 2 - i;
  return i;
}
// ADM's wavelet: mirror at the start (-1 -> 1), repeat the edge at the end (n -> n - 1).
inline int mirror_wavelet(int i, int n) {
  if (i < 0) return -i;
  if (i >= n) return 2 * n - 1 - i;
  return i;
}

// The rows of a band of the extractors' passes: about kVmafBandSamples samples. Smaller than
// the other metrics' bands, as a frame's passes are many and short: a 1080p pass makes a few
// hundred tasks, so the workers that are given processor time take over from those that are
// not, and the last tasks of a pass leave little idle.
constexpr size_t kVmafBandSamples = 8192;
inline int vmaf_band_rows(uint32_t width) { return rows_per_band(width, kVmafBandSamples); }

// Runs band_work(band, rows) over bands of rows of a plane on the worker pool. The bands are cut
// from the plane alone and every extractor sums integers over them, so the results never depend
// on the number of workers.
template <typename BandWork>
void over_vmaf_row_bands(uint32_t width, uint32_t height, BandWork&& band_work) {
  const int band_rows = vmaf_band_rows(width);
  const int bands = band_count(int(height), band_rows);
  run_tasks_over(int64_t(width) * height, bands,
                 [&](int b) { band_work(b, row_band(int(height), band_rows, b)); });
}
inline size_t vmaf_row_band_count(uint32_t width, uint32_t height) {
  return size_t(band_count(int(height), vmaf_band_rows(width)));
}
