// SSIM: the mean of the structural similarity over each sample's 11x11 Gaussian neighbourhood
// (sigma 1.5), at the samples' own depth (C1 = (0.01 L)^2, C2 = (0.03 L)^2 for the peak L).
#include "analysis/deep_metrics.h"
#include "analysis/metric_bands.h"
#include "analysis/metric_registry.h"

namespace {

constexpr const char kSsim[] = "ssim";  // its name and feature

// SSIM filters 5 rows above and below each band again: taller bands keep that small.
constexpr int32_t kSsimBandRows = 64;

void extract_ssim(const MetricInput& in, MetricResult& result) {
  static constexpr RowSumMetric kMetric{ssim_row_sums, ssim_value, kSsimBandRows};
  double values[kPlaneCount];
  if (in.a.bytes_per_sample() == 2 || in.b.bytes_per_sample() == 2)
    measure_deep_ssim(in.a, in.b, in.windows, values);
  else
    measure_8bit_row_sums(kMetric, in.a, in.b, in.windows, values);
  result.set(kSsim, values);
}

}  // namespace

extern const MetricExtractor kSsimExtractor = {
    kSsim,           // name
    "SSIM",          // caption name
    "",              // unit
    {kSsim},         // features
    false,           // needs previous pictures
    false,           // on 8-bit levels
    false,           // in squared levels
    false,           // pooled PSNR
    nullptr,         // from squared errors (shares the difference pass)
    setup_at_depth,  // init
    extract_ssim,    // extract
    {255, true, 0},  // visible level: default gain, falls, origin
};
