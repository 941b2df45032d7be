/*
 * Switches between showing one slot and showing the pair together, and keeps the divider, flicker
 * and held-slot state for this. Changes go into vs.view first, then the frame is composed again
 * from them; without a window nothing is drawn. A held slot waits in held_slot, negative when
 * there is none, until release.
 */
#include "present/view_modes.h"

#include "model/slots.h"
#include "present/compose.h"
#include "present/two_slot_layout.h"
#include "present/video.h"
#include "present/view.h"

namespace {

// A shown slot outside the pair gives pair_slots[0]: with the pair 0 and 1, slots 1 and 5 both
// give 0.
int other_pair_slot(const ViewState& view) {
  return view.shown_slot == view.pair_slots[0] ? view.pair_slots[1] : view.pair_slots[0];
}

void show_again(ViewerState& vs) {
  if (vs.window.screen != nullptr) show_frame(vs);
}

}  // namespace

// Returns the side, 0 or 1, not the slot number.
int pair_slot_without_picture(const ViewerState& vs) {
  for (int side = 0; side < 2; ++side)
    if (!slot_has_planes(vs.session, vs.view.pair_slots[side])) return side;
  return -1;
}

void set_two_slot_view(ViewerState& vs, int32_t view) {
  if (view != kOneSlotView) vs.view.flicker_ms = 0;
  vs.view.two_slot_view = view;
  // Chosen before apply_zoom, which sizes the window from the panes.
  if (view == kSideBySideView)
    vs.view.beside_down = vs.view.beside_wanted != 0
                              ? (vs.view.beside_wanted == 2 ? 1 : 0)
                              : stack_pair(vs.session.plane_width[0], vs.session.plane_height[0],
                                           vs.view.screen_limit_w, vs.view.screen_limit_h);
  if (vs.window.screen == nullptr) return;
  // The window is made for the view's panes; the picture stays at its scale and place.
  apply_zoom(vs);
  // In one-slot view apply_zoom only displays the overlay's old content, which may still be the
  // two-slot picture, so the frame is composed anew.
  show_frame(vs);
}

void move_divider(ViewerState& vs, int delta) {
  if (vs.window.screen == nullptr) return;
  const bool down = vs.view.split_horizontal != 0;
  vs.view.divider = moved_divider(vs.view, down ? vs.window.screen->h : vs.window.screen->w, delta);
  show_again(vs);
}

void place_divider(ViewerState& vs, int mx, int my) {
  if (vs.window.screen == nullptr) return;
  const bool down = vs.view.split_horizontal != 0;
  // From 0, the pointer's coordinate is itself the distance to move.
  vs.view.divider = 0;
  vs.view.divider =
      moved_divider(vs.view, down ? vs.window.screen->h : vs.window.screen->w, down ? my : mx);
  show_again(vs);
}

void turn_divider(ViewerState& vs) {
  vs.view.split_horizontal = vs.view.split_horizontal != 0 ? 0 : 1;
  vs.view.divider = -1;  // the middle of the new axis
  show_again(vs);
}

void flicker_step(ViewerState& vs) {
  const int next =
      vs.view.shown_slot == vs.view.pair_slots[0] || vs.view.shown_slot == vs.view.pair_slots[1]
          ? other_pair_slot(vs.view)
          : vs.view.pair_slots[0];
  if (!slot_has_planes(vs.session, next)) return;
  vs.view.shown_slot = next;
  show_again(vs);
}

void hold_other_slot(ViewerState& vs, bool down) {
  if (vs.view.two_slot_view != kOneSlotView) return;
  if (down) {
    const int other = other_pair_slot(vs.view);
    // A repeated key press must not overwrite the slot to return to.
    if (vs.view.held_slot >= 0 || !slot_has_planes(vs.session, other)) return;
    vs.view.held_slot = vs.view.shown_slot;
    vs.view.shown_slot = other;
  } else {
    if (vs.view.held_slot < 0) return;
    // The held slot may have lost its planes meanwhile; then the other stays shown.
    if (slot_has_planes(vs.session, vs.view.held_slot)) vs.view.shown_slot = vs.view.held_slot;
    vs.view.held_slot = -1;
  }
  show_again(vs);
}

std::string flicker_label(const ViewState& view) {
  if ((view.flicker_ms <= 0 || view.two_slot_view != kOneSlotView) && view.held_slot < 0) return "";
  const char* name = view.shown_slot == view.pair_slots[0]   ? "A"
                     : view.shown_slot == view.pair_slots[1] ? "B"
                                                             : "slot";
  // Slot numbers count from 1 here: slot 0 as the first of the pair gives "[A 1] ".
  return std::string("[") + name + " " + std::to_string(view.shown_slot + 1) + "] ";
}
