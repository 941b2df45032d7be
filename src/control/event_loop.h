// The event loop of the window and its key map.
#pragma once

#include "model/viewer_state.h"

// Runs until quit_flag is set: caption, wait for an event, act on it.
void event_loop(ViewerState& vs);
