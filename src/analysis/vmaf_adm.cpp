// ADM in integers: a four-level db2 wavelet of both pictures; at each level the distorted
// detail bands are split into the part explained by the reference (restored) and the rest
// (additive impairment); the restored part, weighted by the contrast sensitivity of the band
// and masked by the impairment around it, is pooled as a cube-root norm over the picture
// without its borders, against the same norm of the reference's own bands.
//
// Level 0 works in 16-bit bands and levels 1 to 3 in 32-bit bands, each with its own shifts;
// the constants and the order of the roundings are those of libvmaf's integer ADM.
#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "analysis/kernel_targets.h"
#include "analysis/vmaf_features.h"

namespace {

constexpr int32_t kLowPass[4] = {15826, 27411, 7345, -4240};
constexpr int32_t kHighPass[4] = {-4240, -7345, 27411, -15826};
constexpr int32_t kLowPassSum = 46342;

// Detail bands of one level (and the approximation `a` that feeds the next level).
template <typename T>
struct Bands {
  std::vector<T> a, v, h, d;
  uint32_t width = 0, height = 0;
  // Zeroed when the size changes, else kept: every pass writes the same positions of a band of
  // one size, and those it never writes stay 0.
  void fit(uint32_t w, uint32_t h_) {
    if (width == w && height == h_ && a.size() == size_t(w) * h_) return;
    width = w;
    height = h_;
    for (auto* b : {&a, &v, &h, &d}) b->assign(size_t(w) * h_, 0);
  }
};

// Shifts of the two passes of the wavelet at each level. Level 0 also moves samples of `depth`
// bits from 0..N to -N/2..N/2 (the low-pass offset).
struct DwtShifts {
  int64_t low_offset, vertical_round;
  int vertical_shift;
  int64_t horizontal_round;
  int horizontal_shift;
};
DwtShifts dwt_shifts(int level, int depth) {
  switch (level) {
    case 0: {
      const int64_t round = int64_t(1) << (depth - 1);
      return {int64_t(kLowPassSum) * round, round, depth, 32768, 16};
    }
    case 1:
      return {0, 0, 0, 16384, 15};
    case 2:
      return {0, 32768, 16, 32768, 16};
    default:
      return {0, 32768, 16, 16384, 15};
  }
}

// The vertical pass of one output row: low- and high-pass of four source rows. Wide is the
// type of the sums: 32 bits where they cannot overflow (two-byte inputs: level 0's samples of up
// to 15 bits, or level 0's approximation, which level 1 reads; the taps' magnitudes sum to
// 54822, below 2^31 / 2^15), else 64.
template <typename Wide, typename In, typename Out>
KELO_INLINE void dwt_vertical(const In* const rows[4], uint32_t w, const DwtShifts& s,
                              int32_t* __restrict lo, int32_t* __restrict hi) {
  const Wide offset = Wide(s.low_offset - s.vertical_round), round = Wide(s.vertical_round);
  const In *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
  for (uint32_t x = 0; x < w; ++x) {
    const Wide l = Wide(kLowPass[0]) * r0[x] + Wide(kLowPass[1]) * r1[x] +
                   Wide(kLowPass[2]) * r2[x] + Wide(kLowPass[3]) * r3[x];
    const Wide g = Wide(kHighPass[0]) * r0[x] + Wide(kHighPass[1]) * r1[x] +
                   Wide(kHighPass[2]) * r2[x] + Wide(kHighPass[3]) * r3[x];
    lo[x] = Out((l - offset) >> s.vertical_shift);
    hi[x] = Out((g + round) >> s.vertical_shift);
  }
}

// A row of the vertical pass laid out for the horizontal one: output column j takes the row's
// columns 2j - 1 .. 2j + 2 (mirrored at the edges), which are even[j], odd[j], even[j + 1] and
// odd[j + 1], so the horizontal loops run over consecutive entries and vectorise.
struct SplitRow {
  std::vector<int32_t> even, odd;
  void split(const int32_t* row, uint32_t w) {
    const uint32_t half = (w + 4) / 2;
    even.resize(half);
    odd.resize(half);
    // Columns 2i - 1 and 2i lie inside the row for i from 1 to (w - 1) / 2.
    const uint32_t inside = (w - 1) / 2;
    int32_t* __restrict e = even.data();
    int32_t* __restrict o = odd.data();
    for (uint32_t i = 1; i <= inside; ++i) e[i] = row[2 * i - 1], o[i] = row[2 * i];
    for (uint32_t i = 0; i < half; i += i == 0 ? inside + 1 : 1) {
      e[i] = row[mirror_wavelet(2 * int(i) - 1, int(w))];
      o[i] = row[mirror_wavelet(2 * int(i), int(w))];
    }
  }
};

// One output row of the horizontal pass: the low- and high-pass of a split row.
template <typename Wide, typename Out>
KELO_INLINE void dwt_horizontal(const SplitRow& row, uint32_t out_width, const DwtShifts& s,
                                Out* __restrict low, Out* __restrict high) {
  const int32_t* __restrict e = row.even.data();
  const int32_t* __restrict o = row.odd.data();
  const Wide round = Wide(s.horizontal_round);
  for (uint32_t j = 0; j < out_width; ++j) {
    const Wide l = Wide(kLowPass[0]) * e[j] + Wide(kLowPass[1]) * o[j] +
                   Wide(kLowPass[2]) * e[j + 1] + Wide(kLowPass[3]) * o[j + 1];
    const Wide g = Wide(kHighPass[0]) * e[j] + Wide(kHighPass[1]) * o[j] +
                   Wide(kHighPass[2]) * e[j + 1] + Wide(kHighPass[3]) * o[j + 1];
    low[j] = Out((l + round) >> s.horizontal_shift);
    high[j] = Out((g + round) >> s.horizontal_shift);
  }
}

// One level of the wavelet over rows band.first.. of the output; In is the type of the source
// samples, Out that of the bands (the reference keeps level 0 in 16 bits, whose horizontal sums
// fit 32 bits).
template <typename In, typename Out>
KELO_INLINE void dwt_rows(const In* src, uint32_t w, uint32_t h, const DwtShifts& s,
                          Bands<Out>& out, RowBand band) {
  using Wide = std::conditional_t<sizeof(Out) == 2, int32_t, int64_t>;
  const bool narrow = sizeof(In) == 2 && s.vertical_shift <= 15;
  thread_local std::vector<int32_t> lo, hi;
  thread_local SplitRow split_lo, split_hi;
  lo.resize(w);
  hi.resize(w);
  for (int i = band.first; i < band.first + band.count; ++i) {
    const In* rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = src + size_t(mirror_wavelet(2 * i - 1 + k, int(h))) * w;
    if (narrow)
      dwt_vertical<int32_t, In, Out>(rows, w, s, lo.data(), hi.data());
    else
      dwt_vertical<int64_t, In, Out>(rows, w, s, lo.data(), hi.data());
    split_lo.split(lo.data(), w);
    split_hi.split(hi.data(), w);
    const size_t at = size_t(i) * out.width;
    dwt_horizontal<Wide>(split_lo, out.width, s, out.a.data() + at, out.v.data() + at);
    dwt_horizontal<Wide>(split_hi, out.width, s, out.h.data() + at, out.d.data() + at);
  }
}

// 2^30 / i for i from -32768 to 32768 (index i + 32768).
struct Reciprocals {
  int32_t value[65537] = {};
  Reciprocals() {
    for (int i = 1; i <= 32768; ++i) {
      value[32768 + i] = int32_t(1073741824 / i);
      value[32768 - i] = -int32_t(1073741824 / i);
    }
  }
};
const Reciprocals& reciprocals() {
  static const Reciprocals table;
  return table;
}

// t / o in Q15, from the reciprocal table; level 0's bands are 16-bit, so o indexes it directly.
KELO_INLINE int64_t ratio_16(const Reciprocals& r, int32_t o, int32_t t) {
  if (o == 0) return 32768;
  return (int64_t(r.value[o + 32768]) * t + 16384) >> 15;
}
// Levels 1 to 3: o is first rounded to its top 15 bits.
KELO_INLINE int64_t ratio_32(const Reciprocals& r, int32_t o, int32_t t) {
  if (o == 0) return 32768;
  const uint32_t magnitude = uint32_t(std::abs(o));
  int shift = 0;
  uint32_t top = magnitude;
  if (magnitude >= 32768) {
    shift = 17 - __builtin_clz(magnitude);
    top = (magnitude + (uint32_t(1) << (shift - 1))) >> shift;
  }
  const int sign = o < 0 ? -1 : 1;
  return ((int64_t(r.value[top + 32768]) * t) * sign + (int64_t(1) << (14 + shift))) >>
         (15 + shift);
}

// The part of the picture the decoupling and contrast steps cover: the pooled region widened by
// the masking filter's taps (one before, two after), inside the band.
struct Region {
  int left, top, right, bottom;
};
Region filter_region(int w, int h) {
  const int left = int(w * 0.1 - 0.5 - 1), top = int(h * 0.1 - 0.5 - 1);
  return {std::max(left, 0), std::max(top, 0), std::min(w - left + 2, w), std::min(h - top + 2, h)};
}
// The pooled region: 10% of the band off each side.
Region pooled_region(int w, int h) {
  const int left = int(w * 0.1 - 0.5), top = int(h * 0.1 - 0.5);
  return {left, top, w - left, h - top};
}

// Splits one distorted coefficient t against its reference o: restored and additive parts.
template <typename T>
KELO_INLINE T restore(int64_t k, int32_t o, int32_t t, bool same_angle, double gain_limit) {
  k = std::clamp<int64_t>(k, 0, 32768);
  T rst = T((k * o + 16384) >> 15);
  const float rst_f = (float(k) / 32768) * (float(o) / 64);
  if (same_angle && rst_f > 0.) rst = T(std::min(rst * gain_limit, double(t)));
  if (same_angle && rst_f < 0.) rst = T(std::max(rst * gain_limit, double(t)));
  return rst;
}

// The Watson contrast-sensitivity weight of a band (theta 1: horizontal and vertical, 2:
// diagonal) at a level, for a 1080-line display seen from 3 picture heights, in single
// precision as the reference computes it.
float csf_weight(int level, int theta) {
  const float a = 0.495f, k = 0.466f, f0 = 0.401f;
  const float g[4] = {1.501f, 1.0f, 0.534f, 1.0f};
  const float amplitude[4][4] = {{0.62171f, 0.67234f, 0.72709f, 0.67234f},
                                 {0.34537f, 0.41317f, 0.49428f, 0.41317f},
                                 {0.18004f, 0.22727f, 0.28688f, 0.22727f},
                                 {0.091401f, 0.11792f, 0.15214f, 0.11792f}};
  const float r = float(3.0 * 1080 * M_PI / 180.0);
  const float temp = float(std::log10(std::pow(2.0, level + 1) * f0 * g[theta] / r));
  const float q =
      float(2.0 * a * std::pow(10.0, double(k * temp * temp)) / amplitude[level][theta]);
  return 1.0f / q;
}

// Per-level constants of the contrast weighting and the masking.
struct LevelConstants {
  float weight[3];       // h, v, d
  uint32_t q_weight[3];  // the weights in fixed point: Q21, Q21, Q23 at level 0; Q32 above
};
LevelConstants level_constants(int level) {
  LevelConstants c;
  const float wv = csf_weight(level, 1), wd = csf_weight(level, 2);
  c.weight[0] = c.weight[1] = wv;
  c.weight[2] = wd;
  if (level == 0) {
    // The reference's fixed values for the default display and distance.
    c.q_weight[0] = c.q_weight[1] = 36453;
    c.q_weight[2] = 49417;
  } else {
    for (int b = 0; b < 3; ++b) c.q_weight[b] = uint32_t(c.weight[b] * std::pow(2, 32));
  }
  return c;
}

// |c| / 30 (of the weighted value) for a neighbour, |c| / 15 for the centre, in the fixed point
// of each level. Level 1 to 3's rounding term of 2^31 is held in a 32-bit signed integer by the
// reference, where it becomes -2^31.
// The factors: 1/30 and 1/15 in Q17 at level 0 (rounded by 2^11, shifted by 12) and in Q32 above.
constexpr int32_t kNeighbourShare0 = 4369, kCentreShare0 = 8738;
constexpr int32_t kNeighbourShare = 143165577, kCentreShare = 286331153;
KELO_INLINE int32_t neighbour_share(int level, int32_t c) {
  if (level == 0) return int16_t((kNeighbourShare0 * std::abs(c) + 2048) >> 12);
  return int32_t((int64_t(kNeighbourShare) * std::abs(c) - 2147483648LL) >> 32);
}
KELO_INLINE int32_t centre_share(int level, int32_t c) {
  if (level == 0) return int16_t((kCentreShare0 * std::abs(c) + 2048) >> 12);
  return int32_t((int64_t(kCentreShare) * std::abs(c) - 2147483648LL) >> 32);
}

// Level 0's contrast weighting: Q21/Q23 weights shifted by 15, 15 and 17 (the d band's rounding
// term is 65535).
constexpr int kWeightShift0[3] = {15, 15, 17};
constexpr int32_t kWeightRound0[3] = {16384, 16384, 65535};

// The square of the cosine of 1 degree in single precision: the angle test's bound.
inline float cos_1deg_squared() {
  return float(std::cos(1.0 * M_PI / 180.0) * std::cos(1.0 * M_PI / 180.0));
}

// The masking sums of a level, over the three bands of the weighted additive part: at each
// position the sum of the neighbour's shares (what a position adds to the threshold of each
// position around it) and of the centre's shares (what it adds to its own).
struct Masking {
  std::vector<int32_t> neighbour, centre;
  uint32_t width = 0, height = 0;
  // As Bands::fit: zeroed when the size changes; positions no pass writes stay 0.
  void fit(uint32_t w, uint32_t h) {
    if (width == w && height == h && neighbour.size() == size_t(w) * h) return;
    width = w;
    height = h;
    for (auto* m : {&neighbour, &centre}) m->assign(size_t(w) * h, 0);
  }
};

template <typename T>
struct Decoupled {
  Bands<T> restored;  // only v, h, d are used
  Masking masking;
};

// The contrast-weighted value of an additive coefficient of band b (h, v, d).
KELO_INLINE int32_t weighted(int level, const LevelConstants& c, int b, int32_t additive) {
  if (level == 0) {
    return int16_t((int32_t(c.q_weight[b]) * additive + kWeightRound0[b]) >> kWeightShift0[b]);
  }
  return int32_t((c.q_weight[b] * int64_t(additive) + (1 << 27)) >> 28);
}

// Splits the distorted detail against the reference's over the rows of `band` in the filter
// region: the restored part is kept; the additive rest is weighted and taken straight into the
// masking sums (a share is held in a band's type, as the reference stores it).
// The decoupling of one position `at` (see decouple_rows).
template <typename T>
KELO_INLINE void decouple_at(const Bands<T>& ref, const Bands<T>& dist, int level,
                             double gain_limit, const LevelConstants& c, size_t at,
                             Decoupled<T>& out) {
  const float cos_1deg_sq = cos_1deg_squared();
  const Reciprocals& recip = reciprocals();
  const int32_t oh = ref.h[at], ov = ref.v[at], od = ref.d[at];
  const int32_t th = dist.h[at], tv = dist.v[at], td = dist.d[at];
  const int64_t ot_dp = int64_t(oh) * th + int64_t(ov) * tv;
  const int64_t o_mag_sq = int64_t(oh) * oh + int64_t(ov) * ov;
  const int64_t t_mag_sq = int64_t(th) * th + int64_t(tv) * tv;
  // The angle test in floating point, as the reference takes it: within 1 degree.
  const double dp = float(ot_dp) / 4096.0;
  const bool same_angle = dp >= 0.0f && dp * dp >= cos_1deg_sq * (float(o_mag_sq) / 4096.0) *
                                                       (float(t_mag_sq) / 4096.0);
  const auto ratio = level == 0 ? ratio_16 : ratio_32;
  const T rh = restore<T>(ratio(recip, oh, th), oh, th, same_angle, gain_limit);
  const T rv = restore<T>(ratio(recip, ov, tv), ov, tv, same_angle, gain_limit);
  const T rd = restore<T>(ratio(recip, od, td), od, td, same_angle, gain_limit);
  out.restored.h[at] = rh;
  out.restored.v[at] = rv;
  out.restored.d[at] = rd;
  const T additive[3] = {T(th - rh), T(tv - rv), T(td - rd)};
  int32_t neighbour = 0, centre = 0;
  for (int b = 0; b < 3; ++b) {
    const int32_t value = weighted(level, c, b, additive[b]);
    neighbour += T(neighbour_share(level, value));
    centre += centre_share(level, value);
  }
  out.masking.neighbour[at] = neighbour;
  out.masking.centre[at] = centre;
}

// Splits the distorted detail against the reference's over the rows of `band` in the filter
// region: the restored part is kept; the additive rest is weighted and taken straight into the
// masking sums (a share is held in a band's type, as the reference stores it).
template <typename T>
KELO_INLINE void decouple_rows(const Bands<T>& ref, const Bands<T>& dist, int level,
                               double gain_limit, const LevelConstants& c, Decoupled<T>& out,
                               RowBand band) {
  const int w = int(ref.width), h = int(ref.height);
  const Region r = filter_region(w, h);
  for (int i = std::max(band.first, r.top); i < std::min(band.first + band.count, r.bottom); ++i)
    for (int j = r.left; j < r.right; ++j)
      decouple_at(ref, dist, level, gain_limit, c, size_t(i) * size_t(w) + size_t(j), out);
}

#if KELO_WIDER_LEVELS
KELO_UNDEFINED_VECTORS_BEGIN
// Level 0's decoupling sixteen positions at a time: the steps of decouple_at in 32-bit lanes,
// the 64-bit products in even and odd lanes, the floating-point steps in double lanes.
KELO_TARGET_AVX512 KELO_INLINE __m512i load16_band(const int16_t* at) {
  return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}
KELO_TARGET_AVX512 KELO_INLINE __m512d half_to_double(__m512i v, int half) {
  return _mm512_cvtepi32_pd(half == 0 ? _mm512_castsi512_si256(v)
                                      : _mm512_extracti64x4_epi64(v, 1));
}
// A lane's low 16 bits, sign-extended: the value held in an int16_t.
KELO_TARGET_AVX512 KELO_INLINE __m512i as_int16(__m512i v) {
  return _mm512_srai_epi32(_mm512_slli_epi32(v, 16), 16);
}
// float(x) / 4096.0 of exact integers x held in doubles (below 2^53, so rounding the double to
// single precision rounds the integer itself).
KELO_TARGET_AVX512 KELO_INLINE __m512d single_over_4096(__m512d x) {
  return _mm512_mul_pd(_mm512_cvtps_pd(_mm512_cvtpd_ps(x)), _mm512_set1_pd(1.0 / 4096.0));
}

// The angle test of decouple_at for sixteen positions.
KELO_TARGET_AVX512 KELO_INLINE __mmask16 same_angle16(__m512i oh, __m512i ov, __m512i th,
                                                      __m512i tv) {
  const double cos_1deg_sq = cos_1deg_squared();
  __mmask16 same = 0;
  for (int half = 0; half < 2; ++half) {
    const __m512d a = half_to_double(oh, half), b = half_to_double(ov, half);
    const __m512d p = half_to_double(th, half), q = half_to_double(tv, half);
    const __m512d dp = single_over_4096(_mm512_add_pd(_mm512_mul_pd(a, p), _mm512_mul_pd(b, q)));
    const __m512d o_mag = single_over_4096(_mm512_add_pd(_mm512_mul_pd(a, a), _mm512_mul_pd(b, b)));
    const __m512d t_mag = single_over_4096(_mm512_add_pd(_mm512_mul_pd(p, p), _mm512_mul_pd(q, q)));
    const __m512d bound = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(cos_1deg_sq), o_mag), t_mag);
    const __mmask8 lanes = _mm512_cmp_pd_mask(dp, _mm512_setzero_pd(), _CMP_GE_OQ) &
                           _mm512_cmp_pd_mask(_mm512_mul_pd(dp, dp), bound, _CMP_GE_OQ);
    same |= __mmask16(lanes) << (8 * half);
  }
  return same;
}

