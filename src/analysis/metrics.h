// The metric engine: one measurement of picture B against picture A, per plane, over a window.
#pragma once

#include "model/viewer_state.h"

#include <cstdint>

// x, y, width, height in samples of one plane.
struct SampleWindow {
  int x, y, width, height;
};

// Measures planes_b against planes_a by vs.metric_type over the luma window (plane 0) and the
// chroma window (planes 1 and 2). Writes results[3] for types 1..6 and -1, and the visible
// levels into visible[3] (when given) for types 1..6. Other types write nothing.
void compute_metric(ViewerState& vs, uint8_t* const planes_a[3], uint8_t* const planes_b[3],
                    SampleWindow luma_window, SampleWindow chroma_window, double results[3],
                    int* visible);
