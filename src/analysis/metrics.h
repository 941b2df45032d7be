// The metric engine: one measurement of picture B against picture A, per plane, over a window.
#pragma once

#include <cstdint>

#include "analysis/metric_kernels.h"
#include "model/viewer_state.h"

// Measures planes_b against planes_a by vs.metric_type over the luma window (plane 0) and the
// chroma window (planes 1 and 2). Writes results[3] for types 1..6 and -1, and the visible
// levels into visible[3] (when given) for types 1..6. Other types write nothing.
//
// Each window is intersected with its plane: only positions inside the plane are measured, and
// a plane with no samples there (an empty or outside window, a grey format's chroma) gets the
// empty-window value (PSNR 100, MSE and the IDM family 0, SSIM -1). A plane buffer that belongs
// to a slot made for another plane size is not read either: that plane also gets the
// empty-window value.
//
// Type -1 converts the running sums instead: results = PSNR of metric_sum over metric_count,
// then the sums are cleared, metric_type becomes 1 and metric_count drops by one.
void compute_metric(ViewerState& vs, uint8_t* const planes_a[3], uint8_t* const planes_b[3],
                    SampleWindow luma_window, SampleWindow chroma_window, double results[3],
                    int* visible);

// The name of a metric type for metric lines and captions: metric_names for 0..7, "UNKNOWN"
// for any other type.
const char* metric_name(const ViewerState& vs, int metric_type);