// (a * b + 2^14) >> 15 of the low 32 bits of 64-bit lanes, held in [0, 32768].
KELO_TARGET_AVX512 KELO_INLINE __m512i clamped_q15_product(__m512i a, __m512i b) {
  const __m512i k =
      _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(a, b), _mm512_set1_epi64(16384)), 15);
  return _mm512_min_epi64(_mm512_max_epi64(k, _mm512_setzero_si512()), _mm512_set1_epi64(32768));
}

// ratio_16 and the clamp of restore: the Q15 share of o that t keeps, in [0, 32768].
KELO_TARGET_AVX512 KELO_INLINE __m512i kept_share16(const Reciprocals& recip, __m512i o,
                                                    __m512i t) {
  const __m512i r =
      _mm512_i32gather_epi32(_mm512_add_epi32(o, _mm512_set1_epi32(32768)), recip.value, 4);
  const __m512i even = clamped_q15_product(r, t);
  const __m512i odd = clamped_q15_product(_mm512_srli_epi64(r, 32), _mm512_srli_epi64(t, 32));
  const __m512i k = _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
  return _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(o, _mm512_setzero_si512()), k,
                                 _mm512_set1_epi32(32768));
}

// restore for sixteen positions of one band, the values in 32-bit lanes. rst_f's sign is that
// of k * o (k is at least 0, and neither factor's single-precision form rounds to 0).
KELO_TARGET_AVX512 KELO_INLINE __m512i restore16(const Reciprocals& recip, __m512i o, __m512i t,
                                                 __mmask16 same_angle, __m512d gain_limit) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i k = kept_share16(recip, o, t);
  const __m512i rst =
      _mm512_srai_epi32(_mm512_add_epi32(_mm512_mullo_epi32(k, o), _mm512_set1_epi32(16384)), 15);
  const __mmask16 kept = same_angle & _mm512_cmpgt_epi32_mask(k, zero);
  const __mmask16 up = kept & _mm512_cmpgt_epi32_mask(o, zero);
  const __mmask16 down = kept & _mm512_cmplt_epi32_mask(o, zero);
  if ((up | down) == 0) return rst;
  __m256i limited[2];
  for (int half = 0; half < 2; ++half) {
    const __m512d scaled = _mm512_mul_pd(half_to_double(rst, half), gain_limit);
    const __m512d target = half_to_double(t, half);
    __m512d v = _mm512_mask_min_pd(scaled, __mmask8(up >> (8 * half)), scaled, target);
    v = _mm512_mask_max_pd(v, __mmask8(down >> (8 * half)), scaled, target);
    limited[half] = _mm512_cvttpd_epi32(v);
  }
  const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(limited[0]), limited[1], 1);
  return _mm512_mask_mov_epi32(rst, up | down, both);
}

