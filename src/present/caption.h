// The window caption: the live readout under the mouse pointer.
#pragma once

#include "model/viewer_state.h"

// Fills caption_text by caption_type (values outside 1..6 show type 0). Runs before every wait
// of the event loop, so on every mouse motion too: it reads one sample per plane, and type 5
// measures one grid cell, never the whole frame.
void build_caption(ViewerState& vs);
