// Direct formulations of the neighbourhood metrics: every position gathers
// its full neighbourhood (0 outside the plane) and takes the weighted sums
// literally, 25 taps for the IDM family and 121 for SSIM. They are slow and
// serve as the yardstick for the fast kernels in tests and benchmarks.
#pragma once

#include "analysis/metric_kernels.h"

MetricSum reference_idm_window_sum(IdmKind kind, const uint8_t* a, const uint8_t* b,
                                   int plane_width, int plane_height, SampleWindow window);
MetricSum reference_ssim_window_sum(const uint8_t* a, const uint8_t* b, int plane_width,
                                    int plane_height, SampleWindow window);
// Sum of squared differences accumulated in double, one position at a time.
double reference_ssd(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                     SampleWindow window);
