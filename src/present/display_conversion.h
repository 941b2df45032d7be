// The YUV to RGB conversion of the window. Classic SDL 1.2 offers no choice: its software
// overlays use the BT.601 matrix without expanding the limited range (Y 16 shows as 16, not 0),
// through tables that round towards zero, and hardware (Xv) overlays the driver's conversion,
// normally BT.601 limited range. sdl12-compat shows overlays through SDL 2, which starts at
// BT.601 limited range and can be set to BT.709 limited range or BT.601 full range as well (not
// BT.709 full range). Where the overlay cannot show the conversion the matrix setting asks for,
// kelo converts the window's picture itself (present/window_rgb.h).
#pragma once

#include "model/viewer_state.h"
#include "present/yuv_rgb.h"

// The conversion chosen with the matrix command (rgb_matrix, rgb_full_range), for snapshots and
// the window alike.
ColourConversion snapshot_conversion(const ViewerState& vs);

// Asks the video system to show overlays made from now on with the conversion; returns false,
// leaving it as it was, where it cannot.
bool set_display_conversion(const ColourConversion& conversion);

// The conversion the video system shows the state's overlay with.
ColourConversion overlay_conversion(const ViewerState& vs);

// Whether the video system shows the state's overlay with the wanted conversion, within the
// levels of an exact conversion; classic SDL's software overlays never count.
bool overlay_shows(const ViewerState& vs, const ColourConversion& wanted);

// The conversion the window shows the picture with now: the wanted one, unless the window's own
// conversion could not be had at the last display.
ColourConversion display_conversion(const ViewerState& vs);