// (factor * v + round) >> shift of 32-bit lanes, held in an int16_t.
KELO_TARGET_AVX512 KELO_INLINE __m512i scaled_int16(__m512i v, int32_t factor, int32_t round,
                                                    int shift) {
  const __m512i x =
      _mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(factor), v), _mm512_set1_epi32(round));
  return as_int16(_mm512_sra_epi32(x, _mm_cvtsi32_si128(shift)));
}

KELO_TARGET_AVX512 void decouple_level0_avx512(const Bands<int16_t>& ref,
                                               const Bands<int16_t>& dist, int level,
                                               double gain_limit, const LevelConstants& c,
                                               Decoupled<int16_t>& out, RowBand band) {
  const int w = int(ref.width), h = int(ref.height);
  const Region r = filter_region(w, h);
  const Reciprocals& recip = reciprocals();
  const __m512d gain = _mm512_set1_pd(gain_limit);
  const int16_t* ref_bands[3] = {ref.h.data(), ref.v.data(), ref.d.data()};
  const int16_t* dist_bands[3] = {dist.h.data(), dist.v.data(), dist.d.data()};
  int16_t* restored[3] = {out.restored.h.data(), out.restored.v.data(), out.restored.d.data()};
  for (int i = std::max(band.first, r.top); i < std::min(band.first + band.count, r.bottom); ++i) {
    const size_t row = size_t(i) * size_t(w);
    int j = r.left;
    for (; j + 16 <= r.right; j += 16) {
      const size_t at = row + size_t(j);
      __m512i o[3], t[3];
      for (int b = 0; b < 3; ++b) {
        o[b] = load16_band(ref_bands[b] + at);
        t[b] = load16_band(dist_bands[b] + at);
      }
      const __mmask16 same = same_angle16(o[0], o[1], t[0], t[1]);
      __m512i neighbour = _mm512_setzero_si512(), centre = neighbour;
      for (int b = 0; b < 3; ++b) {
        const __m512i rst = restore16(recip, o[b], t[b], same, gain);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(restored[b] + at),
                            _mm512_cvtepi32_epi16(rst));
        const __m512i additive = as_int16(_mm512_sub_epi32(t[b], rst));
        const __m512i magnitude = _mm512_abs_epi32(
            scaled_int16(additive, int32_t(c.q_weight[b]), kWeightRound0[b], kWeightShift0[b]));
        neighbour =
            _mm512_add_epi32(neighbour, scaled_int16(magnitude, kNeighbourShare0, 2048, 12));
        centre = _mm512_add_epi32(centre, scaled_int16(magnitude, kCentreShare0, 2048, 12));
      }
      _mm512_storeu_si512(out.masking.neighbour.data() + at, neighbour);
      _mm512_storeu_si512(out.masking.centre.data() + at, centre);
    }
    for (; j < r.right; ++j) decouple_at(ref, dist, level, gain_limit, c, row + size_t(j), out);
  }
  (void)h;
}

