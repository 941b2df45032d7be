// VIF in integers: Gaussian-filtered local means, variances and covariance of reference and
// distorted luma at four scales, the information each carries through a noisy channel summed
// as fixed-point base-2 logarithms.
#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <utility>
#include <vector>

#include "analysis/kernel_targets.h"
#include "analysis/vmaf_features.h"

// The pictures of one scale for the statistic, and for the filter that makes the next scale.
struct VifStatisticJob {
  const uint16_t* ref;
  const uint16_t* dist;
  uint32_t width, height;
  int scale, depth;
  double gain_limit;
};
struct VifDownsampleJob {
  const uint16_t* ref;
  const uint16_t* dist;
  uint32_t width, height;
  int scale, depth;  // the scale made
  uint16_t* out_ref;
  uint16_t* out_dist;
  uint32_t out_width;
};

struct VifSums {
  int64_t num_log = 0;
  int64_t den_log = 0;
  int64_t num_flat = 0;  // sum of distorted variances where the reference's is below the noise
  int64_t den_flat = 0;  // samples where the reference's variance is below the noise
  void add(const VifSums& o) {
    num_log += o.num_log;
    den_log += o.den_log;
    num_flat += o.num_flat;
    den_flat += o.den_flat;
  }
};

struct VmafVifKernels {
  VifSums (*statistic_rows)(const VifStatisticJob& job, RowBand band);
  void (*downsample_rows)(const VifDownsampleJob& job, RowBand band);
};

namespace {

constexpr int kVifTaps[4] = {17, 9, 5, 3};
// Each kernel sums to 65536.
constexpr uint16_t kVifFilter[4][17] = {{489, 935, 1640, 2640, 3896, 5274, 6547, 7455, 7784, 7455,
                                         6547, 5274, 3896, 2640, 1640, 935, 489},
                                        {1244, 3663, 7925, 12590, 14692, 12590, 7925, 3663, 1244},
                                        {3571, 16004, 26386, 16004, 3571},
                                        {10904, 43728, 10904}};
// The variance of the channel noise in 16-bit units squared (2 in 8-bit units).
constexpr int32_t kNoiseVariance = 65536 << 1;

// round(log2(i) * 2048) for the top 16 bits of a value (i from 32767 to 65535), taken in single
// precision as the reference takes it. The entry past the last is there for the vector builds,
// whose gathers read four bytes for each two-byte entry.
struct Log2Table {
  uint16_t value[65536 + 1] = {};
  Log2Table() {
    for (int i = 32767; i < 65536; ++i)
      value[i] = uint16_t(std::round(std::log2(float(i)) * 2048.0f));
  }
};
const Log2Table& log2_table() {
  static const Log2Table table;
  return table;
}

// log2(x) * 2048 from the top 16 bits of x (x of at least 2^17).
KELO_INLINE int32_t log2_of_32(const Log2Table& t, uint32_t x) {
  const int k = 16 - __builtin_clz(x);
  return t.value[x >> k] + 2048 * k;
}
KELO_INLINE int32_t log2_of_64(const Log2Table& t, uint64_t x) {
  const int k = 48 - __builtin_clzll(x);
  return t.value[x >> k] + 2048 * k;
}

// Shifts of the vertical pass: scale 0 brings samples of `depth` bits to 16 bits.
struct VifVerticalShifts {
  int mean_shift;
  uint32_t mean_round;
  int square_shift;
  uint64_t square_round;
};
VifVerticalShifts vertical_shifts(int scale, int depth) {
  if (scale > 0) return {16, 32768, 16, 32768};
  const int square_shift = 2 * (depth - 8);
  return {depth, uint32_t(1) << (depth - 1), square_shift,
          square_shift == 0 ? 0 : uint64_t(1) << (square_shift - 1)};
}

// The buffers of one band's rows: the vertical pass's sums, its results with mirrored margins
// (`half` entries before column 0 and after the last), and the horizontal pass's sums.
// The AVX-512 build also keeps the products with their margins as doubles, and the variances
// and covariance of the row; its horizontal pass works in whole vectors, reading up to
// kVectorOverreach entries past a row's last column (into buffers sized for it) for columns it
// then leaves out.
constexpr size_t kVectorOverreach = 16;
struct VifRows {
  std::vector<uint32_t> sum1, sum2;
  std::vector<uint64_t> sum_xx, sum_yy, sum_xy;
  std::vector<uint32_t> mu1, mu2, xx, yy, xy;
  std::vector<uint32_t> h1, h2;
  std::vector<uint64_t> hxx, hyy, hxy;
  std::vector<double> xx_wide, yy_wide, xy_wide;
  std::vector<int32_t> sigma1, sigma2, sigma12;
  // Sized for rows of `width` samples and margins of `half`; every pass writes what it reads.
  void fit(uint32_t width, int half) {
    const size_t padded = width + 2 * size_t(half) + kVectorOverreach;
    for (auto* v : {&sum1, &sum2, &h1, &h2}) v->resize(width);
    for (auto* v : {&sum_xx, &sum_yy, &sum_xy, &hxx, &hyy, &hxy}) v->resize(width);
    for (auto* v : {&mu1, &mu2, &xx, &yy, &xy}) v->resize(padded);
    for (auto* v : {&xx_wide, &yy_wide, &xy_wide}) v->resize(padded);
    for (auto* v : {&sigma1, &sigma2, &sigma12}) v->resize(width + kVectorOverreach);
  }
};

// The row buffers of the calling thread: kept from one band to the next, as a fresh allocation
// of this size per band costs page faults that serialise the workers.
VifRows& thread_rows(uint32_t width, int half) {
  thread_local VifRows rows;
  rows.fit(width, half);
  return rows;
}

KELO_INLINE void mirror_margins(uint32_t* row, uint32_t width, int half) {
  for (int f = 1; f <= half; ++f) {
    row[-f] = row[f];
    row[int(width) - 1 + f] = row[int(width) - 1 - f];
  }
}

// The vertical pass of row y: filtered samples and products of the rows around it. The loops
// run along the row, one tap at a time, so that they vectorise; the sums and the rows they
// read never overlap (__restrict).
KELO_INLINE void vertical_pass(const uint16_t* ref, const uint16_t* dist, uint32_t w, uint32_t h,
                               int y, int scale, const VifVerticalShifts& s, VifRows& rows) {
  const int taps = kVifTaps[scale], half = taps / 2;
  uint32_t* __restrict a1 = rows.sum1.data();
  uint32_t* __restrict a2 = rows.sum2.data();
  uint64_t* __restrict axx = rows.sum_xx.data();
  uint64_t* __restrict ayy = rows.sum_yy.data();
  uint64_t* __restrict axy = rows.sum_xy.data();
  for (uint32_t x = 0; x < w; ++x) a1[x] = a2[x] = 0, axx[x] = ayy[x] = axy[x] = 0;
  for (int k = 0; k < taps; ++k) {
    const size_t row = size_t(mirror_inside(y - half + k, int(h))) * w;
    const uint32_t f = kVifFilter[scale][k];
    const uint16_t* __restrict r = ref + row;
    const uint16_t* __restrict d = dist + row;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t fr = f * uint32_t(r[x]), fd = f * uint32_t(d[x]);
      a1[x] += fr;
      a2[x] += fd;
      axx[x] += uint64_t(fr) * r[x];
      ayy[x] += uint64_t(fd) * d[x];
      axy[x] += uint64_t(fr) * d[x];
    }
  }
  uint32_t *m1 = rows.mu1.data() + half, *m2 = rows.mu2.data() + half;
  uint32_t *xx = rows.xx.data() + half, *yy = rows.yy.data() + half, *xy = rows.xy.data() + half;
  for (uint32_t x = 0; x < w; ++x) {
    m1[x] = uint16_t((a1[x] + s.mean_round) >> s.mean_shift);
    m2[x] = uint16_t((a2[x] + s.mean_round) >> s.mean_shift);
    xx[x] = uint32_t((axx[x] + s.square_round) >> s.square_shift);
    yy[x] = uint32_t((ayy[x] + s.square_round) >> s.square_shift);
    xy[x] = uint32_t((axy[x] + s.square_round) >> s.square_shift);
  }
  for (uint32_t* v : {m1, m2, xx, yy, xy}) mirror_margins(v, w, half);
}

