#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/vmaf_metric.h"
#include "control/metric_reports.h"
#include "control/options.h"

namespace {

// One field of the log: libvmaf's name, and the feature and plane kelo keeps the value in.
struct VmafField {
  std::string name;
  const char* feature;
  int plane;
};

// The fields libvmaf has names for. VMAF's come first, as libvmaf takes a model's features before
// any other and logs its score as soon as a frame's features are in: the model's features and
// motion in libvmaf's order, then the score. The others follow in the order of the log's metrics.
// The features of ADM and VIF carry the model's gain limits as libvmaf names them: those of the
// model the log measured with last.
std::vector<VmafField> vmaf_fields(const MetricLog& log) {
  std::vector<VmafField> fields;
  const std::shared_ptr<const VmafModel> model =
      log.vmaf_track != nullptr && log.vmaf_track->model() != nullptr ? log.vmaf_track->model()
                                                                      : chosen_vmaf_model();
  for (const MetricExtractor* metric : log.metrics) {
    if (!metric->luma_only) continue;
    for (const char* const* feature = metric->features + 1; *feature != nullptr; ++feature)
      fields.push_back({libvmaf_feature_name(*feature, *model), *feature, 0});
    fields.push_back({metric->headline(), metric->headline(), 0});
  }
  for (const LoggedFeature& logged : logged_features(log)) {
    if (std::strcmp(logged.name, "psnr") == 0) {
      fields.push_back({"psnr_y", logged.name, 0});
      fields.push_back({"psnr_cb", logged.name, 1});
      fields.push_back({"psnr_cr", logged.name, 2});
    } else if (std::strcmp(logged.name, "ssim") == 0) {
      fields.push_back({"float_ssim", logged.name, 0});
    }
  }
  return fields;
}

// libvmaf's "%.6f"; JSON has no NaN or infinity, so there such a value is null.
std::string six_decimals(double value, bool json) {
  if (json && !std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

double measured_fps(const MetricLog& log) {
  if (log.frames_per_second > 0) return log.frames_per_second;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - log.started;
  return elapsed.count() > 0 ? double(log.frames.size()) / elapsed.count() : 0;
}

std::string json_frames(const MetricLog& log, const std::vector<VmafField>& fields) {
  std::string text;
  bool first_frame = true;
  for (const auto& [frame, record] : log.frames) {
    text += first_frame ? "\n" : ",\n";
    first_frame = false;
    text += "    {\n      \"frameNum\": " + std::to_string(int64_t(frame) - 1) +
            ",\n      \"metrics\": {";
    // As libvmaf, a frame lists the values it has (VMAF may have failed on it).
    bool first_field = true;
    for (const VmafField& field : fields) {
      if (record.find(field.feature) == nullptr) continue;
      text += std::string(first_field ? "" : ",") + "\n        \"" + field.name +
              "\": " + six_decimals(frame_value(record, field.feature, field.plane), true);
      first_field = false;
    }
    text += "\n      }\n    }";
  }
  return text;
}

std::string json_pooled(const MetricLog& log, const std::vector<VmafField>& fields) {
  std::string text;
  for (size_t f = 0; f < fields.size() && !log.frames.empty(); ++f) {
    if (!measured_in_any_frame(log, fields[f].feature)) continue;
    const PlaneSummary s = summarize(log, fields[f].feature, fields[f].plane);
    text += std::string(text.empty() ? "" : ",") + "\n    \"" + fields[f].name + "\": {" +
            "\n      \"min\": " + six_decimals(s.min, true) +
            ",\n      \"max\": " + six_decimals(s.max, true) +
            ",\n      \"mean\": " + six_decimals(s.mean, true) + ",\n      \"harmonic_mean\": " +
            (s.harmonic_defined ? six_decimals(s.harmonic_mean, true) : "null") + "\n    }";
  }
  return text;
}

}  // namespace

std::string vmaf_json_log_text(const MetricLog& log) {
  const std::vector<VmafField> fields = vmaf_fields(log);
  std::string version = version_text();
  version.pop_back();  // the line end
  char fps[64];
  std::snprintf(fps, sizeof fps, "%.2f", measured_fps(log));
  std::string text = "{\n  \"version\": " + json_string(version) + ",\n  \"fps\": " + fps +
                     ",\n  \"frames\": [" + json_frames(log, fields) + "\n  ],\n";
  text += "  \"pooled_metrics\": {" + json_pooled(log, fields) + "\n  },\n";
  return text + "  \"aggregate_metrics\": {\n  }\n}\n";
}

std::string vmaf_csv_log_text(const MetricLog& log) {
  const std::vector<VmafField> fields = vmaf_fields(log);
  std::string text = "Frame,";
  for (const VmafField& field : fields) text += field.name + ",";
  text += "\n";
  for (const auto& [frame, record] : log.frames) {
    text += std::to_string(int64_t(frame) - 1) + ",";
    for (const VmafField& field : fields)
      text += (record.find(field.feature) != nullptr
                   ? six_decimals(frame_value(record, field.feature, field.plane), false)
                   : std::string()) +
              ",";
    text += "\n";
  }
  return text;
}
