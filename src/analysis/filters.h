// The filter stage of the frame pipeline: the local information filter (filter 1) and the block
// metric map (filter 2), writing slots 3 and 4.
#pragma once

#include "model/viewer_state.h"

// Runs the filter selected by vs.filter_type on the frame just read; other values do nothing.
void run_filter_stage(ViewerState& vs);