KELO_INLINE void horizontal_pass(int scale, uint32_t w, VifRows& rows) {
  const int taps = kVifTaps[scale];
  uint32_t* __restrict h1 = rows.h1.data();
  uint32_t* __restrict h2 = rows.h2.data();
  uint64_t* __restrict hxx = rows.hxx.data();
  uint64_t* __restrict hyy = rows.hyy.data();
  uint64_t* __restrict hxy = rows.hxy.data();
  for (uint32_t x = 0; x < w; ++x) h1[x] = h2[x] = 0, hxx[x] = hyy[x] = hxy[x] = 0;
  for (int k = 0; k < taps; ++k) {
    const uint32_t f = kVifFilter[scale][k];
    const uint32_t* __restrict m1 = rows.mu1.data() + k;
    const uint32_t* __restrict m2 = rows.mu2.data() + k;
    const uint32_t* __restrict xx = rows.xx.data() + k;
    const uint32_t* __restrict yy = rows.yy.data() + k;
    const uint32_t* __restrict xy = rows.xy.data() + k;
    for (uint32_t x = 0; x < w; ++x) {
      h1[x] += f * m1[x];
      h2[x] += f * m2[x];
      hxx[x] += uint64_t(f) * xx[x];
      hyy[x] += uint64_t(f) * yy[x];
      hxy[x] += uint64_t(f) * xy[x];
    }
  }
}

// The information terms of one sample from its variances and covariance.
KELO_INLINE void add_variances(const Log2Table& t, int32_t sigma1_sq, int32_t sigma2_sq,
                               int32_t sigma12, double gain_limit, VifSums& sums) {
  sigma2_sq = std::max(sigma2_sq, 0);
  if (sigma1_sq < kNoiseVariance) {
    sums.num_flat += sigma2_sq;
    sums.den_flat += 1;
    return;
  }
  sums.den_log += log2_of_32(t, uint32_t(kNoiseVariance + sigma1_sq)) - 2048 * 17;
  if (sigma12 <= 0 || sigma2_sq <= 0) return;
  double g = sigma12 / (sigma1_sq + 65536 * 1.0e-10);
  int32_t sv_sq = int32_t(sigma2_sq - g * sigma12);
  sv_sq = std::max(sv_sq, 0);
  g = std::min(g, gain_limit);
  const uint32_t noise = uint32_t(sv_sq + kNoiseVariance);
  const int64_t signal = int64_t(g * g * sigma1_sq) + noise;
  sums.num_log += log2_of_64(t, uint64_t(signal)) - log2_of_64(t, noise);
}

// The information terms of one sample from its filtered statistics.
KELO_INLINE void add_sample(const Log2Table& t, uint32_t mu1, uint32_t mu2, uint64_t xx,
                            uint64_t yy, uint64_t xy, double gain_limit, VifSums& sums) {
  const uint32_t mu1_sq = uint32_t((uint64_t(mu1) * mu1 + 2147483648u) >> 32);
  const uint32_t mu2_sq = uint32_t((uint64_t(mu2) * mu2 + 2147483648u) >> 32);
  const uint32_t mu1_mu2 = uint32_t((uint64_t(mu1) * mu2 + 2147483648u) >> 32);
  const int32_t sigma1_sq = int32_t(uint32_t((xx + 32768) >> 16) - mu1_sq);
  int32_t sigma2_sq = int32_t(uint32_t((yy + 32768) >> 16) - mu2_sq);
  const int32_t sigma12 = int32_t(uint32_t((xy + 32768) >> 16) - mu1_mu2);
  add_variances(t, sigma1_sq, sigma2_sq, sigma12, gain_limit, sums);
}

// The vertical pass of columns [from, to) of one row, one column at a time, as the portable
// pass takes them: the columns past the last multiple of eight of the vector pass.
KELO_INLINE void vertical_columns(const uint16_t* const r_rows[], const uint16_t* const d_rows[],
                                  uint32_t from, uint32_t to, int scale, const VifVerticalShifts& s,
                                  uint32_t* m1, uint32_t* m2, uint32_t* xx, uint32_t* yy,
                                  uint32_t* xy) {
  const int taps = kVifTaps[scale];
  for (uint32_t x = from; x < to; ++x) {
    uint32_t a1 = 0, a2 = 0;
    uint64_t axx = 0, ayy = 0, axy = 0;
    for (int k = 0; k < taps; ++k) {
      const uint32_t f = kVifFilter[scale][k], r = r_rows[k][x], d = d_rows[k][x];
      a1 += f * r;
      a2 += f * d;
      axx += uint64_t(f * r) * r;
      ayy += uint64_t(f * d) * d;
      axy += uint64_t(f * r) * d;
    }
    m1[x] = uint16_t((a1 + s.mean_round) >> s.mean_shift);
    m2[x] = uint16_t((a2 + s.mean_round) >> s.mean_shift);
    xx[x] = uint32_t((axx + s.square_round) >> s.square_shift);
    yy[x] = uint32_t((ayy + s.square_round) >> s.square_shift);
    xy[x] = uint32_t((axy + s.square_round) >> s.square_shift);
  }
}

