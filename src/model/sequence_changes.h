// Sequence files that change while they are open: another program truncates, appends to or
// rewrites the main or the compare file between its opening and a pass over its pictures. The
// count the opening told, and a Y4M file's index of frame lines, then no longer fit the file.
#pragma once

#include "model/run_state.h"
#include "model/session_state.h"

// Notes what the file of slot 0 or 1 is now, as it is opened: size, time of change and picture
// count. A file that is not regular (a pipe) is not noted and never looked at again.
void note_opened_sequence(SessionState& session, int slot);

// Looks at the file of slot 0 or 1 again. When a regular file's size or time of change is no
// longer what was noted, a Y4M file is indexed again (its index would name the wrong bytes; a
// header that no longer gives the geometry in force leaves no picture to read), the warning
// "Warning: NAME changed while open: N pictures at opening, M now" goes out through
// warn_doubtful, and the present state is noted. The file's position is kept. A regular file
// whose path no longer names it (replaced by mv, removed) is still read and told of once:
// "Warning: NAME was replaced while open: ...". Returns true when the file had changed or was
// replaced.
bool recheck_open_sequence(SessionState& session, RunState& run, int slot);
