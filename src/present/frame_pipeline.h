// The frame pipeline, the one path by which every picture comes to the screen: the read stage
// (slots 0 and 1), the filter stage (slots 3 and 4), the comparison stage (slot 2, the first
// differences, the sums and the metric log) and the save stage. It returns what the frame gave;
// control tells it (control/frame_steps.h), then has the shown slot composed (show_frame) and the
// info file moved to the record of the new picture.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/compare.h"
#include "model/metric_result.h"
#include "model/viewer_state.h"

// What one frame's work gave.
struct FrameResult {
  // A picture was read; false when the main sequence ran out (nothing after the read stage ran
  // and frame_no is unchanged). True also when nothing could be read (a field mode without a
  // read method).
  bool read = false;
  int32_t frame_no = 0;        // the frame index after the read
  bool compare_read = false;   // a compare picture was read too
  bool compare_ended = false;  // the compare sequence has ended: its picture is stale
  bool compared = false;       // the comparison stage ran
  MetricResult metric;         // the comparison's result, with the planes that differ
  FrameComparison comparison;  // its first differences and what it has to tell
  std::string save_failure;    // the save stage's failure, with its line end; "" when none
};

// Runs the stages in order. The whole state: the stages between them use every part of it but
// the window.
FrameResult next_frame(ViewerState& vs);
