#include "present/display_clip.h"

namespace {

struct Span {
  int first = 0, count = 0;     // samples
  int64_t start = 0, size = 0;  // pixels
};

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One axis: samples 0 .. samples-1 cover pixels from `from` over `length` pixels; the window is
// pixels 0 .. window-1.
Span clip_axis(int samples, int64_t from, int64_t length, int window) {
  Span span;
  if (samples <= 0 || length <= 0 || window <= 0) return span;
  // The first sample reaching pixel 0 and the one past the last reaching pixel window - 1.
  int64_t first = floor_div((0 - from) * samples, length);
  int64_t end = floor_div((int64_t(window) - from) * samples + length - 1, length);
  if (first < 0) first = 0;
  if (end > samples) end = samples;
  if (first >= end) return span;
  first -= first % 2;
  if (end % 2 != 0 && end < samples) ++end;
  span.first = int(first);
  span.count = int(end - first);
  span.start = from + first * length / samples;
  span.size = from + end * length / samples - span.start;
  // Samples larger than half the window: the few shown fill the window instead, which keeps the
  // rectangle bounded whatever the scale.
  if (span.size > 2 * int64_t(window)) {
    const int64_t stop = span.start + span.size;
    span.start = span.start < 0 ? 0 : span.start;
    span.size = (stop > window ? window : stop) - span.start;
  }
  return span;
}

Sint16 to_position(int64_t value) {
  return Sint16(value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : value);
}
Uint16 to_side(int64_t value) {
  return Uint16(value < 0 ? 0 : value > UINT16_MAX ? UINT16_MAX : value);
}

}  // namespace

DisplayClip clip_display_rect(int overlay_w, int overlay_h, const SDL_Rect& rect, int window_w,
                              int window_h) {
  DisplayClip clip;
  if (rect.x >= 0 && rect.y >= 0 && int64_t(rect.x) + rect.w <= window_w &&
      int64_t(rect.y) + rect.h <= window_h)
    return clip;
  clip.whole = false;
  const Span across = clip_axis(overlay_w, rect.x, rect.w, window_w);
  const Span down = clip_axis(overlay_h, rect.y, rect.h, window_h);
  clip.x = across.first;
  clip.w = across.count;
  clip.y = down.first;
  clip.h = down.count;
  clip.rect = SDL_Rect{to_position(across.start), to_position(down.start), to_side(across.size),
                       to_side(down.size)};
  return clip;
}
