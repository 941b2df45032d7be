#include "analysis/difference_kernels.h"

#include "analysis/kernel_table.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KELO_DIFFERENCE_AVX2 1
#endif

namespace {

inline uint8_t difference_value(int d, int mode) {
  if (d == 0) return 0;
  if (mode == 0) return 255;
  const int v = d + 128;
  return uint8_t(v < 16 ? 16 : v > 255 ? 255 : v);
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

}  // namespace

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
#ifdef KELO_DIFFERENCE_AVX2
  if (level >= CpuLevel::avx2) table.difference_row = difference_row_avx2;
#else
  (void)level;
#endif
}

RowDifference difference_row(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t width,
                             int mode, size_t ssd_first, size_t ssd_last) {
  return kernels().difference_row(a, b, out, width, mode, ssd_first, ssd_last);
}
