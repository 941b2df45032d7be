#include "analysis/metric_log.h"

#include <cctype>
#include <cmath>

#include "analysis/metrics.h"
#include "model/slots.h"

namespace {

// PSNR and MSE in decibels and squared sample levels; SSIM has no unit; the local-Gaussian
// family weighs squared levels by surprisal (nats), divides them by it, or is surprisal alone.
const char* unit_of(int32_t type) {
  switch (type) {
    case 1:
      return "dB";
    case 2:
      return "levels\xC2\xB2";
    case 3:
      return "levels\xC2\xB2 nats";
    case 4:
      return "levels\xC2\xB2/nat";
    case 5:
      return "nats";
    default:
      return "";
  }
}

}  // namespace

const std::vector<LogMetric>& log_metrics() {
  // Every metric of the metric table that measures something, by its name in lower case.
  static const std::vector<LogMetric> metrics = [] {
    std::vector<LogMetric> list;
    for (const MetricInfo& info : metric_table()) {
      if (!info.has_kernel() || info.name == nullptr) continue;
      std::string name = info.name;
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      list.push_back({name, info.type, unit_of(info.type)});
    }
    return list;
  }();
  return metrics;
}

std::string log_metric_names(const char* separator) {
  std::string text;
  for (const LogMetric& metric : log_metrics())
    text += (text.empty() ? "" : separator) + metric.name;
  return text;
}

const LogMetric* log_metric_by_name(const std::string& name) {
  for (const LogMetric& metric : log_metrics())
    if (name == metric.name) return &metric;
  return nullptr;
}

const LogMetric* log_metric_by_type(int type) {
  for (const LogMetric& metric : log_metrics())
    if (metric.type == type) return &metric;
  return nullptr;
}

bool parse_metric_list(const std::string& list, std::vector<int>& types, std::string& bad_name) {
  std::vector<int> parsed;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string name =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Names in any case: "PSNR,SSIM" as the report suffixes are read.
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const LogMetric* metric = log_metric_by_name(lower);
    if (metric == nullptr) {
      bad_name = name;
      return false;
    }
    bool listed = false;
    for (int type : parsed) listed = listed || type == metric->type;
    if (!listed) parsed.push_back(metric->type);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  types = parsed;
  return true;
}

void record_frame(MetricLog& log, ViewerState& vs, SampleWindow luma, SampleWindow chroma) {
  // Through the engine the comparison stage uses, so that the logged values are the ones the
  // metric lines print. PSNR and MSE come from one measurement of the squared differences.
  const Picture a = slot_picture(vs, kMainSlot), b = slot_picture(vs, kCompareSlot);
  const MetricWindows windows{luma, chroma};
  const SquaredErrors errors = measure_squared_errors(a, b, windows);
  auto measure = [&](int type, double values[kPlaneCount]) {
    const MetricValues measured = metric_info(type) != nullptr && metric_info(type)->from_ssd
                                      ? metric_of_squared_errors(type, errors)
                                      : compute_metric(type, a, b, windows);
    if (measured.measured)
      for (int p = 0; p < kPlaneCount; ++p) values[p] = measured.value[p];
  };
  FrameRecord record;
  measure(2, record.mse);
  record.value.resize(log.metric_types.size());
  for (size_t k = 0; k < log.metric_types.size(); ++k)
    measure(log.metric_types[k], record.value[k].data());
  log.frames[vs.frame_no] = record;
  log.sample_bits = vs.sample_bits;
}

PlaneSummary summarize(const MetricLog& log, size_t metric_index, int p) {
  PlaneSummary s;
  double sum = 0, reciprocal_sum = 0;
  bool first = true;
  for (const auto& [frame, record] : log.frames) {
    const double v = record.value[metric_index][p];
    sum += v;
    if (v > -1)
      reciprocal_sum += 1.0 / (v + 1.0);
    else
      s.harmonic_defined = false;
    if (first || v < s.min) {
      s.min = v;
      s.min_frame = frame;
    }
    if (first || v > s.max) {
      s.max = v;
      s.max_frame = frame;
    }
    first = false;
  }
  const double n = double(log.frames.size());
  s.mean = n > 0 ? sum / n : 0;
  s.harmonic_mean = s.harmonic_defined && n > 0 ? n / reciprocal_sum - 1.0 : 0;
  return s;
}

double pooled_psnr(const MetricLog& log, int p) {
  double sum = 0;
  for (const auto& entry : log.frames) sum += entry.second.mse[p];
  if (!(sum > 0) || log.frames.empty()) return 100;
  const int bits = log.sample_bits >= 1 && log.sample_bits <= 16 ? log.sample_bits : 8;
  return psnr_of_squared_errors(sum, double(log.frames.size()), double((1 << bits) - 1));
}

int32_t first_differing_frame(const MetricLog& log, int p) {
  for (const auto& [frame, record] : log.frames)
    if (record.mse[p] > 0) return frame;
  return 0;
}
