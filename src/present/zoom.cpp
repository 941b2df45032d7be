#include "present/zoom.h"

#include <algorithm>
#include <cmath>

#include "present/two_slot_layout.h"
#include "present/video.h"
#include "present/view.h"

namespace {

// The position under window pixel m in samples, with the pointer's place inside the sample
// kept (the centre of the pixel, held inside the sample the display shows there).
double position_at(int m, int32_t sample, int view, double pixels_per_sample) {
  const double position = (m + 0.5 - view) / pixels_per_sample;
  return std::min(std::max(position, double(sample)), std::nextafter(sample + 1.0, 0.0));
}

}  // namespace

// Where the window changes size with the scale, the sample under the pointer moves with the
// window's content: the pointer is moved to it, so that it stays under the pointer.
// Side by side, the arithmetic works in the pane under the pointer, which starts elsewhere in the
// new window.
bool zoom_at_pointer(ViewerState& vs, int mx, int my, bool larger) {
  int32_t zoom = 1, zoom_out = 1;
  if (vs.window.screen == nullptr || !next_scale(vs, larger, &zoom, &zoom_out)) return false;
  int lx = mx, ly = my;
  const int pane_x = pane_at(vs, false, mx, &lx), pane_y = pane_at(vs, true, my, &ly);
  const SDL_Rect before = vs.view.display_rect;
  const double x =
      position_at(lx, sample_x_at(vs, mx), before.x,
                  double(before.w) / (vs.window.overlay != nullptr ? vs.window.overlay->w : 1));
  const double y =
      position_at(ly, sample_y_at(vs, my), before.y,
                  double(before.h) / (vs.window.overlay != nullptr ? vs.window.overlay->h : 1));
  set_scale_around(vs, zoom, zoom_out, lx, ly);
  const bool zoomed = apply_zoom(vs);
  int px = lx, py = ly;
  pixel_showing(vs, x, y, &px, &py);
  px += pane_origin(vs, false, pane_x);
  py += pane_origin(vs, true, pane_y);
  if (px != mx || py != my) SDL_WarpMouse(Uint16(px), Uint16(py));
  return zoomed;
}

void pan_picture(ViewerState& vs, int dx, int dy) {
  if (vs.window.screen == nullptr) return;
  const int32_t x = vs.view.view_x, y = vs.view.view_y;
  pan_view(vs, dx, dy);
  if (vs.view.view_x == x && vs.view.view_y == y) return;
  vs.view.display_rect = zoomed_display_rect(vs);
  display_overlay(vs);
}

void fit_picture(ViewerState& vs) {
  if (vs.window.screen == nullptr) return;
  const int64_t w = vs.session.plane_width[0], h = vs.session.plane_height[0];
  int64_t limit_w = vs.view.screen_limit_w, limit_h = vs.view.screen_limit_h;
  if (limit_w <= 0 || limit_h <= 0) {
    limit_w = vs.window.screen->w;
    limit_h = vs.window.screen->h;
  }
  pane_limits(vs.view, limit_w, limit_h, &limit_w, &limit_h);  // side by side: the pair fits
  vs.view.view_x = vs.view.view_y = 0;
  vs.view.zoom_out = fitting_zoom_out(w, h, limit_w, limit_h);
  vs.view.zoom = 1;
  // A picture that fits at 1 is enlarged as far as the screen allows.
  int32_t zoom = 1, zoom_out = 1;
  while (vs.view.zoom_out == 1 && next_scale(vs, true, &zoom, &zoom_out) && zoom * w <= limit_w &&
         zoom * h <= limit_h)
    vs.view.zoom = zoom;
  apply_zoom(vs);
}

void shrink_picture(ViewerState& vs, int32_t n) {
  vs.view.zoom = 1;
  vs.view.zoom_out = n > 1 ? n : 1;
  if (vs.window.screen != nullptr) apply_zoom(vs);
}
