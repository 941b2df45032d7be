/*
 * Turns a typed list of metric names into extractors, fills the log's table one frame at a time
 * and reduces the table to statistics. record_frame builds a complete row aside and stores it
 * under the session's frame number; a metric of motion also writes back into an earlier row
 * through the log's track. The row carries the pooled error feature whether or not it is listed,
 * because pooled_psnr and first_differing_frame read nothing else. The statistics walk the map in
 * rising frame number, so frames recorded out of order give the same result.
 */
#include "analysis/metric_log.h"

#include <algorithm>
#include <cmath>

#include "analysis/metrics.h"
#include "analysis/vmaf_metric.h"
#include "model/slots.h"

bool parse_metric_list(const std::string& list, std::vector<const MetricExtractor*>& metrics,
                       std::string& bad_name) {
  // Words gather here and reach `metrics` only once the whole list has been read, so a bad name
  // leaves the caller's list as it was. An empty word is looked up like any other: "psnr," reads
  // "psnr", then "".
  std::vector<const MetricExtractor*> parsed;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string name =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Names in any case: "PSNR,SSIM" as the report suffixes are read.
    std::string lower = name;
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be; hence the cast.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const MetricExtractor* metric = extractor_named(lower.c_str());
    if (metric == nullptr) {
      // The word as typed, not the lowered copy, so that a message can quote it. Blanks are not
      // trimmed: "psnr, ssim" looks up " ssim".
      bad_name = name;
      return false;
    }
    if (std::find(parsed.begin(), parsed.end(), metric) == parsed.end()) parsed.push_back(metric);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  metrics = parsed;
  return true;
}

namespace {

// MSE: the pooled PSNR is that of its mean over the frames.
const MetricExtractor& pooled_error_metric() {
  // Looked up once and dereferenced unchecked: the registry must keep an extractor named "mse".
  static const MetricExtractor& metric = *extractor_named("mse");
  return metric;
}

// A metric of motion through the log's track. A frame it cannot measure has no values in its
// row; the error is returned the first time it is met, else "".
std::string record_in_sequence(MetricLog& log, const SessionState& session, const Picture& a,
                               const Picture& b, const MetricWindows& windows,
                               MetricResult& record) {
  if (log.vmaf_track == nullptr) log.vmaf_track = std::make_shared<VmafTrack>();
  VmafStep step;
  std::string error;
  if (!log.vmaf_track->measure(session.frame_no, slot_source(session, kMainSlot), a, b,
                               windows.luma, step, error))
    return VmafTrack::first_telling(error) ? error : "";
  // These values are provisional, as the next frame can still change them; they go into the row
  // being built, not yet into the table.
  set_vmaf_features(step.current, record);
  if (!step.completed) return "";
  // Looked up with find, since indexing the map would add an empty row for a frame the log does
  // not hold.
  const auto completed = log.frames.find(step.completed_frame);
  if (completed != log.frames.end()) set_vmaf_features(step.completed_scores, completed->second);
  return "";
}

}  // namespace

double frame_value(const MetricResult& frame, const char* feature, int p) {
  const double* values = frame.find(feature);
  // NaN rather than 0, which would read as a real measurement, for example as an MSE of identical
  // pictures.
  return values != nullptr ? values[p] : std::nan("");
}

std::vector<LoggedFeature> logged_features(const MetricLog& log) {
  std::vector<LoggedFeature> features;
  for (const MetricExtractor* metric : log.metrics)
    for (const char* const* feature = metric->features; *feature != nullptr; ++feature)
      features.push_back({*feature, metric});
  return features;
}

const char* pooled_error_feature() { return pooled_error_metric().headline(); }

