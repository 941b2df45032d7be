#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/deep_metrics.h"
#include "analysis/kernel_table.h"
#include "analysis/kernel_vectors.h"
#include "analysis/metric_kernels.h"

// SSIM of two-byte samples, four columns at a time. Each column's sums are formed by the same
// operations in the same order as the one-position-at-a-time form (reference_deep_ssim_row_sums):
// horizontal sums of a, b, a^2, b^2 and ab over the 11 columns from left to right, starting at 0
// (a sample outside the plane is 0 and adds +0, which changes no sum of non-negative terms), the
// vertical sums of those from the top row down, and each row's SSIM values added from left to
// right. So the row sums are the same bit for bit; the window is cut into strips of columns only
// to keep the ring of filtered rows in the first-level cache.
//
// Built for four lanes twice on x86-64 and for eight with AVX-512 (kernel_vectors.h): each
// column's operations and order are the same at every width. FMA is left off, as contracting
// a * b + c would change the sums.

namespace {

using namespace kernel_vectors;

constexpr int kTaps = 11;
constexpr int kQuantities = 5;  // a, b, a^2, b^2, ab
constexpr int kStripColumns = 64;

struct DeepSsimScratch {
  double* in_a;  // one input row of the strip and 5 columns on each side, 0 outside the plane
  double* in_b;
  double* ring;   // kTaps filtered rows of kQuantities x width4
  double* sums;   // the vertical sums of one output row, kQuantities x width4
  size_t width4;  // the widest strip rounded up to whole groups of eight: the rows' layout
};

// The horizontal sums of plane row y over `columns4` columns from x0 (the strip rounded up to
// whole vectors of V) into `out`.
template <class V>
KELO_INLINE void filter_row(const PlaneView& a, const PlaneView& b, int y, int x0, size_t columns4,
                            const double* g, const DeepSsimScratch& s, double* out) {
  const size_t width4 = s.width4;
  if (y < 0 || y >= int(a.height)) {
    std::fill(out, out + kQuantities * width4, 0.0);
    return;
  }
  // Input column t is plane column x0 - 5 + t; those inside the plane are [first, last).
  const int count = int(columns4) + 2 * 5;
  const int first = std::clamp(5 - x0, 0, count);
  const int last = std::clamp(int(a.width) - x0 + 5, first, count);
  std::fill(s.in_a, s.in_a + first, 0.0);
  std::fill(s.in_b, s.in_b + first, 0.0);
  const uint8_t* ra = a.row(uint32_t(y));
  const uint8_t* rb = b.row(uint32_t(y));
  for (int t = first; t < last; ++t) {
    const size_t column = size_t(x0 - 5 + t);
    s.in_a[t] = double(sample16(ra, column));
    s.in_b[t] = double(sample16(rb, column));
  }
  std::fill(s.in_a + last, s.in_a + count, 0.0);
  std::fill(s.in_b + last, s.in_b + count, 0.0);
  for (size_t x = 0; x < columns4; x += kLanes<V>) {
    V qa = {}, qb = {}, qaa = {}, qbb = {}, qab = {};
    for (int i = 0; i < kTaps; ++i) {
      const V va = load<V>(s.in_a + x + i), vb = load<V>(s.in_b + x + i);
      const V ta = g[i] * va, tb = g[i] * vb;
      qa += ta;
      qb += tb;
      qaa += ta * va;
      qbb += tb * vb;
      qab += ta * vb;
    }
    store(out + x, qa);
    store(out + width4 + x, qb);
    store(out + 2 * width4 + x, qaa);
    store(out + 3 * width4 + x, qbb);
    store(out + 4 * width4 + x, qab);
  }
}

// Adds the SSIM values of window rows [first, first + count) over the strip's columns to
// row_sums (one per row, carried from strip to strip).
template <class V>
KELO_INLINE void strip_body(const PlaneView& a, const PlaneView& b, int first, int count, int x0,
                            int width, double c1, double c2, const double* taps,
                            const DeepSsimScratch& s, double* row_sums) {
  double g[kTaps];
  std::memcpy(g, taps, sizeof g);
  const size_t width4 = s.width4, columns4 = round_up_lanes<V>(size_t(width));
  const size_t ring_row = kQuantities * width4;
  auto slot = [](int r) { return ((r % kTaps) + kTaps) % kTaps; };
  for (int r = first - 5; r < first + 5; ++r)
    filter_row<V>(a, b, r, x0, columns4, g, s, s.ring + size_t(slot(r)) * ring_row);
  const V vc1 = splat<V>(c1), vc2 = splat<V>(c2);
  for (int y = first; y < first + count; ++y) {
    filter_row<V>(a, b, y + 5, x0, columns4, g, s, s.ring + size_t(slot(y + 5)) * ring_row);
    const double* rows[kTaps];
    for (int k = 0; k < kTaps; ++k) rows[k] = s.ring + size_t(slot(y - 5 + k)) * ring_row;
    // The vertical sums first, then the SSIM of each group: two short loops of independent
    // steps that the processor overlaps, where one loop's long chain per step would not.
    for (size_t x = 0; x < columns4; x += kLanes<V>) {
      V m0 = {}, m1 = {}, m2 = {}, m3 = {}, m4 = {};
      for (int k = 0; k < kTaps; ++k) {
        const double* row = rows[k] + x;
        m0 += g[k] * load<V>(row);
        m1 += g[k] * load<V>(row + width4);
        m2 += g[k] * load<V>(row + 2 * width4);
        m3 += g[k] * load<V>(row + 3 * width4);
        m4 += g[k] * load<V>(row + 4 * width4);
      }
      store(s.sums + x, m0);
      store(s.sums + width4 + x, m1);
      store(s.sums + 2 * width4 + x, m2);
      store(s.sums + 3 * width4 + x, m3);
      store(s.sums + 4 * width4 + x, m4);
    }
    double sum = row_sums[y - first];
    for (size_t x = 0; x < columns4; x += kLanes<V>) {
      const V m0 = load<V>(s.sums + x), m1 = load<V>(s.sums + width4 + x),
              m2 = load<V>(s.sums + 2 * width4 + x), m3 = load<V>(s.sums + 3 * width4 + x),
              m4 = load<V>(s.sums + 4 * width4 + x);
      const V va = m2 - m0 * m0, vb = m3 - m1 * m1, cov = m4 - m0 * m1;
      const V ssim =
          (2 * m0 * m1 + vc1) * (2 * cov + vc2) / ((m0 * m0 + m1 * m1 + vc1) * (va + vb + vc2));
      const size_t lanes = std::min<size_t>(kLanes<V>, size_t(width) - x);
      for (size_t lane = 0; lane < lanes; ++lane) sum += ssim[lane];
    }
    row_sums[y - first] = sum;
  }
}

template <class V>
KELO_INLINE void window_body(const PlaneView& a, const PlaneView& b, SampleWindow w, double c1,
                             double c2, const double* taps, const DeepSsimScratch& s,
                             double* row_sums) {
  std::fill(row_sums, row_sums + w.height, 0.0);
  for (int x0 = 0; x0 < w.width; x0 += kStripColumns) {
    const int width = std::min(kStripColumns, w.width - x0);
    strip_body<V>(a, b, w.y, w.height, w.x + x0, width, c1, c2, taps, s, row_sums);
  }
}

using WindowBody = void (*)(const PlaneView& a, const PlaneView& b, SampleWindow w, double c1,
                            double c2, const double* taps, const DeepSsimScratch& s,
                            double* row_sums);

void window_generic(const PlaneView& a, const PlaneView& b, SampleWindow w, double c1, double c2,
                    const double* taps, const DeepSsimScratch& s, double* row_sums) {
  window_body<v4d>(a, b, w, c1, c2, taps, s, row_sums);
}
#if KELO_WIDER_LEVELS
KELO_TARGET_AVX2 void window_avx2(const PlaneView& a, const PlaneView& b, SampleWindow w, double c1,
                                  double c2, const double* taps, const DeepSsimScratch& s,
                                  double* row_sums) {
  window_body<v4d>(a, b, w, c1, c2, taps, s, row_sums);
}
KELO_TARGET_AVX512 void window_avx512(const PlaneView& a, const PlaneView& b, SampleWindow w,
                                      double c1, double c2, const double* taps,
                                      const DeepSsimScratch& s, double* row_sums) {
  window_body<v8d>(a, b, w, c1, c2, taps, s, row_sums);
}
#endif

template <WindowBody body>
int deep_ssim_rows_with(const PlaneView& a, const PlaneView& b, SampleWindow window, int bit_depth,
                        double* row_sums) {
  const SampleWindow w = intersect_window(window, int(a.width), int(a.height));
  if (window_empty(w) || a.width != b.width || a.height != b.height) return 0;
  const double peak = double((uint32_t(1) << bit_depth) - 1);
  const double c1 = (0.01 * peak) * (0.01 * peak), c2 = (0.03 * peak) * (0.03 * peak);
  DeepSsimScratch s;
  s.width4 = round_up_lanes<v8d>(size_t(std::min(kStripColumns, w.width)));
  // The neighbourhood's 5 columns on either side, and the last vector's lanes past them.
  const size_t input = s.width4 + 2 * 5 + 8;
  s.in_a = thread_buffer<double>(2 * input + (kTaps + 1) * kQuantities * s.width4);
  s.in_b = s.in_a + input;
  s.ring = s.in_b + input;
  s.sums = s.ring + kTaps * kQuantities * s.width4;
  body(a, b, w, c1, c2, deep_ssim_taps(), s, row_sums);
  return w.height;
}

}  // namespace

int deep_ssim_row_sums(const PlaneView& a, const PlaneView& b, SampleWindow window, int bit_depth,
                       double* row_sums) {
  return kernels().deep_ssim_row_sums(a, b, window, bit_depth, row_sums);
}

void fill_deep_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.deep_ssim_row_sums = deep_ssim_rows_with<window_generic>;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2) table.deep_ssim_row_sums = deep_ssim_rows_with<window_avx2>;
  if (level >= CpuLevel::avx512) table.deep_ssim_row_sums = deep_ssim_rows_with<window_avx512>;
#endif
}
