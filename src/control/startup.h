// The entry point's work: arguments, the opening, the default script, the start-up prompt, the
// event loop and the shut-down.
#pragma once

#include "model/viewer_state.h"

// Returns the process exit status.
int run_startup(ViewerState& vs, int argc, char** argv);

// Prompts on the console until a sequence is open. Returns false when standard input ended
// first (a message has then been printed).
bool prompt_until_sequence_open(ViewerState& vs);
