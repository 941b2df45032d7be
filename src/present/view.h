// The view: the display scale (zoom, or 1/zoom_out), the window size it asks for within the
// screen, where the picture lies in the window when it is larger than the window, and which luma
// sample each window pixel shows. Plain arithmetic over the state's fields; the video set-up
// (video.cpp) applies it.
#pragma once

#include <cstdint>

#include "model/viewer_state.h"

// Window size for the present scale: the scaled picture, within the screen when its size is
// known. Above zoom 1 the width and height are whole numbers of zoomed samples, so that the
// display shows whole samples at the window's edges.
void view_window_size(const ViewerState& vs, int* width, int* height);

// The pan position actually shown: view_x and view_y limited so that the picture covers the
// window where it is larger than it (and lies at the top-left corner where it is not), and
// rounded to whole zoomed samples.
int32_t shown_view_x(const ViewerState& vs, int window_w);
int32_t shown_view_y(const ViewerState& vs, int window_h);

// The luma sample shown at window pixel (mx, my), held inside the picture. At a scale of 1 or
// more this is (m - view) / zoom; below 1 it follows display_rect, the rectangle the overlay is
// scaled to.
int32_t sample_x_at(const ViewerState& vs, int mx);
int32_t sample_y_at(const ViewerState& vs, int my);

// The rectangle the whole overlay is shown over: at the shown pan position, scale times the
// overlay's size (each side held to the 16-bit range of SDL rectangles).
SDL_Rect view_display_rect(const ViewerState& vs);

// The next scale up or down from the present one: ..., 1/3, 1/2, 1, 2, 3, ... Above 1 the
// zoomed picture stays within the 16-bit range of SDL rectangles; below 1 at least 1 sample
// per side stays. Returns false when there is no further step.
bool next_scale(const ViewerState& vs, bool larger, int32_t* zoom, int32_t* zoom_out);

// Sets the scale and places the picture so that the sample under window pixel (mx, my) stays
// there (within what the new window allows).
void set_scale_around(ViewerState& vs, int32_t zoom, int32_t zoom_out, int mx, int my);

// The window pixel that shows the position (x, y) in luma samples, fractions kept: the pixel
// that shows sample (floor(x), floor(y)) nearest to where the position falls, or below zoom 1,
// where not every sample is shown, the pixel showing the nearest sample that is. Held inside
// the window.
void pixel_showing(const ViewerState& vs, double x, double y, int* px, int* py);

// Moves the picture by (dx, dy) window pixels, within what the window allows.
void pan_view(ViewerState& vs, int dx, int dy);

// The smallest reduction 1/n at which a picture of w x h samples fits within limit_w x
// limit_h pixels (1 when it fits as it is or when a limit is unknown).
int32_t fitting_zoom_out(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h);
