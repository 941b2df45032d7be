// The display overlays: where each plane's samples go in the overlay's memory, and the name the
// opening line prints. Which overlay a sequence is shown through is its pixel layout's
// (model/pixel_formats.h); a new overlay is one row of kOverlayLayouts in formats.cpp.
#pragma once

#include <cstdint>

// Where the three slot planes go in one overlay format.
struct OverlayLayout {
  uint32_t fourcc;
  const char* name;  // as the opening line prints it ("YUV" for IYUV, "YUV12" for YV12, ...)
  bool planar;
  int overlay_plane[3];  // planar: overlay plane that receives slot plane p
  int offset[3];         // packed: byte offset of slot plane p's first sample in a row
  int step[3];           // packed: byte step between slot plane p's samples
  int grid_step;         // byte distance between luma pixels where the grid marks go
  int chroma_div;        // planar: U and V planes hold 1/chroma_div of the size each way
};

// The layout of an overlay format; nullptr for a format the viewer does not compose.
const OverlayLayout* overlay_layout(uint32_t fourcc);

// Name of an overlay format in the opening line; empty for a format without a layout.
const char* overlay_display_name(uint32_t fourcc);

// How many luma rows (and columns) one sample of plane k of an overlay format spans: 1 for the
// luma plane and for every plane of a format without a layout.
int overlay_plane_divisor(uint32_t fourcc, int k);
