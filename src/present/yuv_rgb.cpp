#include "present/yuv_rgb.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/kernel_table.h"
#include "analysis/kernel_targets.h"
#include "model/formats.h"

#if KELO_WIDER_LEVELS
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
// The eight-lane values stay inside the kernels; the vector ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

constexpr int kFractionBits = 16;
constexpr int32_t kHalf = 1 << (kFractionBits - 1);

// A channel from its fixed-point value: adding half before the shift rounds to the nearest (the
// shift of a negative sum floors, and negative results end at 0 anyway), then held to 0..255
// without a branch: a negative value is masked to 0, one above 255 filled to all ones first.
template <class T>
KELO_INLINE T channel(T fixed_value) {
  T value = (fixed_value + kHalf) >> kFractionBits;
  value = value & ~(value >> 31);
  return (value | ((255 - value) >> 31)) & 255;
}

using i32x8 = int32_t __attribute__((vector_size(32)));
using u8x8 = uint8_t __attribute__((vector_size(8)));

KELO_INLINE i32x8 load8(const uint8_t* bytes) {
  u8x8 v;
  std::memcpy(&v, bytes, sizeof v);
  return __builtin_convertvector(v, i32x8);
}
#if KELO_WIDER_LEVELS
// The widening in one instruction, where the compiler builds the vector above a byte at a time.
// Inline but not forced: it is inlined where convert_run has been, into the AVX2 build.
KELO_TARGET_AVX2 inline i32x8 load8_avx2(const uint8_t* bytes) {
  return (i32x8)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
}
#endif

// Eight pixels at a time, then the rest one by one with the same arithmetic.
template <bool kAvx2>
KELO_INLINE void convert_run(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                             const YuvFactors& f, const PixelShifts& s, uint32_t* pixels) {
  auto widen = [](const uint8_t* bytes) KELO_LAMBDA_INLINE {
#if KELO_WIDER_LEVELS
    if constexpr (kAvx2) return load8_avx2(bytes);
#endif
    return load8(bytes);
  };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const i32x8 luma = f.y * (widen(y + i) - f.luma_offset);
    const i32x8 cb = widen(u + i) - 128, cr = widen(v + i) - 128;
    const i32x8 r = channel(luma + f.r_cr * cr);
    const i32x8 g = channel(luma - f.g_cb * cb - f.g_cr * cr);
    const i32x8 b = channel(luma + f.b_cb * cb);
    const i32x8 packed = (r << s.r) | (g << s.g) | (b << s.b);
    std::memcpy(pixels + i, &packed, sizeof packed);
  }
  for (; i < count; ++i) {
    const int32_t luma = f.y * (int32_t(y[i]) - f.luma_offset);
    const int32_t cb = int32_t(u[i]) - 128, cr = int32_t(v[i]) - 128;
    const uint32_t r = uint32_t(channel(luma + f.r_cr * cr));
    const uint32_t g = uint32_t(channel(luma - f.g_cb * cb - f.g_cr * cr));
    const uint32_t b = uint32_t(channel(luma + f.b_cb * cb));
    pixels[i] = (r << s.r) | (g << s.g) | (b << s.b);
  }
}

void convert_run_baseline(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                          const YuvFactors& f, const PixelShifts& s, uint32_t* pixels) {
  convert_run<false>(y, u, v, count, f, s, pixels);
}

#if KELO_WIDER_LEVELS
KELO_TARGET_AVX2 void convert_run_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                       int count, const YuvFactors& f, const PixelShifts& s,
                                       uint32_t* pixels) {
  convert_run<true>(y, u, v, count, f, s, pixels);
}
#endif

using RunConverter = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int,
                              const YuvFactors&, const PixelShifts&, uint32_t*);

RunConverter run_converter() {
#if KELO_WIDER_LEVELS
  static const RunConverter chosen =
      cpu_level() >= CpuLevel::avx2 ? convert_run_avx2 : convert_run_baseline;
  return chosen;
#else
  return convert_run_baseline;
#endif
}

// One plane's samples for luma columns [x0, x0 + count) of a row, one byte per pixel.
void gather_plane(const OverlayPlane& plane, int x0, int count, int row, uint8_t* run) {
  const uint8_t* line = plane.data + int64_t(row / plane.y_div) * plane.pitch;
  if (plane.step == 1 && plane.x_div == 1) {
    std::memcpy(run, line + x0, size_t(count));
  } else if (plane.x_div == 1) {
    for (int i = 0; i < count; ++i) run[i] = line[int64_t(x0 + i) * plane.step];
  } else if (plane.x_div == 2 && plane.step == 1) {
    // Each chroma sample twice, sixteen samples at a time from an even column on (an unpack of
    // the samples with themselves: the compiler builds the general shuffle a byte at a time).
    int i = 0;
    if (x0 & 1) run[i++] = line[x0 >> 1];
#if defined(__SSE2__)
    for (; i + 32 <= count; i += 32) {
      const __m128i samples =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + ((x0 + i) >> 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(run + i), _mm_unpacklo_epi8(samples, samples));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(run + i + 16),
                       _mm_unpackhi_epi8(samples, samples));
    }
#endif
    for (; i < count; ++i) run[i] = line[(x0 + i) >> 1];
  } else if (plane.x_div == 2) {
    for (int i = 0; i < count; ++i) run[i] = line[int64_t((x0 + i) >> 1) * plane.step];
  } else {
    for (int i = 0; i < count; ++i) run[i] = line[int64_t((x0 + i) / plane.x_div) * plane.step];
  }
}

}  // namespace

