// The metric engine: one measurement of picture B against picture A, per plane, over a window,
// by an extractor of the metric registry (metric_registry.h) or by a code of the metric command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/metric_kernels.h"
#include "analysis/metric_registry.h"
#include "model/metric_result.h"
#include "model/picture.h"

// The chroma window of a luma window: each component divided by the chroma divisors.
SampleWindow chroma_window_of(SampleWindow luma, int32_t chroma_x_div, int32_t chroma_y_div);

// Measures B against A by the extractor, plane by plane over the windows, and sets its features
// in the result. Each window is intersected with its plane: only positions inside the plane are
// measured, and a plane with no samples there (an empty or outside window, a grey format's
// chroma, an empty picture) gets the empty-window value (PSNR 100, MSE and the IDM family 0,
// SSIM -1). A row defined on 8-bit levels measures deeper pictures as copies scaled to 8 bits.
void extract_metric(const MetricExtractor& extractor, const Picture& a, const Picture& b,
                    const MetricWindows& windows, MetricResult& result);

// The values of one measurement by a code; measured is false for a code that measures nothing
// (0, 7, the sum conversion and every code the registry does not list) or pictures its metric
// cannot measure (VMAF below its smallest size), and then they are all 0.
struct MetricValues {
  bool measured = false;
  int planes = kPlaneCount;  // the planes measured: Y alone for a metric of luma
  double value[kPlaneCount] = {};
};

// The headline values of the code's extractor (extract_metric), or of a row's
// (chosen_metric); nothing measured for nullptr.
MetricValues compute_metric(int32_t code, const Picture& a, const Picture& b,
                            const MetricWindows& windows);
MetricValues compute_metric(const MetricCode* row, const Picture& a, const Picture& b,
                            const MetricWindows& windows);

// The squared differences of B against A in each plane's window, of the samples of any depth, as
// the extractors that share the difference pass measure them: one measurement serves them all.
SquaredErrors measure_squared_errors(const Picture& a, const Picture& b,
                                     const MetricWindows& windows);

// A value of a picture of the depth on the scale of 8-bit material, whose gains the visible
// levels use: a value in squared levels times (255 / peak)^2; any other is so already.
double value_in_8_bit_range(const MetricExtractor& extractor, double value, int bit_depth);

// Grey level 0..255 of a metric value on the 8-bit scale: `balance` is the gain, 0 selects the
// extractor's default gain. Not a number gives 255; codes without an extractor give 0.
int visible_level(const MetricExtractor& extractor, double value, int32_t balance);
int visible_level(int32_t code, double value, int32_t balance);
