#include "analysis/difference_kernels.h"

#include <cstring>

#include "analysis/kernel_table.h"
#include "model/picture.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KELO_DIFFERENCE_AVX2 1
#endif

namespace {

// The limits of the difference picture at a depth: mode 0 writes the peak, mode 1 d + middle held
// to floor..peak (255, 128 and 16 at 8 bits).
struct DifferenceLimits {
  int32_t peak, middle, floor;
  explicit constexpr DifferenceLimits(int bit_depth)
      : peak(int32_t((uint32_t(1) << bit_depth) - 1)),
        middle(int32_t(1) << (bit_depth - 1)),
        floor(int32_t(1) << (bit_depth - 4)) {}
};
constexpr DifferenceLimits kEightBitLimits(8);

inline int32_t difference_value(int32_t d, int mode, const DifferenceLimits& l) {
  if (d == 0) return 0;
  if (mode == 0) return l.peak;
  const int32_t v = d + l.middle;
  return v < l.floor ? l.floor : v > l.peak ? l.peak : v;
}
inline uint8_t difference_value(int d, int mode) {
  return uint8_t(difference_value(d, mode, kEightBitLimits));
}

// Samples [from, to) one at a time; adds to the caller's totals.
inline void scalar_span(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t from, size_t to,
                        int mode, bool with_ssd, RowDifference& r) {
  for (size_t i = from; i < to; ++i) {
    const int d = int(b[i]) - int(a[i]);
    r.differs |= d != 0;
    if (with_ssd) r.ssd += uint32_t(d * d);
    out[i] = difference_value(d, mode);
  }
}

// Squared differences fit 32-bit lanes for this many vector steps; then they go to 64 bits.
constexpr size_t kStepsPerFlush = 4096;

#if defined(__SSE2__)
// 16 samples: the difference bytes, the seen mask and, with_ssd, the squares into four lanes.
template <bool with_ssd>
inline void sse2_span(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t& i, size_t to,
                      int mode, RowDifference& r) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
  const __m128i floor16 = _mm_set1_epi16(16), offset = _mm_set1_epi16(128);
  __m128i seen = zero;
  while (i + 16 <= to) {
    __m128i lanes = zero;
    for (size_t step = 0; step < kStepsPerFlush && i + 16 <= to; ++step, i += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i differ = _mm_andnot_si128(_mm_cmpeq_epi8(va, vb), ones);
      const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(va, zero));
      const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(va, zero));
      __m128i value = differ;
      if (mode != 0) {
        const __m128i lo = _mm_max_epi16(_mm_add_epi16(dlo, offset), floor16);
        const __m128i hi = _mm_max_epi16(_mm_add_epi16(dhi, offset), floor16);
        value = _mm_and_si128(differ, _mm_packus_epi16(lo, hi));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
      seen = _mm_or_si128(seen, differ);
      if (with_ssd) {
        lanes = _mm_add_epi32(lanes, _mm_madd_epi16(dlo, dlo));
        lanes = _mm_add_epi32(lanes, _mm_madd_epi16(dhi, dhi));
      }
    }
    if (with_ssd) {
      alignas(16) uint32_t part[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(part), lanes);
      r.ssd += uint64_t(part[0]) + part[1] + part[2] + part[3];
    }
  }
  r.differs |= _mm_movemask_epi8(seen) != 0;
}
#endif

#ifdef KELO_DIFFERENCE_AVX2
// 32 samples a step, as sse2_span.
template <bool with_ssd>
__attribute__((target("avx2"))) inline void avx2_span(const uint8_t* a, const uint8_t* b,
                                                      uint8_t* out, size_t& i, size_t to, int mode,
                                                      RowDifference& r) {
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(-1);
  const __m256i floor16 = _mm256_set1_epi16(16), offset = _mm256_set1_epi16(128);
  __m256i seen = zero;
  while (i + 32 <= to) {
    __m256i lanes = zero;
    for (size_t step = 0; step < kStepsPerFlush && i + 32 <= to; ++step, i += 32) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      const __m256i differ = _mm256_andnot_si256(_mm256_cmpeq_epi8(va, vb), ones);
      // Lane-wise unpacking keeps each 128-bit half in place; packing below undoes it.
      const __m256i dlo =
          _mm256_sub_epi16(_mm256_unpacklo_epi8(vb, zero), _mm256_unpacklo_epi8(va, zero));
      const __m256i dhi =
          _mm256_sub_epi16(_mm256_unpackhi_epi8(vb, zero), _mm256_unpackhi_epi8(va, zero));
      __m256i value = differ;
      if (mode != 0) {
        const __m256i lo = _mm256_max_epi16(_mm256_add_epi16(dlo, offset), floor16);
        const __m256i hi = _mm256_max_epi16(_mm256_add_epi16(dhi, offset), floor16);
        value = _mm256_and_si256(differ, _mm256_packus_epi16(lo, hi));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), value);
      seen = _mm256_or_si256(seen, differ);
      if (with_ssd) {
        lanes = _mm256_add_epi32(lanes, _mm256_madd_epi16(dlo, dlo));
        lanes = _mm256_add_epi32(lanes, _mm256_madd_epi16(dhi, dhi));
      }
    }
    if (with_ssd) {
      alignas(32) uint32_t part[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(part), lanes);
      for (uint32_t v : part) r.ssd += v;
    }
  }
  r.differs |= _mm256_movemask_epi8(seen) != 0;
}

