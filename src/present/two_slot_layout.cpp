/*
 * Splits a window between two slots by integer arithmetic, and maps pixels back to the side they
 * belong to. Side by side, sizes, pane starts and hit tests all rest on pane_within and
 * second_pane_start, so they agree on where the gap lies. In the split view they rest on
 * shown_divider instead. Nothing is stored here: each result is worked out from the view and the
 * lengths passed in, and moved_divider leaves it to the caller to keep its result.
 */
#include "present/two_slot_layout.h"

namespace {

// Both divisions round up, and the tighter axis decides: 1920x1080 within 800x600 needs 3 across
// and 2 down, so 3. The limits must not be zero.
int64_t fitting_reduction(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h) {
  const int64_t across = (w + limit_w - 1) / limit_w, down = (h + limit_h - 1) / limit_h;
  return across > down ? across : down;
}

// The largest whole zoom at which w x h fits, or 1/n as -n: a larger number is a larger scale.
int64_t fitting_scale(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h) {
  const int64_t n = fitting_reduction(w, h, limit_w, limit_h);
  // Negating keeps the order, so scales compare with a plain >: -2 (a half) is above -3 (a third),
  // and whole zooms are above both.
  if (n > 1) return -n;
  const int64_t across = limit_w / w, down = limit_h / h;
  return across < down ? across : down;
}

}  // namespace

bool side_by_side(const ViewState& view) { return view.two_slot_view == kSideBySideView; }
bool split_view(const ViewState& view) { return view.two_slot_view == kSplitView; }

namespace {

// The second pane starts at an even pixel: the chroma samples of subsampled overlays, which
// cover pixel pairs, then never straddle the gap.
int64_t second_pane_start(int64_t pane) { return (pane + kPaneGap + 1) / 2 * 2; }

// The largest pane of which two and the gap fit `length` pixels (at least 1).
int64_t pane_within(int64_t length) {
  // Rounding the second start up to even can cost a pixel, hence the loop: length 100 gives 49,
  // but 52 + 49 is 101, so the pane becomes 48, starting again at 50.
  int64_t pane = (length - kPaneGap) / 2;
  while (pane > 1 && second_pane_start(pane) + pane > length) --pane;
  return pane < 1 ? 1 : pane;
}

bool divides(const ViewState& view, bool down) {
  return side_by_side(view) && down == (view.beside_down != 0);
}

}  // namespace

void pane_of_window(const ViewState& view, int window_w, int window_h, int* pane_w, int* pane_h) {
  *pane_w = window_w;
  *pane_h = window_h;
  if (!side_by_side(view)) return;
  int* along = view.beside_down != 0 ? pane_h : pane_w;
  *along = int(pane_within(*along));
}

void window_of_panes(const ViewState& view, int64_t pane_w, int64_t pane_h, int64_t* window_w,
                     int64_t* window_h) {
  *window_w = pane_w;
  *window_h = pane_h;
  if (!side_by_side(view)) return;
  int64_t* along = view.beside_down != 0 ? window_h : window_w;
  *along = second_pane_start(*along) + *along;
}

void pane_limits(const ViewState& view, int64_t limit_w, int64_t limit_h, int64_t* pane_w,
                 int64_t* pane_h) {
  *pane_w = limit_w;
  *pane_h = limit_h;
  if (!side_by_side(view)) return;
  int64_t* along = view.beside_down != 0 ? pane_h : pane_w;
  // Without this test pane_within would turn a limit of 0, meaning none, into a pane of 1 pixel.
  if (*along > 0) *along = pane_within(*along);
}

int pane_on_axis(const ViewState& view, bool down, int window_len, int m, int* local) {
  *local = m;
  if (!divides(view, down)) return 0;
  const int pane = int(pane_within(window_len)), start = int(second_pane_start(pane));
  if (m < pane) return 0;
  if (m >= start) {
    *local = m - start;
    return 1;
  }
  *local = pane - 1;
  return -1;
}

int pane_start(const ViewState& view, bool down, int window_len, int index) {
  if (index <= 0 || !divides(view, down)) return 0;
  return int(second_pane_start(pane_within(window_len)));
}

bool stack_pair(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h) {
  if (limit_w <= 0 || limit_h <= 0 || w <= 0 || h <= 0) return false;
  // Two 1920x800 pictures on 1920x1080 give -2 stacked and -3 beside each other, so they are
  // stacked.
  return fitting_scale(w, 2 * h + kPaneGap, limit_w, limit_h) >
         fitting_scale(2 * w + kPaneGap, h, limit_w, limit_h);
}

int shown_divider(const ViewState& view, int window_len) {
  if (window_len <= 0) return 0;
  const int divider = view.divider < 0             ? window_len / 2
                      : view.divider >= window_len ? window_len - 1
                                                   : view.divider;
  return divider / 2 * 2;
}

int32_t moved_divider(const ViewState& view, int window_len, int delta) {
  // Counting from the shown position turns a stored -1 into the middle first; 64 bits keep the sum
  // from overflowing before it is clamped.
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
  // The gap's -1 counts as side 1 here, although pane_on_axis places it at the first pane's last
  // pixel.
  return pane_on_axis(view, down, down ? window_h : window_w, down ? my : mx, &local) == 0 ? 0 : 1;
}

bool on_separator(const ViewState& view, int window_w, int window_h, int mx, int my) {
  if (split_view(view)) {
    const bool down = view.split_horizontal != 0;
    const int m = down ? my : mx, divider = shown_divider(view, down ? window_h : window_w);
    return m == divider || m == divider + 1;
  }
  if (!side_by_side(view)) return false;
  const bool down = view.beside_down != 0;
  int local = 0;
  return pane_on_axis(view, down, down ? window_h : window_w, down ? my : mx, &local) < 0;
}
