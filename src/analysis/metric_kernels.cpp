#include "analysis/metric_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/kernel_table.h"
#include "analysis/kernel_vectors.h"

SampleWindow intersect_window(int64_t x, int64_t y, int64_t width, int64_t height, int plane_width,
                              int plane_height) {
  if (width <= 0 || height <= 0 || plane_width <= 0 || plane_height <= 0) return {0, 0, 0, 0};
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(x + width, plane_width);
  const int64_t y1 = std::min<int64_t>(y + height, plane_height);
  if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
          static_cast<int>(y1 - y0)};
}

const IdmWeightTable& idm_weights() {
  static const struct Table {
    IdmWeightTable w;
    Table() {
      double sum = 0;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
          w[j + 2][i + 2] = std::exp(-std::sqrt(double(i * i + j * j)));
          sum += w[j + 2][i + 2];
        }
      for (auto& row : w)
        for (double& v : row) v /= sum;
    }
  } table;
  return table.w;
}

const SsimWeightTable& ssim_weights() {
  static const struct Table {
    SsimWeightTable w;
    Table() {
      const double scale = 1.5 * std::sqrt(2 * M_PI);
      double sum = 0;
      for (int j = -5; j <= 5; ++j)
        for (int i = -5; i <= 5; ++i) {
          w[j + 5][i + 5] = std::exp(-(i * i + j * j) * 0.2222222222222222) / scale;
          sum += w[j + 5][i + 5];
        }
      for (auto& row : w)
        for (double& v : row) v /= sum;
    }
  } table;
  return table.w;
}

