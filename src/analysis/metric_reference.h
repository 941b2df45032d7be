// Direct formulations of the neighbourhood metrics: every position gathers
// its full neighbourhood (0 outside the plane) and takes the weighted sums
// literally, 25 taps for the IDM family and 121 for SSIM. They are slow and
// serve as the yardstick for the fast kernels in tests and benchmarks.
#pragma once

#include "analysis/metric_kernels.h"
#include "model/picture.h"

MetricSum reference_idm_window_sum(IdmKind kind, const uint8_t* a, const uint8_t* b,
                                   int plane_width, int plane_height, SampleWindow window);
MetricSum reference_ssim_window_sum(const uint8_t* a, const uint8_t* b, int plane_width,
                                    int plane_height, SampleWindow window);
// Sum of squared differences accumulated in double, one position at a time.
double reference_ssd(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                     SampleWindow window);

// SSIM row sums of two-byte samples by the separable form of deep_metrics.h, one position at a
// time: each position's horizontal sums from left to right, its vertical sum from the top row
// down, each row's values from left to right, the order the fast kernel keeps.
int reference_deep_ssim_row_sums(const PlaneView& a, const PlaneView& b, SampleWindow window,
                                 int bit_depth, double* row_sums);
