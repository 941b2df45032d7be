// YUV to RGB conversion of 8-bit pictures, for snapshots and for the window where its video
// system cannot convert as asked: one conversion, so both show the same colours.
//
// With the matrix's luma weights Kr and Kb (Kg = 1 - Kr - Kb), the samples are first brought to
// a luma Y' in 0..255 and colour differences Cb, Cr around 0:
//   limited range: Y' = (Y - 16) * 255 / 219, Cb = (U - 128) * 255 / 224, Cr = (V - 128) * 255 /
//   224 full range:    Y' = Y,                    Cb = U - 128,                Cr = V - 128
// and then
//   R = Y' + 2 (1 - Kr) Cr
//   G = Y' - 2 Kb (1 - Kb) / Kg Cb - 2 Kr (1 - Kr) / Kg Cr
//   B = Y' + 2 (1 - Kb) Cb
// each rounded to the nearest integer and limited to 0..255.
//   BT.601: Kr = 0.299,  Kb = 0.114  (limited: R = 1.164 (Y-16) + 1.596 (V-128), ...)
//   BT.709: Kr = 0.2126, Kb = 0.0722 (limited: R = 1.164 (Y-16) + 1.793 (V-128), ...)
// The coefficients are kept in 16-bit fixed point; results are those of the exact formula
// within one level.
#pragma once

#include <SDL.h>

#include <cstdint>

enum class YuvMatrix { bt601, bt709 };

struct ColourConversion {
  YuvMatrix matrix = YuvMatrix::bt601;
  bool full_range = false;
};

inline bool same_conversion(const ColourConversion& a, const ColourConversion& b) {
  return a.matrix == b.matrix && a.full_range == b.full_range;
}

// One plane of a picture in memory: sample (x, y) of the plane is at
// data + y * pitch + x * step, and luma pixel (x, y) takes the sample (x / x_div, y / y_div).
// This covers the planar layouts (step 1) as well as the packed ones (Y step 2, chroma step 4
// and x_div 2 for YUY2; steps 4 and x_div 1 for AYUV).
struct OverlayPlane {
  const uint8_t* data;
  int pitch;
  int step;
  int x_div;
  int y_div;
};

// The overlay's three planes (Y, U, V) as the converter reads them, by the overlay's own layout;
// false for an overlay format without a layout. The overlay must be locked while they are read.
bool overlay_planes(const SDL_Overlay& overlay, OverlayPlane planes[3]);

// Where R, G and B lie in a 32-bit pixel: each an 8-bit channel at its shift, the rest 0.
struct PixelShifts {
  int r = 16, g = 8, b = 0;
};

// The fixed-point factors of one conversion, made once for many rows.
struct YuvFactors {
  int32_t luma_offset;
  int32_t y, r_cr, g_cb, g_cr, b_cb;  // G's two factors are subtracted
};
YuvFactors yuv_factors(const ColourConversion& conversion);

// Converts `count` pixels whose luma and chroma lie side by side, one byte each, into 32-bit
// pixels. Vectorised; the same values as one pixel at a time.
void yuv_run_to_pixels(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                       const YuvFactors& factors, const PixelShifts& shifts, uint32_t* pixels);

// Luma columns [x0, x0 + count) of picture row `row` as three runs of bytes side by side, each
// pixel with the chroma sample that covers it.
void gather_yuv_row(const OverlayPlane& y, const OverlayPlane& u, const OverlayPlane& v, int x0,
                    int count, int row, uint8_t* y_run, uint8_t* u_run, uint8_t* v_run);

// As gather_yuv_row for the luma columns columns[0 .. count - 1], in any order.
void gather_yuv_columns(const OverlayPlane& y, const OverlayPlane& u, const OverlayPlane& v,
                        const int* columns, int count, int row, uint8_t* y_run, uint8_t* u_run,
                        uint8_t* v_run);

// Converts a width x height picture into 8-bit RGB triples, rows of rgb_pitch bytes. The chroma
// sample covering a pixel is taken as it is (no interpolation): what the viewer reports as the
// pixel's U and V.
void yuv_to_rgb(const OverlayPlane& y, const OverlayPlane& u, const OverlayPlane& v, int width,
                int height, const ColourConversion& conversion, uint8_t* rgb, int rgb_pitch);

// The conversion's name for messages: "BT.601 limited range", "BT.709 full range", ...
const char* conversion_name(const ColourConversion& conversion);
