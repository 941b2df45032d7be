// The frame reader: the read stage of the frame pipeline (the next picture of the main and
// compare sequences into slots 0 and 1) and its save stage. The pipeline itself, which runs the
// analysis stages between the two, is present/frame_pipeline.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/run_state.h"
#include "model/session_state.h"
#include "model/worker_pool.h"

// What the read stage did with the frame's pictures.
struct PicturesRead {
  // The main sequence ran out (a short read of slot 0, or no picture after the largest frame
  // number): nothing more was read and frame_no is unchanged. False also when nothing could be
  // read (a field mode without a read method).
  bool main_ended = false;
  bool compare_read = false;   // a compare file is open and was read from
  bool compare_ended = false;  // and it ran out: slot 1 holds a partly overwritten picture
};

// Reads the picture at frame_no into slot 0, and into slot 1 when a compare file is open, each
// positioned by its shift table (absolute mode) or where the file stands (relative mode), by
// the method of the field mode or the packed format; then raises frame_no. Warnings of what was
// read count in run.
PicturesRead read_stage(SessionState& session, RunState& run);

// True when the field mode reads nothing from the slot's source and leaves it where it stands (a
// mode without a read method, or a mode the source cannot read: FrameSource::reads_field_mode):
// the slot's pictures then never change and its sequence never runs out.
bool slot_reads_nothing(const SessionState& session, int slot);

// Appends the picture of slot save_slot to the save output (the file of slot 2), when both are
// there. Returns the reason of a failure, with its line end, for the caller to tell; "" when
// none.
std::string save_stage(SessionState& session);

// The shift (in pictures) that the read stage adds in absolute mode to the position of slot 0, 1
// or 2 for the picture of the given 0-based index: its shift table's entry index mod count; 0
// for relative mode, no shifts, or another slot.
int32_t picture_shift(const SessionState& session, int slot, int32_t picture_index);

// The picture (from 0) the reader takes from a slot in absolute mode for frame_no, including the
// slot's shift. May be negative (then the source is not placed and reads where it stands).
int64_t absolute_read_index(const SessionState& session, int slot);

// Byte position of the first sample of the picture on screen in the main file, read from its
// start without shifts (the first picture's before any was read); 0 when the source tells none.
int64_t shown_picture_offset(const SessionState& session);

// Reading a picture in bands of rows, each by the worker that goes on to compare them while they
// are in its cache: the slot's regular raw file and the byte position of the picture at frame_no.
struct BandSource {
  int fd;
  int64_t position;
  int64_t index;  // the picture's
};

// True, with the slot's source, in the common case in which a read in bands gives exactly what
// the read stage would: a raw file of planar samples (of any depth) in field mode 0, absolute mode
// without shifts, and a regular file that holds every byte of the picture (so the read is known
// to be whole before anything is read). Anything else is left to read_stage.
bool band_source(const SessionState& session, int slot, BandSource* source);

// Reads rows [band.first, band.first + band.count) of plane p of the slot's picture from the
// source with positioned reads. False when fewer bytes came (the file shrank since
// band_source looked at it).
bool read_band(const BandSource& source, const Picture& picture, int plane, RowBand band);

// What read_stage leaves after a whole read, for both pictures read in bands: each file stands
// just behind its picture and frame_no is raised (neither sequence has ended).
void finish_band_read(SessionState& session, const BandSource sources[2]);
