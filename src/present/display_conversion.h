// The YUV to RGB conversion of the window itself. Classic SDL 1.2 offers no choice: its software
// overlays use the BT.601 matrix without expanding the limited range (Y 16 shows as 16, not 0),
// and hardware (Xv) overlays the driver's conversion, normally BT.601 limited range.
// sdl12-compat shows overlays through SDL 2, which starts at BT.601 limited range and can be set
// to BT.709 limited range or BT.601 full range as well (not BT.709 full range).
#pragma once

#include "model/viewer_state.h"
#include "present/yuv_rgb.h"

// Asks the video system to show overlays made from now on with the conversion; returns false,
// leaving it as it was, where it cannot.
bool set_display_conversion(const ColourConversion& conversion);

// The conversion the window uses now for the state's overlay.
ColourConversion display_conversion(const ViewerState& vs);
