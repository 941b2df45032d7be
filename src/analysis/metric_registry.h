// The metric registry: one extractor for each metric kelo measures, in the order the option
// help, the log command and the --metrics errors list them. Everything that names, lists,
// measures or shows a metric reads it here: the metric engine (metrics.h), the comparison stage,
// filter 2, the captions, the metric log and its writers.
//
// Adding a metric is one extractor file (it defines a MetricExtractor and the kernel it calls)
// and its row in the registry (metric_registry.cpp: its declaration and its place in the list);
// a code for the metric command, if it gets one, comes after the existing ones in the table of
// codes there; a metric the command chooses by name alone has its row in the table of those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/metric_kernels.h"
#include "model/comparison_state.h"
#include "model/metric_result.h"
#include "model/picture.h"

// The windows of one measurement: the luma window for plane 0, the chroma window for 1 and 2.
struct MetricWindows {
  SampleWindow luma, chroma;
  SampleWindow of_plane(int p) const { return p == 0 ? luma : chroma; }
};

// The sum of squared differences of B against A in each plane's window and the number of
// samples it covers (0 for a plane without samples there), with the depth of the samples: the
// metrics that share the comparison's difference pass (PSNR, MSE) are measured from it.
struct SquaredErrors {
  uint64_t ssd[kPlaneCount] = {};
  int64_t count[kPlaneCount] = {};
  int32_t bit_depth = 8;  // of the samples: the peak of PSNR is 2^bit_depth - 1 above 8 bits
};

// The sample format a metric is set up for.
struct MetricFormat {
  int32_t bit_depth = 8;
};

// What an extractor's init prepares for a format: the depth and peak its values refer to.
struct MetricSetup {
  int32_t bit_depth = 8;
  double peak = 255;  // the largest sample value: 255 up to 8 bits, 2^bit_depth - 1 above
};

// The setup of a metric whose values follow the depth only through its peak.
MetricSetup setup_at_depth(const MetricFormat& format);

// What one extraction reads. The pictures are those given to the engine, or for a row defined on
// 8-bit levels copies of them scaled to 8 bits.
struct MetricInput {
  const Picture& a;
  const Picture& b;
  MetricWindows windows;
  MetricSetup setup;
};

// How a metric value becomes the grey level 0..255 of filter 2 and caption type 5: the level is
// 255 - gain x (value - origin) on a falling scale (larger values are better), gain x (value -
// origin) on a rising one, with the gain of metric_balance or default_gain when that is 0.
struct VisibleLevelScale {
  int32_t default_gain;
  bool falls;
  double origin;
};

struct MetricExtractor {
  const char* name;          // lower case, as option lists and the logs print it: "psnr"
  const char* caption_name;  // as metric lines and captions print it: "PSNR"
  const char* unit;          // of its values in plots (empty: none)
  // The features it yields, nullptr after the last; the first names the result and is the value
  // metric lines, captions, averages and visible levels show. Each is logged per plane as
  // feature_y, feature_u, feature_v.
  const char* features[kMaxMetricFeatures + 1];
  // Measured from the pictures of the frame before as well (temporal features): the comparison
  // stage and the metric log measure it through a track of the frames in sequence
  // (vmaf_metric.h); `extract` measures a pair alone (the cells of caption type 5, filter 2).
  bool needs_previous;
  // Defined on 8-bit levels: pictures of deeper samples are measured as copies scaled to 8 bits,
  // so that values and the gains of visible levels mean what they mean at 8 bits.
  bool on_8bit_levels;
  // Values in squared sample levels: the visible level of a deep picture's value is taken at the
  // 8-bit scale, the value times (255 / peak)^2.
  bool in_squared_levels;
  // The batch summary and the JSON log add the pooled PSNR (of the mean MSE) to its statistics.
  bool pooled_psnr;
  // Non-null for a metric that shares the comparison's difference pass: its values from the
  // window's squared differences, with no pass over the pictures of its own.
  void (*from_squared_errors)(const SquaredErrors& errors, MetricResult& result);
  MetricSetup (*init)(const MetricFormat& format);
  void (*extract)(const MetricInput& input, MetricResult& result);
  VisibleLevelScale level;
  // Measures luma only: its values are those of Y (U and V not a number), and the metric lines,
  // captions, logs and plots show Y alone.
  bool luma_only = false;

  const char* headline() const { return features[0]; }
  // The planes its values are given for: Y alone for a metric of luma, else Y, U and V.
  int planes() const { return luma_only ? 1 : kPlaneCount; }
};

// Every extractor, in registry order.
struct MetricRegistry {
  const MetricExtractor* const* rows;
  size_t count;
  const MetricExtractor* const* begin() const { return rows; }
  const MetricExtractor* const* end() const { return rows + count; }
};
MetricRegistry metric_registry();

// The extractor of a lower-case name ("psnr"); nullptr for a name it does not hold.
const MetricExtractor* extractor_named(const char* name);

// The codes of the metric command: aliases of the registry's extractors, and three codes that
// measure nothing: 0 (NONE) and 7 (VQM) keep the values of the last frame measured, -1 turns
// the running sums into PSNR values (compare.h). The metrics after them (VMAF) have no number:
// the command chooses them by name alone, and their rows carry kNoTypedCode.
struct MetricCode {
  int32_t code;
  const MetricExtractor* extractor;  // nullptr for a code that measures nothing
  const char* caption_name;          // of a code without an extractor (nullptr: none)
  bool sum_conversion;
};
constexpr int32_t kNoTypedCode = INT32_MIN;
// The code's entry; nullptr for a code the table does not list.
const MetricCode* metric_code(int32_t code);
// The extractor of a code; nullptr for a code that measures nothing or is not listed.
const MetricExtractor* extractor_of_code(int32_t code);
// The code of an extractor; 0 for one the metric command has no code for.
int32_t code_of(const MetricExtractor& extractor);

// The code the sum conversion leaves in the metric type: its values are PSNR values (1).
int32_t code_after_sum_conversion();

// Every code, for the tests that go through all of them.
struct MetricCodeTable {
  const MetricCode* rows;
  size_t count;
  const MetricCode* begin() const { return rows; }
  const MetricCode* end() const { return rows + count; }
};
MetricCodeTable metric_codes();

// The row of a metric the command chooses by its lower-case name alone ("vmaf"); nullptr for any
// other name, also the names of metrics that have a code ("psnr" stays a code's argument).
const MetricCode* metric_chosen_by_name(const char* name);
MetricCodeTable metrics_chosen_by_name();

// The comparison's metric: the one chosen by name, else the row of the typed code (nullptr for a
// code the table does not list). Every reader of the comparison's metric goes through this, so
// that no typed number reaches a metric chosen by name.
const MetricCode* chosen_metric(const ComparisonState& comparison);
// The extractor of a row; nullptr for no row or one that measures nothing.
const MetricExtractor* extractor_of(const MetricCode* row);

// The name of a code for metric lines and captions: the extractor's caption name, NONE and VQM
// for 0 and 7, "UNKNOWN" for any code without one (the sum conversion, unlisted codes).
const char* metric_caption_name(int32_t code);
const char* metric_caption_name(const MetricCode* row);  // "UNKNOWN" for nullptr

// The names of the extractors joined by the separator ("psnr,mse,idm,idm0,idm1,ssim,vmaf" for
// ",").
std::string metric_names_joined(const char* separator);
