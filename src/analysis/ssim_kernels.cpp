// Exact SSIM over column strips: the kernel that ssim_row_sums and ssim_window_sum run.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/kernel_table.h"
#include "analysis/kernel_vectors.h"
#include "analysis/metric_kernels.h"

namespace {

using namespace kernel_vectors;

// SSIM. With w(i, j) = g(i) g(j) and the weights summing to 1, the
// neighbourhood statistics follow from weighted sums of a, b, a^2 + b^2 and
// ab: vA + vB = E[a^2 + b^2] - mA^2 - mB^2 and cov = E[ab] - mA mB. The
// samples are taken about 128 (a zero outside the plane becomes -128), which
// keeps the squares small and the cancellation in the variances mild. Each
// input row, padded outside the plane, is filtered horizontally once into a
// ring of 11 rows; each output row takes the vertical 11-tap sum of the
// ring. For identical pictures numerator and denominator are formed by the
// same operations, so SSIM is exactly 1.

const double* ssim_taps() {
  static const struct Taps {
    double g[6];  // weight of offsets +k and -k
    Taps() {
      double sum = 0;
      for (int k = 0; k <= 5; ++k) {
        g[k] = std::exp(-(k * k) * 0.2222222222222222);
        sum += k == 0 ? g[k] : 2 * g[k];
      }
      for (double& v : g) v /= sum;
    }
  } taps;
  return taps.g;
}

constexpr int kSsimQuantities = 4;  // a, b, a^2 + b^2, ab
constexpr int kSsimRing = 11;

struct SsimScratch {
  double* in[kSsimQuantities];  // one padded input row per quantity
  double* ring;                 // kSsimRing rows of kSsimQuantities x width4
  double* outside_row;          // the filtered row above or below the plane
};

KELO_INLINE v4d ssim_horizontal_tap(const double* p, const double* g) {
  return g[0] * load4(p) + g[1] * (load4(p - 1) + load4(p + 1)) +
         g[2] * (load4(p - 2) + load4(p + 2)) + g[3] * (load4(p - 3) + load4(p + 3)) +
         g[4] * (load4(p - 4) + load4(p + 4)) + g[5] * (load4(p - 5) + load4(p + 5));
}

// t[0..10] are ring rows -5..5.
KELO_INLINE v4d ssim_vertical_tap(const double* const* t, size_t at, const double* g) {
  return g[0] * load4(t[5] + at) + g[1] * (load4(t[4] + at) + load4(t[6] + at)) +
         g[2] * (load4(t[3] + at) + load4(t[7] + at)) +
         g[3] * (load4(t[2] + at) + load4(t[8] + at)) +
         g[4] * (load4(t[1] + at) + load4(t[9] + at)) +
         g[5] * (load4(t[0] + at) + load4(t[10] + at));
}

KELO_INLINE void ssim_horizontal_pass(const SsimScratch& s, size_t width4, const double* g,
                                      double* out) {
  for (int q = 0; q < kSsimQuantities; ++q) {
    const double* src = s.in[q] + 5;
    double* dst = out + q * width4;
    for (size_t x = 0; x < width4; x += 4) store4(dst + x, ssim_horizontal_tap(src + x, g));
  }
}

KELO_INLINE const double* ssim_filter_row(const uint8_t* a, const uint8_t* b, int plane_width,
                                          int plane_height, int row, const PaddedColumns& cols,
                                          size_t width4, const SsimScratch& s, const double* g) {
  if (row < 0 || row >= plane_height) return s.outside_row;
  const size_t at = static_cast<size_t>(row) * plane_width;
  const uint8_t* pa = a + at;
  const uint8_t* pb = b + at;
  // Indexed by plane column.
  double* ia = s.in[0] + cols.offset - cols.first;
  double* ib = s.in[1] + cols.offset - cols.first;
  double* iss = s.in[2] + cols.offset - cols.first;
  double* iab = s.in[3] + cols.offset - cols.first;
  int x = cols.first;
  for (; x + 4 <= cols.last; x += 4) {
    const v4d va = load4_bytes(pa + x) - 128, vb = load4_bytes(pb + x) - 128;
    store4(ia + x, va);
    store4(ib + x, vb);
    store4(iss + x, va * va + vb * vb);
    store4(iab + x, va * vb);
  }
  for (; x < cols.last; ++x) {
    const double va = pa[x] - 128, vb = pb[x] - 128;
    ia[x] = va;
    ib[x] = vb;
    iss[x] = va * va + vb * vb;
    iab[x] = va * vb;
  }
  double* out = s.ring + static_cast<size_t>(row % kSsimRing) * kSsimQuantities * width4;
  ssim_horizontal_pass(s, width4, g, out);
  return out;
}

// One strip of the window, sw: its columns, all the window's rows. acc[r] carries the four lane
// sums of window row r from strip to strip; the strip's first `full` columns belong to whole
// groups of four of the window, the rest (in the last strip only) are the window's tail, which
// goes into the row's parts one by one. The last strip adds the lane sums as the row's last
// part. Strips start at multiples of four columns from the window's left edge, so each column
// meets the same lane and the same order of additions as in one strip over the whole width.
KELO_INLINE void ssim_strip_body(const uint8_t* a, const uint8_t* b, int plane_width,
                                 int plane_height, SampleWindow sw, const SsimScratch& s,
                                 size_t width4, size_t full, v4d* acc, RowSum* rows_out,
                                 bool last) {
  // A local copy of the taps: the stores into the rows cannot alias it, so the taps stay in
  // registers instead of being loaded again after every store.
  double g[6];
  std::memcpy(g, ssim_taps(), sizeof g);
  const PaddedColumns cols(sw.x, sw.width, 5, plane_width);
  // The input rows still hold only the values of samples outside the
  // plane: filtered, they give the row outside the plane.
  ssim_horizontal_pass(s, width4, g, s.outside_row);
  const double* rows[kSsimRing];  // filtered input row r at r mod 11
  auto slot = [](int r) { return ((r % kSsimRing) + kSsimRing) % kSsimRing; };
  for (int r = sw.y - 5; r < sw.y + 5; ++r)
    rows[slot(r)] = ssim_filter_row(a, b, plane_width, plane_height, r, cols, width4, s, g);
  const v4d c1 = splat4(kSsimC1), c2 = splat4(kSsimC2);
  for (int y = sw.y; y < sw.y + sw.height; ++y) {
    RowSum& row = rows_out[y - sw.y];
    rows[slot(y + 5)] = ssim_filter_row(a, b, plane_width, plane_height, y + 5, cols, width4, s, g);
    const double* t[kSsimRing];
    for (int k = -5; k <= 5; ++k) t[k + 5] = rows[slot(y + k)];
    v4d row_sum = load4(reinterpret_cast<const double*>(acc + (y - sw.y)));
    // The tail group is kept in registers and stored after the loop: a store into the row's
    // parts inside it would make the compiler reload the taps at every step.
    v4d tail = splat4(0);
    for (size_t x = 0; x < width4; x += 4) {
      const v4d sa = ssim_vertical_tap(t, x, g);  // means about 128
      const v4d sb = ssim_vertical_tap(t, width4 + x, g);
      const v4d sum_squares = ssim_vertical_tap(t, 2 * width4 + x, g);
      const v4d sum_products = ssim_vertical_tap(t, 3 * width4 + x, g);
      const v4d ma = sa + 128, mb = sb + 128;
      const v4d squares = ma * ma + mb * mb;
      const v4d variances = sum_squares - (sa * sa + sb * sb);
      const v4d ssim = (2 * ma * mb + c1) * (2 * (sum_products - sa * sb) + c2) /
                       ((squares + c1) * (variances + c2));
      if (x < full)
        row_sum += ssim;
      else
        tail = ssim;
    }
    for (size_t lane = 0; full + lane < static_cast<size_t>(sw.width); ++lane)
      row.part[row.parts++] = tail[lane];
    store4(reinterpret_cast<double*>(acc + (y - sw.y)), row_sum);
    if (last) row.part[row.parts++] = (row_sum[0] + row_sum[1]) + (row_sum[2] + row_sum[3]);
  }
}

// Samples outside the plane are 0, that is -128 about 128.
constexpr double kSsimOutside[kSsimQuantities] = {-128, -128, 2 * 128 * 128, 128 * 128};

// The window in strips of `strip` columns (a multiple of 4) from left to right. The input rows
// are set back to the outside values before each strip, since the strip before wrote plane
// samples where this one may need them.
KELO_INLINE void ssim_strips_body(const uint8_t* a, const uint8_t* b, int plane_width,
                                  int plane_height, SampleWindow w, const SsimScratch& s,
                                  size_t padded, int strip, v4d* acc, RowSum* rows_out) {
  const size_t full = static_cast<size_t>(w.width) & ~size_t(3);
  for (int r = 0; r < w.height; ++r) rows_out[r].parts = 0;
  for (int x0 = 0; x0 < w.width; x0 += strip) {
    const SampleWindow sw{w.x + x0, w.y, std::min(strip, w.width - x0), w.height};
    for (int q = 0; q < kSsimQuantities; ++q) std::fill(s.in[q], s.in[q] + padded, kSsimOutside[q]);
    const size_t strip_full =
        full > static_cast<size_t>(x0) ? std::min(full - x0, static_cast<size_t>(sw.width)) : 0;
    ssim_strip_body(a, b, plane_width, plane_height, sw, s, round_up4(sw.width), strip_full, acc,
                    rows_out, x0 + strip >= w.width);
  }
}

void ssim_sum_generic(const uint8_t* a, const uint8_t* b, int pw, int ph, SampleWindow w,
                      const SsimScratch& s, size_t padded, int strip, v4d* acc, RowSum* rows) {
  ssim_strips_body(a, b, pw, ph, w, s, padded, strip, acc, rows);
}
#ifdef KELO_AVX2_DISPATCH
KELO_TARGET_AVX2 void ssim_sum_avx2(const uint8_t* a, const uint8_t* b, int pw, int ph,
                                    SampleWindow w, const SsimScratch& s, size_t padded, int strip,
                                    v4d* acc, RowSum* rows) {
  ssim_strips_body(a, b, pw, ph, w, s, padded, strip, acc, rows);
}
#endif

using SsimStripsBody = void (*)(const uint8_t* a, const uint8_t* b, int pw, int ph, SampleWindow w,
                                const SsimScratch& s, size_t padded, int strip, v4d* acc,
                                RowSum* rows);

template <SsimStripsBody body>
int ssim_row_sums_in_strips_with(const uint8_t* a, const uint8_t* b, int plane_width,
                                 int plane_height, SampleWindow window, RowSum* rows,
                                 int strip_columns) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  if (window_empty(w)) return 0;
  const int strip = strip_columns > 0 ? (strip_columns + 3) & ~3 : w.width;
  const size_t width4 = round_up4(std::min(strip, w.width));
  const size_t padded = width4 + 10;
  const size_t ring_row = kSsimQuantities * width4;
  const size_t acc_doubles = 4 * static_cast<size_t>(w.height);
  double* base = scratch(kSsimQuantities * padded + (kSsimRing + 1) * ring_row + acc_doubles + 4);
  SsimScratch s;
  for (int q = 0; q < kSsimQuantities; ++q) s.in[q] = base + q * padded;
  s.ring = base + kSsimQuantities * padded;
  s.outside_row = s.ring + kSsimRing * ring_row;
  // The lane sums start at 0 (the scratch comes zeroed), on a 32-byte boundary.
  double* acc_start = s.outside_row + ring_row;
  acc_start += (4 - (reinterpret_cast<uintptr_t>(acc_start) / sizeof(double)) % 4) % 4;
  body(a, b, plane_width, plane_height, w, s, padded, strip, reinterpret_cast<v4d*>(acc_start),
       rows);
  return w.height;
}

