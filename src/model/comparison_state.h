// The comparison of the main and the compare sequence: which metric, over which window, the
// result of the last frame, the running sums and the log that records them.
#pragma once

#include <cstdint>
#include <memory>

#include "model/metric_result.h"
#include "model/picture.h"

struct MetricLog;   // the per-frame metric log (analysis/metric_log.h)
struct MetricCode;  // a metric of the metric command (analysis/metric_registry.h)
class VmafTrack;    // VMAF of frames in sequence (analysis/vmaf_metric.h)

struct ComparisonState {
  int32_t metric_type = 0;
  // A metric chosen by its name alone (`metric vmaf`), which no typed code reaches; null while
  // metric_type says. A typed code and the sum conversion clear it. Read both through
  // chosen_metric (analysis/metric_registry.h).
  const MetricCode* named_metric = nullptr;
  int32_t metric_print = 0;
  int32_t metric_balance = 0;
  int32_t metric_window[4] = {};  // x0, y0, x1, y1
  // The result of the last frame compared: the values of the metric measured (those of the last
  // frame measured while the metric type measures nothing; the PSNR of the running sums after a
  // sum conversion), shown by the metric lines, the averages and the captions.
  MetricResult metric_result;
  double metric_sum[kPlaneCount] = {};
  int32_t metric_count = 0;
  int32_t cmp_mode = 0;
  int32_t first_diff_frame[kPlaneCount] = {};
  // The compare sequence ran out at the last read: its picture is stale and is not added to
  // the running sums; told once until a whole compare picture is read again.
  bool compare_ended = false;
  bool compare_end_told = false;
  // The start-up's own read of frame 1 with a --compare file is compared before any script
  // has chosen a metric: hold_next_comparison keeps that comparison out of the running sums and
  // held_frame names the frame it held (0 once another comparison ran). A metric command that
  // then chooses a metric measures the held frame, still on screen, and adds it to the sums as
  // the provisional frame, whose values the next comparison of that same frame replaces: the
  // averages have each frame once, measured with the chosen metric.
  bool hold_next_comparison = false;
  int32_t held_frame = 0;
  int32_t provisional_frame = 0;
  double provisional_value[kPlaneCount] = {};
  // The gain of the amplified difference (compare mode 3).
  double diff_gain = 16.0;
  MetricLog* metric_log = nullptr;  // recorded by the comparison stage while a log is open
  // The frames the comparison measured with a metric of motion (VMAF), in sequence. Such a
  // frame's value is that of the last frame of its run until the next frame makes it final;
  // the running sums then take its final value in place of the one they hold (the value of
  // vmaf_summed_frame, 0 for none).
  std::shared_ptr<VmafTrack> vmaf_track;
  int32_t vmaf_summed_frame = 0;
  double vmaf_summed_value = 0;
};

constexpr int kParamTableSize = 256;

// The filter stage: the filter chosen and its integer and real parameters.
struct FilterSettings {
  int32_t filter_type = 0;
  int32_t params[kParamTableSize] = {};
  int32_t param_count = 0;
  float fparams[kParamTableSize] = {};
  int32_t fparam_count = 0;
};
