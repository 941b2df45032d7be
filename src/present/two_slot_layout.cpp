#include "present/two_slot_layout.h"

namespace {

int64_t fitting_reduction(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h) {
  const int64_t across = (w + limit_w - 1) / limit_w, down = (h + limit_h - 1) / limit_h;
  return across > down ? across : down;
}

// The largest whole zoom at which w x h fits, or 1/n as -n: a larger number is a larger scale.
int64_t fitting_scale(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h) {
  const int64_t n = fitting_reduction(w, h, limit_w, limit_h);
  if (n > 1) return -n;
  const int64_t across = limit_w / w, down = limit_h / h;
  return across < down ? across : down;
}

}  // namespace

bool side_by_side(const ViewState& view) { return view.two_slot_view == kSideBySideView; }
bool split_view(const ViewState& view) { return view.two_slot_view == kSplitView; }

void pane_of_window(const ViewState& view, int window_w, int window_h, int* pane_w, int* pane_h) {
  *pane_w = window_w;
  *pane_h = window_h;
  if (!side_by_side(view)) return;
  int* along = view.beside_down != 0 ? pane_h : pane_w;
  *along = (*along - kPaneGap) / 2;
  if (*along < 1) *along = 1;
}

void window_of_panes(const ViewState& view, int64_t pane_w, int64_t pane_h, int64_t* window_w,
                     int64_t* window_h) {
  *window_w = pane_w;
  *window_h = pane_h;
  if (!side_by_side(view)) return;
  int64_t* along = view.beside_down != 0 ? window_h : window_w;
  *along = 2 * *along + kPaneGap;
}

void pane_limits(const ViewState& view, int64_t limit_w, int64_t limit_h, int64_t* pane_w,
                 int64_t* pane_h) {
  *pane_w = limit_w;
  *pane_h = limit_h;
  if (!side_by_side(view)) return;
  int64_t* along = view.beside_down != 0 ? pane_h : pane_w;
  if (*along > 0) *along = *along > kPaneGap + 1 ? (*along - kPaneGap) / 2 : 1;
}

int pane_on_axis(const ViewState& view, bool down, int window_len, int m, int* local) {
  *local = m;
  if (!side_by_side(view) || down != (view.beside_down != 0)) return 0;
  int pane = (window_len - kPaneGap) / 2;
  if (pane < 1) pane = 1;
  if (m < pane) return 0;
  if (m >= pane + kPaneGap) {
    *local = m - pane - kPaneGap;
    return 1;
  }
  *local = pane - 1;
  return -1;
}

int pane_start(const ViewState& view, bool down, int window_len, int index) {
  if (index <= 0 || !side_by_side(view) || down != (view.beside_down != 0)) return 0;
  const int pane = (window_len - kPaneGap) / 2;
  return (pane < 1 ? 1 : pane) + kPaneGap;
}

bool stack_pair(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h) {
  if (limit_w <= 0 || limit_h <= 0 || w <= 0 || h <= 0) return false;
  return fitting_scale(w, 2 * h + kPaneGap, limit_w, limit_h) >
         fitting_scale(2 * w + kPaneGap, h, limit_w, limit_h);
}

int shown_divider(const ViewState& view, int window_len) {
  if (window_len <= 0) return 0;
  if (view.divider < 0) return window_len / 2;
  return view.divider >= window_len ? window_len - 1 : view.divider;
}

int32_t moved_divider(const ViewState& view, int window_len, int delta) {
  const int64_t moved = int64_t(shown_divider(view, window_len)) + delta;
  const int64_t last = window_len > 0 ? window_len - 1 : 0;
  return int32_t(moved < 0 ? 0 : moved > last ? last : moved);
}

int side_at(const ViewState& view, int window_w, int window_h, int mx, int my) {
  if (split_view(view)) {
    const bool down = view.split_horizontal != 0;
    return (down ? my : mx) < shown_divider(view, down ? window_h : window_w) ? 0 : 1;
  }
  if (!side_by_side(view)) return 0;
  const bool down = view.beside_down != 0;
  int local = 0;
  return pane_on_axis(view, down, down ? window_h : window_w, down ? my : mx, &local) == 0 ? 0 : 1;
}

bool on_separator(const ViewState& view, int window_w, int window_h, int mx, int my) {
  if (split_view(view)) {
    const bool down = view.split_horizontal != 0;
    return (down ? my : mx) == shown_divider(view, down ? window_h : window_w);
  }
  if (!side_by_side(view)) return false;
  const bool down = view.beside_down != 0;
  int local = 0;
  return pane_on_axis(view, down, down ? window_h : window_w, down ? my : mx, &local) < 0;
}
