// The frame pipeline: read the next picture of the main and compare sequences, then run the
// filter, comparison and save stages.
#pragma once

#include "model/viewer_state.h"

// Returns 0 when the main sequence ran out (a short read of slot 0; nothing after the read
// stage ran and frame_no is unchanged), 1 otherwise (also when nothing could be read).
int next_frame(ViewerState& vs);

// Byte position at which the reader places a slot in absolute mode for the picture index
// frame_no, including the slot's shift. May be negative (then no seek is made).
int64_t absolute_read_position(const ViewerState& vs, int slot);

// Appends the planes of a picture, Y, U, V, each its rows without the spare rows, to a file.
// Returns false when a write failed; an empty picture writes nothing.
bool write_picture(const Picture& picture, std::FILE* out);
