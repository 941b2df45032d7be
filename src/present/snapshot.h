// Snapshots: what the window shows, written to a PNG file at the picture's own size.
#pragma once

#include <cstdint>
#include <string>

#include "model/viewer_state.h"
#include "present/display_conversion.h"  // snapshot_conversion
#include "present/yuv_rgb.h"

// Writes rows of 8-bit RGB triples (rgb_pitch bytes apart) to a PNG file through libpng, whole or
// not at all (model/whole_file.h). Returns false, with the reason in *error (the system's, or
// libpng's), when the file cannot be written; the file named is then as it was.
bool write_rgb_png(const char* path, const uint8_t* rgb, int width, int height, int rgb_pitch,
                   std::string* error);

// Converts the overlay as it was composed last (the shown slot with its hidden planes, the grid,
// the readout) to RGB by snapshot_conversion and writes it to a PNG file, one pixel per sample
// of the picture. Returns false, with the reason in *error, when there is no picture, the memory
// cannot be had or the file cannot be written.
// In a two-slot view the snapshot is the window's picture, at the window's size: both sides, the
// divider or the gap, the pointer's marks, the grid and the readout.
bool write_snapshot(ViewerState& vs, const char* path, std::string* error);

// The size write_snapshot writes: the picture's, or the window's in a two-slot view.
void snapshot_size(const ViewerState& vs, int* width, int* height);

// The file name a snapshot gets when none is given: the main sequence's file name without its
// folder, then "_", the frame number and ".png", in the working folder.
std::string default_snapshot_name(const ViewerState& vs);