// What a vector vertical pass of row y reads and writes: the rows of each tap (mirrored past
// the top and bottom edges) and the outputs past their left margins.
struct VerticalRows {
  const uint16_t *ref[17], *dist[17];
  uint32_t *mu1, *mu2, *xx, *yy, *xy;
};
KELO_INLINE VerticalRows vertical_rows(const uint16_t* ref, const uint16_t* dist, uint32_t w,
                                       uint32_t h, int y, int scale, VifRows& rows) {
  const int taps = kVifTaps[scale], half = taps / 2;
  VerticalRows v;
  for (int k = 0; k < taps; ++k) {
    const size_t row = size_t(mirror_inside(y - half + k, int(h))) * w;
    v.ref[k] = ref + row;
    v.dist[k] = dist + row;
  }
  v.mu1 = rows.mu1.data() + half, v.mu2 = rows.mu2.data() + half;
  v.xx = rows.xx.data() + half, v.yy = rows.yy.data() + half, v.xy = rows.xy.data() + half;
  return v;
}
// The columns from `x` that the vector loop left, then the mirrored margins of every output.
KELO_INLINE void finish_vertical(const VerticalRows& v, uint32_t x, uint32_t w, int scale,
                                 const VifVerticalShifts& s) {
  vertical_columns(v.ref, v.dist, x, w, scale, s, v.mu1, v.mu2, v.xx, v.yy, v.xy);
  for (uint32_t* row : {v.mu1, v.mu2, v.xx, v.yy, v.xy})
    mirror_margins(row, w, kVifTaps[scale] / 2);
}

#if KELO_WIDER_LEVELS
// The 64-bit products of the 32-bit lanes of a and b, the even lanes' and the odd lanes'.
KELO_TARGET_AVX2 KELO_INLINE void multiply_wide(__m256i a, __m256i b, __m256i& even, __m256i& odd) {
  even = _mm256_mul_epu32(a, b);
  odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
}
// (x + round) >> shift of 64-bit even and odd lanes whose results fit 32 bits, in lane order.
KELO_TARGET_AVX2 KELO_INLINE __m256i shift_narrow(__m256i even, __m256i odd, __m256i round,
                                                  __m128i shift) {
  even = _mm256_srl_epi64(_mm256_add_epi64(even, round), shift);
  odd = _mm256_srl_epi64(_mm256_add_epi64(odd, round), shift);
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

KELO_TARGET_AVX2 KELO_INLINE __m256i load8(const uint32_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
KELO_TARGET_AVX2 KELO_INLINE void store8(uint32_t* at, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}

// vertical_pass, eight columns at a time with the sums in registers; the columns past the last
// multiple of eight as the portable pass takes them.
// The vector loop of vertical_pass_avx2 for 8-bit samples at scale 0, where the products and
// their sums fit 32 bits (at most 65536 * 255^2): eight lanes to a vector instead of four.
// Returns the first column it left.
KELO_TARGET_AVX2 uint32_t vertical_8bit_avx2(const uint16_t* const r_rows[],
                                             const uint16_t* const d_rows[], uint32_t w,
                                             const VifVerticalShifts& s, uint32_t* m1, uint32_t* m2,
                                             uint32_t* xx, uint32_t* yy, uint32_t* xy) {
  const __m256i mean_round = _mm256_set1_epi32(int32_t(s.mean_round));
  const __m128i mean_shift = _mm_cvtsi32_si128(s.mean_shift);
  uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256i a1 = _mm256_setzero_si256(), a2 = a1, axx = a1, ayy = a1, axy = a1;
    for (int k = 0; k < kVifTaps[0]; ++k) {
      const __m256i f = _mm256_set1_epi32(int32_t(kVifFilter[0][k]));
      const __m256i r =
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r_rows[k] + x)));
      const __m256i d =
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d_rows[k] + x)));
      const __m256i fr = _mm256_mullo_epi32(f, r), fd = _mm256_mullo_epi32(f, d);
      a1 = _mm256_add_epi32(a1, fr);
      a2 = _mm256_add_epi32(a2, fd);
      axx = _mm256_add_epi32(axx, _mm256_mullo_epi32(fr, r));
      ayy = _mm256_add_epi32(ayy, _mm256_mullo_epi32(fd, d));
      axy = _mm256_add_epi32(axy, _mm256_mullo_epi32(fr, d));
    }
    store8(m1 + x, _mm256_srl_epi32(_mm256_add_epi32(a1, mean_round), mean_shift));
    store8(m2 + x, _mm256_srl_epi32(_mm256_add_epi32(a2, mean_round), mean_shift));
    store8(xx + x, axx);  // 8-bit samples take no shift of the products
    store8(yy + x, ayy);
    store8(xy + x, axy);
  }
  return x;
}

KELO_TARGET_AVX2 void vertical_pass_avx2(const uint16_t* ref, const uint16_t* dist, uint32_t w,
                                         uint32_t h, int y, int scale, const VifVerticalShifts& s,
                                         VifRows& rows) {
  const int taps = kVifTaps[scale];
  const VerticalRows v = vertical_rows(ref, dist, w, h, y, scale, rows);
  const uint16_t *const *r_rows = v.ref, *const *d_rows = v.dist;
  uint32_t *m1 = v.mu1, *m2 = v.mu2, *xx = v.xx, *yy = v.yy, *xy = v.xy;
  const __m256i mean_round = _mm256_set1_epi32(int32_t(s.mean_round));
  const __m128i mean_shift = _mm_cvtsi32_si128(s.mean_shift);
  const __m256i square_round = _mm256_set1_epi64x(int64_t(s.square_round));
  const __m128i square_shift = _mm_cvtsi32_si128(s.square_shift);
  const bool narrow = scale == 0 && s.square_shift == 0;
  uint32_t x = narrow ? vertical_8bit_avx2(r_rows, d_rows, w, s, m1, m2, xx, yy, xy) : 0;
  for (; !narrow && x + 8 <= w; x += 8) {
    __m256i a1 = _mm256_setzero_si256(), a2 = a1, xe = a1, xo = a1, ye = a1, yo = a1, pe = a1,
            po = a1;
    for (int k = 0; k < taps; ++k) {
      const __m256i f = _mm256_set1_epi32(int32_t(kVifFilter[scale][k]));
      const __m256i r =
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r_rows[k] + x)));
      const __m256i d =
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d_rows[k] + x)));
      const __m256i fr = _mm256_mullo_epi32(f, r), fd = _mm256_mullo_epi32(f, d);
      a1 = _mm256_add_epi32(a1, fr);
      a2 = _mm256_add_epi32(a2, fd);
      __m256i e, o;
      multiply_wide(fr, r, e, o);
      xe = _mm256_add_epi64(xe, e);
      xo = _mm256_add_epi64(xo, o);
      multiply_wide(fd, d, e, o);
      ye = _mm256_add_epi64(ye, e);
      yo = _mm256_add_epi64(yo, o);
      multiply_wide(fr, d, e, o);
      pe = _mm256_add_epi64(pe, e);
      po = _mm256_add_epi64(po, o);
    }
    store8(m1 + x, _mm256_srl_epi32(_mm256_add_epi32(a1, mean_round), mean_shift));
    store8(m2 + x, _mm256_srl_epi32(_mm256_add_epi32(a2, mean_round), mean_shift));
    store8(xx + x, shift_narrow(xe, xo, square_round, square_shift));
    store8(yy + x, shift_narrow(ye, yo, square_round, square_shift));
    store8(xy + x, shift_narrow(pe, po, square_round, square_shift));
  }
  finish_vertical(v, x, w, scale, s);
}

