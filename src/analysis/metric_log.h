// The metric log: every listed metric measured for the three planes of each compared frame, kept
// as a table of one row per frame number, and the statistics of each metric over the table.
// The log is filled by the comparison stage (the log command) and by a batch run; writers turn
// it into CSV, JSON, a summary and a plot.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/metric_kernels.h"
#include "analysis/metric_registry.h"
#include "model/metric_result.h"
#include "model/session_state.h"

class VmafTrack;  // analysis/vmaf_metric.h

// Reads a comma-separated list of metric names ("psnr,ssim") into extractors of the registry, in
// the order listed, each once. Returns false and names the first word that is no metric in
// `bad_name`.
bool parse_metric_list(const std::string& list, std::vector<const MetricExtractor*>& metrics,
                       std::string& bad_name);

// The feature whose values the pooled PSNR and the first differing frames are taken from: every
// frame's record holds it, whatever metrics the log lists.
const char* pooled_error_feature();

// The file format of a log: by the suffix of its name (CSV unless .json), or chosen; the libvmaf
// forms have that tool's field names and frame numbers.
enum class LogFormat { by_name, csv, json, vmaf_json, vmaf_csv };

struct MetricLog {
  std::vector<const MetricExtractor*> metrics;  // measured in this order
  // One row per frame number, the features of every metric listed and the pooled error feature:
  // a frame measured again (stepping back, reload) replaces its row.
  std::map<int32_t, MetricResult> frames;
  // Where the log and the plot go when the log ends; empty for none.
  std::string log_path, plot_path;
  int32_t sample_bits = 8;  // of the frames recorded: the peak of the pooled PSNR is 2^bits - 1
  LogFormat log_format = LogFormat::by_name;
  // The measuring speed the libvmaf forms give as "fps": frames over the seconds since the log
  // started unless the measurement timed itself (a batch run's pass).
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  double frames_per_second = 0;
  // The frames of a metric of motion (VMAF) in sequence: each frame's row holds its value as the
  // last of its run, and the next frame makes it final (vmaf_metric.h).
  std::shared_ptr<VmafTrack> vmaf_track = nullptr;
};

// A feature the log holds, with the metric that yields it.
struct LoggedFeature {
  const char* name;
  const MetricExtractor* metric;
};
// Every feature of the log's metrics, metric by metric in the log's order, each metric's
// features in the registry's order: the rows, keys and panels of the writers.
std::vector<LoggedFeature> logged_features(const MetricLog& log);

// The value of a feature in a frame's record for plane p; not a number when it has none.
double frame_value(const MetricResult& frame, const char* feature, int p);

// Stores the row of session.frame_no: every feature of the log's metrics between slots 0 and 1
// over the windows of the comparison stage (resolve_metric_windows). What the comparison measured
// of the frame with the same windows is taken as it is: the values of its metric, and the squared
// differences of its difference pass, which give every metric that shares it; either may be null.
// A metric of motion is measured through the log's own track of the frames in sequence: when
// this frame follows the one recorded last, that frame's row takes its final values. Returns why
// it could not, the first time since a frame was measured (to be told after the main sequence's
// name), else "".
std::string record_frame(MetricLog& log, const SessionState& session, const MetricWindows& windows,
                         const MetricResult* measured, const SquaredErrors* squared_errors);

// Statistics of one metric and plane over the frames of a log.
struct PlaneSummary {
  double mean = 0;
  double min = 0, max = 0;
  int32_t min_frame = 0, max_frame = 0;  // the first frame with the minimum, the maximum
  bool harmonic_defined = true;          // false when a value is -1 or below
  double harmonic_mean = 0;              // 1 / mean(1 / (value + 1)) - 1, as libvmaf pools
};

// Whether any frame's row holds the feature.
bool measured_in_any_frame(const MetricLog& log, const char* feature);

// Summary of a feature over the frames of the log for plane p, of the frames whose row holds it
// (a frame VMAF could not measure has none). The log must hold at least one such frame.
PlaneSummary summarize(const MetricLog& log, const char* feature, int p);

// PSNR of the mean MSE of plane p over the frames of the log (the pooled PSNR that ffmpeg and
// libvmaf report), with the peak of the log's sample depth: 100 when the mean MSE is 0, never
// above 100.
double pooled_psnr(const MetricLog& log, int p);

// The first frame of the log in which plane p differs (its MSE over the window is not 0), or 0.
int32_t first_differing_frame(const MetricLog& log, int p);
