// A batch run over many pairs (--batch --pairs LIST): each pair of the list (control/pair_list.h)
// is measured by a batch run of its own, a child process of this binary given the run's options
// (--metrics, --no-script, --strict, --exec) and a share of the worker threads, several at a
// time within the thread budget. Each child's log and lines are gathered and everything is
// written in list order, so the output does not depend on the thread count: one log with a pair
// column (CSV or JSON), the children's lines on standard error after "pair N: ", and one
// summary table on standard output.
#pragma once

#include "control/options.h"
#include "model/viewer_state.h"

// Returns the exit status: 0 when every pair was measured, 2 when any pair or the log failed
// (each failure has printed its message on standard error).
int run_pairs(ViewerState& vs, const StartOptions& options);