// The horizontal pass and the variances of a row, eight columns at a time, then the terms of
// each sample.
KELO_TARGET_AVX2 void horizontal_terms_avx2(const Log2Table& t, int scale, uint32_t w,
                                            double gain_limit, VifRows& rows, VifSums& sums) {
  const int taps = kVifTaps[scale];
  const __m256i half_up = _mm256_set1_epi64x(int64_t(1) << 31);
  const __m256i round16 = _mm256_set1_epi64x(32768);
  const __m128i shift16 = _mm_cvtsi32_si128(16);
  const __m128i shift32 = _mm_cvtsi32_si128(32);
  alignas(32) int32_t s1[8], s2[8], s12[8];
  uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256i h1 = _mm256_setzero_si256(), h2 = h1, xe = h1, xo = h1, ye = h1, yo = h1, pe = h1,
            po = h1;
    for (int k = 0; k < taps; ++k) {
      const __m256i f = _mm256_set1_epi32(int32_t(kVifFilter[scale][k]));
      h1 = _mm256_add_epi32(h1, _mm256_mullo_epi32(f, load8(rows.mu1.data() + k + x)));
      h2 = _mm256_add_epi32(h2, _mm256_mullo_epi32(f, load8(rows.mu2.data() + k + x)));
      __m256i e, o;
      multiply_wide(f, load8(rows.xx.data() + k + x), e, o);
      xe = _mm256_add_epi64(xe, e);
      xo = _mm256_add_epi64(xo, o);
      multiply_wide(f, load8(rows.yy.data() + k + x), e, o);
      ye = _mm256_add_epi64(ye, e);
      yo = _mm256_add_epi64(yo, o);
      multiply_wide(f, load8(rows.xy.data() + k + x), e, o);
      pe = _mm256_add_epi64(pe, e);
      po = _mm256_add_epi64(po, o);
    }
    __m256i e, o;
    multiply_wide(h1, h1, e, o);
    const __m256i mu1_sq = shift_narrow(e, o, half_up, shift32);
    multiply_wide(h2, h2, e, o);
    const __m256i mu2_sq = shift_narrow(e, o, half_up, shift32);
    multiply_wide(h1, h2, e, o);
    const __m256i mu1_mu2 = shift_narrow(e, o, half_up, shift32);
    _mm256_store_si256(reinterpret_cast<__m256i*>(s1),
                       _mm256_sub_epi32(shift_narrow(xe, xo, round16, shift16), mu1_sq));
    _mm256_store_si256(reinterpret_cast<__m256i*>(s2),
                       _mm256_sub_epi32(shift_narrow(ye, yo, round16, shift16), mu2_sq));
    _mm256_store_si256(reinterpret_cast<__m256i*>(s12),
                       _mm256_sub_epi32(shift_narrow(pe, po, round16, shift16), mu1_mu2));
    for (int i = 0; i < 8; ++i) add_variances(t, s1[i], s2[i], s12[i], gain_limit, sums);
  }
  for (; x < w; ++x) {
    uint32_t h1 = 0, h2 = 0;
    uint64_t hxx = 0, hyy = 0, hxy = 0;
    for (int k = 0; k < taps; ++k) {
      const uint32_t f = kVifFilter[scale][k];
      h1 += f * rows.mu1[k + x];
      h2 += f * rows.mu2[k + x];
      hxx += uint64_t(f) * rows.xx[k + x];
      hyy += uint64_t(f) * rows.yy[k + x];
      hxy += uint64_t(f) * rows.xy[k + x];
    }
    add_sample(t, h1, h2, hxx, hyy, hxy, gain_limit, sums);
  }
}
KELO_UNDEFINED_VECTORS_BEGIN
// The AVX-512 build: the passes of the AVX2 build sixteen columns at a time, and the terms of
// the samples in vectors too, the logarithms gathered from the table.
KELO_TARGET_AVX512 KELO_INLINE void multiply_wide(__m512i a, __m512i b, __m512i& even,
                                                  __m512i& odd) {
  even = _mm512_mul_epu32(a, b);
  odd = _mm512_mul_epu32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32));
}
KELO_TARGET_AVX512 KELO_INLINE __m512i shift_narrow(__m512i even, __m512i odd, __m512i round,
                                                    __m128i shift) {
  even = _mm512_srl_epi64(_mm512_add_epi64(even, round), shift);
  odd = _mm512_srl_epi64(_mm512_add_epi64(odd, round), shift);
  return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}
KELO_TARGET_AVX512 KELO_INLINE __m512i load16(const uint32_t* at) { return _mm512_loadu_si512(at); }
KELO_TARGET_AVX512 KELO_INLINE __m512i load16_samples(const uint16_t* at) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}

// One tap of the vertical pass over sixteen columns: the means' sums in 32 bits, the products'
// in 64-bit even and odd lanes.
struct VerticalSums16 {
  __m512i a1, a2, xe, xo, ye, yo, pe, po;
};
KELO_TARGET_AVX512 KELO_INLINE void vertical_tap16(__m512i f, __m512i r, __m512i d,
                                                   VerticalSums16& s) {
  const __m512i fr = _mm512_mullo_epi32(f, r), fd = _mm512_mullo_epi32(f, d);
  s.a1 = _mm512_add_epi32(s.a1, fr);
  s.a2 = _mm512_add_epi32(s.a2, fd);
  __m512i e, o;
  multiply_wide(fr, r, e, o);
  s.xe = _mm512_add_epi64(s.xe, e);
  s.xo = _mm512_add_epi64(s.xo, o);
  multiply_wide(fd, d, e, o);
  s.ye = _mm512_add_epi64(s.ye, e);
  s.yo = _mm512_add_epi64(s.yo, o);
  multiply_wide(fr, d, e, o);
  s.pe = _mm512_add_epi64(s.pe, e);
  s.po = _mm512_add_epi64(s.po, o);
}

