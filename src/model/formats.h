// The two tables that say what a format code means: the picture formats (plane sizes, file
// layout, display overlay) and the display overlays (where each plane's samples go in the
// overlay's memory, and the name the opening line prints). A new format is one row of
// kPictureFormats in formats.cpp; a new overlay one row of kOverlayLayouts.
#pragma once

#include <cstdint>

#include "model/viewer_state.h"

// How a file stores the samples of one picture.
enum class FileLayout {
  planar,          // the Y, U and V planes one after another, each row after row
  packed_uyvy,     // U Y V Y bytes for each two pixels, in raster order (-411, uyvy422)
  packed_yuyv,     // Y U Y V for each two pixels (yuyv422)
  packed_yvyu,     // Y V Y U for each two pixels (yvyu422)
  semi_planar_uv,  // the Y plane, then one plane of U V pairs (nv12)
  semi_planar_vu,  // the Y plane, then one plane of V U pairs (nv21)
};

// The layout a sequence's files have: the one a format name chose (ViewerState::file_layout),
// unless the format code's table row has a layout of its own (-411).
FileLayout sequence_layout(const ViewerState& vs);

// One row of the picture-format table. The chroma planes are the Y plane divided by the
// divisors (integer division, dropping the remainder), or empty for a grey format.
struct PictureFormat {
  int32_t code;          // the format code of the command line
  int32_t chroma_x_div;  // luma columns per chroma column
  int32_t chroma_y_div;  // luma rows per chroma row
  bool grey;             // Y plane only: the chroma planes hold no samples
  FileLayout layout;
  uint32_t overlay_fourcc;  // the overlay the pictures are shown through
};

// Codes the table does not list behave as this one.
constexpr int32_t kDefaultFormatCode = 420;

// The table row of a format code; an unlisted code gets the row of kDefaultFormatCode.
const PictureFormat& format_info(int32_t format_code);

// Where the three slot planes go in one overlay format.
struct OverlayLayout {
  uint32_t fourcc;
  const char* name;  // as the opening line prints it ("YUV" for IYUV, "YUV12" for YV12, ...)
  bool planar;
  int overlay_plane[3];  // planar: overlay plane that receives slot plane p
  int offset[3];         // packed: byte offset of slot plane p's first sample in a row
  int step[3];           // packed: byte step between slot plane p's samples
  int grid_step;         // byte distance between luma pixels where the grid marks go
};

// The layout of an overlay format; nullptr for a format the viewer does not compose.
const OverlayLayout* overlay_layout(uint32_t fourcc);

// Name of an overlay format in the opening line; empty for a format without a layout.
const char* overlay_display_name(uint32_t fourcc);
