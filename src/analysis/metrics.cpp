#include "analysis/metrics.h"

#include "analysis/deep_metrics.h"
#include "analysis/metric_bands.h"

SampleWindow chroma_window_of(SampleWindow luma, int32_t chroma_x_div, int32_t chroma_y_div) {
  return {luma.x / chroma_x_div, luma.y / chroma_y_div, luma.width / chroma_x_div,
          luma.height / chroma_y_div};
}

namespace {

bool deep_pictures(const Picture& a, const Picture& b) {
  return a.bytes_per_sample() == 2 || b.bytes_per_sample() == 2;
}

}  // namespace

SquaredErrors measure_squared_errors(const Picture& a, const Picture& b,
                                     const MetricWindows& windows) {
  if (deep_pictures(a, b)) return measure_deep_squared_errors(a, b, windows);
  return measure_8bit_squared_errors(a, b, windows);
}

MetricValues metric_of_squared_errors(int32_t metric_type, const SquaredErrors& errors) {
  MetricValues result;
  const MetricInfo* metric = metric_info(metric_type);
  if (metric == nullptr || metric->from_ssd == nullptr) return result;
  result.measured = true;
  for (int p = 0; p < kPlaneCount; ++p) {
    const uint64_t ssd = errors.ssd[p];
    const int64_t count = errors.count[p];
    if (errors.bit_depth <= 8)
      result.value[p] = metric->from_ssd(ssd, count);
    else if (metric_type == 1)
      result.value[p] = psnr_of_squared_errors(double(ssd), double(count),
                                               double((uint32_t(1) << errors.bit_depth) - 1));
    else
      result.value[p] = ssd == 0 ? 0 : double(ssd) / double(count);
  }
  return result;
}

MetricValues compute_metric(int32_t metric_type, const Picture& a, const Picture& b,
                            const MetricWindows& windows) {
  const MetricInfo* metric = metric_info(metric_type);
  if (metric != nullptr && metric->from_ssd != nullptr)
    return metric_of_squared_errors(metric_type, measure_squared_errors(a, b, windows));
  if (deep_pictures(a, b)) return compute_deep_metric(metric_type, a, b, windows);
  return measure_8bit_pictures(metric_type, a, b, windows);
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