// The vertical pass at scale 0 for 8-bit samples, 32 columns at a time, in pairs of taps
// multiplied and added in 16-bit lanes (vpmaddwd): the samples (below 2^8) and the taps (below
// 2^15) fit signed 16 bits; a square or product (below 2^16) does once 32768 is taken off it,
// which the sum gives back as 32768 times the taps' sum of 65536, 2^31. Sums stay in 32 bits.
// The pairs come out in the order of the 16-bit unpacks, columns 0-3 and 4-7 of each eight in
// the low and high vectors, which the stores put back. Returns the first column it left.
KELO_TARGET_AVX512 KELO_INLINE __m512i flipped_product16(__m512i a, __m512i b) {
  return _mm512_xor_si512(_mm512_mullo_epi16(a, b), _mm512_set1_epi16(int16_t(0x8000)));
}
// Stores the 32 sums of the low and high vectors in column order, (v + round) >> shift.
KELO_TARGET_AVX512 KELO_INLINE void store_unpacked(uint32_t* to, __m512i low, __m512i high,
                                                   __m512i round, __m128i shift) {
  const __m512i first = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i second = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  low = _mm512_srl_epi32(_mm512_add_epi32(low, round), shift);
  high = _mm512_srl_epi32(_mm512_add_epi32(high, round), shift);
  _mm512_storeu_si512(to, _mm512_permutex2var_epi64(low, first, high));
  _mm512_storeu_si512(to + 16, _mm512_permutex2var_epi64(low, second, high));
}
KELO_TARGET_AVX512 uint32_t vertical_8bit_avx512(const uint16_t* const r_rows[],
                                                 const uint16_t* const d_rows[], uint32_t w,
                                                 const VifVerticalShifts& s, uint32_t* m1,
                                                 uint32_t* m2, uint32_t* xx, uint32_t* yy,
                                                 uint32_t* xy) {
  constexpr int taps = kVifTaps[0];
  const __m512i zero = _mm512_setzero_si512();
  uint32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    // [0] columns 0-3 of each eight, [1] columns 4-7.
    __m512i a1[2] = {zero, zero}, a2[2] = {zero, zero}, axx[2] = {zero, zero};
    __m512i ayy[2] = {zero, zero}, axy[2] = {zero, zero};
    for (int k = 0; k < taps; k += 2) {
      const int next = k + 1 < taps ? k + 1 : k;  // the last tap pairs with a weight of 0
      const uint32_t second = k + 1 < taps ? kVifFilter[0][k + 1] : 0;
      const __m512i f = _mm512_set1_epi32(int32_t((second << 16) | kVifFilter[0][k]));
      const __m512i r0 = _mm512_loadu_si512(r_rows[k] + x),
                    r1 = _mm512_loadu_si512(r_rows[next] + x);
      const __m512i d0 = _mm512_loadu_si512(d_rows[k] + x),
                    d1 = _mm512_loadu_si512(d_rows[next] + x);
      const __m512i r[2] = {_mm512_unpacklo_epi16(r0, r1), _mm512_unpackhi_epi16(r0, r1)};
      const __m512i d[2] = {_mm512_unpacklo_epi16(d0, d1), _mm512_unpackhi_epi16(d0, d1)};
      for (int part = 0; part < 2; ++part) {
        a1[part] = _mm512_add_epi32(a1[part], _mm512_madd_epi16(r[part], f));
        a2[part] = _mm512_add_epi32(a2[part], _mm512_madd_epi16(d[part], f));
        axx[part] =
            _mm512_add_epi32(axx[part], _mm512_madd_epi16(flipped_product16(r[part], r[part]), f));
        ayy[part] =
            _mm512_add_epi32(ayy[part], _mm512_madd_epi16(flipped_product16(d[part], d[part]), f));
        axy[part] =
            _mm512_add_epi32(axy[part], _mm512_madd_epi16(flipped_product16(r[part], d[part]), f));
      }
    }
    const __m512i mean_round = _mm512_set1_epi32(int32_t(s.mean_round));
    const __m512i half_range = _mm512_set1_epi32(INT32_MIN);
    const __m128i mean_shift = _mm_cvtsi32_si128(s.mean_shift), none = _mm_cvtsi32_si128(0);
    store_unpacked(m1 + x, a1[0], a1[1], mean_round, mean_shift);
    store_unpacked(m2 + x, a2[0], a2[1], mean_round, mean_shift);
    store_unpacked(xx + x, axx[0], axx[1], half_range, none);
    store_unpacked(yy + x, ayy[0], ayy[1], half_range, none);
    store_unpacked(xy + x, axy[0], axy[1], half_range, none);
  }
  return x;
}

KELO_TARGET_AVX512 void vertical_pass_avx512(const uint16_t* ref, const uint16_t* dist, uint32_t w,
                                             uint32_t h, int y, int scale,
                                             const VifVerticalShifts& s, VifRows& rows) {
  const int taps = kVifTaps[scale];
  const VerticalRows v = vertical_rows(ref, dist, w, h, y, scale, rows);
  const uint16_t *const *r_rows = v.ref, *const *d_rows = v.dist;
  uint32_t *m1 = v.mu1, *m2 = v.mu2, *xx = v.xx, *yy = v.yy, *xy = v.xy;
  const __m512i mean_round = _mm512_set1_epi32(int32_t(s.mean_round));
  const __m128i mean_shift = _mm_cvtsi32_si128(s.mean_shift);
  const __m512i square_round = _mm512_set1_epi64(int64_t(s.square_round));
  const __m128i square_shift = _mm_cvtsi32_si128(s.square_shift);
  // 8-bit samples at scale 0: the products and their sums fit 32 bits (at most 65536 * 255^2).
  const bool narrow = scale == 0 && s.square_shift == 0;
  uint32_t x = 0;
  if (narrow) x = vertical_8bit_avx512(r_rows, d_rows, w, s, m1, m2, xx, yy, xy);
  for (; !narrow && x + 16 <= w; x += 16) {
    const __m512i zero = _mm512_setzero_si512();
    VerticalSums16 sums{zero, zero, zero, zero, zero, zero, zero, zero};
    for (int k = 0; k < taps; ++k)
      vertical_tap16(_mm512_set1_epi32(int32_t(kVifFilter[scale][k])),
                     load16_samples(r_rows[k] + x), load16_samples(d_rows[k] + x), sums);
    _mm512_storeu_si512(m1 + x,
                        _mm512_srl_epi32(_mm512_add_epi32(sums.a1, mean_round), mean_shift));
    _mm512_storeu_si512(m2 + x,
                        _mm512_srl_epi32(_mm512_add_epi32(sums.a2, mean_round), mean_shift));
    _mm512_storeu_si512(xx + x, shift_narrow(sums.xe, sums.xo, square_round, square_shift));
    _mm512_storeu_si512(yy + x, shift_narrow(sums.ye, sums.yo, square_round, square_shift));
    _mm512_storeu_si512(xy + x, shift_narrow(sums.pe, sums.po, square_round, square_shift));
  }
  finish_vertical(v, x, w, scale, s);
}

