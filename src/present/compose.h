// Overlay composition: a slot's planes written into the display overlay in the overlay's own
// memory layout, hidden planes as 128, the dotted grid, and the display at the zoomed size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/formats.h"
#include "model/viewer_state.h"

// Kernels. Source planes are rows of `width` bytes packed with no gap.
void copy_plane_planar(uint8_t* dst, int dst_pitch, const uint8_t* src, int width, int height);
void fill_plane_planar(uint8_t* dst, int dst_pitch, int width, int height, uint8_t value);
void copy_plane_packed(uint8_t* dst, int dst_pitch, int offset, int step, const uint8_t* src,
                       int width, int height);
void fill_plane_packed(uint8_t* dst, int dst_pitch, int offset, int step, int width, int height,
                       uint8_t value);
// Averages each 2x2 block of a full-size chroma plane into one sample (display of 4:4:4
// through a 4:2:0 overlay).
void reduce_chroma_2x2(uint8_t* dst, int dst_pitch, const uint8_t* src, int src_width,
                       int src_height);
// The dotted grid: bright 240 dots every half cell along the cell lines, a dark 32 dot a quarter
// cell after each. Cell sizes below 1 draw nothing.
void draw_grid(uint8_t* plane0, int pitch, int pixel_step, int width, int height, int grid_w,
               int grid_h);

// The picture as the overlay shows it: itself at 8 bits, a copy scaled to 8 bits and rounded
// (sample_depth.h; valid until the next call) at more bits.
Picture display_picture(const Picture& picture);

// Composes the shown slot's picture into the overlay and displays it. Does nothing when there is
// no overlay or the shown slot hands out no picture (slot_picture). A two-slot view composes
// its own picture instead (two_slot_view.h).
void show_frame(ViewerState& vs);

// Called after every new caption: when the readout needs it (readout_needs_redraw) or side by
// side the pointer's mark (pair_mark_moved), shows the frame again so that they follow the
// pointer, the zoom and the pan.
void refresh_readout(ViewerState& vs);
