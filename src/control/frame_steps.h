// One frame step as control takes it: the frame pipeline's work (present/frame_pipeline.h), what
// it gave told on the console, then the picture shown and the info file moved to its record.
//
// The opening and every movement call show_next_frame; playback calls next_frame_shown once per
// frame and sync_info once at its end; steps and a batch run call step_frame alone.
#pragma once

#include <string>

#include "model/viewer_state.h"
#include "present/frame_pipeline.h"

// Tells what a frame gave, in the order the stages came to it: the first-difference lines on
// standard output; on standard error a metric's failure to measure it, the warning that the
// compare sequence has ended (a doubtful warning, told once), the metric line, the metric log's
// failure to measure it and a failure of the save stage.
void report_frame(ViewerState& vs, const FrameResult& frame);

// A failure to measure a frame (FrameComparison::metric_failure) on standard error after the main
// sequence's name; nothing for "".
void tell_metric_failure(const SessionState& session, const std::string& failure);

// next_frame, then report_frame.
FrameResult step_frame(ViewerState& vs);

// step_frame, then show_frame when a picture was read. Returns whether one was.
bool next_frame_shown(ViewerState& vs);

// next_frame_shown, then sync_info.
void show_next_frame(ViewerState& vs);

// open_sequence (present/video.h), then show_next_frame for its first frame when it opened.
// Returns open_sequence's status.
int open_sequence_shown(ViewerState& vs);