// Levels 1 to 3, whose 32-bit coefficients need 64-bit steps: eight positions at a time, every
// step of decouple_at in 64-bit lanes (products of 32-bit values exact, as in the scalar form).
KELO_TARGET_AVX512 KELO_INLINE __m512i load8_wide(const int32_t* at) {
  return _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}
// float(x) / 4096.0 of 64-bit integers: rounded to single precision once, as the scalar form.
KELO_TARGET_AVX512 KELO_INLINE __m512d single_over_4096_wide(__m512i x) {
  return _mm512_mul_pd(_mm512_cvtps_pd(_mm512_cvtepi64_ps(x)), _mm512_set1_pd(1.0 / 4096.0));
}
// a * b + c * d of the low 32 bits of 64-bit lanes, signed.
KELO_TARGET_AVX512 KELO_INLINE __m512i dot(__m512i a, __m512i b, __m512i c, __m512i d) {
  return _mm512_add_epi64(_mm512_mul_epi32(a, b), _mm512_mul_epi32(c, d));
}
KELO_TARGET_AVX512 KELO_INLINE __mmask8 same_angle8(__m512i oh, __m512i ov, __m512i th,
                                                    __m512i tv) {
  const double cos_1deg_sq = cos_1deg_squared();
  const __m512d dp = single_over_4096_wide(dot(oh, th, ov, tv));
  const __m512d bound = _mm512_mul_pd(
      _mm512_mul_pd(_mm512_set1_pd(cos_1deg_sq), single_over_4096_wide(dot(oh, oh, ov, ov))),
      single_over_4096_wide(dot(th, th, tv, tv)));
  return _mm512_cmp_pd_mask(dp, _mm512_setzero_pd(), _CMP_GE_OQ) &
         _mm512_cmp_pd_mask(_mm512_mul_pd(dp, dp), bound, _CMP_GE_OQ);
}
// ratio_32 and the clamp of restore.
KELO_TARGET_AVX512 KELO_INLINE __m512i kept_share8(const Reciprocals& recip, __m512i o, __m512i t) {
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
  const __m512i magnitude = _mm512_abs_epi64(o);
  const __mmask8 wide = _mm512_cmpge_epi64_mask(magnitude, _mm512_set1_epi64(32768));
  // 17 - clz of the 32-bit magnitude, where it has more than 15 bits.
  const __m512i shift =
      _mm512_maskz_sub_epi64(wide, _mm512_set1_epi64(49), _mm512_lzcnt_epi64(magnitude));
  const __m512i rounding = _mm512_maskz_sllv_epi64(wide, one, _mm512_sub_epi64(shift, one));
  const __m512i top = _mm512_srlv_epi64(_mm512_add_epi64(magnitude, rounding), shift);
  const __m512i r = _mm512_cvtepi32_epi64(
      _mm512_i64gather_epi32(_mm512_add_epi64(top, _mm512_set1_epi64(32768)), recip.value, 4));
  __m512i product = _mm512_mul_epi32(r, t);
  product = _mm512_mask_sub_epi64(product, _mm512_cmplt_epi64_mask(o, zero), zero, product);
  const __m512i k = _mm512_srav_epi64(
      _mm512_add_epi64(product,
                       _mm512_sllv_epi64(one, _mm512_add_epi64(shift, _mm512_set1_epi64(14)))),
      _mm512_add_epi64(shift, _mm512_set1_epi64(15)));
  const __m512i clamped = _mm512_min_epi64(_mm512_max_epi64(k, zero), _mm512_set1_epi64(32768));
  return _mm512_mask_mov_epi64(clamped, _mm512_cmpeq_epi64_mask(o, zero), _mm512_set1_epi64(32768));
}
// restore<int32_t> of eight positions, in 32-bit lanes.
KELO_TARGET_AVX512 KELO_INLINE __m256i restore8(const Reciprocals& recip, __m512i o, __m512i t,
                                                __mmask8 same_angle, __m512d gain_limit) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i k = kept_share8(recip, o, t);
  const __m256i rst = _mm512_cvtepi64_epi32(
      _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(k, o), _mm512_set1_epi64(16384)), 15));
  const __mmask8 kept = same_angle & _mm512_cmpgt_epi64_mask(k, zero);
  const __mmask8 up = kept & _mm512_cmpgt_epi64_mask(o, zero);
  const __mmask8 down = kept & _mm512_cmplt_epi64_mask(o, zero);
  if ((up | down) == 0) return rst;
  const __m512d scaled = _mm512_mul_pd(_mm512_cvtepi32_pd(rst), gain_limit);
  const __m512d target = _mm512_cvtepi64_pd(t);
  __m512d v = _mm512_mask_min_pd(scaled, up, scaled, target);
  v = _mm512_mask_max_pd(v, down, scaled, target);
  return _mm256_mask_mov_epi32(rst, up | down, _mm512_cvttpd_epi32(v));
}
// (factor * |c| - 2^31) >> 32 of 32-bit lanes: neighbour_share and centre_share above level 0.
KELO_TARGET_AVX512 KELO_INLINE __m256i share8(__m256i c, int32_t factor) {
  const __m512i magnitude = _mm512_cvtepi32_epi64(_mm256_abs_epi32(c));
  const __m512i x = _mm512_sub_epi64(_mm512_mul_epi32(_mm512_set1_epi64(factor), magnitude),
                                     _mm512_set1_epi64(int64_t(1) << 31));
  return _mm512_cvtepi64_epi32(_mm512_srai_epi64(x, 32));
}

