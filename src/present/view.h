// The view: the display scale (zoom, or 1/zoom_out), the window size it asks for within the
// screen, where the picture lies in the window when it is larger than the window, and which luma
// sample each window pixel shows. Plain arithmetic over the state's fields; the video set-up
// (video.cpp) applies it.
#pragma once

#include <cstdint>

#include "model/viewer_state.h"

// Window size for the present scale: the scaled picture, within the screen when its size is
// known. Above zoom 1 the width and height are whole numbers of zoomed samples, so that the
// display shows whole samples at the window's edges. Side by side: two such panes, each within
// its half of the screen, and the gap between them (two_slot_layout.h).
void view_window_size(const ViewerState& vs, int* width, int* height);

// The whole window: the screen's surface, or view_window_size before there is one.
void whole_window(const ViewerState& vs, int* w, int* h);

// The pan position actually shown: view_x and view_y limited so that the picture covers the
// window where it is larger than it (and lies at the top-left corner where it is not), and
// rounded to whole zoomed samples.
int32_t shown_view_x(const ViewerState& vs, int window_w);
int32_t shown_view_y(const ViewerState& vs, int window_h);

// The luma sample shown at window pixel (mx, my), held inside the picture. At a scale of 1 or
// more this is (m - view) / zoom; below 1 it follows display_rect, the rectangle the overlay is
// scaled to. Side by side, m is taken inside the pane it lies in.
int32_t sample_x_at(const ViewerState& vs, int mx);
int32_t sample_y_at(const ViewerState& vs, int my);

// The luma sample along one axis (down: the vertical one) that pixel `local` of a pane shows, not
// held inside the picture: below 0 or from the picture's side on beside it.
int64_t pane_sample(const ViewerState& vs, bool down, int local);

// The pane (0 or 1) window pixel m lies in along one axis, and *local its pixel in that pane
// (two_slot_layout.h; the gap counts as the first pane), and the window pixel a pane starts at.
int pane_at(const ViewerState& vs, bool down, int m, int* local);
int pane_origin(const ViewerState& vs, bool down, int pane);

// The rectangle the whole overlay is shown over: at the shown pan position, scale times the
// overlay's size (each side held to the 16-bit range of SDL rectangles).
SDL_Rect view_display_rect(const ViewerState& vs);

// The next scale up or down from the present one: ..., 1/3, 1/2, 1, 2, 3, ... Above 1 the
// zoomed picture stays within the 16-bit range of SDL rectangles; below 1 at least 1 sample
// per side stays. Returns false when there is no further step.
bool next_scale(const ViewerState& vs, bool larger, int32_t* zoom, int32_t* zoom_out);

// Sets the scale and places the picture so that the sample under pane pixel (mx, my) stays
// there (within what the new window allows).
void set_scale_around(ViewerState& vs, int32_t zoom, int32_t zoom_out, int mx, int my);

// The pane pixel that shows the position (x, y) in luma samples, fractions kept: the pixel
// that shows sample (floor(x), floor(y)) nearest to where the position falls, or below zoom 1,
// where not every sample is shown, the pixel showing the nearest sample that is. Held inside
// the window.
void pixel_showing(const ViewerState& vs, double x, double y, int* px, int* py);

// Moves the picture by (dx, dy) window pixels, within what the window allows.
void pan_view(ViewerState& vs, int dx, int dy);

// The smallest reduction 1/n at which a picture of w x h samples fits within limit_w x
// limit_h pixels (1 when it fits as it is or when a limit is unknown).
int32_t fitting_zoom_out(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h);
