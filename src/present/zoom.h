// Zooming and panning from the mouse and the commands: the wheel zooms around the sample under
// the pointer, a drag with the left button moves a picture larger than the window, fit and
// shrink set scales that the zoom keys and command (whole zooms of 1 and more) do not reach.
#pragma once

#include "model/viewer_state.h"

// One step up or down the scale ladder (..., 1/3, 1/2, 1, 2, 3, ...) around window pixel
// (mx, my); the window follows within the screen. False when there is no further step.
bool zoom_at_pointer(ViewerState& vs, int mx, int my, bool larger);

// Moves a picture larger than the window by (dx, dy) window pixels and shows it there.
void pan_picture(ViewerState& vs, int dx, int dy);

// The largest scale of the ladder at which the whole picture fits the screen (or the present
// window when the screen's size is not known), from the top-left corner.
void fit_picture(ViewerState& vs);

// Shows the picture at 1/n of its size (n = 1: zoom 1).
void shrink_picture(ViewerState& vs, int32_t n);