// log2(x) * 2048 of sixteen 32-bit lanes (of at least 2^17 where `active`), as log2_of_32.
KELO_TARGET_AVX512 KELO_INLINE __m512i log2_lanes(const Log2Table& t, __m512i x, __mmask16 active) {
  const __m512i k = _mm512_sub_epi32(_mm512_set1_epi32(16), _mm512_lzcnt_epi32(x));
  const __m512i top = _mm512_srlv_epi32(x, k);
  const __m512i entry =
      _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), active, top, t.value, 2),
                       _mm512_set1_epi32(0xFFFF));
  return _mm512_add_epi32(entry, _mm512_slli_epi32(k, 11));
}
// The sums of add_variances over vectors of samples, in 64-bit lanes.
struct VifLaneSums {
  __m512i num_log, den_log, num_flat;
  int64_t den_flat;
};
KELO_TARGET_AVX512 KELO_INLINE void add_lane_sums(const VifLaneSums& lanes, VifSums& sums) {
  sums.num_log += _mm512_reduce_add_epi64(lanes.num_log);
  sums.den_log += _mm512_reduce_add_epi64(lanes.den_log);
  sums.num_flat += _mm512_reduce_add_epi64(lanes.num_flat);
  sums.den_flat += lanes.den_flat;
}
// The low (half 0) or high (half 1) eight 32-bit lanes of v.
KELO_TARGET_AVX512 KELO_INLINE __m256i half_lanes(__m512i v, int half) {
  return half == 0 ? _mm512_castsi512_si256(v) : _mm512_extracti64x4_epi64(v, 1);
}
KELO_TARGET_AVX512 KELO_INLINE __m512i add_widened(__m512i sum, __m512i lanes) {
  sum = _mm512_add_epi64(sum, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(lanes)));
  return _mm512_add_epi64(sum, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(lanes, 1)));
}

// The top 16 bits of eight 64-bit lanes (of at least 2^17) and their shift, as log2_of_64
// takes them, in eight 32-bit lanes each.
KELO_TARGET_AVX512 KELO_INLINE void top_bits(__m512i x, __m256i& top, __m256i& shift) {
  const __m512i k = _mm512_sub_epi64(_mm512_set1_epi64(48), _mm512_lzcnt_epi64(x));
  top = _mm512_cvtepi64_epi32(_mm512_srlv_epi64(x, k));
  shift = _mm512_cvtepi64_epi32(k);
}
KELO_TARGET_AVX512 KELO_INLINE __m512i join_lanes(__m256i low, __m256i high) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// The numerator's terms of sixteen samples whose reference variance is above the noise and
// whose variance and covariance are positive (`active`; 0 elsewhere): the steps of
// add_variances in double lanes, eight at a time, and the logarithms of all sixteen gathered
// together.
KELO_TARGET_AVX512 KELO_INLINE __m512i numerator_terms(const Log2Table& t, __m512i sigma1,
                                                       __m512i sigma2, __m512i sigma12,
                                                       __m512d gain_limit, __mmask16 active) {
  __m256i noise[2], top[2], shift[2];
  for (int half = 0; half < 2; ++half) {
    const __m512d s1 = _mm512_cvtepi32_pd(half_lanes(sigma1, half));
    const __m512d s2 = _mm512_cvtepi32_pd(half_lanes(sigma2, half));
    const __m512d s12 = _mm512_cvtepi32_pd(half_lanes(sigma12, half));
    __m512d g = _mm512_div_pd(s12, _mm512_add_pd(s1, _mm512_set1_pd(65536 * 1.0e-10)));
    const __m256i sv_sq = _mm256_max_epi32(
        _mm512_cvttpd_epi32(_mm512_sub_pd(s2, _mm512_mul_pd(g, s12))), _mm256_setzero_si256());
    g = _mm512_min_pd(g, gain_limit);
    noise[half] = _mm256_add_epi32(sv_sq, _mm256_set1_epi32(kNoiseVariance));
    const __m512i signal =
        _mm512_add_epi64(_mm512_cvttpd_epi64(_mm512_mul_pd(_mm512_mul_pd(g, g), s1)),
                         _mm512_cvtepu32_epi64(noise[half]));
    top_bits(signal, top[half], shift[half]);
  }
  const __m512i signal_log = _mm512_add_epi32(
      _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), active,
                                                   join_lanes(top[0], top[1]), t.value, 2),
                       _mm512_set1_epi32(0xFFFF)),
      _mm512_slli_epi32(join_lanes(shift[0], shift[1]), 11));
  // The noise is below 2^32, where log2_of_64 and log2_of_32 agree.
  const __m512i noise_log = log2_lanes(t, join_lanes(noise[0], noise[1]), active);
  return _mm512_maskz_sub_epi32(active, signal_log, noise_log);
}

// add_variances of the sixteen samples of `valid`.
KELO_TARGET_AVX512 KELO_INLINE void add_variances16(const Log2Table& t, __m512i sigma1,
                                                    __m512i sigma2, __m512i sigma12,
                                                    __m512d gain_limit, __mmask16 valid,
                                                    VifLaneSums& sums) {
  const __m512i noise = _mm512_set1_epi32(kNoiseVariance), zero = _mm512_setzero_si512();
  sigma2 = _mm512_max_epi32(sigma2, zero);
  const __mmask16 flat = _mm512_mask_cmplt_epi32_mask(valid, sigma1, noise);
  sums.num_flat = add_widened(sums.num_flat, _mm512_maskz_mov_epi32(flat, sigma2));
  sums.den_flat += __builtin_popcount(flat);
  const __mmask16 informative = valid & __mmask16(~flat);
  if (informative == 0) return;
  const __m512i den = _mm512_maskz_sub_epi32(
      informative, log2_lanes(t, _mm512_add_epi32(noise, sigma1), informative),
      _mm512_set1_epi32(2048 * 17));
  sums.den_log = add_widened(sums.den_log, den);
  const __mmask16 positive = _mm512_mask_cmpgt_epi32_mask(informative, sigma12, zero) &
                             _mm512_cmpgt_epi32_mask(sigma2, zero);
  if (positive == 0) return;
  sums.num_log =
      add_widened(sums.num_log, numerator_terms(t, sigma1, sigma2, sigma12, gain_limit, positive));
}

// The horizontal pass of eight columns of a product, in doubles: the filter is symmetric, so
// the two samples of each pair of taps are added first. Every value is an integer below 2^53
// (products below 2^32, weights below 2^16 summing to 2^16), so each step is exact, and the
// result (x + 32768) >> 16 is taken by an exact scaling and rounding down.
KELO_TARGET_AVX512 KELO_INLINE __m256i filtered_product8(const double* row, int scale) {
  const int taps = kVifTaps[scale], half = taps / 2;
  __m512d sum = _mm512_mul_pd(_mm512_set1_pd(kVifFilter[scale][half]), _mm512_loadu_pd(row + half));
  for (int k = 0; k < half; ++k) {
    const __m512d pair =
        _mm512_add_pd(_mm512_loadu_pd(row + k), _mm512_loadu_pd(row + taps - 1 - k));
    sum = _mm512_fmadd_pd(_mm512_set1_pd(kVifFilter[scale][k]), pair, sum);
  }
  const __m512d scaled =
      _mm512_mul_pd(_mm512_add_pd(sum, _mm512_set1_pd(32768.0)), _mm512_set1_pd(1.0 / 65536.0));
  return _mm512_cvttpd_epu32(
      _mm512_roundscale_pd(scaled, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
KELO_TARGET_AVX512 KELO_INLINE __m512i filtered_product16(const double* row, int scale) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(filtered_product8(row, scale)),
                            filtered_product8(row + 8, scale), 1);
}
// The horizontal pass of sixteen columns of a mean, in 32-bit lanes (sums below 2^32).
KELO_TARGET_AVX512 KELO_INLINE __m512i filtered_mean16(const uint32_t* row, int scale) {
  const int taps = kVifTaps[scale], half = taps / 2;
  __m512i sum = _mm512_mullo_epi32(_mm512_set1_epi32(kVifFilter[scale][half]), load16(row + half));
  for (int k = 0; k < half; ++k) {
    const __m512i pair = _mm512_add_epi32(load16(row + k), load16(row + taps - 1 - k));
    sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(_mm512_set1_epi32(kVifFilter[scale][k]), pair));
  }
  return sum;
}
// (a * b + 2^31) >> 32 of sixteen 32-bit lanes.
KELO_TARGET_AVX512 KELO_INLINE __m512i rounded_high_product(__m512i a, __m512i b) {
  __m512i e, o;
  multiply_wide(a, b, e, o);
  return shift_narrow(e, o, _mm512_set1_epi64(int64_t(1) << 31), _mm_cvtsi32_si128(32));
}