template <SsimStripsBody body>
int ssim_row_sums_with(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                       SampleWindow window, RowSum* rows) {
  return ssim_row_sums_in_strips_with<body>(a, b, plane_width, plane_height, window, rows,
                                            kSsimStripColumns);
}

}  // namespace

void fill_ssim_kernels(KernelTable& table, CpuLevel level) {
  table.ssim_row_sums = ssim_row_sums_with<ssim_sum_generic>;
#ifdef KELO_AVX2_DISPATCH
  if (level >= CpuLevel::avx2) table.ssim_row_sums = ssim_row_sums_with<ssim_sum_avx2>;
#else
  (void)level;
#endif
}

int ssim_row_sums(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                  SampleWindow window, RowSum* rows) {
  return kernels().ssim_row_sums(a, b, plane_width, plane_height, window, rows);
}

int ssim_row_sums_in_strips(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                            SampleWindow window, RowSum* rows, int strip_columns) {
#ifdef KELO_AVX2_DISPATCH
  if (kernels().ssim_row_sums == ssim_row_sums_with<ssim_sum_avx2>)
    return ssim_row_sums_in_strips_with<ssim_sum_avx2>(a, b, plane_width, plane_height, window,
                                                       rows, strip_columns);
#endif
  return ssim_row_sums_in_strips_with<ssim_sum_generic>(a, b, plane_width, plane_height, window,
                                                        rows, strip_columns);
}

MetricSum ssim_window_sum(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                          SampleWindow window) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  MetricSum result;
  if (window_empty(w)) return result;
  RowSum* rows = thread_buffer<RowSum>(w.height);
  result.sum = fold_row_sums(rows, ssim_row_sums(a, b, plane_width, plane_height, w, rows));
  result.count = static_cast<int64_t>(w.width) * w.height;
  return result;
}
