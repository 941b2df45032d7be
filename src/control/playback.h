// Movement through the sequences: stepping, seeking, reloading, shifting one sequence against
// the other, timed playback and stepping without display.
//
// Each movement sets frame_no to one less than the picture wanted, moves the files read in
// relative mode to the picture they read next, and reads and shows it through the frame
// pipeline (show_next_frame, control/frame_steps.h). Moves that would pass the start of a
// file are not made. Without an open main sequence these operations do nothing.
//
// A movement back to a picture that a source can no longer give (a pipe, which keeps only the
// last picture it gave) is refused as a whole: the reason goes to standard error, nothing moves
// and the operation returns false (true otherwise, also when there was nothing to do).
#pragma once

#include "model/viewer_state.h"

void step_forward(ViewerState& vs);
// Frame frame_no - 1; nothing below frame 2.
bool step_back(ViewerState& vs);
// Frame 1, both files from their start; nothing below frame 2.
bool go_to_start(ViewerState& vs);
// Frame n; numbers below 1 go to frame 1. Beyond the end the picture stays and frame_no is n-1.
bool go_to_frame(ViewerState& vs, int32_t n);
// The frame on screen, read again with the present settings; nothing before the first read.
bool reload_frame(ViewerState& vs);
// Puts the shown slot (0 or 1, with its file open) into relative mode one frame ahead of, or
// behind, the other sequence and frame_no.
bool shift_shown_slot(ViewerState& vs, bool ahead);

// The stop tests of playback after a frame was shown, in order: stop rule -1 and a recorded
// first difference; a stop rule above 0 and metric_y at least the rule; a stop rule below -1 and
// metric_y at most minus the rule; a last frame (not 0) reached.
bool playback_stop_holds(int32_t stop_rule, int32_t last_frame, int32_t frame_no,
                         const int32_t first_diff_frame[3], double metric_y);
// Plays at frame_period_ms per frame until a stop test holds, the sequence ends or a key is
// pressed (one event is polled per frame; q ends the process with status 1).
void play(ViewerState& vs, int32_t stop_rule, int32_t last_frame);
// Reads count frames without display (negative: no limit). message may be nullptr; "n" ends the
// header with a space instead of a line end. Returns false when the s key ended the stepping:
// the whole script run then ends.
bool run_steps(ViewerState& vs, int32_t count, const char* message);