namespace {

using namespace kernel_vectors;

using i64x4 = int64_t __attribute__((vector_size(32)));

// Natural logarithm of four positive, finite, normal doubles: the method of fdlibm's log
// (reduction to sqrt(2)/2 <= m < sqrt(2), a degree-14 odd approximation of log((1+s)/(1-s))),
// whose error is below one unit in the last place. It is not the C library's log, which may
// round a result the other way; every value it yields is within one unit in the last place of
// the exact logarithm.
KELO_INLINE v4d vector_log(v4d x) {
  constexpr double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
  constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01,
                   lg3 = 2.857142874366239149e-01, lg4 = 2.222219843214978396e-01,
                   lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                   lg7 = 1.479819860511658591e-01;
  i64x4 bits;
  std::memcpy(&bits, &x, sizeof bits);
  const i64x4 high = bits >> 32;                    // sign and exponent word
  i64x4 k = (high >> 20) - 1023;                    // exponent
  const i64x4 hx = high & 0x000fffff;               // top mantissa bits
  const i64x4 i = (hx + 0x95f64) & 0x100000;        // m above sqrt(2): halve it
  const i64x4 scaled_high = hx | (i ^ 0x3ff00000);  // exponent of 1 or 1/2
  k += i >> 20;
  const i64x4 scaled_bits = (scaled_high << 32) | (bits & 0xffffffff);
  v4d m;
  std::memcpy(&m, &scaled_bits, sizeof m);
  const v4d f = m - 1.0;
  const v4d s = f / (2.0 + f);
  const v4d dk = __builtin_convertvector(k, v4d);
  const v4d z = s * s;
  const v4d w = z * z;
  const v4d t1 = w * (lg2 + w * (lg4 + w * lg6));
  const v4d t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
  const v4d r = t2 + t1;
  const v4d hfsq = 0.5 * f * f;
  // fdlibm takes the half-square form when the mantissa is far enough from 1.
  const i64x4 far = (hx - 0x6147a) | (0x6b851 - hx);
  const v4d far_form = dk * ln2_hi - ((hfsq - (s * (hfsq + r) + dk * ln2_lo)) - f);
  const v4d near_form = dk * ln2_hi - ((s * (f - r) - dk * ln2_lo) - f);
  return far > 0 ? far_form : near_form;
}
KELO_INLINE v4d abs4(v4d v) { return v < 0 ? -v : v; }

// A row of zeros standing for the rows above and below the plane, indexed by
// plane column like a plane row.
const uint8_t* zero_row(int plane_width) {
  thread_local std::vector<uint8_t> zeros;
  if (zeros.size() < static_cast<size_t>(plane_width)) zeros.resize(plane_width);
  return zeros.data();
}

// ---------------------------------------------------------------------------
// The IDM family. The 25 weights fall into six classes by distance (0, 1, 2,
// sqrt 2, sqrt 5, sqrt 8). Per output row, each column gets the sums of its
// centre, of rows +-1 and of rows +-2, for the samples and their squares;
// the class sums follow from these by horizontal offsets. All of these are
// integers held exactly in doubles. The statistics are taken about the
// centre sample c, which keeps the variance precise:
//   m' = sum w (a - c) = mean - c,   v = sum w (a - c)^2 - m'^2,
// and (a(0,0) - mean)^2 = m'^2. Four columns at a time into per-row arrays of
// variance and m'^2 / v; the logarithms and terms follow in a scalar loop.

constexpr int kIdmColumnSums = 6;  // c0, c1, c2 and the same for squares

struct IdmScratch {
  double* cols_a;  // kIdmColumnSums padded rows (columns w.x - 2 ...)
  double* cols_b;
  double* var_a;  // per output column: floored variance, m'^2 / v
  double* ratio_a;
  double* var_b;
  double* ratio_b;
};

KELO_INLINE void idm_column_sums(const uint8_t* plane, int plane_width, int plane_height, int y,
                                 const PaddedColumns& cols, size_t padded, const uint8_t* zeros,
                                 double* out) {
  const uint8_t* r[5];
  for (int k = -2; k <= 2; ++k) {
    const int row = y + k;
    r[k + 2] =
        (row >= 0 && row < plane_height) ? plane + static_cast<size_t>(row) * plane_width : zeros;
  }
  double* c0 = out + cols.offset - cols.first;  // indexed by plane column
  double* c1 = c0 + padded;
  double* c2 = c1 + padded;
  double* q0 = c2 + padded;
  double* q1 = q0 + padded;
  double* q2 = q1 + padded;
  int x = cols.first;
  for (; x + 4 <= cols.last; x += 4) {
    const v4d m2 = load4_bytes(r[0] + x), m1 = load4_bytes(r[1] + x), z = load4_bytes(r[2] + x),
              p1 = load4_bytes(r[3] + x), p2 = load4_bytes(r[4] + x);
    store4(c0 + x, z);
    store4(c1 + x, m1 + p1);
    store4(c2 + x, m2 + p2);
    store4(q0 + x, z * z);
    store4(q1 + x, m1 * m1 + p1 * p1);
    store4(q2 + x, m2 * m2 + p2 * p2);
  }
  for (; x < cols.last; ++x) {
    const double m2 = r[0][x], m1 = r[1][x], z = r[2][x], p1 = r[3][x], p2 = r[4][x];
    c0[x] = z;
    c1[x] = m1 + p1;
    c2[x] = m2 + p2;
    q0[x] = z * z;
    q1[x] = m1 * m1 + p1 * p1;
    q2[x] = m2 * m2 + p2 * p2;
  }
}

// Floored variance and m'^2 / v for four output columns starting at x.
// The weights of the five classes around the centre, copied out of the table into locals: the
// stores into the per-column arrays cannot alias them, so they stay in registers.
struct IdmClassWeights {
  double axial1, axial2, diagonal1, knight, diagonal2;  // distances 1, 2, sqrt 2, sqrt 5, sqrt 8
  IdmClassWeights() {
    const IdmWeightTable& t = idm_weights();
    axial1 = t[2][3];
    axial2 = t[2][4];
    diagonal1 = t[3][3];
    knight = t[3][4];
    diagonal2 = t[4][4];
  }
};

KELO_INLINE void idm_stats(const IdmClassWeights& t, const double* sums, size_t padded, size_t x,
                           double floor, double* var, double* ratio) {
  const double* c0 = sums + x + 2;  // centre column of output x
  const double* c1 = c0 + padded;
  const double* c2 = c1 + padded;
  const double* q0 = c2 + padded;
  const double* q1 = q0 + padded;
  const double* q2 = q1 + padded;
  const v4d s1 = load4(c1) + load4(c0 - 1) + load4(c0 + 1);
  const v4d s2 = load4(c2) + load4(c0 - 2) + load4(c0 + 2);
  const v4d s11 = load4(c1 - 1) + load4(c1 + 1);
  const v4d s12 = load4(c2 - 1) + load4(c2 + 1) + load4(c1 - 2) + load4(c1 + 2);
  const v4d s22 = load4(c2 - 2) + load4(c2 + 2);
  const v4d r1 = load4(q1) + load4(q0 - 1) + load4(q0 + 1);
  const v4d r2 = load4(q2) + load4(q0 - 2) + load4(q0 + 2);
  const v4d r11 = load4(q1 - 1) + load4(q1 + 1);
  const v4d r12 = load4(q2 - 1) + load4(q2 + 1) + load4(q1 - 2) + load4(q1 + 2);
  const v4d r22 = load4(q2 - 2) + load4(q2 + 2);
  const v4d c = load4(c0);
  const v4d c4 = 4 * c, c8 = 8 * c, cc4 = 4 * c * c, cc8 = 8 * c * c, c2x = 2 * c;
  // Exact integers up to here; one rounding per weight below.
  const v4d m = t.axial1 * (s1 - c4) + t.axial2 * (s2 - c4) + t.diagonal1 * (s11 - c4) +
                t.knight * (s12 - c8) + t.diagonal2 * (s22 - c4);
  const v4d sq = t.axial1 * (r1 - c2x * s1 + cc4) + t.axial2 * (r2 - c2x * s2 + cc4) +
                 t.diagonal1 * (r11 - c2x * s11 + cc4) + t.knight * (r12 - c2x * s12 + cc8) +
                 t.diagonal2 * (r22 - c2x * s22 + cc4);
  const v4d f = splat4(floor);
  v4d v = sq - m * m;
  v = v > f ? v : f;
  store4(var + x, v);
  store4(ratio + x, m * m / v);
}

KELO_INLINE void idm_sum_body(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                              int plane_height, SampleWindow w, const IdmScratch& s, size_t width4,
                              RowSum* rows_out) {
  const double floor = kind == IdmKind::idm0 ? kIdm0Floor : kIdmFloor;
  const IdmClassWeights weights;
  const PaddedColumns cols(w.x, w.width, 2, plane_width);
  const size_t padded = width4 + 4;
  const uint8_t* zeros = zero_row(plane_width);
  for (int y = w.y; y < w.y + w.height; ++y) {
    idm_column_sums(a, plane_width, plane_height, y, cols, padded, zeros, s.cols_a);
    idm_column_sums(b, plane_width, plane_height, y, cols, padded, zeros, s.cols_b);
    for (size_t x = 0; x < width4; x += 4) {
      if (kind != IdmKind::idm0) idm_stats(weights, s.cols_a, padded, x, floor, s.var_a, s.ratio_a);
      idm_stats(weights, s.cols_b, padded, x, floor, s.var_b, s.ratio_b);
    }
    const double* ca = s.cols_a + 2;  // centre samples
    const double* cb = s.cols_b + 2;
    const double* var_a = s.var_a;
    const double* ratio_a = s.ratio_a;
    const double* var_b = s.var_b;
    const double* ratio_b = s.ratio_b;
    // A position with d = 0 adds 0 (the floors keep the logarithms
    // finite), but testing for it costs more than it saves.
    RowSum& row = rows_out[y - w.y];
    row.parts = 0;
    // LA - LB with a single logarithm for IDM and IDM1, four positions at a time. Their terms
    // take the logarithm's error only absolutely, at most 2^-52 times |LA - LB| (times d^2 / 2
    // for IDM), so the vector logarithm moves a value by far less than its printed digits.
    // IDM0 divides by LB + 1.837877, which for a B that is flat around the position is about
    // -6.6e-8: where that sum is below 2^-10 the C library's logarithm is taken instead, so
    // that no term moves by more than about 2^-42 of itself.
    const size_t full = static_cast<size_t>(w.width) & ~size_t(3);
    v4d lanes = splat4(0), tail = splat4(0);
    for (size_t x = 0; x < width4; x += 4) {
      const v4d d = load4(cb + x) - load4(ca + x);
      v4d term;
      if (kind == IdmKind::idm0) {
        const v4d vb = load4(var_b + x), rb = load4(ratio_b + x);
        v4d offset_lb = vector_log(vb) + rb + kIdm0Offset;
        const auto close = abs4(offset_lb) < 0x1p-10;
        if (close[0] | close[1] | close[2] | close[3]) {
          for (int lane = 0; lane < 4; ++lane)
            if (close[lane]) offset_lb[lane] = std::log(vb[lane]) + rb[lane] + kIdm0Offset;
        }
        term = abs4(d * d / (0.5 * offset_lb));
      } else {
        const v4d diff = vector_log(load4(var_a + x) / load4(var_b + x)) + load4(ratio_a + x) -
                         load4(ratio_b + x);
        term = kind == IdmKind::idm ? abs4(0.5 * d * d * diff) : abs4(0.5 * diff);
      }
      if (x < full)
        lanes += term;
      else
        tail = term;
    }
    for (size_t lane = 0; full + lane < static_cast<size_t>(w.width); ++lane)
      row.part[row.parts++] = tail[lane];
    row.part[row.parts++] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  }
}

void idm_sum_generic(IdmKind kind, const uint8_t* a, const uint8_t* b, int pw, int ph,
                     SampleWindow w, const IdmScratch& s, size_t width4, RowSum* rows) {
  idm_sum_body(kind, a, b, pw, ph, w, s, width4, rows);
}
#ifdef KELO_AVX2_DISPATCH
KELO_TARGET_AVX2 void idm_sum_avx2(IdmKind kind, const uint8_t* a, const uint8_t* b, int pw, int ph,
                                   SampleWindow w, const IdmScratch& s, size_t width4,
                                   RowSum* rows) {
  idm_sum_body(kind, a, b, pw, ph, w, s, width4, rows);
}
#endif

}  // namespace