// Sixteen variances (or covariances): the filtered products less the product of the means.
KELO_TARGET_AVX512 KELO_INLINE void store_variance(int32_t* to, const double* products, int scale,
                                                   __m512i means_product) {
  _mm512_storeu_si512(to, _mm512_sub_epi32(filtered_product16(products, scale), means_product));
}

// The horizontal pass of a row into its variances and covariance, sixteen columns at a time (the
// last vector reaching past the row), then the terms of the row's samples. The two loops are
// apart so that the terms of neighbouring vectors, whose steps wait on divisions and gathers,
// overlap.
KELO_TARGET_AVX512 void horizontal_terms_avx512(const Log2Table& t, int scale, uint32_t w,
                                                double gain_limit, VifRows& rows, VifSums& sums) {
  const size_t padded = w + 2 * size_t(kVifTaps[scale] / 2);
  for (size_t i = 0; i < padded; i += 16)
    for (auto [from, to] : {std::pair{&rows.xx, &rows.xx_wide}, std::pair{&rows.yy, &rows.yy_wide},
                            std::pair{&rows.xy, &rows.xy_wide}}) {
      const __m512i v = load16(from->data() + i);
      _mm512_storeu_pd(to->data() + i, _mm512_cvtepu32_pd(_mm512_castsi512_si256(v)));
      _mm512_storeu_pd(to->data() + i + 8, _mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(v, 1)));
    }
  for (uint32_t x = 0; x < w; x += 16) {
    const __m512i h1 = filtered_mean16(rows.mu1.data() + x, scale);
    const __m512i h2 = filtered_mean16(rows.mu2.data() + x, scale);
    store_variance(rows.sigma1.data() + x, rows.xx_wide.data() + x, scale,
                   rounded_high_product(h1, h1));
    store_variance(rows.sigma2.data() + x, rows.yy_wide.data() + x, scale,
                   rounded_high_product(h2, h2));
    store_variance(rows.sigma12.data() + x, rows.xy_wide.data() + x, scale,
                   rounded_high_product(h1, h2));
  }
  const __m512d gain = _mm512_set1_pd(gain_limit);
  const __m512i zero = _mm512_setzero_si512();
  VifLaneSums lane_sums{zero, zero, zero, 0};
  for (uint32_t x = 0; x < w; x += 16) {
    const __mmask16 valid = w - x >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (w - x)) - 1);
    add_variances16(t, _mm512_loadu_si512(rows.sigma1.data() + x),
                    _mm512_loadu_si512(rows.sigma2.data() + x),
                    _mm512_loadu_si512(rows.sigma12.data() + x), gain, valid, lane_sums);
  }
  add_lane_sums(lane_sums, sums);
}
KELO_UNDEFINED_VECTORS_END
#endif

template <int kLevel>
KELO_INLINE VifSums statistic_rows_body(const VifStatisticJob& job, RowBand band) {
  const Log2Table& t = log2_table();
  const VifVerticalShifts shifts = vertical_shifts(job.scale, job.depth);
  VifRows& rows = thread_rows(job.width, kVifTaps[job.scale] / 2);
  VifSums sums;
  for (int y = band.first; y < band.first + band.count; ++y) {
#if KELO_WIDER_LEVELS
    if constexpr (kLevel == int(CpuLevel::avx2)) {
      vertical_pass_avx2(job.ref, job.dist, job.width, job.height, y, job.scale, shifts, rows);
      horizontal_terms_avx2(t, job.scale, job.width, job.gain_limit, rows, sums);
      continue;
    }
    if constexpr (kLevel == int(CpuLevel::avx512)) {
      vertical_pass_avx512(job.ref, job.dist, job.width, job.height, y, job.scale, shifts, rows);
      horizontal_terms_avx512(t, job.scale, job.width, job.gain_limit, rows, sums);
      continue;
    }
#endif
    vertical_pass(job.ref, job.dist, job.width, job.height, y, job.scale, shifts, rows);
    horizontal_pass(job.scale, job.width, rows);
    for (uint32_t x = 0; x < job.width; ++x)
      add_sample(t, rows.h1[x], rows.h2[x], rows.hxx[x], rows.hyy[x], rows.hxy[x], job.gain_limit,
                 sums);
  }
  return sums;
}

// The buffers of one band of the downsampling: the vertical pass's sums, its results with
// mirrored margins, those split into even and odd positions, and the horizontal pass's sums.
struct VifDownsampleRows {
  std::vector<uint32_t> sum_ref, sum_dist, padded, even, odd, out_sum;
  void fit(uint32_t width, int half) {
    const size_t padded_width = width + 2 * size_t(half);
    for (auto* v : {&sum_ref, &sum_dist}) v->resize(width);
    padded.resize(padded_width);
    for (auto* v : {&even, &odd, &out_sum}) v->resize(padded_width / 2 + 1);
  }
};

// The horizontal pass of one row at the even columns, from the vertical pass's results with
// margins (`padded`). Tap k of output column ox reads padded position 2 * ox + k, which is
// even[ox + k / 2] for even k and odd[ox + k / 2] for odd k: the loops run over consecutive
// entries, one tap at a time, and vectorise.
KELO_INLINE void downsample_columns(int scale, size_t padded_width, uint32_t out_width,
                                    VifDownsampleRows& rows, uint16_t* out) {
  const uint32_t* p = rows.padded.data();
  uint32_t* __restrict even = rows.even.data();
  uint32_t* __restrict odd = rows.odd.data();
  for (size_t i = 0; i < padded_width / 2; ++i) even[i] = p[2 * i], odd[i] = p[2 * i + 1];
  if (padded_width % 2 != 0) even[padded_width / 2] = p[padded_width - 1];
  uint32_t* __restrict sum = rows.out_sum.data();
  for (uint32_t ox = 0; ox < out_width; ++ox) sum[ox] = 0;
  for (int k = 0; k < kVifTaps[scale]; ++k) {
    const uint32_t f = kVifFilter[scale][k];
    const uint32_t* __restrict in = (k % 2 == 0 ? even : odd) + k / 2;
    for (uint32_t ox = 0; ox < out_width; ++ox) sum[ox] += f * in[ox];
  }
  for (uint32_t ox = 0; ox < out_width; ++ox) out[ox] = uint16_t((sum[ox] + 32768) >> 16);
}

