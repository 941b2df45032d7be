/*
 * Advances one frame either by a banded pass that reads and compares together or, when that gives
 * no result, by separate read, filter and comparison steps; both ways then share the result fields
 * and the save.
 */
#include "present/frame_pipeline.h"

#include <optional>

#include "analysis/filters.h"
#include "model/frame_reader.h"
#include "model/slots.h"

FrameResult next_frame(ViewerState& vs) {
  FrameResult frame;
  if (const std::optional<FrameComparison> both =
          read_and_compare_in_bands(vs.session, vs.comparison, vs.filters)) {
    frame.compare_read = frame.compared = true;
    frame.comparison = *both;
  } else {
    const PicturesRead got = read_stage(vs.session, vs.run);
    if (got.main_ended) {
      frame.frame_no = vs.session.frame_no;
      return frame;
    }
    frame.compare_read = got.compare_read;
    if (got.compare_read) vs.comparison.compare_ended = got.compare_ended;
    run_filter_stage(vs);
    frame.compared = slot_has_planes(vs.session, kCompareSlot);
    if (frame.compared) frame.comparison = compare_frames(vs.session, vs.comparison);
  }
  frame.read = true;
  frame.frame_no = vs.session.frame_no;
  // The stored flag keeps its earlier value when no compare picture was read, so it counts only
  // together with compare_read.
  frame.compare_ended = frame.compare_read && vs.comparison.compare_ended;
  frame.metric = vs.comparison.metric_result;
  frame.save_failure = save_stage(vs.session);
  return frame;
}
