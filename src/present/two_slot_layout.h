// Two slots in one window, as plain arithmetic over the view and sizes: the panes of the side by
// side view (two windows' worth of the one view, with a gap between them), the divider of the
// split view, and which side of the window a pixel belongs to. view.h maps pixels to samples
// within a pane; the composition (two_slot_view.h) and the caption use both.
#pragma once

#include <cstdint>

#include "model/view_state.h"

constexpr int32_t kOneSlotView = 0;
constexpr int32_t kSplitView = 1;
constexpr int32_t kSideBySideView = 2;

// Window pixels between the two panes of the side by side view.
constexpr int kPaneGap = 2;
// Window pixels the divider moves per key press.
constexpr int kDividerStep = 16;

bool side_by_side(const ViewState& view);
bool split_view(const ViewState& view);

// The size of one pane in a window of window_w x window_h (the window itself but side by side).
void pane_of_window(const ViewState& view, int window_w, int window_h, int* pane_w, int* pane_h);

// The window that holds two panes of pane_w x pane_h side by side (a pane alone otherwise): the
// second pane starts at an even pixel, after a gap of kPaneGap or one pixel more.
void window_of_panes(const ViewState& view, int64_t pane_w, int64_t pane_h, int64_t* window_w,
                     int64_t* window_h);

// The screen limits for one pane (limits of 0 or below: none, and stay so).
void pane_limits(const ViewState& view, int64_t limit_w, int64_t limit_h, int64_t* pane_w,
                 int64_t* pane_h);

// Which pane window pixel m along one axis (down: the vertical axis) lies in, 0 or 1, and its
// place inside that pane; pixels of the gap count as the first pane's, at its last pixel, and
// return -1.
int pane_on_axis(const ViewState& view, bool down, int window_len, int m, int* local);

// The window position of pane `index`'s first pixel along one axis.
int pane_start(const ViewState& view, bool down, int window_len, int index);

// Whether two pictures of w x h go top and bottom: when stacked they fit the screen at a larger
// scale than beside each other (equal: beside each other). Without a screen size: beside.
bool stack_pair(int64_t w, int64_t h, int64_t limit_w, int64_t limit_h);

// The divider's first window pixel along its axis of window_len pixels: the middle for -1, else
// held to the window. The line is two pixels wide from an even pixel, so that it covers whole
// chroma samples of the subsampled overlays.
int shown_divider(const ViewState& view, int window_len);

// The divider moved by delta pixels from where it is shown, held to the window.
int32_t moved_divider(const ViewState& view, int window_len, int delta);

// Which side window pixel (mx, my) shows: 0 the first slot, 1 the second (also on the divider
// and in the gap: the pixels after them), in a window of window_w x window_h. One slot: 0.
int side_at(const ViewState& view, int window_w, int window_h, int mx, int my);

// Whether window pixel (mx, my) is on the divider's line or in the gap between the panes.
bool on_separator(const ViewState& view, int window_w, int window_h, int mx, int my);