std::string record_frame(MetricLog& log, const SessionState& session, const MetricWindows& windows,
                         const MetricResult* measured, const SquaredErrors* squared_errors) {
  // Through the engine the comparison stage uses, so that the logged values are the ones the
  // metric lines print. The metrics that share the difference pass come from one measurement of
  // the squared differences.
  const Picture a = slot_picture(session, kMainSlot), b = slot_picture(session, kCompareSlot);
  SquaredErrors own_errors;
  // Measures the differences on first need only, then points `squared_errors` at them, so later
  // metrics in the same call reuse that pass. When the caller passed its own sums, no pass is made
  // here.
  auto errors = [&]() -> const SquaredErrors& {
    if (squared_errors == nullptr) {
      own_errors = measure_squared_errors(a, b, windows);
      squared_errors = &own_errors;
    }
    return *squared_errors;
  };
  // The comparison's result serves only if it has all the metric's features; with one missing, the
  // metric is measured afresh.
  auto measured_already = [&](const MetricExtractor& metric) {
    if (measured == nullptr) return false;
    for (const char* const* feature = metric.features; *feature != nullptr; ++feature)
      if (measured->find(*feature) == nullptr) return false;
    return true;
  };
  MetricResult record;
  std::string failure;
  auto measure = [&](const MetricExtractor& metric) {
    // Tested before the values at hand are considered: the track has to be given the frame itself
    // to carry its sequence on, even when the comparison already has the scores.
    if (metric.needs_previous) {
      failure = record_in_sequence(log, session, a, b, windows, record);
    } else if (measured_already(metric)) {
      for (const char* const* feature = metric.features; *feature != nullptr; ++feature)
        record.set(*feature, measured->find(*feature));
    } else if (metric.from_squared_errors != nullptr) {
      metric.from_squared_errors(errors(), record);
    } else {
      extract_metric(metric, a, b, windows, record);
    }
  };
  measure(pooled_error_metric());
  for (const MetricExtractor* metric : log.metrics) measure(*metric);
  // Stored even when a metric of motion failed, so the other metrics of the frame are kept and
  // `failure` only reports the gap.
  log.frames[session.frame_no] = record;
  log.sample_bits = session.sample_bits;
  return failure;
}

// Worth asking before summarize, whose result for a feature without rows is all zeros and looks
// like measured values.
bool measured_in_any_frame(const MetricLog& log, const char* feature) {
  for (const auto& entry : log.frames)
    if (entry.second.find(feature) != nullptr) return true;
  return false;
}

PlaneSummary summarize(const MetricLog& log, const char* feature, int p) {
  PlaneSummary s;
  double sum = 0, reciprocal_sum = 0;
  bool first = true;
  double n = 0;
  for (const auto& [frame, record] : log.frames) {
    // Rows without the feature are left out of `n` too, so they do not pull the mean towards 0.
    if (record.find(feature) == nullptr) continue;
    n += 1;
    const double v = frame_value(record, feature, p);
    sum += v;
    // The harmonic mean is taken over value + 1, so a value of 0 stays usable. Values 1 and 3 give
    // 1/2 + 1/4 = 0.75, then 2 / 0.75 - 1 = 1.67, against a plain mean of 2. NaN fails this test
    // as well and leaves the harmonic mean undefined.
    if (v > -1)
      reciprocal_sum += 1.0 / (v + 1.0);
    else
      s.harmonic_defined = false;
    // The strict comparison keeps the lowest frame number among equal values; `first` makes the
    // starting 0 of min and max irrelevant.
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
  s.mean = n > 0 ? sum / n : 0;
  s.harmonic_mean = s.harmonic_defined && n > 0 ? n / reciprocal_sum - 1.0 : 0;
  return s;
}

double pooled_psnr(const MetricLog& log, int p) {
  double sum = 0;
  for (const auto& entry : log.frames) sum += frame_value(entry.second, pooled_error_feature(), p);
  if (!(sum > 0) || log.frames.empty()) return 100;
  // A depth outside 1 to 16 counts as 8, which also keeps the shift in range.
  const int bits = log.sample_bits >= 1 && log.sample_bits <= 16 ? log.sample_bits : 8;
  // The frame count stands in for the sample count, so the error used is the mean of the frames'
  // MSEs: 2 and 4 over two frames give 6 / 2 = 3. Averaging the frames' PSNR values would give
  // another result.
  return psnr_of_squared_errors(sum, double(log.frames.size()), double((1 << bits) - 1));
}

int32_t first_differing_frame(const MetricLog& log, int p) {
  for (const auto& [frame, record] : log.frames)
    if (frame_value(record, pooled_error_feature(), p) > 0) return frame;
  return 0;
}
