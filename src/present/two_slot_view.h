// The picture of the two-slot views: the window composed pixel by pixel from the pair's two
// slots (the split view's two sides and its divider line, or the two panes side by side and the
// gap between them) at the view's scale and pan, so that one sample lies at one window position
// on both sides; with the plane masks, the grid, the pointer's sample marked in both panes side
// by side, and the readout. It is composed into the pair overlay, of the window's size and the
// main overlay's format, and shown whole (display.h).
#pragma once

#include <cstdint>

#include "model/viewer_state.h"

// Composes the window's picture and shows it. False, showing nothing, when a slot of the pair
// hands out no picture or the pair overlay cannot be had.
bool show_two_slots(ViewerState& vs);

// Side by side: whether the pointer's sample has changed since its mark was drawn, and no
// further event waits (a burst of motion is drawn once).
bool pair_mark_moved(const ViewerState& vs);

// The grid's mark at luma sample (x, y), as draw_grid (compose.h) leaves it: 240, 32, or 0 where
// it marks nothing.
uint8_t grid_mark_at(int64_t x, int64_t y, int grid_w, int grid_h);
