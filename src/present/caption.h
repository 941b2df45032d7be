// The window caption: the live readout under the mouse pointer.
#pragma once

#include "model/viewer_state.h"

// Fills caption_text by caption_type.
void build_caption(ViewerState& vs);
