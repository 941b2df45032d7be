// The comparison stage of the frame pipeline: difference picture, first-difference lines,
// metric measurement, running sums and the metric line.
#pragma once

#include "model/viewer_state.h"

// Runs after a frame was read and counted, when the compare slot has buffers.
void compare_frames(ViewerState& vs);
