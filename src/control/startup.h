// The entry point's work: options and arguments, the opening, the default script, the start-up
// prompt, the event loop and the shut-down; a batch run instead of the last three.
#pragma once

#include "model/viewer_state.h"

// Returns the process exit status.
int run_startup(ViewerState& vs, int argc, char** argv);
