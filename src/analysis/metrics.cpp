#include "analysis/metrics.h"

#include "analysis/deep_metrics.h"
#include "analysis/metric_bands.h"

namespace {

template <IdmKind kind>
int idm_rows(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
             SampleWindow window, RowSum* rows) {
  return idm_row_sums(kind, a, b, plane_width, plane_height, window, rows);
}

// SSIM filters 5 rows above and below each band again: taller bands keep that small.
constexpr int32_t kSsimBandRows = 64;

constexpr MetricInfo kMetrics[] = {
    // type, name, from SSD, row sums, from sum, least band rows, default gain, level falls,
    // level origin, sum conversion, fusable with the difference pass
    {-1, nullptr, nullptr, nullptr, nullptr, 1, 0, false, 0, true, false},
    {0, "NONE", nullptr, nullptr, nullptr, 1, 0, false, 0, false, false},
    {1, "PSNR", psnr_from_ssd, nullptr, nullptr, 1, 5, true, 12, false, true},
    {2, "MSE", mse_from_ssd, nullptr, nullptr, 1, 5, false, 0, false, true},
    {3, "IDM", nullptr, idm_rows<IdmKind::idm>, idm_value, 1, 5, false, 0, false, false},
    {4, "IDM0", nullptr, idm_rows<IdmKind::idm0>, idm_value, 1, 5, false, 0, false, false},
    {5, "IDM1", nullptr, idm_rows<IdmKind::idm1>, idm_value, 1, 255, false, 0, false, false},
    {6, "SSIM", nullptr, ssim_row_sums, ssim_value, kSsimBandRows, 255, true, 0, false, false},
    {7, "VQM", nullptr, nullptr, nullptr, 1, 0, false, 0, false, false},
};

// The kernels read rows of plane_width samples packed with no gap, as slot pictures hold them.
// Two planes are measured over their common size; planes of different sizes (or a missing one)
// are measured as planes without samples, so that no kernel reads past either.
PlanePair plane_pair(const PlaneView& a, const PlaneView& b, SampleWindow window) {
  const bool readable = a.data != nullptr && b.data != nullptr && a.width == b.width &&
                        a.height == b.height && a.stride == a.width && b.stride == b.width;
  return {a.data, b.data, readable ? int(a.width) : 0, readable ? int(a.height) : 0, window};
}

}  // namespace

const MetricInfo* metric_info(int32_t metric_type) {
  for (const MetricInfo& row : kMetrics)
    if (row.type == metric_type) return &row;
  return nullptr;
}

MetricTable metric_table() { return {kMetrics, sizeof kMetrics / sizeof kMetrics[0]}; }

SampleWindow chroma_window_of(SampleWindow luma, int32_t chroma_x_div, int32_t chroma_y_div) {
  return {luma.x / chroma_x_div, luma.y / chroma_y_div, luma.width / chroma_x_div,
          luma.height / chroma_y_div};
}

MetricValues compute_metric(int32_t metric_type, const Picture& a, const Picture& b,
                            const MetricWindows& windows) {
  if (a.bytes_per_sample() == 2 || b.bytes_per_sample() == 2)
    return compute_deep_metric(metric_type, a, b, windows);
  MetricValues result;
  const MetricInfo* metric = metric_info(metric_type);
  if (metric == nullptr || !metric->has_kernel()) return result;
  PlanePair planes[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) planes[p] = plane_pair(a[p], b[p], windows.of_plane(p));
  measure_planes(*metric, planes, result.value);
  result.measured = true;
  return result;
}

int visible_level(int32_t metric_type, double value, int32_t balance) {
  const MetricInfo* metric = metric_info(metric_type);
  if (metric == nullptr || !metric->has_kernel()) return 0;
  const double gain = balance != 0 ? balance : metric->default_gain;
  const double rise = gain * (value - metric->level_origin);
  const double level = metric->level_falls ? 255 - rise : rise;
  if (!(level < 255)) return 255;  // also not a number
  if (level <= 0) return 0;
  return static_cast<int>(level);
}

const char* metric_name(const ViewerState& vs, int metric_type) {
  if (metric_type < 0 || metric_type >= kMetricNameCount) return "UNKNOWN";
  return vs.metric_names[metric_type];
}
