// Movement through the sequences: stepping, seeking, reloading, shifting one sequence against
// the other, timed playback and stepping without display.
#pragma once

#include "model/viewer_state.h"

void show_next_frame(ViewerState& vs);
void step_forward(ViewerState& vs);
void step_back(ViewerState& vs);
void go_to_start(ViewerState& vs);
void go_to_frame(ViewerState& vs, int32_t n);
void reload_frame(ViewerState& vs);
void shift_shown_slot(ViewerState& vs, bool ahead);
// Plays until the stop rule, the last frame (0: none), the end or a key press.
void play(ViewerState& vs, int32_t stop_rule, int32_t last_frame);
// Reads count frames without display (negative: no limit). message may be nullptr. Returns
// false when the s key ended the stepping: the whole script run then ends.
bool run_steps(ViewerState& vs, int32_t count, const char* message);
