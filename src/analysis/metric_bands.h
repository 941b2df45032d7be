// The metric kernels over whole planes, cut into bands of rows that the worker pool measures
// side by side. Bands are cut from the window alone and their results combined in row order,
// so the values are the same, bit for bit, for any number of workers, and the same as one
// kernel call over the whole window.
#pragma once

#include <cstdint>

#include "analysis/metric_kernels.h"
#include "analysis/metric_registry.h"
#include "model/picture.h"

// The per-row sums of a neighbourhood metric over the window's part inside the plane, one per row
// from its top row into rows[] (metric_kernels.h); returns the number of rows written.
using RowSumKernel = int (*)(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                             SampleWindow window, RowSum* rows);

// A metric that is the mean of a per-position term, summed row by row of 8-bit samples.
struct RowSumMetric {
  RowSumKernel row_sums;
  double (*from_sum)(MetricSum sum);
  int32_t min_band_rows;  // neighbourhood metrics re-read rows around each band: not too thin
};

// One plane of each picture, its size and the window to measure (any window: it is
// intersected with the plane).
struct PlanePair {
  const uint8_t* a;
  const uint8_t* b;
  int width, height;
  SampleWindow window;
};

// The values of a row-sum metric for three plane pairs.
void measure_planes(const RowSumMetric& metric, const PlanePair planes[3], double values[3]);

// The values of a row-sum metric for two pictures of 8-bit samples over the windows. Each window
// is intersected with its plane; planes of different sizes are measured as planes without
// samples.
void measure_8bit_row_sums(const RowSumMetric& metric, const Picture& a, const Picture& b,
                           const MetricWindows& windows, double values[3]);

// The squared differences of two pictures of 8-bit samples over the windows, measured in bands.
SquaredErrors measure_8bit_squared_errors(const Picture& a, const Picture& b,
                                          const MetricWindows& windows);
