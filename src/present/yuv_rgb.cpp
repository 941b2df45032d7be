#include "present/yuv_rgb.h"

#include <cmath>

namespace {

constexpr int kFractionBits = 16;

// The fixed-point factors of one conversion.
struct Factors {
  int32_t luma_offset;
  int32_t y, r_cr, g_cb, g_cr, b_cb;  // G's two factors are subtracted
};

Factors factors_for(const ColourConversion& conversion) {
  const double kr = conversion.matrix == YuvMatrix::bt709 ? 0.2126 : 0.299;
  const double kb = conversion.matrix == YuvMatrix::bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double y_scale = conversion.full_range ? 1.0 : 255.0 / 219.0;
  const double c_scale = conversion.full_range ? 1.0 : 255.0 / 224.0;
  auto fixed = [](double factor) { return int32_t(std::lround(factor * (1 << kFractionBits))); };
  return Factors{conversion.full_range ? 0 : 16,          fixed(y_scale),
                 fixed(c_scale * 2 * (1 - kr)),           fixed(c_scale * 2 * kb * (1 - kb) / kg),
                 fixed(c_scale * 2 * kr * (1 - kr) / kg), fixed(c_scale * 2 * (1 - kb))};
}

uint8_t to_byte(int32_t fixed_value) {
  // Adding half before the shift rounds to the nearest; the shift of a negative sum floors,
  // and negative results end at 0 anyway.
  const int32_t value = (fixed_value + (1 << (kFractionBits - 1))) >> kFractionBits;
  return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

const uint8_t* sample(const OverlayPlane& plane, int x, int y) {
  return plane.data + int64_t(y / plane.y_div) * plane.pitch +
         int64_t(x / plane.x_div) * plane.step;
}

}  // namespace

void yuv_to_rgb(const OverlayPlane& y_plane, const OverlayPlane& u_plane,
                const OverlayPlane& v_plane, int width, int height,
                const ColourConversion& conversion, uint8_t* rgb, int rgb_pitch) {
  const Factors f = factors_for(conversion);
  for (int row = 0; row < height; ++row) {
    uint8_t* out = rgb + int64_t(row) * rgb_pitch;
    for (int x = 0; x < width; ++x) {
      const int32_t luma = f.y * (int32_t(*sample(y_plane, x, row)) - f.luma_offset);
      const int32_t cb = int32_t(*sample(u_plane, x, row)) - 128;
      const int32_t cr = int32_t(*sample(v_plane, x, row)) - 128;
      out[3 * x] = to_byte(luma + f.r_cr * cr);
      out[3 * x + 1] = to_byte(luma - f.g_cb * cb - f.g_cr * cr);
      out[3 * x + 2] = to_byte(luma + f.b_cb * cb);
    }
  }
}

const char* conversion_name(const ColourConversion& conversion) {
  if (conversion.matrix == YuvMatrix::bt709)
    return conversion.full_range ? "BT.709 full range" : "BT.709 limited range";
  return conversion.full_range ? "BT.601 full range" : "BT.601 limited range";
}
