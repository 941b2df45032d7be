// Picture size and format told by a sequence's file name, as video engineers name raw files:
// "foreman_352x288_30.yuv", "a_1280x720p.yuv", "clip_1920x1080_yuv420p10le.yuv",
// "b_720x576_422.yuv", "c_64x48_gray_16bit.yuv". Used when neither the command line nor open
// gives a size.
#pragma once

#include <cstdint>

#include "model/pixel_formats.h"

// The longest text of format words kept for the messages.
constexpr int kNameTokenSize = 48;

// Why format words in a name gave no format.
enum class NameFormatProblem {
  none,
  two_depths,      // "x_10bit_12bit", "yuv420p10le_12bit"
  no_such_format,  // words that combine into a layout kelo does not read ("nv21_10bit")
};

struct NameGeometry {
  bool has_size = false;  // a token <width>x<height>, both from 1 on, digits on either side
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_format = false;  // the format words name one known pixel format
  const PixelLayout* format = nullptr;
  NameFormatProblem format_problem = NameFormatProblem::none;  // has_format is then false
  char format_token[kNameTokenSize] = {};  // the format words of the name that counted
};

// Looks at the last path component only; tokens are the runs of letters and digits between
// other characters, compared without regard to case. The first size token wins.
//
// Format words (the names, aliases and chroma words of the pixel-layout rows): an ffmpeg name
// ("yuv420p10le", "nv12", "gray"; "p010" as p010le), a chroma word ("420", "422", "444",
// "400", "yuv420", "i420", "grey", "mono", ...) and a depth word
// ("10bit", "10bits", "10b", "10-bit", "10_bit"; 8 to 16), which may stand apart
// ("x_420_10bit"), or a chroma word and depth in one ("420p10", "yuv422p12", "gray16", as Y4M
// and ffmpeg spell them without the byte order). A whole ffmpeg name wins over chroma words
// (the first of either counts); a depth word sets the depth of a name of 8-bit samples
// ("gray_16bit" is gray16le, "nv12_10bit" p010le). A lone "p10" is no depth word: it reads as
// ffmpeg's p010 as well as 10-bit planar. Two different depths, or a combination no known
// pixel format has, give no format and say why (format_problem).
NameGeometry geometry_from_name(const char* path);
