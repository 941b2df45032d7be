#include "present/frame_pipeline.h"

#include "analysis/compare.h"
#include "analysis/filters.h"
#include "model/frame_reader.h"
#include "model/info_files.h"
#include "present/compose.h"

int next_frame(ViewerState& vs) {
  if (!read_and_compare_in_bands(vs)) {
    if (!read_stage(vs)) return 0;
    run_filter_stage(vs);
    if (slot_has_planes(vs.session, kCompareSlot)) compare_frames(vs);
  }
  save_stage(vs);
  return 1;
}

int next_frame_shown(ViewerState& vs) {
  const int read = next_frame(vs);
  if (read != 0) show_frame(vs);
  return read;
}

void show_next_frame(ViewerState& vs) {
  next_frame_shown(vs);
  sync_info(vs);
}