bool overlay_planes(const SDL_Overlay& overlay, OverlayPlane planes[3]) {
  const OverlayLayout* layout = overlay_layout(overlay.format);
  if (layout == nullptr) return false;
  for (int p = 0; p < 3; ++p) {
    if (layout->planar) {
      const int k = layout->overlay_plane[p];
      if (k >= overlay.planes) return false;
      const int div = overlay_plane_divisor(overlay.format, k);
      planes[p] = OverlayPlane{overlay.pixels[k], overlay.pitches[k], 1, div, div};
    } else {
      // Packed: a chroma sample serves as many pixels as its step holds luma steps.
      const int x_div = layout->step[p] / layout->step[0];
      planes[p] = OverlayPlane{overlay.pixels[0] + layout->offset[p], overlay.pitches[0],
                               layout->step[p], x_div, 1};
    }
  }
  return true;
}

YuvFactors yuv_factors(const ColourConversion& conversion) {
  const double kr = conversion.matrix == YuvMatrix::bt709 ? 0.2126 : 0.299;
  const double kb = conversion.matrix == YuvMatrix::bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double y_scale = conversion.full_range ? 1.0 : 255.0 / 219.0;
  const double c_scale = conversion.full_range ? 1.0 : 255.0 / 224.0;
  auto fixed = [](double factor) { return int32_t(std::lround(factor * (1 << kFractionBits))); };
  return YuvFactors{
      conversion.full_range ? 0 : 16,          fixed(y_scale),
      fixed(c_scale * 2 * (1 - kr)),           fixed(c_scale * 2 * kb * (1 - kb) / kg),
      fixed(c_scale * 2 * kr * (1 - kr) / kg), fixed(c_scale * 2 * (1 - kb))};
}

void yuv_run_to_pixels(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                       const YuvFactors& factors, const PixelShifts& shifts, uint32_t* pixels) {
  run_converter()(y, u, v, count, factors, shifts, pixels);
}

void gather_yuv_row(const OverlayPlane& y, const OverlayPlane& u, const OverlayPlane& v, int x0,
                    int count, int row, uint8_t* y_run, uint8_t* u_run, uint8_t* v_run) {
  gather_plane(y, x0, count, row, y_run);
  gather_plane(u, x0, count, row, u_run);
  gather_plane(v, x0, count, row, v_run);
}

void gather_yuv_columns(const OverlayPlane& y, const OverlayPlane& u, const OverlayPlane& v,
                        const int* columns, int count, int row, uint8_t* y_run, uint8_t* u_run,
                        uint8_t* v_run) {
  const OverlayPlane* planes[3] = {&y, &u, &v};
  uint8_t* runs[3] = {y_run, u_run, v_run};
  for (int p = 0; p < 3; ++p) {
    const OverlayPlane& plane = *planes[p];
    const uint8_t* line = plane.data + int64_t(row / plane.y_div) * plane.pitch;
    for (int i = 0; i < count; ++i)
      runs[p][i] = line[int64_t(columns[i] / plane.x_div) * plane.step];
  }
}

void yuv_to_rgb(const OverlayPlane& y_plane, const OverlayPlane& u_plane,
                const OverlayPlane& v_plane, int width, int height,
                const ColourConversion& conversion, uint8_t* rgb, int rgb_pitch) {
  if (width <= 0 || height <= 0) return;
  const YuvFactors factors = yuv_factors(conversion);
  const PixelShifts shifts;  // R, G, B from the high byte down, taken apart below
  std::vector<uint8_t> runs(static_cast<size_t>(width) * 3);
  std::vector<uint32_t> pixels(static_cast<size_t>(width));
  for (int row = 0; row < height; ++row) {
    uint8_t* y_run = runs.data();
    gather_yuv_row(y_plane, u_plane, v_plane, 0, width, row, y_run, y_run + width,
                   y_run + 2 * width);
    yuv_run_to_pixels(y_run, y_run + width, y_run + 2 * width, width, factors, shifts,
                      pixels.data());
    uint8_t* out = rgb + int64_t(row) * rgb_pitch;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = uint8_t(pixels[size_t(x)] >> shifts.r);
      out[3 * x + 1] = uint8_t(pixels[size_t(x)] >> shifts.g);
      out[3 * x + 2] = uint8_t(pixels[size_t(x)] >> shifts.b);
    }
  }
}

const char* conversion_name(const ColourConversion& conversion) {
  if (conversion.matrix == YuvMatrix::bt709)
    return conversion.full_range ? "BT.709 full range" : "BT.709 limited range";
  return conversion.full_range ? "BT.601 full range" : "BT.601 limited range";
}
