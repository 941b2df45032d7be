// Warnings that the numbers of a run may not be what they seem: a file that changed while open,
// a compare sequence of another length or one that ended early, bytes left over after the last
// whole picture, a damaged Y4M frame line, and in a batch run a main sequence opened with no
// size given or in its name, or with a size its name contradicts. Every such warning goes out
// through warn_doubtful, which counts it, so that a batch run with --strict can end with a failure
// status after any.
#pragma once

#include "model/run_state.h"

// Prints the text to standard error, as printf formats it, and counts it in
// run.doubtful_warnings.
void warn_doubtful(RunState& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
