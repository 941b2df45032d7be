// A batch run (--batch): no window, no prompt and no event loop. The sequence is opened, the
// --compare file attached, the default start-up script and the --exec commands run; then, with
// a compare file, every frame from 1 to the end of the shorter sequence is read and measured
// with every listed metric, the log and plot are written and a summary printed. Nothing waits
// for input or events: standard input is not read (programs of "?" lines get an empty one),
// and "quit" ends the commands, not the run.
#pragma once

#include "control/options.h"
#include "model/viewer_state.h"

// Returns the exit status: 0 when everything worked, 2 when anything failed (each failure has
// printed one message on standard error).
int run_batch(ViewerState& vs, const StartOptions& options, int count, char** args);
