// The video window, the display overlay, and the opening and closing of the main sequence. The
// display of the overlay itself is present/display.h.
#pragma once

#include "model/viewer_state.h"
#include "present/display.h"

// Opens the sequence named by slot_name[0] with the Y size and format code in the state: video
// set-up, geometry, overlay, file and picture count line; frame_no is then 0, the first picture
// still to be read (control/frame_steps.h opens and shows it). Returns 0 when opened, 1 when the
// file (or its buffers, or an unusable picture size) could not be had. Failures of the video
// system end the process.
int open_sequence(ViewerState& vs);

// Frees the overlay, releases all ten slots (closing the compare file and the save output) and
// shows slot 0 again. The window, geometry, zoom and frame_no stay.
void close_sequence(ViewerState& vs);

// Sets the window to zoom times the picture size and shows the overlay's present content in it.
// When that window cannot be had, the previous zoom and window are kept and false is returned;
// when not even the previous window can be had again, kelo ends as at a failed opening.
bool apply_zoom(ViewerState& vs);