// ---------------------------------------------------------------------------

void vector_log4(const double in[4], double out[4]) { store4(out, vector_log(load4(in))); }

namespace {

SsdSum window_ssd_portable(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                           SampleWindow window) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  SsdSum result;
  if (window_empty(w)) return result;
  // Rows are summed in 32-bit lanes in chunks small enough that no lane
  // can overflow (each lane takes at most 2 * 255^2 per step), then added
  // into the 64-bit total.
  constexpr int kChunk = 1 << 16;
  for (int y = w.y; y < w.y + w.height; ++y) {
    const size_t row = static_cast<size_t>(y) * plane_width + w.x;
    const uint8_t* pa = a + row;
    const uint8_t* pb = b + row;
    for (int start = 0; start < w.width; start += kChunk) {
      const int end = std::min(w.width, start + kChunk);
      int i = start;
      uint64_t acc = 0;
#if defined(__SSE2__)
      const __m128i zero = _mm_setzero_si128();
      __m128i lanes = zero;
      for (; i + 16 <= end; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i));
        const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(va, zero));
        const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(va, zero));
        lanes = _mm_add_epi32(lanes, _mm_madd_epi16(dlo, dlo));
        lanes = _mm_add_epi32(lanes, _mm_madd_epi16(dhi, dhi));
      }
      uint32_t part[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(part), lanes);
      acc = uint64_t(part[0]) + part[1] + part[2] + part[3];
