#include "analysis/compare.h"

#include <cstdio>
#include <initializer_list>

#include "analysis/amplified_difference.h"
#include "analysis/metrics.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool difference_plane(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count, int mode) {
  size_t i = 0;
  unsigned any = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i floor16 = _mm_set1_epi16(16);
  const __m128i offset = _mm_set1_epi16(128);
  __m128i seen = zero;
  for (; i + 16 <= count; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i equal = _mm_cmpeq_epi8(va, vb);
    __m128i value;
    if (mode == 0) {
      value = _mm_andnot_si128(equal, _mm_set1_epi8(-1));
    } else {
      // d + 128 in 16 bits, raised to 16, packed with saturation at 255.
      const __m128i lo = _mm_max_epi16(
          _mm_add_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(va, zero)),
                        offset),
          floor16);
      const __m128i hi = _mm_max_epi16(
          _mm_add_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(va, zero)),
                        offset),
          floor16);
      value = _mm_andnot_si128(equal, _mm_packus_epi16(lo, hi));
    }
    seen = _mm_or_si128(seen, _mm_andnot_si128(equal, _mm_set1_epi8(-1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
  }
  any = unsigned(_mm_movemask_epi8(seen));
#endif
  for (; i < count; ++i) {
    const int d = int(b[i]) - int(a[i]);
    if (d == 0) {
      out[i] = 0;
      continue;
    }
    any = 1;
    if (mode == 0) {
      out[i] = 255;
    } else {
      const int v = d + 128;
      out[i] = uint8_t(v < 16 ? 16 : v > 255 ? 255 : v);
    }
  }
  return any != 0;
}

void resolve_metric_windows(const ViewerState& vs, SampleWindow* luma, SampleWindow* chroma) {
  // 64 bits: the corners are any numbers the metric command took.
  const int64_t x0 = vs.metric_window[0], y0 = vs.metric_window[1];
  const int64_t x1 = vs.metric_window[2], y1 = vs.metric_window[3];
  const int64_t width = x1 > 0 ? x1 : int64_t(vs.plane_width[0]) + x1 - x0;
  const int64_t height = y1 > 0 ? y1 : int64_t(vs.plane_height[0]) + y1 - y0;
  const int64_t x_div = vs.chroma_x_div > 0 ? vs.chroma_x_div : 1;
  const int64_t y_div = vs.chroma_y_div > 0 ? vs.chroma_y_div : 1;
  *luma = intersect_window(x0, y0, width, height, int(vs.plane_width[0]), int(vs.plane_height[0]));
  *chroma = intersect_window(x0 / x_div, y0 / y_div, width / x_div, height / y_div,
                             int(vs.plane_width[1]), int(vs.plane_height[1]));
}

namespace {

// True when the plane's buffers in slots 0, 1 and 2 were made for its current size (a slot kept
// over a reopening may not be).
bool plane_fits(const ViewerState& vs, int p) {
  for (int slot : {kMainSlot, kCompareSlot, kDifferenceSlot})
    if (vs.slot_plane[slot][p] == nullptr || vs.slot_plane_width[slot][p] != vs.plane_width[p] ||
        vs.slot_plane_height[slot][p] != vs.plane_height[p])
      return false;
  return true;
}

// The difference picture and the detection, one pass per plane. Planes that do not fit are
// skipped.
void build_difference(ViewerState& vs, bool differs[kPlaneCount]) {
  for (int p = 0; p < kPlaneCount; ++p) {
    const size_t count = size_t(vs.plane_width[p]) * vs.plane_height[p];
    if (count == 0 || !plane_fits(vs, p)) continue;
    differs[p] = difference_plane(vs.slot_plane[kMainSlot][p], vs.slot_plane[kCompareSlot][p],
                                  vs.slot_plane[kDifferenceSlot][p], count, vs.cmp_mode);
  }
}

// PSNR and MSE with a difference picture: the squared differences of the window are summed in
// the same pass, row by row while the row is in cache, so each frame is read once. The values
// are those compute_metric gives for the same windows.
void build_difference_and_ssd(ViewerState& vs, SampleWindow luma, SampleWindow chroma,
                              bool differs[kPlaneCount]) {
  double values[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) {
    const int width = int(vs.plane_width[p]), height = int(vs.plane_height[p]);
    const SampleWindow w = intersect_window(p == 0 ? luma : chroma, width, height);
    const uint8_t* a = vs.slot_plane[kMainSlot][p];
    const uint8_t* b = vs.slot_plane[kCompareSlot][p];
    uint8_t* out = vs.slot_plane[kDifferenceSlot][p];
    uint64_t ssd = 0;
    for (int y = 0; y < height; ++y) {
      const size_t row = size_t(y) * size_t(width);
      differs[p] |= difference_plane(a + row, b + row, out + row, size_t(width), vs.cmp_mode);
      if (y >= w.y && y < w.y + w.height)
        ssd += window_ssd(a + row, b + row, width, 1, {w.x, 0, w.width, 1}).ssd;
    }
    const int64_t count = int64_t(w.width) * w.height;
    values[p] = vs.metric_type == 1 ? psnr_from_ssd(ssd, count) : mse_from_ssd(ssd, count);
  }
  for (int p = 0; p < kPlaneCount; ++p) vs.metric_value[p] = values[p];
}

void print_metric_line(const ViewerState& vs) {
  char line[512];
  int length = std::snprintf(line, sizeof line, "%s %d Y:%4.4f U:%4.4f V:%4.4f",
                             metric_name(vs, vs.metric_type), vs.frame_no, vs.metric_value[0],
                             vs.metric_value[1], vs.metric_value[2]);
  if (vs.metric_print == 2 && length > 0 && size_t(length) < sizeof line) {
    // Right after a sum conversion that followed a clear the count is 0; the sums then hold
    // just the converted values, and those are shown.
    const double divisor = vs.metric_count > 0 ? vs.metric_count : 1;
    length += std::snprintf(line + length, sizeof line - size_t(length),
                            " AVG %d Y:%4.4f U:%4.4f V:%4.4f", vs.metric_count,
                            vs.metric_sum[0] / divisor, vs.metric_sum[1] / divisor,
                            vs.metric_sum[2] / divisor);
  }
  std::fprintf(stderr, "%s\n", line);
}

}  // namespace

void compare_frames(ViewerState& vs) {
  static const char kPlaneLetter[kPlaneCount] = {'Y', 'U', 'V'};
  SampleWindow luma, chroma;
  resolve_metric_windows(vs, &luma, &chroma);

  const bool with_difference = vs.cmp_mode == 0 || vs.cmp_mode == 1;
  const bool fused = with_difference && (vs.metric_type == 1 || vs.metric_type == 2) &&
                     plane_fits(vs, 0) && plane_fits(vs, 1) && plane_fits(vs, 2);
  bool differs[kPlaneCount] = {};
  if (fused)
    build_difference_and_ssd(vs, luma, chroma, differs);
  else if (with_difference)
    build_difference(vs, differs);
  else if (vs.cmp_mode == kAmplifiedDifferenceMode)
    build_amplified_difference(vs, differs);

  for (int p = 0; p < kPlaneCount; ++p)
    if (differs[p] && vs.first_diff_frame[p] == 0) {
      std::printf("%c diff in %d frame\n", kPlaneLetter[p], vs.frame_no);
      vs.first_diff_frame[p] = vs.frame_no;
    }

  if (!fused)
    compute_metric(vs, vs.slot_plane[kMainSlot], vs.slot_plane[kCompareSlot], luma, chroma,
                   vs.metric_value, nullptr);

  for (int p = 0; p < kPlaneCount; ++p) vs.metric_sum[p] += vs.metric_value[p];
  vs.metric_count += 1;

  if (vs.metric_print >= 1 && vs.metric_type >= 1) print_metric_line(vs);
}
