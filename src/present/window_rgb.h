// The window's own conversion. Where the video system cannot show the overlay with the
// conversion the matrix setting asks for (classic SDL's software overlays never can; SDL 2 under
// sdl12-compat has no BT.709 full range), the part of the overlay inside the window is converted
// to RGB by the snapshots' conversion, on the worker pool and at the display's scale (each window
// pixel shows the sample the caption names there): straight into a 32-bit window surface, or
// into an RGB surface blitted to a window of another pixel format.
#pragma once

#include "model/viewer_state.h"
#include "present/yuv_rgb.h"

// Shows the overlay over display_rect, clipped to the window, converted with `conversion`.
// False, showing nothing, when the RGB picture cannot be had or the overlay's layout is unknown.
bool show_overlay_as_rgb(ViewerState& vs, const ColourConversion& conversion);

// The same for any overlay shown over rect (the picture of a two-slot view).
bool show_overlay_as_rgb(ViewerState& vs, SDL_Overlay* overlay, const SDL_Rect& rect,
                         const ColourConversion& conversion);

// Frees the RGB picture, if there is one.
void free_rgb_picture(ViewerState& vs);
