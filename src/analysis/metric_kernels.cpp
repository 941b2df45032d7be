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
using u64x4 = uint64_t __attribute__((vector_size(32)));
using i64x8 = int64_t __attribute__((vector_size(64)));
using u64x8 = uint64_t __attribute__((vector_size(64)));
using i32x16 = int32_t __attribute__((vector_size(64)));

// The integer vectors that go with a vector of doubles V of N lanes: N 64-bit lanes, N 32-bit
// lanes, and the 2N 32-bit lanes of a step of the IDM statistics.
template <class V>
struct IntLanes;
template <>
struct IntLanes<v4d> {
  using I64 = i64x4;
  using U64 = u64x4;
  using I32 = i32x4;
  using Step = i32x8;
};
template <>
struct IntLanes<v8d> {
  using I64 = i64x8;
  using U64 = u64x8;
  using I32 = i32x8;
  using Step = i32x16;
};

// Four 32-bit lanes as doubles. Built lane by lane, this compiles to one vcvtdq2pd with AVX2,
// where a conversion of the whole vector is split into halves.
KELO_INLINE v4d to_doubles(const i32x4& v) {
  return v4d{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
}
#if KELO_WIDER_LEVELS
// The eight-lane conversions with the instructions themselves (kernel_vectors.h says why).
KELO_TARGET_AVX512 inline v8d to_doubles(const i32x8& v) { return eight_doubles(v); }
#endif

// Natural logarithm of four positive, finite, normal doubles: the method of fdlibm's log
// (reduction to sqrt(2)/2 <= m < sqrt(2), a degree-14 odd approximation of log((1+s)/(1-s))),
// whose error is below one unit in the last place. It is not the C library's log, which may
// round a result the other way; every value it yields is within one unit in the last place of
// the exact logarithm.
template <class V>
KELO_INLINE V vector_log(V x) {
  using I64 = typename IntLanes<V>::I64;
  using U64 = typename IntLanes<V>::U64;
  constexpr double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
  constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01,
                   lg3 = 2.857142874366239149e-01, lg4 = 2.222219843214978396e-01,
                   lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                   lg7 = 1.479819860511658591e-01;
  // The shifts are logical: x is positive, and AVX2 has no arithmetic shift of 64-bit lanes.
  U64 bits;
  std::memcpy(&bits, &x, sizeof bits);
  const I64 high = (I64)(bits >> 32);             // sign and exponent word
  I64 k = (I64)((U64)high >> 20) - 1023;          // exponent
  const I64 hx = high & 0x000fffff;               // top mantissa bits
  const I64 i = (hx + 0x95f64) & 0x100000;        // m above sqrt(2): halve it
  const I64 scaled_high = hx | (i ^ 0x3ff00000);  // exponent of 1 or 1/2
  k += i >> 20;
  const U64 scaled_bits = ((U64)scaled_high << 32) | (bits & 0xffffffff);
  V m;
  std::memcpy(&m, &scaled_bits, sizeof m);
  const V f = m - 1.0;
  const V s = f / (2.0 + f);
  // k fits in 32 bits: converted from the low halves of its lanes, one conversion with AVX2,
  // which has none from 64-bit lanes.
  typename IntLanes<V>::Step k_halves;
  std::memcpy(&k_halves, &k, sizeof k_halves);
  V dk;
  if constexpr (kLanes<V> == 8)
    dk = to_doubles(__builtin_shufflevector(k_halves, k_halves, 0, 2, 4, 6, 8, 10, 12, 14));
  else
    dk = to_doubles(__builtin_shufflevector(k_halves, k_halves, 0, 2, 4, 6));
  const V z = s * s;
  const V w = z * z;
  const V t1 = w * (lg2 + w * (lg4 + w * lg6));
  const V t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
  const V r = t2 + t1;
  const V hfsq = 0.5 * f * f;
  // fdlibm takes the half-square form when the mantissa is far enough from 1.
  const I64 far = (hx - 0x6147a) | (0x6b851 - hx);
  const V far_form = dk * ln2_hi - ((hfsq - (s * (hfsq + r) + dk * ln2_lo)) - f);
  const V near_form = dk * ln2_hi - ((s * (f - r) - dk * ln2_lo) - f);
  return far > 0 ? far_form : near_form;
}
template <class V>
KELO_INLINE V absolute(V v) {
  return v < 0 ? -v : v;
}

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
// the class sums follow from these by horizontal offsets. The statistics are
// taken about the centre sample c, which keeps the variance precise:
//   m' = sum w (a - c) = mean - c,   v = sum w (a - c)^2 - m'^2,
// and (a(0,0) - mean)^2 = m'^2. Everything before the first weight is an
// integer below 2^21 (the class sums, s - k c and r - 2 c s + k c^2), formed
// in 32-bit lanes, eight at a time, and converted to double just before the
// weights: the same doubles as exact arithmetic in double would give.
//
// A window row is worked in chunks of columns, narrow enough that the column sums of A and B
// and the per-column statistics stay in the first-level cache: the column sums of a chunk, its
// statistics, then its terms. The four lane sums of the row are carried from chunk to chunk;
// chunks start at multiples of four columns from the window's left edge, so each column meets
// the same lane and the same order of additions as in one pass over the whole row.

constexpr int kIdmColumnSums = 6;  // c0, c1, c2 and the same for squares

template <class Ints>
KELO_INLINE Ints load_ints(const int32_t* p) {
  Ints v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class Ints>
KELO_INLINE void store_ints(int32_t* p, const Ints& v) {
  std::memcpy(p, &v, sizeof v);
}
template <class Ints>
Ints load_int_bytes(const uint8_t* p);
#if KELO_WIDER_LEVELS
template <>
KELO_TARGET_AVX512 inline i32x16 load_int_bytes<i32x16>(const uint8_t* p) {
  return (i32x16)_mm512_maskz_cvtepu8_epi32(0xffff,
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif
template <>
KELO_INLINE i32x8 load_int_bytes<i32x8>(const uint8_t* p) {
#if defined(__SSE2__)
  // Eight bytes widened by unpacks with zeros, to 16 and then 32 bits. The compiler's own
  // lowering of a byte vector's conversion goes through the stack, one byte at a time.
  const __m128i zero = _mm_setzero_si128();
  const __m128i words =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  const i32x4 low = (i32x4)_mm_unpacklo_epi16(words, zero);
  const i32x4 high = (i32x4)_mm_unpackhi_epi16(words, zero);
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#else
  i32x8 v;
  for (int i = 0; i < 8; ++i) v[i] = p[i];
  return v;
#endif
}
template <int half>  // 0: lanes 0 to 3, 1: lanes 4 to 7
KELO_INLINE v4d half_doubles(const i32x8& v) {
  return v4d{double(v[4 * half]), double(v[4 * half + 1]), double(v[4 * half + 2]),
             double(v[4 * half + 3])};
}
#if KELO_WIDER_LEVELS
template <int half>  // 0: lanes 0 to 7, 1: lanes 8 to 15
KELO_TARGET_AVX512 inline v8d half_doubles(const i32x16& v) {
  constexpr int f = 8 * half;
  return eight_doubles(
      __builtin_shufflevector(v, v, f, f + 1, f + 2, f + 3, f + 4, f + 5, f + 6, f + 7));
}
#endif
template <class V>
KELO_INLINE V load_doubles(const int32_t* p) {
  typename IntLanes<V>::I32 v;
  std::memcpy(&v, p, sizeof v);
  return to_doubles(v);
}

struct IdmScratch {
  int32_t* cols_a;  // kIdmColumnSums rows of `padded`: a chunk's columns and 2 on either side
  int32_t* cols_b;
  double* var_a;  // per chunk column: floored variance, m'^2 / v
  double* ratio_a;
  double* var_b;
  double* ratio_b;
  size_t chunk;  // columns per chunk, a multiple of 4
  size_t padded;
};

// The five plane rows around row y; rows outside the plane read as zeros.
KELO_INLINE void idm_neighbour_rows(const uint8_t* plane, int plane_width, int plane_height, int y,
                                    const uint8_t* zeros, const uint8_t* r[5]) {
  for (int k = -2; k <= 2; ++k) {
    const int row = y + k;
    r[k + 2] =
        (row >= 0 && row < plane_height) ? plane + static_cast<size_t>(row) * plane_width : zeros;
  }
}

// The column sums of plane columns base .. base + count - 1 into buffer indices 0 .. count - 1;
// columns outside the plane's [first, last) are 0. With `centre_only` just c0 (IDM0 needs no
// more of picture A).
template <class Ints, bool centre_only>
KELO_INLINE void idm_column_sums(const uint8_t* const r[5], int base, int count, int first,
                                 int last, size_t padded, int32_t* out) {
  const int lo = std::max(first, base), hi = std::min(last, base + count);
  for (int q = 0; q < (centre_only ? 1 : kIdmColumnSums); ++q) {
    int32_t* sums = out + q * padded;
    std::fill(sums, sums + (lo - base), 0);
    std::fill(sums + (hi - base), sums + count, 0);
  }
  int32_t* c0 = out - base;  // indexed by plane column from here on
  int32_t* c1 = c0 + padded;
  int32_t* c2 = c1 + padded;
  int32_t* q0 = c2 + padded;
  int32_t* q1 = q0 + padded;
  int32_t* q2 = q1 + padded;
  constexpr int kStep = sizeof(Ints) / sizeof(int32_t);
  int x = lo;
  for (; x + kStep <= hi; x += kStep) {
    const Ints z = load_int_bytes<Ints>(r[2] + x);
    store_ints(c0 + x, z);
    if (centre_only) continue;
    const Ints m2 = load_int_bytes<Ints>(r[0] + x), m1 = load_int_bytes<Ints>(r[1] + x),
               p1 = load_int_bytes<Ints>(r[3] + x), p2 = load_int_bytes<Ints>(r[4] + x);
    store_ints(c1 + x, m1 + p1);
    store_ints(c2 + x, m2 + p2);
    store_ints(q0 + x, z * z);
    store_ints(q1 + x, m1 * m1 + p1 * p1);
    store_ints(q2 + x, m2 * m2 + p2 * p2);
  }
  for (; x < hi; ++x) {
    const int32_t z = r[2][x];
    c0[x] = z;
    if (centre_only) continue;
    const int32_t m2 = r[0][x], m1 = r[1][x], p1 = r[3][x], p2 = r[4][x];
    c1[x] = m1 + p1;
    c2[x] = m2 + p2;
    q0[x] = z * z;
    q1[x] = m1 * m1 + p1 * p1;
    q2[x] = m2 * m2 + p2 * p2;
  }
}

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

// Floored variance and m'^2 / v of N of the columns (half 0 or 1 of the 2N lanes) from the
// integer sums of their classes: (s - k c) for the mean, (r - 2 c s + k c^2) for the second
// moment.
template <class V, int half, class Ints>
KELO_INLINE void idm_weigh(const IdmClassWeights& t, const Ints (&mean)[5], const Ints (&square)[5],
                           double floor, double* var, double* ratio) {
  const V m = t.axial1 * half_doubles<half>(mean[0]) + t.axial2 * half_doubles<half>(mean[1]) +
              t.diagonal1 * half_doubles<half>(mean[2]) + t.knight * half_doubles<half>(mean[3]) +
              t.diagonal2 * half_doubles<half>(mean[4]);
  const V sq = t.axial1 * half_doubles<half>(square[0]) + t.axial2 * half_doubles<half>(square[1]) +
               t.diagonal1 * half_doubles<half>(square[2]) +
               t.knight * half_doubles<half>(square[3]) +
               t.diagonal2 * half_doubles<half>(square[4]);
  const V f = splat<V>(floor);
  V v = sq - m * m;
  v = v > f ? v : f;
  store(var + kLanes<V> * half, v);
  store(ratio + kLanes<V> * half, m * m / v);
}

// The statistics of 2N output columns from chunk column x into var[x..] and ratio[x..].
template <class V>
KELO_INLINE void idm_stats(const IdmClassWeights& t, const int32_t* sums, size_t padded, size_t x,
                           double floor, double* var, double* ratio) {
  const int32_t* c0 = sums + x + 2;  // centre column of output x
  const int32_t* c1 = c0 + padded;
  const int32_t* c2 = c1 + padded;
  const int32_t* q0 = c2 + padded;
  const int32_t* q1 = q0 + padded;
  const int32_t* q2 = q1 + padded;
  using Ints = typename IntLanes<V>::Step;
  auto ld = [](const int32_t* p) KELO_LAMBDA_INLINE { return load_ints<Ints>(p); };
  const Ints s1 = ld(c1) + ld(c0 - 1) + ld(c0 + 1);
  const Ints s2 = ld(c2) + ld(c0 - 2) + ld(c0 + 2);
  const Ints s11 = ld(c1 - 1) + ld(c1 + 1);
  const Ints s12 = ld(c2 - 1) + ld(c2 + 1) + ld(c1 - 2) + ld(c1 + 2);
  const Ints s22 = ld(c2 - 2) + ld(c2 + 2);
  const Ints r1 = ld(q1) + ld(q0 - 1) + ld(q0 + 1);
  const Ints r2 = ld(q2) + ld(q0 - 2) + ld(q0 + 2);
  const Ints r11 = ld(q1 - 1) + ld(q1 + 1);
  const Ints r12 = ld(q2 - 1) + ld(q2 + 1) + ld(q1 - 2) + ld(q1 + 2);
  const Ints r22 = ld(q2 - 2) + ld(q2 + 2);
  const Ints c = ld(c0);
  const Ints c4 = c << 2, c2x = c + c, cc4 = (c * c) << 2;
  const Ints mean[5] = {s1 - c4, s2 - c4, s11 - c4, s12 - (c4 + c4), s22 - c4};
  const Ints square[5] = {r1 - c2x * s1 + cc4, r2 - c2x * s2 + cc4, r11 - c2x * s11 + cc4,
                          r12 - c2x * s12 + (cc4 + cc4), r22 - c2x * s22 + cc4};
  idm_weigh<V, 0>(t, mean, square, floor, var + x, ratio + x);
  idm_weigh<V, 1>(t, mean, square, floor, var + x, ratio + x);
}

// The terms of N output columns from chunk column x, from the centres' column sums and the
// statistics of the chunk.
template <class V, IdmKind kind>
KELO_INLINE V idm_terms(const IdmScratch& s, size_t x) {
  const V d = load_doubles<V>(s.cols_b + x + 2) - load_doubles<V>(s.cols_a + x + 2);
  const V var_b = load<V>(s.var_b + x), ratio_b = load<V>(s.ratio_b + x);
  if (kind == IdmKind::idm0) {
    // IDM0 divides by LB + 1.837877, which for a B that is flat around the position is about
    // -6.6e-8: where that sum is below 2^-10 the C library's logarithm is taken instead, so that
    // no term moves by more than about 2^-42 of itself.
    V offset_lb = vector_log(var_b) + ratio_b + kIdm0Offset;
    const auto close = absolute(offset_lb) < 0x1p-10;
    bool any_close = false;
    for (size_t lane = 0; lane < kLanes<V>; ++lane) any_close |= close[lane] != 0;
    if (any_close) {
      for (size_t lane = 0; lane < kLanes<V>; ++lane)
        if (close[lane]) offset_lb[lane] = std::log(var_b[lane]) + ratio_b[lane] + kIdm0Offset;
    }
    return absolute(d * d / (0.5 * offset_lb));
  }
  // LA - LB with a single logarithm. The terms take the logarithm's error only absolutely, at
  // most 2^-52 times |LA - LB| (times d^2 / 2 for IDM), so the vector logarithm moves a value by
  // far less than its printed digits.
  const V diff = vector_log(load<V>(s.var_a + x) / var_b) + load<V>(s.ratio_a + x) - ratio_b;
  return kind == IdmKind::idm ? absolute(0.5 * d * d * diff) : absolute(0.5 * diff);
}

template <class V, IdmKind kind>
KELO_INLINE void idm_sum_body(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                              SampleWindow w, const IdmScratch& s, RowSum* rows_out) {
  const double floor = kind == IdmKind::idm0 ? kIdm0Floor : kIdmFloor;
  const IdmClassWeights weights;
  const PaddedColumns cols(w.x, w.width, 2, plane_width);
  const uint8_t* zeros = zero_row(plane_width);
  const size_t width4 = round_up4(w.width);
  const size_t full = static_cast<size_t>(w.width) & ~size_t(3);
  using Ints = typename IntLanes<V>::Step;
  for (int y = w.y; y < w.y + w.height; ++y) {
    const uint8_t *rows_a[5], *rows_b[5];
    idm_neighbour_rows(a, plane_width, plane_height, y, zeros, rows_a);
    idm_neighbour_rows(b, plane_width, plane_height, y, zeros, rows_b);
    // A position with d = 0 adds 0 (the floors keep the logarithms
    // finite), but testing for it costs more than it saves.
    v4d lanes = splat4(0), tail = splat4(0);
    for (size_t x0 = 0; x0 < width4; x0 += s.chunk) {
      const size_t count = std::min(s.chunk, width4 - x0);
      // The statistics go 2N columns at a time, so a chunk of other multiples of 4 takes more,
      // whose values are not used.
      const size_t count_stats = (count + 2 * kLanes<V> - 1) / (2 * kLanes<V>)*(2 * kLanes<V>);
      const int base = w.x + static_cast<int>(x0) - 2;  // plane column of buffer index 0
      const int columns = static_cast<int>(count_stats) + 4;
      idm_column_sums<Ints, kind == IdmKind::idm0>(rows_a, base, columns, cols.first, cols.last,
                                                   s.padded, s.cols_a);
      idm_column_sums<Ints, false>(rows_b, base, columns, cols.first, cols.last, s.padded,
                                   s.cols_b);
      // Statistics first, into per-column arrays, then the terms: a loop doing both carries
      // four divisions and a logarithm on one chain per step, longer than the processor can
      // overlap with the next step.
      for (size_t x = 0; x < count_stats; x += 2 * kLanes<V>) {
        idm_stats<V>(weights, s.cols_b, s.padded, x, floor, s.var_b, s.ratio_b);
        if (kind != IdmKind::idm0)
          idm_stats<V>(weights, s.cols_a, s.padded, x, floor, s.var_a, s.ratio_a);
      }
      // The terms N at a time, each group of four into the lane sums in column order, or, the
      // window's last group when it is short, into the tail.
      for (size_t x = 0; x < count; x += kLanes<V>) {
        const V terms = idm_terms<V, kind>(s, x);
        for (size_t group = 0; group < kLanes<V> / 4 && x + 4 * group < count; ++group) {
          if (x0 + x + 4 * group < full)
            lanes += quarter(terms, group);
          else
            tail = quarter(terms, group);
        }
      }
    }
    RowSum& row = rows_out[y - w.y];
    row.parts = 0;
    for (size_t lane = 0; full + lane < static_cast<size_t>(w.width); ++lane)
      row.part[row.parts++] = tail[lane];
    row.part[row.parts++] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  }
}

template <class V>
KELO_INLINE void idm_sum_kind(IdmKind kind, const uint8_t* a, const uint8_t* b, int pw, int ph,
                              SampleWindow w, const IdmScratch& s, RowSum* rows) {
  switch (kind) {
    case IdmKind::idm:
      return idm_sum_body<V, IdmKind::idm>(a, b, pw, ph, w, s, rows);
    case IdmKind::idm0:
      return idm_sum_body<V, IdmKind::idm0>(a, b, pw, ph, w, s, rows);
    case IdmKind::idm1:
      return idm_sum_body<V, IdmKind::idm1>(a, b, pw, ph, w, s, rows);
  }
}

void idm_sum_generic(IdmKind kind, const uint8_t* a, const uint8_t* b, int pw, int ph,
                     SampleWindow w, const IdmScratch& s, RowSum* rows) {
  idm_sum_kind<v4d>(kind, a, b, pw, ph, w, s, rows);
}
#if KELO_WIDER_LEVELS
KELO_TARGET_AVX2 void idm_sum_avx2(IdmKind kind, const uint8_t* a, const uint8_t* b, int pw, int ph,
                                   SampleWindow w, const IdmScratch& s, RowSum* rows) {
  idm_sum_kind<v4d>(kind, a, b, pw, ph, w, s, rows);
}
KELO_TARGET_AVX512 void idm_sum_avx512(IdmKind kind, const uint8_t* a, const uint8_t* b, int pw,
                                       int ph, SampleWindow w, const IdmScratch& s, RowSum* rows) {
  idm_sum_kind<v8d>(kind, a, b, pw, ph, w, s, rows);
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

double psnr_of_squared_errors(double sum, double count, double peak) {
  if (!(sum > 0)) return kPsnrCap;
  // The order of the arithmetic is fixed: peak^2 first (65025 exactly for 8 bits), then the
  // count, then the sum, so that every caller gets the same double.
  const double v = 10 * std::log10(peak * peak * count / sum);
  return v > kPsnrCap ? kPsnrCap : v;
}

double psnr_from_ssd(uint64_t ssd, int64_t count) {
  return psnr_of_squared_errors(double(ssd), double(count), 255.0);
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
                            SampleWindow w, const IdmScratch& s, RowSum* rows);

template <IdmSumBody body>
int idm_row_sums_in_chunks_with(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                                int plane_height, SampleWindow window, RowSum* rows,
                                int chunk_columns) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  if (window_empty(w)) return 0;
  const int chunk = chunk_columns > 0 ? (chunk_columns + 3) & ~3 : w.width;
  IdmScratch s;
  s.chunk = round_up4(std::min(chunk, w.width));
  // The statistics take up to sixteen columns at a time.
  const size_t chunk16 = (s.chunk + 15) & ~size_t(15);
  s.padded = chunk16 + 4;
  s.cols_a = thread_buffer<int32_t>(2 * kIdmColumnSums * s.padded);
  s.cols_b = s.cols_a + kIdmColumnSums * s.padded;
  s.var_a = thread_buffer<double>(4 * chunk16);
  s.ratio_a = s.var_a + chunk16;
  s.var_b = s.ratio_a + chunk16;
  s.ratio_b = s.var_b + chunk16;
  body(kind, a, b, plane_width, plane_height, w, s, rows);
  return w.height;
}

}  // namespace

int idm_row_sums(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                 int plane_height, SampleWindow window, RowSum* rows) {
  return kernels().idm_row_sums(kind, a, b, plane_width, plane_height, window, rows,
                                kIdmChunkColumns);
}

int idm_row_sums_in_chunks(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                           int plane_height, SampleWindow window, RowSum* rows, int chunk_columns) {
  return kernels().idm_row_sums(kind, a, b, plane_width, plane_height, window, rows, chunk_columns);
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

void fill_metric_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.window_ssd = window_ssd_portable;
  table.idm_row_sums = idm_row_sums_in_chunks_with<idm_sum_generic>;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2) table.idm_row_sums = idm_row_sums_in_chunks_with<idm_sum_avx2>;
  if (level >= CpuLevel::avx512) table.idm_row_sums = idm_row_sums_in_chunks_with<idm_sum_avx512>;
#endif
}

SsdSum window_ssd(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                  SampleWindow window) {
  return kernels().window_ssd(a, b, plane_width, plane_height, window);
}

void psnr_from_sums(const double sums[3], int count, int bit_depth, double results[3]) {
  const double peak = double((uint32_t(1) << bit_depth) - 1);
  // Sums of other metrics can be negative (SSIM), and caption type 5 converts without the
  // comparison's count, which can so reach 0 or below: no error is taken as measured then, as
  // for an empty window.
  for (int p = 0; p < 3; ++p)
    results[p] = count > 0 ? psnr_of_squared_errors(sums[p], double(count), peak) : kPsnrCap;
}