__attribute__((target("avx2"))) RowDifference difference_row_avx2(const uint8_t* a,
                                                                  const uint8_t* b, uint8_t* out,
                                                                  size_t width, int mode,
                                                                  size_t ssd_first,
                                                                  size_t ssd_last) {
  RowDifference r{0, false};
  size_t i = 0;
  avx2_span<false>(a, b, out, i, ssd_first, mode, r);
  scalar_span(a, b, out, i, ssd_first, mode, false, r);
  i = ssd_first;
  avx2_span<true>(a, b, out, i, ssd_last, mode, r);
  scalar_span(a, b, out, i, ssd_last, mode, true, r);
  i = ssd_last;
  avx2_span<false>(a, b, out, i, width, mode, r);
  scalar_span(a, b, out, i, width, mode, false, r);
  return r;
}
#endif

// Two-byte samples.

// Samples [from, to) one at a time; adds to the caller's totals.
inline void deep_scalar_span(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t from,
                             size_t to, int mode, const DifferenceLimits& limits, bool with_ssd,
                             RowDifference& r) {
  for (size_t i = from; i < to; ++i) {
    const int32_t d = int32_t(sample16(b, i)) - int32_t(sample16(a, i));
    r.differs |= d != 0;
    const uint32_t magnitude = uint32_t(d < 0 ? -d : d);  // below 2^16: its square fits 32 bits
    if (with_ssd) r.ssd += magnitude * magnitude;
    const int32_t value = difference_value(d, mode, limits);
    out[2 * i] = uint8_t(value);
    out[2 * i + 1] = uint8_t(value >> 8);
  }
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KELO_DEEP_DIFFERENCE_VECTORS 1
// Eight samples a step in 32-bit lanes, written once over vector types and built for the baseline
// and for AVX2. A sample's two bytes, low byte first, are a uint16_t on this machine. Squares
// of differences below 2^16 fit 32 bits; they are added in 64-bit lanes.
using u16x8 = uint16_t __attribute__((vector_size(16)));
using i32x8 = int32_t __attribute__((vector_size(32)));
using u32x8 = uint32_t __attribute__((vector_size(32)));
using u64x4 = uint64_t __attribute__((vector_size(32)));

template <bool with_ssd>
__attribute__((always_inline)) inline void deep_vector_span(const uint8_t* a, const uint8_t* b,
                                                            uint8_t* out, size_t& i, size_t to,
                                                            int mode, const DifferenceLimits& l,
                                                            RowDifference& r) {
  const i32x8 zero = {}, peak = zero + l.peak, middle = zero + l.middle, floor = zero + l.floor;
  i32x8 seen = zero;
  u64x4 lanes = {};
  for (; i + 8 <= to; i += 8) {
    u16x8 sa, sb;
    std::memcpy(&sa, a + 2 * i, sizeof sa);
    std::memcpy(&sb, b + 2 * i, sizeof sb);
    const i32x8 d = __builtin_convertvector(sb, i32x8) - __builtin_convertvector(sa, i32x8);
    const i32x8 differ = d != 0;
    i32x8 value = peak;
    if (mode != 0) {
      value = d + middle;
      value = value < floor ? floor : value;
      value = value > peak ? peak : value;
    }
    const u16x8 samples = __builtin_convertvector(value & differ, u16x8);
    std::memcpy(out + 2 * i, &samples, sizeof samples);
    seen |= differ;
    if (with_ssd) {
      const u32x8 magnitude = u32x8(d < 0 ? -d : d);
      const u32x8 squares = magnitude * magnitude;
      lanes +=
          __builtin_convertvector(__builtin_shufflevector(squares, squares, 0, 1, 2, 3), u64x4) +
          __builtin_convertvector(__builtin_shufflevector(squares, squares, 4, 5, 6, 7), u64x4);
    }
  }
  if (with_ssd) r.ssd += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (int k = 0; k < 8; ++k) r.differs |= seen[k] != 0;
}

template <bool with_ssd>
__attribute__((always_inline)) inline void deep_span(const uint8_t* a, const uint8_t* b,
                                                     uint8_t* out, size_t from, size_t to, int mode,
                                                     const DifferenceLimits& limits,
                                                     RowDifference& r) {
  size_t i = from;
  deep_vector_span<with_ssd>(a, b, out, i, to, mode, limits, r);
  deep_scalar_span(a, b, out, i, to, mode, limits, with_ssd, r);
}
#else
template <bool with_ssd>
inline void deep_span(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t from, size_t to,
                      int mode, const DifferenceLimits& limits, RowDifference& r) {
  deep_scalar_span(a, b, out, from, to, mode, limits, with_ssd, r);
}
#endif

__attribute__((always_inline)) inline RowDifference deep_row_body(const uint8_t* a,
                                                                  const uint8_t* b, uint8_t* out,
                                                                  size_t width, int mode,
                                                                  int bit_depth, size_t ssd_first,
                                                                  size_t ssd_last) {
  const DifferenceLimits limits(bit_depth);
  RowDifference r{0, false};
  deep_span<false>(a, b, out, 0, ssd_first, mode, limits, r);
  deep_span<true>(a, b, out, ssd_first, ssd_last, mode, limits, r);
  deep_span<false>(a, b, out, ssd_last, width, mode, limits, r);
  return r;
}

RowDifference deep_difference_row_baseline(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                           size_t width, int mode, int bit_depth, size_t ssd_first,
                                           size_t ssd_last) {
  return deep_row_body(a, b, out, width, mode, bit_depth, ssd_first, ssd_last);
}
#if defined(KELO_DIFFERENCE_AVX2) && defined(KELO_DEEP_DIFFERENCE_VECTORS)
__attribute__((target("avx2"))) RowDifference deep_difference_row_avx2(
    const uint8_t* a, const uint8_t* b, uint8_t* out, size_t width, int mode, int bit_depth,
    size_t ssd_first, size_t ssd_last) {
  return deep_row_body(a, b, out, width, mode, bit_depth, ssd_first, ssd_last);
}
#endif

}  // namespace

