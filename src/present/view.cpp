#include "present/view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "present/two_slot_layout.h"

namespace {

// Above this a zoomed side no longer fits the signed 16-bit position of an SDL rectangle, which
// a panned picture needs.
constexpr int64_t kLargestPannedSide = INT16_MAX;
// Reductions stop here: 1/256 of the largest picture is 64 samples.
constexpr int32_t kLargestZoomOut = 256;

int32_t zoom_of(const ViewerState& vs) { return vs.view.zoom > 0 ? vs.view.zoom : 1; }
int32_t zoom_out_of(const ViewerState& vs) { return vs.view.zoom_out > 1 ? vs.view.zoom_out : 1; }

// Window pixels that `samples` samples take at the present scale (a reduced side rounds up).
int64_t scaled(const ViewerState& vs, int64_t samples) {
  const int32_t n = zoom_out_of(vs);
  return n > 1 ? (samples + n - 1) / n : samples * zoom_of(vs);
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int32_t overlay_width(const ViewerState& vs) {
  return vs.window.overlay != nullptr ? vs.window.overlay->w : int32_t(vs.session.plane_width[0]);
}

// The pane the view's arithmetic works in: the window, or one of the two side by side.
void window_of(const ViewerState& vs, int* w, int* h) {
  int window_w = 0, window_h = 0;
  whole_window(vs, &window_w, &window_h);
  pane_of_window(vs.view, window_w, window_h, w, h);
}

// A pan position on one axis held so that the scaled picture covers the window, or at 0 when
// it fits. The picture is its samples: the extra overlay column of an odd packed width (see
// video.cpp) stays right of the window.
int64_t held_view(int64_t view, int64_t window, int64_t picture) {
  if (picture <= window) return 0;
  return view > 0 ? 0 : view < window - picture ? window - picture : view;
}

int32_t shown_view(const ViewerState& vs, int64_t view, int window, int64_t samples) {
  int64_t held = held_view(view, window, scaled(vs, samples));
  // Whole zoomed samples: classic SDL starts a clipped display at a whole sample.
  const int32_t zoom = zoom_of(vs);
  if (zoom_out_of(vs) == 1 && zoom > 1) held = -((-held) / zoom) * zoom;
  // The picture of two slots also starts at an even pixel, where the chroma samples of its pixel
  // pairs start: one sample further, so that the last sample can still be reached.
  if (zoom_out_of(vs) == 1 && vs.view.two_slot_view != 0 && held % 2 != 0) held -= zoom;
  return int32_t(held < INT16_MIN ? INT16_MIN : held);
}

int32_t held_sample(int64_t sample, uint32_t size) {
  const int64_t last = int64_t(size) - 1;
  return int32_t(sample > last ? last : sample < 0 ? 0 : sample);
}

}  // namespace

void view_window_size(const ViewerState& vs, int* width, int* height) {
  int64_t w = scaled(vs, vs.session.plane_width[0]), h = scaled(vs, vs.session.plane_height[0]);
  const int64_t step = zoom_out_of(vs) == 1 ? zoom_of(vs) : 1;
  auto within = [&](int64_t side, int64_t limit) {
    if (limit <= 0 || side <= limit) return side;
    const int64_t whole = limit / step * step;
    return whole > 0 ? whole : step;
  };
  int64_t limit_w = 0, limit_h = 0;
  pane_limits(vs.view, vs.view.screen_limit_w, vs.view.screen_limit_h, &limit_w, &limit_h);
  window_of_panes(vs.view, within(w, limit_w), within(h, limit_h), &w, &h);
  *width = int(w > INT32_MAX ? INT32_MAX : w);
  *height = int(h > INT32_MAX ? INT32_MAX : h);
}

void whole_window(const ViewerState& vs, int* w, int* h) {
  if (vs.window.screen != nullptr) {
    *w = vs.window.screen->w;
    *h = vs.window.screen->h;
  } else {
    view_window_size(vs, w, h);
  }
}

int32_t shown_view_x(const ViewerState& vs, int window_w) {
  return shown_view(vs, vs.view.view_x, window_w, vs.session.plane_width[0]);
}

int32_t shown_view_y(const ViewerState& vs, int window_h) {
  return shown_view(vs, vs.view.view_y, window_h, vs.session.plane_height[0]);
}

int64_t pane_sample(const ViewerState& vs, bool down, int local) {
  int window_w = 0, window_h = 0;
  window_of(vs, &window_w, &window_h);
  const int64_t from =
      int64_t(local) - (down ? shown_view_y(vs, window_h) : shown_view_x(vs, window_w));
  if (zoom_out_of(vs) == 1) return floor_div(from, zoom_of(vs));
  const SDL_Rect rect = view_display_rect(vs);
  const int64_t length = down ? rect.h : rect.w;
  if (length == 0) return 0;
  return floor_div(from * (down ? int64_t(vs.session.plane_height[0]) : overlay_width(vs)), length);
}

int pane_at(const ViewerState& vs, bool down, int m, int* local) {
  int window_w = 0, window_h = 0;
  whole_window(vs, &window_w, &window_h);
  const int pane = pane_on_axis(vs.view, down, down ? window_h : window_w, m, local);
  return pane < 0 ? 0 : pane;
}

int pane_origin(const ViewerState& vs, bool down, int pane) {
  int window_w = 0, window_h = 0;
  whole_window(vs, &window_w, &window_h);
  return pane_start(vs.view, down, down ? window_h : window_w, pane);
}

int32_t sample_x_at(const ViewerState& vs, int mx) {
  int local = 0;
  pane_at(vs, false, mx, &local);
  return held_sample(pane_sample(vs, false, local), vs.session.plane_width[0]);
}

int32_t sample_y_at(const ViewerState& vs, int my) {
  int local = 0;
  pane_at(vs, true, my, &local);
  return held_sample(pane_sample(vs, true, local), vs.session.plane_height[0]);
}

SDL_Rect view_display_rect(const ViewerState& vs) {
  int window_w = 0, window_h = 0;
  window_of(vs, &window_w, &window_h);
  auto side = [](int64_t size) {
    return Uint16(size < 0 ? 0 : size > UINT16_MAX ? UINT16_MAX : size);
  };
  return SDL_Rect{Sint16(shown_view_x(vs, window_w)), Sint16(shown_view_y(vs, window_h)),
                  side(scaled(vs, overlay_width(vs))),
                  side(scaled(vs, vs.session.plane_height[0]))};
}

bool next_scale(const ViewerState& vs, bool larger, int32_t* zoom, int32_t* zoom_out) {
  const int32_t z = zoom_of(vs), n = zoom_out_of(vs);
  const int64_t longest = vs.session.plane_width[0] > vs.session.plane_height[0]
                              ? vs.session.plane_width[0]
                              : vs.session.plane_height[0];
  if (larger) {
    if (n > 1) {
      *zoom = 1;
      *zoom_out = n - 1;
      return true;
    }
    if ((int64_t(z) + 1) * longest > kLargestPannedSide) return false;  // z may be INT32_MAX
    *zoom = z + 1;
    *zoom_out = 1;
    return true;
  }
  if (z > 1) {
    *zoom = z - 1;
    *zoom_out = 1;
    return true;
  }
  if (int64_t(n) + 1 > kLargestZoomOut || int64_t(n) + 1 > longest) return false;
  *zoom = 1;
  *zoom_out = n + 1;
  return true;
}

void set_scale_around(ViewerState& vs, int32_t zoom, int32_t zoom_out, int mx, int my) {
  int window_w = 0, window_h = 0;
  window_of(vs, &window_w, &window_h);
  const double old_scale = double(zoom_of(vs)) / zoom_out_of(vs);
  // The position under the pointer in samples, with its fraction.
  const double sample_x = (mx - shown_view_x(vs, window_w)) / old_scale;
  const double sample_y = (my - shown_view_y(vs, window_h)) / old_scale;
  vs.view.zoom = zoom;
  vs.view.zoom_out = zoom_out;
  const double new_scale = double(zoom_of(vs)) / zoom_out_of(vs);
  view_window_size(vs, &window_w, &window_h);
  // Above 1 the picture is shown at whole zoomed samples: the view that keeps the pointer's
  // sample under it is the pointer's zoomed-sample boundary less that sample's position.
  auto view_for = [&](int m, double sample) -> int64_t {
    const int32_t z = zoom_of(vs);
    if (zoom_out_of(vs) > 1 || z == 1) return std::lround(m - sample * new_scale);
    return floor_div(m, z) * z - int64_t(std::floor(sample)) * z;
  };
  vs.view.view_x =
      int32_t(held_view(view_for(mx, sample_x), window_w, scaled(vs, vs.session.plane_width[0])));
  vs.view.view_y =
      int32_t(held_view(view_for(my, sample_y), window_h, scaled(vs, vs.session.plane_height[0])));
}

namespace {

// One axis of pixel_showing: the estimate from the scale, then the few pixels around it, as the
// display's own rounding decides which sample each pixel shows.
int pixel_showing_on_axis(const ViewerState& vs, double position, int view, int window,
                          double pixels_per_sample, bool down) {
  if (window <= 0) return 0;
  const int64_t wanted = int64_t(std::floor(position));
  const double estimate = view + position * pixels_per_sample;
  const int64_t reach = int64_t(std::ceil(pixels_per_sample)) + 2;
  const int64_t centre = std::llround(std::min(std::max(estimate, -1.0), double(window)));
  int best = -1;
  int64_t best_miss = 0;
  double best_distance = 0;
  for (int64_t p = centre - reach; p <= centre + reach; ++p) {
    if (p < 0 || p >= window) continue;
    const uint32_t size = down ? vs.session.plane_height[0] : vs.session.plane_width[0];
    const int64_t miss =
        std::llabs(int64_t(held_sample(pane_sample(vs, down, int(p)), size)) - wanted);
    const double distance = std::fabs(double(p) + 0.5 - estimate);
    if (best < 0 || miss < best_miss || (miss == best_miss && distance < best_distance)) {
      best = int(p);
      best_miss = miss;
      best_distance = distance;
    }
  }
  return best >= 0 ? best : int(centre < 0 ? 0 : window - 1);
}

}  // namespace

void pixel_showing(const ViewerState& vs, double x, double y, int* px, int* py) {
  int window_w = 0, window_h = 0;
  window_of(vs, &window_w, &window_h);
  const SDL_Rect rect = view_display_rect(vs);
  const bool reduced = zoom_out_of(vs) > 1;
  const double across = reduced ? double(rect.w) / overlay_width(vs) : zoom_of(vs);
  const double down = reduced ? double(rect.h) / vs.session.plane_height[0] : zoom_of(vs);
  *px = pixel_showing_on_axis(vs, x, shown_view_x(vs, window_w), window_w, across, false);
  *py = pixel_showing_on_axis(vs, y, shown_view_y(vs, window_h), window_h, down, true);
}

void pan_view(ViewerState& vs, int dx, int dy) {
  int window_w = 0, window_h = 0;
  window_of(vs, &window_w, &window_h);
  const int64_t picture_w = scaled(vs, vs.session.plane_width[0]);
  const int64_t picture_h = scaled(vs, vs.session.plane_height[0]);
  vs.view.view_x =
      int32_t(held_view(held_view(vs.view.view_x, window_w, picture_w) + dx, window_w, picture_w));
  vs.view.view_y =
      int32_t(held_view(held_view(vs.view.view_y, window_h, picture_h) + dy, window_h, picture_h));
}

int32_t fitting_zoom_out(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h) {
  if (limit_w <= 0 || limit_h <= 0) return 1;
  const int64_t across = (w + limit_w - 1) / limit_w, down = (h + limit_h - 1) / limit_h;
  const int64_t n = across > down ? across : down;
  return int32_t(n < 1 ? 1 : n > kLargestZoomOut ? kLargestZoomOut : n);
}
