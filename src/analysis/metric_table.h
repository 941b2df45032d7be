// The metric table: one row per metric type, read by the engine (metrics.h), the visible levels,
// the comparison stage, filter 2, the metric log, the tests and the benchmarks; and the windows
// and values of one measurement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/metric_kernels.h"
#include "model/viewer_state.h"

// The per-row sums of a neighbourhood metric over the window's part inside the plane, one per row
// from its top row into rows[] (metric_kernels.h); returns the number of rows written.
using RowSumKernel = int (*)(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                             SampleWindow window, RowSum* rows);

// One row of the metric table. Adding a metric is one row here and one kernel. A metric is
// measured either from the window's sum of squared differences (from_ssd) or as the mean of a
// per-position term summed row by row (row_sums, then from_sum); the metric engine cuts the
// window into bands of rows for the worker pool either way (metric_bands.h).
struct MetricInfo {
  int32_t type;
  const char* name;  // as metric lines and captions print it (nullptr: the type has none)
  double (*from_ssd)(uint64_t ssd, int64_t count);
  RowSumKernel row_sums;
  double (*from_sum)(MetricSum sum);
  int32_t min_band_rows;  // neighbourhood metrics re-read rows around each band: not too thin
  int32_t default_gain;   // gain of the visible level when metric_balance is 0
  // The visible level is 255 - gain x (value - level_origin) for a falling scale (larger values
  // are better), gain x (value - level_origin) for a rising one.
  bool level_falls;
  double level_origin;
  // Not a measurement: the type turns the running sums into PSNR values (compare.h).
  bool sum_conversion;
  // The comparison stage may take the window's squared differences in its difference pass and
  // give from_ssd of them, instead of a second pass over both pictures.
  bool fusable_with_difference;

  bool has_kernel() const { return from_ssd != nullptr || row_sums != nullptr; }
};

// The table's row of a metric type; nullptr for a type the table does not list.
const MetricInfo* metric_info(int32_t metric_type);

// Every row, for the tests and benchmarks that go through all metrics.
struct MetricTable {
  const MetricInfo* rows;
  size_t count;
  const MetricInfo* begin() const { return rows; }
  const MetricInfo* end() const { return rows + count; }
};
MetricTable metric_table();

// The windows of one measurement: the luma window for plane 0, the chroma window for 1 and 2.
struct MetricWindows {
  SampleWindow luma, chroma;
  SampleWindow of_plane(int p) const { return p == 0 ? luma : chroma; }
};

// The values of one measurement; measured is false for a type without a kernel (0, 7, the sum
// conversion and every type the table does not list), and then the values are all 0.
struct MetricValues {
  bool measured = false;
  double value[kPlaneCount] = {};
};

// The sum of squared differences of B against A in each plane's window and the number of
// samples it covers (0 for a plane without samples there), with the depth of the samples: PSNR
// and MSE are both measured from it (metric_of_squared_errors, metrics.h).
struct SquaredErrors {
  uint64_t ssd[kPlaneCount] = {};
  int64_t count[kPlaneCount] = {};
  int32_t bit_depth = 8;  // of the samples: the peak of PSNR is 2^bit_depth - 1
};
