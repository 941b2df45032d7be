#include "model/sequence_changes.h"

#include <cinttypes>

#include "model/doubtful_warnings.h"

void note_opened_sequence(SessionState& session, int slot) {
  if (FrameSource* source = slot_source(session, slot)) source->note_state();
}

bool recheck_open_sequence(SessionState& session, RunState& run, int slot) {
  FrameSource* source = slot_source(session, slot);
  SourceChange change;
  if (source == nullptr || !source->recheck(&change)) return false;
  warn_doubtful(
      run, "Warning: %s changed while open: %" PRId64 " pictures at opening, %" PRId64 " now\n",
      session.slot_name[slot], change.opened_pictures, change.pictures_now);
  return true;
}
