// The frame pipeline, the one path by which every picture comes to the screen: the read stage
// (slots 0 and 1), the filter stage (slots 3 and 4), the comparison stage (slot 2, the
// first-difference and metric lines, the sums and the metric log) and the save stage; then the
// composition of the shown slot and the info file moved to the record of the new picture.
//
// The opening and every movement call show_next_frame; playback calls next_frame_shown once per
// frame and sync_info once at its end; steps and a batch run call next_frame alone.
#pragma once

#include "model/viewer_state.h"

// Runs the stages in order. Returns 0 when the main sequence ran out (nothing after the read
// stage ran and frame_no is unchanged), 1 otherwise (also when nothing could be read).
int next_frame(ViewerState& vs);

// next_frame, then show_frame when a picture was read. Returns next_frame's result.
int next_frame_shown(ViewerState& vs);

// next_frame_shown, then sync_info.
void show_next_frame(ViewerState& vs);