RowDifference deep_difference_row_reference(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                            size_t width, int mode, int bit_depth, size_t ssd_first,
                                            size_t ssd_last) {
  const DifferenceLimits limits(bit_depth);
  RowDifference r{0, false};
  for (size_t i = 0; i < width; ++i) {
    const int64_t d = int64_t(sample16(b, i)) - int64_t(sample16(a, i));
    if (d != 0) r.differs = true;
    if (i >= ssd_first && i < ssd_last) r.ssd += uint64_t(d * d);
    const int32_t value = difference_value(int32_t(d), mode, limits);
    out[2 * i] = uint8_t(value);
    out[2 * i + 1] = uint8_t(value >> 8);
  }
  return r;
}

RowDifference difference_row_reference(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                       size_t width, int mode, size_t ssd_first, size_t ssd_last) {
  RowDifference r{0, false};
  for (size_t i = 0; i < width; ++i) {
    const int d = int(b[i]) - int(a[i]);
    if (d != 0) r.differs = true;
    if (i >= ssd_first && i < ssd_last) r.ssd += uint64_t(d * d);
    out[i] = difference_value(d, mode);
  }
  return r;
}

RowDifference difference_row_baseline(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                      size_t width, int mode, size_t ssd_first, size_t ssd_last) {
  RowDifference r{0, false};
  size_t i = 0;
#if defined(__SSE2__)
  sse2_span<false>(a, b, out, i, ssd_first, mode, r);
#endif
  scalar_span(a, b, out, i, ssd_first, mode, false, r);
  i = ssd_first;
#if defined(__SSE2__)
  sse2_span<true>(a, b, out, i, ssd_last, mode, r);
#endif
  scalar_span(a, b, out, i, ssd_last, mode, true, r);
  i = ssd_last;
#if defined(__SSE2__)
  sse2_span<false>(a, b, out, i, width, mode, r);
#endif
  scalar_span(a, b, out, i, width, mode, false, r);
  return r;
}

void fill_difference_kernels(KernelTable& table, CpuLevel level) {
  table.difference_row = difference_row_baseline;
  table.deep_difference_row = deep_difference_row_baseline;
#ifdef KELO_DIFFERENCE_AVX2
  if (level >= CpuLevel::avx2) {
    table.difference_row = difference_row_avx2;
#ifdef KELO_DEEP_DIFFERENCE_VECTORS
    table.deep_difference_row = deep_difference_row_avx2;
#endif
  }
#else
  (void)level;
#endif
}

RowDifference difference_row(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t width,
                             int mode, size_t ssd_first, size_t ssd_last) {
  return kernels().difference_row(a, b, out, width, mode, ssd_first, ssd_last);
}

RowDifference deep_difference_row(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t width,
                                  int mode, int bit_depth, size_t ssd_first, size_t ssd_last) {
  return kernels().deep_difference_row(a, b, out, width, mode, bit_depth, ssd_first, ssd_last);
}
