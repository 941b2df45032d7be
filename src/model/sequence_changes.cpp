#include "model/sequence_changes.h"

#include <cinttypes>

#include "model/doubtful_warnings.h"

void note_opened_sequence(ViewerState& vs, int slot) {
  if (FrameSource* source = slot_source(vs.session, slot)) source->note_state();
}

bool recheck_open_sequence(ViewerState& vs, int slot) {
  FrameSource* source = slot_source(vs.session, slot);
  SourceChange change;
  if (source == nullptr || !source->recheck(&change)) return false;
  warn_doubtful(
      vs, "Warning: %s changed while open: %" PRId64 " pictures at opening, %" PRId64 " now\n",
      vs.session.slot_name[slot], change.opened_pictures, change.pictures_now);
  return true;
}