KELO_TARGET_AVX512 void decouple_upper_avx512(const Bands<int32_t>& ref, const Bands<int32_t>& dist,
                                              int level, double gain_limit, const LevelConstants& c,
                                              Decoupled<int32_t>& out, RowBand band) {
  const int w = int(ref.width), h = int(ref.height);
  const Region r = filter_region(w, h);
  const Reciprocals& recip = reciprocals();
  const __m512d gain = _mm512_set1_pd(gain_limit);
  const int32_t* ref_bands[3] = {ref.h.data(), ref.v.data(), ref.d.data()};
  const int32_t* dist_bands[3] = {dist.h.data(), dist.v.data(), dist.d.data()};
  int32_t* restored[3] = {out.restored.h.data(), out.restored.v.data(), out.restored.d.data()};
  for (int i = std::max(band.first, r.top); i < std::min(band.first + band.count, r.bottom); ++i) {
    const size_t row = size_t(i) * size_t(w);
    int j = r.left;
    for (; j + 8 <= r.right; j += 8) {
      const size_t at = row + size_t(j);
      __m512i o[3], t[3];
      for (int b = 0; b < 3; ++b) {
        o[b] = load8_wide(ref_bands[b] + at);
        t[b] = load8_wide(dist_bands[b] + at);
      }
      const __mmask8 same = same_angle8(o[0], o[1], t[0], t[1]);
      __m256i neighbour = _mm256_setzero_si256(), centre = neighbour;
      for (int b = 0; b < 3; ++b) {
        const __m256i rst = restore8(recip, o[b], t[b], same, gain);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(restored[b] + at), rst);
        const __m256i additive = _mm256_sub_epi32(_mm512_cvtepi64_epi32(t[b]), rst);
        const __m512i weighted_value = _mm512_srai_epi64(
            _mm512_add_epi64(_mm512_mullo_epi64(_mm512_set1_epi64(int64_t(c.q_weight[b])),
                                                _mm512_cvtepi32_epi64(additive)),
                             _mm512_set1_epi64(1 << 27)),
            28);
        const __m256i value = _mm512_cvtepi64_epi32(weighted_value);
        neighbour = _mm256_add_epi32(neighbour, share8(value, kNeighbourShare));
        centre = _mm256_add_epi32(centre, share8(value, kCentreShare));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.masking.neighbour.data() + at), neighbour);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.masking.centre.data() + at), centre);
    }
    for (; j < r.right; ++j) decouple_at(ref, dist, level, gain_limit, c, row + size_t(j), out);
  }
  (void)h;
}
KELO_UNDEFINED_VECTORS_END
#endif

