// The metric kernels over whole planes, cut into bands of rows that the worker pool measures
// side by side. Bands are cut from the window alone and their results combined in row order,
// so the values are the same, bit for bit, for any number of workers, and the same as one
// kernel call over the whole window.
#pragma once

#include <cstdint>

#include "analysis/metric_kernels.h"
#include "analysis/metric_table.h"
#include "model/picture.h"

// One plane of each picture, its size and the window to measure (any window: it is
// intersected with the plane).
struct PlanePair {
  const uint8_t* a;
  const uint8_t* b;
  int width, height;
  SampleWindow window;
};

// The values of a metric with a kernel (metric_table.h) for three plane pairs.
void measure_planes(const MetricInfo& metric, const PlanePair planes[3], double values[3]);

// compute_metric for pictures of 8-bit samples (deep_metrics.h measures the others, and the IDM
// family of those through this on copies scaled to 8 bits).
MetricValues measure_8bit_pictures(int32_t metric_type, const Picture& a, const Picture& b,
                                   const MetricWindows& windows);

// The squared differences of two pictures of 8-bit samples over the windows, measured in bands.
SquaredErrors measure_8bit_squared_errors(const Picture& a, const Picture& b,
                                          const MetricWindows& windows);
