// Picture size and format told by a sequence's file name, as video engineers name raw files:
// "foreman_352x288_30.yuv", "a_1280x720p.yuv", "clip_1920x1080_yuv420p10le.yuv",
// "b_720x576_422.yuv". Used when neither the command line nor open gives a size.
#pragma once

#include <cstdint>

#include "model/pixel_formats.h"

// The longest format token kept for the message (longer tokens name no format).
constexpr int kNameTokenSize = 24;

struct NameGeometry {
  bool has_size = false;  // a token <width>x<height>, both from 1 on, digits on either side
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_format = false;  // a token that names a format of a known pixel-format name
  const PixelFormat* format = nullptr;
  char format_token[kNameTokenSize] = {};  // the word(s) of the name that gave the format
};

// Looks at the last path component only; tokens are the runs of letters and digits between
// other characters, compared without regard to case. The first size token wins. Format tokens:
// an ffmpeg name ("yuv420p10le", "nv12"), a chroma word ("420", "422", "444", "400", "yuv420",
// "i420", "gray", ...) and a depth word ("10bit", "10b"), which may stand apart
// ("x_420_10bit"); "p010" as ffmpeg's p010le. A combination no pixel-format name has tells
// nothing.
NameGeometry geometry_from_name(const char* path);
