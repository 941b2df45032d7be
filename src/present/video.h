// The video window, the display overlay, and the opening and closing of the main sequence.
#pragma once

#include "model/viewer_state.h"

// Opens the sequence named by slot_name[0] with the Y size and format code in the state: video
// set-up, geometry, overlay, file, picture count line, first picture. Returns 0 when opened, 1
// when the file (or its buffers, or an unusable picture size) could not be had. Failures of the
// video system end the process.
int open_sequence(ViewerState& vs);

// Frees the overlay, releases all ten slots (closing the compare file and the save output) and
// shows slot 0 again. The window, geometry, zoom and frame_no stay.
void close_sequence(ViewerState& vs);

// Sets the window to zoom times the picture size and shows the overlay's present content in it.
// When that window cannot be had, the previous zoom and window are kept and false is returned.
bool apply_zoom(ViewerState& vs);

// Shows the overlay over display_rect as it is, without composing it again (also the answer to
// an expose event).
void display_overlay(ViewerState& vs);

// The rectangle at the window's top-left corner, zoom times the picture size (each side held to
// the 16-bit range of SDL rectangles).
SDL_Rect zoomed_display_rect(const ViewerState& vs);

// Frees the overlay, if there is one.
void free_overlay(ViewerState& vs);
