// The metric kernels over whole planes, cut into bands of rows that the worker pool measures
// side by side. Bands are cut from the window alone and their results combined in row order,
// so the values are the same, bit for bit, for any number of workers, and the same as one
// kernel call over the whole window.
#pragma once

#include <cstdint>

#include "analysis/metric_kernels.h"

struct MetricInfo;

// One plane of each picture, its size and the window to measure (any window: it is
// intersected with the plane).
struct PlanePair {
  const uint8_t* a;
  const uint8_t* b;
  int width, height;
  SampleWindow window;
};

// The values of a metric with a kernel (metrics.h) for three plane pairs.
void measure_planes(const MetricInfo& metric, const PlanePair planes[3], double values[3]);