KELO_INLINE int64_t round_term(int shift) { return shift > 0 ? int64_t(1) << (shift - 1) : 0; }
KELO_INLINE int ceil_log2(double x) { return int(std::ceil(std::log2(x))); }

// The reference's own detail energy: the cube-root norm of its weighted bands, in sums of cubes
// per row (each row's sum shifted), over the rows of `band`.
struct EnergySums {
  uint64_t band[3] = {0, 0, 0};
};
struct DenominatorShifts {
  int square = 0, cube = 0, row = 0;
  double scale_back = 1;
};
DenominatorShifts denominator_shifts(int level, int rows, int cols) {
  DenominatorShifts s;
  if (level == 0) {
    s.row = std::max(int(std::ceil(std::log2(double(rows * cols)) - 20)), 0);
    s.scale_back = std::pow(2, 18 - s.row);
  } else {
    // The squares are shifted by 31, 30 and 31 at levels 1, 2 and 3, with a rounding term of
    // the whole divisor (2^shift), as in the reference.
    const int square_shift[3] = {31, 30, 31}, to_float[3] = {32, 27, 23};
    s.square = square_shift[level - 1];
    s.cube = ceil_log2(cols);
    s.row = ceil_log2(rows);
    s.scale_back = std::pow(2, to_float[level - 1] - s.row - s.cube);
  }
  return s;
}

template <typename T>
KELO_INLINE EnergySums denominator_rows(const Bands<T>& ref, int level, RowBand band) {
  const int w = int(ref.width), h = int(ref.height);
  const Region r = pooled_region(w, h);
  const DenominatorShifts s = denominator_shifts(level, r.bottom - r.top, r.right - r.left);
  const uint64_t row_round = uint64_t(round_term(s.row)), cube_round = uint64_t(round_term(s.cube));
  const std::vector<T>* bands[3] = {&ref.h, &ref.v, &ref.d};
  EnergySums sums;
  for (int b = 0; b < 3; ++b) {
    for (int i = std::max(band.first, r.top); i < std::min(band.first + band.count, r.bottom);
         ++i) {
      const T* row = bands[b]->data() + size_t(i) * w;
      uint64_t inner = 0;
      for (int j = r.left; j < r.right; ++j) {
        if (level == 0) {
          const uint64_t x = uint16_t(std::abs(int32_t(row[j])));
          inner += x * x * x;
        } else {
          const uint64_t x = uint32_t(std::abs(int32_t(row[j])));
          inner += ((((x * x) + (uint64_t(1) << s.square)) >> s.square) * x + cube_round) >> s.cube;
        }
      }
      sums.band[b] += (inner + row_round) >> s.row;
    }
  }
  (void)h;
  return sums;
}

// Fixed-point parameters of the masked sum of cubes at a level.
struct CubeShifts {
  int sub[3];          // the masking threshold's shift to the scale of the weighted coefficient
  int square[3];       // x^2 >> square
  int cube[3];         // x^3 >> cube
  int row;             // each row's sum >> row
  double to_float[3];  // the divisor that brings the sum back to the coefficients' units
};
CubeShifts cube_shifts(int level, int w, int h) {
  CubeShifts s;
  const int row = ceil_log2(h);
  if (level == 0) {
    const int cube_hv = int(std::ceil(std::log2(w) - 4)), cube_d = int(std::ceil(std::log2(w) - 3));
    s = {{10, 10, 12}, {29, 29, 30}, {cube_hv, cube_hv, cube_d}, row, {}};
    s.to_float[0] = s.to_float[1] = std::pow(2, 52 - cube_hv - row);
    s.to_float[2] = std::pow(2, 57 - cube_d - row);
  } else {
    const int cube = ceil_log2(w);
    const int pending[3] = {45, 39, 36};
    s = {{0, 0, 0}, {30, 30, 30}, {cube, cube, cube}, row, {}};
    // The reference keeps this divisor as a float.
    const float divisor = float(std::pow(2, pending[level - 1] - cube - row));
    for (double& t : s.to_float) t = divisor;
  }
  return s;
}

struct MaskedSums {
  int64_t band[3] = {0, 0, 0};
};

// One row's sum of cubes of the masked, weighted restored detail of one band, over columns
// [first, last]; `threshold` holds each column's masking threshold.
template <bool kLevel0, typename T>
KELO_INLINE int64_t masked_cubes(const T* __restrict restored, const int32_t* __restrict threshold,
                                 int first, int last, uint32_t q_weight, int sub, int square,
                                 int cube) {
  const int64_t square_round = round_term(square), cube_round = round_term(cube);
  int64_t inner = 0;
  for (int j = first; j <= last; ++j) {
    const int32_t value = restored[j];
    int32_t x;
    if constexpr (kLevel0) {
      // The threshold may be negative: shifted as its two's complement bits (a signed shift of a
      // negative value is undefined), which is what the shift gives on every target.
      x = std::abs(value * int32_t(q_weight)) - int32_t(uint32_t(threshold[j]) << sub);
    } else {
      x = std::abs(int32_t((int64_t(value) * q_weight + (1 << 27)) >> 28)) - threshold[j];
    }
    x = std::max(x, 0);
    const int32_t x_sq = int32_t((int64_t(x) * x + square_round) >> square);
    inner += (int64_t(x_sq) * x + cube_round) >> cube;
  }
  return inner;
}

// The masking thresholds of row i's columns [first, last]: the neighbour shares of the eight
// positions around each and its own centre share. The neighbourhood mirrors at the top and
// left edges and repeats the edge at the bottom and right.
KELO_INLINE void masking_thresholds(const Masking& m, int i, int first, int last,
                                    int32_t* __restrict threshold) {
  const int w = int(m.width), h = int(m.height);
  const int up = i == 0 ? 1 : i - 1, down = i == h - 1 ? h - 1 : i + 1;
  const int32_t* __restrict nu = m.neighbour.data() + size_t(up) * w;
  const int32_t* __restrict ni = m.neighbour.data() + size_t(i) * w;
  const int32_t* __restrict nd = m.neighbour.data() + size_t(down) * w;
  const int32_t* __restrict ci = m.centre.data() + size_t(i) * w;
  const auto at_edge = [&](int j) {
    const int left = j == 0 ? 1 : j - 1, right = j == w - 1 ? w - 1 : j + 1;
    return nu[left] + nu[j] + nu[right] + ni[left] + ni[right] + nd[left] + nd[j] + nd[right] +
           ci[j];
  };
  const int inner_first = std::max(first, 1), inner_last = std::min(last, w - 2);
  for (int j = inner_first; j <= inner_last; ++j)
    threshold[j] = nu[j - 1] + nu[j] + nu[j + 1] + ni[j - 1] + ni[j + 1] + nd[j - 1] + nd[j] +
                   nd[j + 1] + ci[j];
  if (first == 0) threshold[0] = at_edge(0);
  if (last == w - 1) threshold[w - 1] = at_edge(w - 1);
}

