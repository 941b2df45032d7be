// The views and their controls: the shown slot alone, the split view and side by side
// (two_slot_view.h), the divider, and the A/B flicker with its hold key.
#pragma once

#include <cstdint>
#include <string>

#include "model/viewer_state.h"

// The slot of the pair (0 or 1) that has no picture, or -1 when both have one.
int pair_slot_without_picture(const ViewerState& vs);

// Switches to `view` (two_slot_layout.h: kOneSlotView, kSplitView, kSideBySideView), makes the
// window for it and shows the frame. Side by side takes its arrangement here: beside_wanted, or
// by stack_pair against the screen. A two-slot view ends the flicker.
void set_two_slot_view(ViewerState& vs, int32_t view);

// The divider moved by delta window pixels, or to the pointer at (mx, my); turned across the
// window. Each shows the frame again.
void move_divider(ViewerState& vs, int delta);
void place_divider(ViewerState& vs, int mx, int my);
void turn_divider(ViewerState& vs);

// The flicker's next picture: the other slot of the pair is shown (the first when neither is).
void flicker_step(ViewerState& vs);

// The hold key, in the view of one slot: while it is down the pair's other slot is shown, and
// the slot shown before comes back when it goes up. Key repeats change nothing.
void hold_other_slot(ViewerState& vs, bool down);

// The caption's prefix that says which slot the flicker or the hold key shows ("[A 1] ", "[B 2] "),
// empty when neither runs.
std::string flicker_label(const ViewState& view);
