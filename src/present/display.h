// The display of the overlay in the window: where it lies (display_rect, from the view) and
// showing it there, clipped to the window, without composing it again. Composition ends with
// this; the opening, the zoom and an expose event call it too.
#pragma once

#include "model/viewer_state.h"

// Shows the overlay over display_rect as it is, without composing it again (also the answer to
// an expose event). In a two-slot view: the pair overlay over the whole window, when it was
// made for the window's present size.
void display_overlay(ViewerState& vs);

// Frees the picture of the two-slot views, if there is one.
void free_pair_overlay(ViewerState& vs);

// The rectangle at the window's top-left corner, zoom times the picture size (each side held to
// the 16-bit range of SDL rectangles).
SDL_Rect zoomed_display_rect(const ViewerState& vs);

// Frees the overlay and the overlay of the clipped part, if there are any.
void free_overlay(ViewerState& vs);

// Frees the overlay of the clipped part only (made for one window surface).
void free_clip_overlay(ViewerState& vs);
