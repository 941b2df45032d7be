// The metric log: every listed metric measured for the three planes of each compared frame, kept
// as a table of one row per frame number, and the statistics of each metric over the table.
// The log is filled by the comparison stage (the log command) and by a batch run; writers turn
// it into CSV, JSON, a summary and a plot.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analysis/metric_kernels.h"
#include "model/viewer_state.h"

// One metric a log can hold: its name in option lists and logs, its metric type, the unit of
// its values for plots and summaries.
struct LogMetric {
  std::string name;  // the metric table's name in lower case: psnr, mse, idm, ...
  int type;          // the metric type of the metric command
  const char* unit;  // "" when the value has no unit
};

// The metrics a log can hold: every metric of the metric table that measures, in its order.
const std::vector<LogMetric>& log_metrics();

// Their names joined by the separator ("psnr,mse,idm,idm0,idm1,ssim" for ",").
std::string log_metric_names(const char* separator);

// The entry of a metric by its name (lower case), or by its metric type; nullptr when none.
const LogMetric* log_metric_by_name(const std::string& name);
const LogMetric* log_metric_by_type(int type);

// Reads a comma-separated list of metric names ("psnr,ssim") into metric types, in the order
// listed, each once. Returns false and names the first word that is no metric in `bad_name`.
bool parse_metric_list(const std::string& list, std::vector<int>& types, std::string& bad_name);

// The values of one frame: mse[p] always (for the pooled PSNR and to find differing planes), and
// value[k][p] for the k-th metric of the log.
struct FrameRecord {
  double mse[kPlaneCount] = {};
  std::vector<std::array<double, kPlaneCount>> value;
};

// The file format of a log: by the suffix of its name (CSV unless .json), or chosen; the libvmaf
// forms have that tool's field names and frame numbers.
enum class LogFormat { by_name, csv, json, vmaf_json, vmaf_csv };

struct MetricLog {
  std::vector<int> metric_types;  // the metrics measured, in order
  // One row per frame number: a frame measured again (stepping back, reload) replaces its row.
  std::map<int32_t, FrameRecord> frames;
  // Where the log and the plot go when the log ends; empty for none.
  std::string log_path, plot_path;
  int32_t sample_bits = 8;  // of the frames recorded: the peak of the pooled PSNR is 2^bits - 1
  LogFormat log_format = LogFormat::by_name;
  // The measuring speed the libvmaf forms give as "fps": frames over the seconds since the log
  // started unless the measurement timed itself (a batch run's pass).
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  double frames_per_second = 0;
};

// Measures every metric of the log between slots 0 and 1 over the windows and stores the row of
// vs.frame_no. The windows are those of the comparison stage (resolve_metric_windows).
void record_frame(MetricLog& log, ViewerState& vs, SampleWindow luma, SampleWindow chroma);

// Statistics of one metric and plane over the frames of a log.
struct PlaneSummary {
  double mean = 0;
  double min = 0, max = 0;
  int32_t min_frame = 0, max_frame = 0;  // the first frame with the minimum, the maximum
  bool harmonic_defined = true;          // false when a value is -1 or below
  double harmonic_mean = 0;              // 1 / mean(1 / (value + 1)) - 1, as libvmaf pools
};

// Summary of the k-th metric of the log for plane p. The log must hold at least one frame.
PlaneSummary summarize(const MetricLog& log, size_t metric_index, int p);

// PSNR of the mean MSE of plane p over the frames of the log (the pooled PSNR that ffmpeg and
// libvmaf report), with the peak of the log's sample depth: 100 when the mean MSE is 0, never
// above 100.
double pooled_psnr(const MetricLog& log, int p);

// The first frame of the log in which plane p differs (its MSE over the window is not 0), or 0.
int32_t first_differing_frame(const MetricLog& log, int p);
