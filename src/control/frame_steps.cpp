/*
 * Steps a sequence by one frame, prints what the step gave and draws the picture if one was read.
 * The functions nest, each adding a stage to the one it calls, so a frame's messages go out before
 * its picture is drawn.
 */
#include "control/frame_steps.h"

#include <cstdio>
#include <string>

#include "control/metric_reports.h"
#include "model/doubtful_warnings.h"
#include "model/info_files.h"
#include "present/compose.h"
#include "present/video.h"

void tell_metric_failure(const SessionState& session, const std::string& failure) {
  if (!failure.empty())
    std::fprintf(stderr, "%s: %s\n", session.slot_name[kMainSlot], failure.c_str());
}

void report_frame(ViewerState& vs, const FrameResult& frame) {
  std::fputs(first_difference_lines(frame).c_str(), stdout);
  tell_metric_failure(vs.session, frame.comparison.metric_failure);
  if (frame.comparison.tell_compare_end)
    warn_doubtful(
        vs.run, "Compare sequence %s has ended: frames from %d on are not added to the averages\n",
        vs.session.slot_name[kCompareSlot], frame.frame_no);
  if (frame.comparison.tell_metric_line)
    std::fprintf(stderr, "%s\n", metric_line_text(frame, vs.comparison).c_str());
  tell_metric_failure(vs.session, frame.comparison.log_failure);
  // fputs adds no line end, so the text must bring its own; an empty one prints nothing.
  std::fputs(frame.save_failure.c_str(), stderr);
}

FrameResult step_frame(ViewerState& vs) {
  const FrameResult frame = next_frame(vs);
  report_frame(vs, frame);
  return frame;
}

bool next_frame_shown(ViewerState& vs) {
  const bool read = step_frame(vs).read;
  if (read) show_frame(vs);
  return read;
}

void show_next_frame(ViewerState& vs) {
  next_frame_shown(vs);
  // Runs even when no picture was read, since the result above is dropped.
  sync_info(vs.session, vs.view.shown_slot);
}

int open_sequence_shown(ViewerState& vs) {
  const int status = open_sequence(vs);
  // A first frame that cannot be read leaves the status at 0.
  if (status == 0) show_next_frame(vs);
  return status;
}