// The restored detail, weighted and masked, as sums of cubes over the pooled region's rows in
// `band`; the pooled region reaches the picture's edges only in small pictures.
template <typename T>
KELO_INLINE MaskedSums numerator_rows(const Bands<T>& restored, const Masking& masking, int level,
                                      const LevelConstants& c, RowBand band) {
  const int w = int(restored.width), h = int(restored.height);
  const Region r = pooled_region(w, h);
  const CubeShifts s = cube_shifts(level, w, h);
  const T* src[3] = {restored.h.data(), restored.v.data(), restored.d.data()};
  const int first_col = r.left <= 0 ? 0 : r.left;
  const int last_col = r.right > w - 1 ? w - 1 : std::min(r.right, w - 1) - 1;
  const int64_t row_round = round_term(s.row);
  thread_local std::vector<int32_t> threshold;
  threshold.resize(size_t(w));
  MaskedSums sums;
  for (int i = band.first; i < band.first + band.count; ++i) {
    const bool pooled_row = (i == 0 && r.top <= 0) || (i == h - 1 && r.bottom > h - 1) ||
                            (i >= std::max(r.top, 1) && i < std::min(r.bottom, h - 1));
    if (!pooled_row) continue;
    masking_thresholds(masking, i, first_col, last_col, threshold.data());
    for (int b = 0; b < 3; ++b) {
      const T* row = src[b] + size_t(i) * w;
      const int64_t inner =
          level == 0 ? masked_cubes<true>(row, threshold.data(), first_col, last_col, c.q_weight[b],
                                          s.sub[b], s.square[b], s.cube[b])
                     : masked_cubes<false>(row, threshold.data(), first_col, last_col,
                                           c.q_weight[b], s.sub[b], s.square[b], s.cube[b]);
      sums.band[b] += (inner + row_round) >> s.row;
    }
  }
  return sums;
}

// The builds of one level's loops: In is the type of the wavelet's input, T that of the bands.
template <typename In, typename T>
struct AdmLevelKernels {
  void (*dwt)(const In* src, uint32_t w, uint32_t h, const DwtShifts& s, Bands<T>& out,
              RowBand band);
  void (*decouple)(const Bands<T>& ref, const Bands<T>& dist, int level, double gain_limit,
                   const LevelConstants& c, Decoupled<T>& out, RowBand band);
  EnergySums (*denominator)(const Bands<T>& ref, int level, RowBand band);
  MaskedSums (*numerator)(const Bands<T>& restored, const Masking& masking, int level,
                          const LevelConstants& c, RowBand band);
};

// One build of every loop, for the portable target or for a wider one (KELO_TARGET_AVX2,
// KELO_TARGET_AVX512).
#define KELO_ADM_LEVEL_BUILDS(suffix, target)                                                  \
  template <typename In, typename T>                                                           \
  target void dwt_##suffix(const In* src, uint32_t w, uint32_t h, const DwtShifts& s,          \
                           Bands<T>& out, RowBand band) {                                      \
    dwt_rows(src, w, h, s, out, band);                                                         \
  }                                                                                            \
  template <typename T>                                                                        \
  target void decouple_##suffix(const Bands<T>& ref, const Bands<T>& dist, int level,          \
                                double gain_limit, const LevelConstants& c, Decoupled<T>& out, \
                                RowBand band) {                                                \
    decouple_rows(ref, dist, level, gain_limit, c, out, band);                                 \
  }                                                                                            \
  template <typename T>                                                                        \
  target EnergySums denominator_##suffix(const Bands<T>& ref, int level, RowBand band) {       \
    return denominator_rows(ref, level, band);                                                 \
  }                                                                                            \
  template <typename T>                                                                        \
  target MaskedSums numerator_##suffix(const Bands<T>& restored, const Masking& masking,       \
                                       int level, const LevelConstants& c, RowBand band) {     \
    return numerator_rows(restored, masking, level, c, band);                                  \
  }                                                                                            \
  template <typename In, typename T>                                                           \
  constexpr AdmLevelKernels<In, T> level_kernels_##suffix() {                                  \
    return {dwt_##suffix<In, T>, decouple_##suffix<T>, denominator_##suffix<T>,                \
            numerator_##suffix<T>};                                                            \
  }

#define KELO_NO_TARGET
KELO_ADM_LEVEL_BUILDS(portable, KELO_NO_TARGET)
#if KELO_WIDER_LEVELS
KELO_ADM_LEVEL_BUILDS(avx2, KELO_TARGET_AVX2)
KELO_ADM_LEVEL_BUILDS(avx512, KELO_TARGET_AVX512)
#endif

// Tasks to run in a run of tasks beside others: task(0) .. task(count - 1), over `samples`.
struct TaskGroup {
  int count = 0;
  int64_t samples = 0;
  std::function<void(int)> task;
};

// One level of the wavelet of both pictures, as tasks: the reference's bands, then the distorted
// picture's. The bands are fitted here, before any task runs.
template <typename In, typename T>
TaskGroup dwt_tasks(const AdmLevelKernels<In, T>& k, const In* ref, const In* dist, uint32_t w,
                    uint32_t h, int level, int depth, Bands<T>& ref_out, Bands<T>& dist_out) {
  ref_out.fit((w + 1) / 2, (h + 1) / 2);
  dist_out.fit(ref_out.width, ref_out.height);
  const DwtShifts s = dwt_shifts(level, depth);
  const int band_rows = vmaf_band_rows(w);
  const int bands = band_count(int(ref_out.height), band_rows);
  return {2 * bands, 2 * int64_t(w) * h,
          [&k, ref, dist, w, h, s, band_rows, bands, &ref_out, &dist_out](int task) {
            const RowBand band = row_band(int(ref_out.height), band_rows, task % bands);
            if (task < bands)
              k.dwt(ref, w, h, s, ref_out, band);
            else
              k.dwt(dist, w, h, s, dist_out, band);
          }};
}

// The buffers of one level.
template <typename T>
struct LevelBuffers {
  Bands<T> ref, dist;
  Decoupled<T> parts;
};

