// The metric engine: one measurement of picture B against picture A, per plane, over a window,
// by the row of the metric table (metric_table.h) that says what the metric type is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/metric_kernels.h"
#include "analysis/metric_table.h"
#include "model/picture.h"
#include "model/viewer_state.h"

// The chroma window of a luma window: each component divided by the chroma divisors.
SampleWindow chroma_window_of(SampleWindow luma, int32_t chroma_x_div, int32_t chroma_y_div);

// Measures B against A by the metric type, plane by plane over the windows. Each window is
// intersected with its plane: only positions inside the plane are measured, and a plane with no
// samples there (an empty or outside window, a grey format's chroma, an empty picture) gets the
// empty-window value (PSNR 100, MSE and the IDM family 0, SSIM -1).
MetricValues compute_metric(int32_t metric_type, const Picture& a, const Picture& b,
                            const MetricWindows& windows);

// The squared differences of B against A in each plane's window, of the samples of any depth, as
// compute_metric measures them for PSNR and MSE; and the value of PSNR (type 1) or MSE (type 2)
// from them (not measured for any other type). One measurement serves both metrics.
SquaredErrors measure_squared_errors(const Picture& a, const Picture& b,
                                     const MetricWindows& windows);
MetricValues metric_of_squared_errors(int32_t metric_type, const SquaredErrors& errors);

// Grey level 0..255 of a metric value: `balance` is the gain, 0 selects the type's default gain.
// Not a number gives 255; types without a kernel give 0.
int visible_level(int32_t metric_type, double value, int32_t balance);

// The name of a metric type for metric lines and captions: metric_names for 0..7, "UNKNOWN"
// for any other type.
const char* metric_name(const ViewerState& vs, int metric_type);