// Filters the job's pictures with the kernel of `scale` and keeps their even rows and columns.
KELO_INLINE void downsample_rows_body(const VifDownsampleJob& job, RowBand band) {
  const int scale = job.scale, taps = kVifTaps[scale], half = taps / 2;
  const uint32_t w = job.width;
  const int shift = scale == 1 ? job.depth : 16;
  const uint32_t round = uint32_t(1) << (shift - 1);
  thread_local VifDownsampleRows rows;
  rows.fit(w, half);
  const size_t padded_width = w + 2 * size_t(half);
  for (int oy = band.first; oy < band.first + band.count; ++oy) {
    uint32_t* __restrict sr = rows.sum_ref.data();
    uint32_t* __restrict sd = rows.sum_dist.data();
    for (uint32_t x = 0; x < w; ++x) sr[x] = sd[x] = 0;
    for (int k = 0; k < taps; ++k) {
      const size_t row = size_t(mirror_inside(2 * oy - half + k, int(job.height))) * w;
      const uint32_t f = kVifFilter[scale][k];
      const uint16_t *in_r = job.ref + row, *in_d = job.dist + row;
      for (uint32_t x = 0; x < w; ++x) {
        sr[x] += f * uint32_t(in_r[x]);
        sd[x] += f * uint32_t(in_d[x]);
      }
    }
    for (int picture = 0; picture < 2; ++picture) {
      const uint32_t* sums = picture == 0 ? sr : sd;
      uint32_t* p = rows.padded.data() + half;
      for (uint32_t x = 0; x < w; ++x) p[x] = uint16_t((sums[x] + round) >> shift);
      mirror_margins(p, w, half);
      uint16_t* out = (picture == 0 ? job.out_ref : job.out_dist) + size_t(oy) * job.out_width;
      downsample_columns(scale, padded_width, job.out_width, rows, out);
    }
  }
}

VifSums statistic_rows_portable(const VifStatisticJob& job, RowBand band) {
  return statistic_rows_body<int(CpuLevel::portable)>(job, band);
}
void downsample_rows_portable(const VifDownsampleJob& job, RowBand band) {
  downsample_rows_body(job, band);
}
#if KELO_WIDER_LEVELS
KELO_TARGET_AVX2 VifSums statistic_rows_avx2(const VifStatisticJob& job, RowBand band) {
  return statistic_rows_body<int(CpuLevel::avx2)>(job, band);
}
KELO_TARGET_AVX2 void downsample_rows_avx2(const VifDownsampleJob& job, RowBand band) {
  downsample_rows_body(job, band);
}
KELO_TARGET_AVX512 VifSums statistic_rows_avx512(const VifStatisticJob& job, RowBand band) {
  return statistic_rows_body<int(CpuLevel::avx512)>(job, band);
}
KELO_TARGET_AVX512 void downsample_rows_avx512(const VifDownsampleJob& job, RowBand band) {
  downsample_rows_body(job, band);
}
#endif

// Scale `job.scale`'s sums, and (down, where not null) the pictures of the next scale, which
// are made from the same pictures: one run of tasks, the statistic's bands first as they take
// longer.
VifSums statistic_and_next_scale(const VmafVifKernels& k, const VifStatisticJob& job,
                                 const VifDownsampleJob* down) {
  const int statistic_band_rows = vmaf_band_rows(job.width);
  const int statistic_bands = band_count(int(job.height), statistic_band_rows);
  const int down_rows = down != nullptr ? vmaf_band_rows(down->out_width) : 1;
  const int out_height = down != nullptr ? int(job.height / 2) : 0;
  const int down_bands = band_count(out_height, down_rows);
  std::vector<VifSums> parts(static_cast<size_t>(statistic_bands));
  run_tasks_over(int64_t(job.width) * job.height, statistic_bands + down_bands, [&](int task) {
    if (task < statistic_bands)
      parts[size_t(task)] =
          k.statistic_rows(job, row_band(int(job.height), statistic_band_rows, task));
    else
      k.downsample_rows(*down, row_band(out_height, down_rows, task - statistic_bands));
  });
  VifSums sums;
  for (const VifSums& p : parts) sums.add(p);
  return sums;
}

}  // namespace

namespace {
const VmafVifKernels kVifPortable{statistic_rows_portable, downsample_rows_portable};
#if KELO_WIDER_LEVELS
const VmafVifKernels kVifAvx2{statistic_rows_avx2, downsample_rows_avx2};
const VmafVifKernels kVifAvx512{statistic_rows_avx512, downsample_rows_avx512};
#endif
}  // namespace

void fill_vmaf_vif_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.vmaf_vif = &kVifPortable;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2) table.vmaf_vif = &kVifAvx2;
  if (level >= CpuLevel::avx512) table.vmaf_vif = &kVifAvx512;
#endif
}

VifScales vif_features(const VmafLuma& ref, const VmafLuma& dist, double gain_limit,
                       const KernelTable& table, VmafWorkspace* workspace) {
  const VmafVifKernels& k = *table.vmaf_vif;
  VmafWorkspace local;
  VmafVifBuffers& pictures = (workspace != nullptr ? *workspace : local).vif();
  VifScales out;
  const int depth = ref.bit_depth;
  VifStatisticJob job{ref.samples.data(), dist.samples.data(), ref.width, ref.height, 0, depth,
                      gain_limit};
  for (int scale = 0; scale < 4; ++scale) {
    job.scale = scale;
    VifDownsampleJob down{};
    if (scale < 3) {
      const uint32_t w = job.width / 2, h = job.height / 2;
      std::vector<uint16_t>&next_ref = pictures.ref[scale], &next_dist = pictures.dist[scale];
      next_ref.resize(size_t(w) * h);
      next_dist.resize(next_ref.size());
      down = {job.ref, job.dist,        job.width,        job.height, scale + 1,
              depth,   next_ref.data(), next_dist.data(), w};
    }
    const VifSums s = statistic_and_next_scale(k, job, scale < 3 ? &down : nullptr);
    out.num[scale] = float(double(s.num_log) / 2048.0 +
                           (double(s.den_flat) - (double(s.num_flat) / 16384.0) / 65025.0));
    out.den[scale] = float(double(s.den_log) / 2048.0 + double(s.den_flat));
    if (scale < 3) {
      job.ref = down.out_ref;
      job.dist = down.out_dist;
      job.width = down.out_width;
      job.height = job.height / 2;
    }
  }
  return out;
}
