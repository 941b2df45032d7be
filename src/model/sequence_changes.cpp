#include "model/sequence_changes.h"

#include <sys/stat.h>

#include <cinttypes>

#include "model/doubtful_warnings.h"
#include "model/output_claims.h"
#include "model/path_names.h"

void note_opened_sequence(SessionState& session, int slot) {
  if (FrameSource* source = slot_source(session, slot)) source->note_state();
}

namespace {

// A regular file whose name no longer gives it (mv over it, rm): the open file is still read,
// but a run measuring "a.yuv" measures what the name gave at the opening.
bool tell_replacement(const SessionState& session, RunState& run, int slot, FrameSource& source) {
  const int fd = source.descriptor();
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const char* name = session.slot_name[slot];
  // The standard input is no name a file is replaced under: once its sequence is open kelo
  // points it at /dev/null itself, and "-" is no path at all.
  if (names_standard_input(name)) return false;
  if (!source.newly_replaced(!path_is_open_descriptor(name, fd))) return false;
  warn_doubtful(run,
                "Warning: %s was replaced while open: the name gives another file now, or none; "
                "the file opened is still read\n",
                name);
  return true;
}

}  // namespace

bool recheck_open_sequence(SessionState& session, RunState& run, int slot) {
  FrameSource* source = slot_source(session, slot);
  if (source == nullptr) return false;
  const bool replaced = tell_replacement(session, run, slot, *source);
  SourceChange change;
  if (!source->recheck(&change)) return replaced;
  warn_doubtful(
      run, "Warning: %s changed while open: %" PRId64 " pictures at opening, %" PRId64 " now\n",
      session.slot_name[slot], change.opened_pictures, change.pictures_now);
  return true;
}
