#include "present/zoom.h"

#include "present/video.h"
#include "present/view.h"

bool zoom_at_pointer(ViewerState& vs, int mx, int my, bool larger) {
  int32_t zoom = 1, zoom_out = 1;
  if (vs.screen == nullptr || !next_scale(vs, larger, &zoom, &zoom_out)) return false;
  set_scale_around(vs, zoom, zoom_out, mx, my);
  return apply_zoom(vs);
}

void pan_picture(ViewerState& vs, int dx, int dy) {
  if (vs.screen == nullptr) return;
  const int32_t x = vs.view_x, y = vs.view_y;
  pan_view(vs, dx, dy);
  if (vs.view_x == x && vs.view_y == y) return;
  vs.display_rect = zoomed_display_rect(vs);
  display_overlay(vs);
}

void fit_picture(ViewerState& vs) {
  if (vs.screen == nullptr) return;
  const int64_t w = vs.plane_width[0], h = vs.plane_height[0];
  int64_t limit_w = vs.screen_limit_w, limit_h = vs.screen_limit_h;
  if (limit_w <= 0 || limit_h <= 0) {
    limit_w = vs.screen->w;
    limit_h = vs.screen->h;
  }
  vs.view_x = vs.view_y = 0;
  vs.zoom_out = fitting_zoom_out(w, h, limit_w, limit_h);
  vs.zoom = 1;
  // A picture that fits at 1 is enlarged as far as the screen allows.
  int32_t zoom = 1, zoom_out = 1;
  while (vs.zoom_out == 1 && next_scale(vs, true, &zoom, &zoom_out) && zoom * w <= limit_w &&
         zoom * h <= limit_h)
    vs.zoom = zoom;
  apply_zoom(vs);
}

void shrink_picture(ViewerState& vs, int32_t n) {
  vs.zoom = 1;
  vs.zoom_out = n > 1 ? n : 1;
  if (vs.screen != nullptr) apply_zoom(vs);
}