#endif
      for (; i < end; ++i) {
        const int d = pb[i] - pa[i];
        acc += static_cast<uint32_t>(d * d);
      }
      result.ssd += acc;
    }
  }
  result.count = static_cast<int64_t>(w.width) * w.height;
  return result;
}

}  // namespace

double psnr_from_ssd(uint64_t ssd, int64_t count) {
  if (ssd == 0) return 100;
  const double v = 10 * std::log10(65025.0 * count / static_cast<double>(ssd));
  return v > 100 ? 100 : v;
}

double mse_from_ssd(uint64_t ssd, int64_t count) {
  if (ssd == 0) return 0;
  return static_cast<double>(ssd) / count;
}

double idm_value(MetricSum s) { return s.sum == 0 ? 0 : s.sum / s.count; }

double ssim_value(MetricSum s) { return s.sum == 0 ? -1 : s.sum / s.count; }

double fold_row_sums(const RowSum* rows, int count) {
  double sum = 0;
  for (int r = 0; r < count; ++r)
    for (int k = 0; k < rows[r].parts; ++k) sum += rows[r].part[k];
  return sum;
}

namespace {

using IdmSumBody = void (*)(IdmKind kind, const uint8_t* a, const uint8_t* b, int pw, int ph,
                            SampleWindow w, const IdmScratch& s, size_t width4, RowSum* rows);

template <IdmSumBody body>
int idm_row_sums_with(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                      int plane_height, SampleWindow window, RowSum* rows) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  if (window_empty(w)) return 0;
  const size_t width4 = round_up4(w.width);
  const size_t padded = width4 + 4;
  double* base = scratch(2 * kIdmColumnSums * padded + 4 * width4);
  IdmScratch s;
  s.cols_a = base;
  s.cols_b = base + kIdmColumnSums * padded;
  s.var_a = s.cols_b + kIdmColumnSums * padded;
  s.ratio_a = s.var_a + width4;
  s.var_b = s.ratio_a + width4;
  s.ratio_b = s.var_b + width4;
  body(kind, a, b, plane_width, plane_height, w, s, width4, rows);
  return w.height;
}

}  // namespace

