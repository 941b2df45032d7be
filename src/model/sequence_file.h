// Sequence files as the main and the compare slot read them: opening with the checks that a
// sequence needs, the Y4M header and picture index, and picture positions for the reader and
// the movement operations, whichever kind of file a slot holds.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/viewer_state.h"
#include "model/y4m.h"

// Opens a sequence file "rb". Returns nullptr with the open file, or the reason the path cannot
// be read as a sequence (the system's error text, "is a directory", "is not a regular file or
// pipe") with no file.
const char* open_sequence_file(const char* path, std::FILE*& file);

// Reads the Y4M header at the start of an open file, if the file begins with the signature.
// Returns nullptr when the file is not Y4M (is_y4m false) or its header is whole (is_y4m true,
// header filled); otherwise the reason the header is damaged. The file is left at its start.
const char* read_y4m_header(std::FILE* file, bool& is_y4m, Y4mHeader& header);

// What indexing a Y4M file found beyond its whole pictures.
struct Y4mIndexEnd {
  int64_t damaged_at = -1;  // position of a frame line that is not one, or -1
  int64_t bytes_left = 0;   // bytes after the last whole picture (a cut picture) otherwise
};

// Indexes the pictures of a Y4M file whose header has `header_bytes` bytes and whose pictures
// have `picture_bytes` bytes of samples: the position of every whole picture's frame line goes
// to `positions`, up to the end of the file or the first damaged frame line. Leaves the file
// at its start.
Y4mIndexEnd index_y4m_pictures(std::FILE* file, int64_t header_bytes, uint64_t picture_bytes,
                               SequencePositions& positions);

// Pictures the file of a slot holds: its whole pictures (Y4M: its indexed pictures).
int64_t slot_picture_count(const ViewerState& vs, int slot, int64_t file_size);

// Byte position at which picture `index` (counted from 0) of the slot's file starts: a raw
// file's picture, a Y4M file's frame line (past the end of the file for an index beyond the
// last picture). Negative for a negative index.
int64_t picture_position(const ViewerState& vs, int slot, int64_t index);

// Byte position of the first sample of picture `index` in the slot's file: raw files as
// picture_position, Y4M files just after the picture's frame line (-1 past the last picture).
int64_t picture_data_position(const ViewerState& vs, int slot, int64_t index);

// The picture (counted from 0) whose start is nearest to a byte position of the slot's file:
// for a raw file the picture that contains it.
int64_t picture_index_at(const ViewerState& vs, int slot, int64_t position);

// Byte position of the first sample of the picture on screen in the main file, read from its
// start without shifts (the first picture's before any was read).
int64_t shown_picture_offset(const ViewerState& vs);

// Before the planes of a picture: a Y4M file's frame line is read and passed over. Returns
// false when the bytes where the file stands are no frame line (the end of the file, or damage,
// which is reported on standard error); raw files have nothing to pass.
bool pass_frame_line(ViewerState& vs, int slot);

// Moves a slot's file by a number of pictures from where it stands; a move before the first
// picture is not made (the file stays where it is). Raw files move by bytes, Y4M files from the
// picture whose frame line is nearest to the file's position.
void move_by_pictures(ViewerState& vs, int slot, int64_t pictures);