// One level's scores from its bands. The wavelet of the next level (`alongside`), which reads
// only this level's approximations, runs in the same run of tasks as the pooling sums.
template <typename In, typename T>
void score_level(const AdmLevelKernels<In, T>& k, LevelBuffers<T>& b, int level, double gain_limit,
                 const TaskGroup& alongside, float& num, float& den) {
  const LevelConstants c = level_constants(level);
  const Bands<T>&ref = b.ref, &dist = b.dist;
  const uint32_t w = ref.width, h = ref.height;
  Decoupled<T>& parts = b.parts;
  parts.restored.fit(w, h);
  parts.masking.fit(w, h);
  over_vmaf_row_bands(
      w, h, [&](int, RowBand band) { k.decouple(ref, dist, level, gain_limit, c, parts, band); });
  const int band_rows = vmaf_band_rows(w);
  const int bands = band_count(int(h), band_rows);
  std::vector<EnergySums> energy(static_cast<size_t>(bands));
  std::vector<MaskedSums> masked(energy.size());
  run_tasks_over(int64_t(w) * h + alongside.samples, bands + alongside.count, [&](int task) {
    if (task >= bands) return alongside.task(task - bands);
    const RowBand band = row_band(int(h), band_rows, task);
    energy[size_t(task)] = k.denominator(ref, level, band);
    masked[size_t(task)] = k.numerator(parts.restored, parts.masking, level, c, band);
  });
  uint64_t energy_sum[3] = {0, 0, 0};
  int64_t masked_sum[3] = {0, 0, 0};
  for (size_t b = 0; b < energy.size(); ++b)
    for (int i = 0; i < 3; ++i) {
      energy_sum[i] += energy[b].band[i];
      masked_sum[i] += masked[b].band[i];
    }
  const Region r = pooled_region(int(w), int(h));
  const int rows = r.bottom - r.top, cols = r.right - r.left;
  const DenominatorShifts ds = denominator_shifts(level, rows, cols);
  const CubeShifts cs = cube_shifts(level, int(w), int(h));
  const float noise = std::pow(float(rows * cols * 0.03125), 1.0f / 3.0f);
  den = num = 0;
  for (int b = 0; b < 3; ++b) {
    const double e = double(energy_sum[b] / ds.scale_back) * std::pow(c.weight[b], 3);
    den += std::pow(float(e), 1.0f / 3.0f) + noise;
    // Level 0 divides in double, the others in single precision, as the reference does.
    const float m = level == 0 ? float(double(masked_sum[b]) / cs.to_float[b])
                               : float(masked_sum[b]) / float(cs.to_float[b]);
    num += std::pow(m, 1.0f / 3.0f) + noise;
  }
}

}  // namespace

// Level 1 reads level 0's 16-bit approximation as it stands; levels 2 and 3 read 32-bit ones.
struct VmafAdmKernels {
  AdmLevelKernels<uint16_t, int16_t> level0;
  AdmLevelKernels<int16_t, int32_t> level1;
  AdmLevelKernels<int32_t, int32_t> upper;
};

namespace {
const VmafAdmKernels kAdmPortable{level_kernels_portable<uint16_t, int16_t>(),
                                  level_kernels_portable<int16_t, int32_t>(),
                                  level_kernels_portable<int32_t, int32_t>()};
#if KELO_WIDER_LEVELS
const VmafAdmKernels kAdmAvx2{level_kernels_avx2<uint16_t, int16_t>(),
                              level_kernels_avx2<int16_t, int32_t>(),
                              level_kernels_avx2<int32_t, int32_t>()};
constexpr AdmLevelKernels<uint16_t, int16_t> level0_kernels_avx512() {
  AdmLevelKernels<uint16_t, int16_t> k = level_kernels_avx512<uint16_t, int16_t>();
  k.decouple = decouple_level0_avx512;
  return k;
}
template <typename In>
constexpr AdmLevelKernels<In, int32_t> upper_kernels_avx512() {
  AdmLevelKernels<In, int32_t> k = level_kernels_avx512<In, int32_t>();
  k.decouple = decouple_upper_avx512;
  return k;
}
const VmafAdmKernels kAdmAvx512{level0_kernels_avx512(), upper_kernels_avx512<int16_t>(),
                                upper_kernels_avx512<int32_t>()};
#endif
}  // namespace

void fill_vmaf_adm_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.vmaf_adm = &kAdmPortable;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2) table.vmaf_adm = &kAdmAvx2;
  if (level >= CpuLevel::avx512) table.vmaf_adm = &kAdmAvx512;
#endif
}

struct VmafAdmBuffers {
  LevelBuffers<int16_t> level0;
  LevelBuffers<int32_t> upper[3];
};

VmafWorkspace::VmafWorkspace() : adm_(std::make_unique<VmafAdmBuffers>()) {}
VmafWorkspace::~VmafWorkspace() = default;
VmafWorkspace::VmafWorkspace(VmafWorkspace&&) noexcept = default;
VmafWorkspace& VmafWorkspace::operator=(VmafWorkspace&&) noexcept = default;

AdmScales adm_features(const VmafLuma& ref, const VmafLuma& dist, double gain_limit,
                       const KernelTable& table, VmafWorkspace* workspace) {
  VmafWorkspace local;
  VmafAdmBuffers& b = (workspace != nullptr ? *workspace : local).adm();
  const VmafAdmKernels& k = *table.vmaf_adm;
  AdmScales out;
  const TaskGroup first = dwt_tasks(k.level0, ref.samples.data(), dist.samples.data(), ref.width,
                                    ref.height, 0, ref.bit_depth, b.level0.ref, b.level0.dist);
  run_tasks_over(first.samples, first.count, first.task);
  const Bands<int16_t>& a0 = b.level0.ref;
  score_level(k.level0, b.level0, 0, gain_limit,
              dwt_tasks(k.level1, a0.a.data(), b.level0.dist.a.data(), a0.width, a0.height, 1,
                        ref.bit_depth, b.upper[0].ref, b.upper[0].dist),
              out.num[0], out.den[0]);
  for (int level = 1; level < 4; ++level) {
    LevelBuffers<int32_t>& l = b.upper[level - 1];
    const TaskGroup next =
        level < 3 ? dwt_tasks(k.upper, l.ref.a.data(), l.dist.a.data(), l.ref.width, l.ref.height,
                              level + 1, ref.bit_depth, b.upper[level].ref, b.upper[level].dist)
                  : TaskGroup{};
    if (level == 1)
      score_level(k.level1, l, level, gain_limit, next, out.num[level], out.den[level]);
    else
      score_level(k.upper, l, level, gain_limit, next, out.num[level], out.den[level]);
  }
  double num = 0, den = 0;
  for (int s = 0; s < 4; ++s) {
    num += out.num[s];
    den += out.den[s];
  }
  const double limit = 1e-10 * (double(ref.width) * ref.height) / (1920.0 * 1080.0);
  if (num < limit) num = 0;
  if (den < limit) den = 0;
  out.adm2 = den == 0.0 ? 1.0 : num / den;
  return out;
}