int idm_row_sums(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                 int plane_height, SampleWindow window, RowSum* rows) {
  return kernels().idm_row_sums(kind, a, b, plane_width, plane_height, window, rows);
}

MetricSum idm_window_sum(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                         int plane_height, SampleWindow window) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  MetricSum result;
  if (window_empty(w)) return result;
  RowSum* rows = thread_buffer<RowSum>(w.height);
  result.sum = fold_row_sums(rows, idm_row_sums(kind, a, b, plane_width, plane_height, w, rows));
  result.count = static_cast<int64_t>(w.width) * w.height;
  return result;
}

void fill_metric_kernels(KernelTable& table, CpuLevel level) {
  table.window_ssd = window_ssd_portable;
  table.idm_row_sums = idm_row_sums_with<idm_sum_generic>;
#ifdef KELO_AVX2_DISPATCH
  if (level >= CpuLevel::avx2) {
    table.idm_row_sums = idm_row_sums_with<idm_sum_avx2>;
  }
#else
  (void)level;
#endif
}

SsdSum window_ssd(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                  SampleWindow window) {
  return kernels().window_ssd(a, b, plane_width, plane_height, window);
}

void psnr_from_sums(const double sums[3], int count, double results[3]) {
  for (int p = 0; p < 3; ++p) {
    // The formula needs error sums above 0 over at least one frame. Sums of other metrics can
    // be negative (SSIM), and caption type 5 converts without the comparison's count, which can
    // so reach 0 or below: no error is taken as measured then, as for an empty window.
    if (!(sums[p] > 0) || count <= 0) {
      results[p] = 100;
      continue;
    }
    const double v = 10 * std::log10(65025.0 * count / sums[p]);
    results[p] = v > 100 ? 100 : v;
  }
}
