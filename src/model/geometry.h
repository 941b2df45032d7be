// Picture geometry: what the Y size and the format code say about a raw file's layout.
#pragma once

#include <cstdint>

#include "model/viewer_state.h"

// One row of the format table.
struct FormatInfo {
  int32_t chroma_x_div;  // luma columns per chroma column (0 chroma width for grey formats)
  int32_t chroma_y_div;
  bool grey;  // no chroma planes at all
  bool full_chroma_width;
  bool full_chroma_height;
  int32_t pixel_step;  // byte distance between luma pixels in the overlay's first plane
  uint32_t overlay_fourcc;
};

// The table entry for a format code; codes the table does not list behave as 420.
const FormatInfo& format_info(int32_t format_code);

// Name of an overlay format in the opening line ("YUV" for IYUV, "YUV12" for YV12, ...).
const char* overlay_display_name(uint32_t fourcc);

// Sets the U and V sizes, divisors, pixel step, overlay format and visible-plane mask from the
// Y size and format code.
void derive_geometry(ViewerState& vs);

// Bytes of one planar picture of the current geometry. 64-bit: 4:4:4 pictures of huge sizes
// would wrap a 32-bit count.
uint64_t frame_bytes(const ViewerState& vs);

// File position of the picture on screen (frame_no counts from 1) in a file read from its start
// without shifts. Negative before the first picture.
int64_t frame_offset(const ViewerState& vs);

// Largest Y side the viewer opens: the display rectangle is 16-bit, and larger planes would also
// make every per-plane size computation a risk.
constexpr uint32_t kMaxPictureSide = 16384;

// True when the Y size can be opened: both sides from 1 to kMaxPictureSide.
bool picture_size_is_valid(const ViewerState& vs);
