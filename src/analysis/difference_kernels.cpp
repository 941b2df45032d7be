/*
 * Turns one row of two pictures into a row of the difference picture and, in the same pass, finds
 * whether any sample differs and sums the squared differences over the columns [ssd_first,
 * ssd_last). One family of functions takes one-byte samples, the other two-byte samples with a bit
 * depth. Each has a sample-by-sample reference form, a baseline build and, where wider levels are
 * compiled, an AVX2 build. fill_difference_kernels puts the builds for a CPU level into the kernel
 * table, and difference_row and deep_difference_row call through that table, so it has to be
 * filled before they are used.
 */
#include "analysis/difference_kernels.h"

#include <cstring>

#include "analysis/kernel_table.h"
#include "analysis/kernel_targets.h"
#include "model/picture.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KELO_WIDER_LEVELS
#include <immintrin.h>
#endif

namespace {

// The limits of the difference picture at a depth: mode 0 writes the peak, mode 1 d + middle held
// to floor..peak (255, 128 and 16 at 8 bits).
struct DifferenceLimits {
  // At 10 bits these are 1023, 512 and 64; at 16 bits 65535, 32768 and 4096. The shift for the
  // floor needs a depth of at least 4.
  int32_t peak, middle, floor;
  explicit constexpr DifferenceLimits(int bit_depth)
      : peak(int32_t((uint32_t(1) << bit_depth) - 1)),
        middle(int32_t(1) << (bit_depth - 1)),
        floor(int32_t(1) << (bit_depth - 4)) {}
};
constexpr DifferenceLimits kEightBitLimits(8);

// Equality is tested before the mode, so 0 in the output means equal samples and nothing else: the
// floor keeps mode 1 from reaching 0 for a real difference. At 8 bits in mode 1, d = 5 gives 133,
// d = -120 gives 8 and is raised to 16, and d = 200 gives 328 and is cut to 255.
inline int32_t difference_value(int32_t d, int mode, const DifferenceLimits& l) {
  if (d == 0) return 0;
  if (mode == 0) return l.peak;
  const int32_t v = d + l.middle;
  return v < l.floor ? l.floor : v > l.peak ? l.peak : v;
}
// The narrowing loses nothing, as the 8-bit limits keep the value within 0..255.
inline uint8_t difference_value(int d, int mode) {
  return uint8_t(difference_value(d, mode, kEightBitLimits));
}

// Samples [from, to) one at a time; adds to the caller's totals.
inline void scalar_span(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t from, size_t to,
                        int mode, bool with_ssd, RowDifference& r) {
  for (size_t i = from; i < to; ++i) {
    const int d = int(b[i]) - int(a[i]);
    // The flag is only ever switched on here, so a difference found in an earlier span of the row
    // survives.
    r.differs |= d != 0;
    if (with_ssd) r.ssd += uint32_t(d * d);
    out[i] = difference_value(d, mode);
  }
}

// Squared differences fit 32-bit lanes for this many vector steps; then they go to 64 bits.
constexpr size_t kStepsPerFlush = 4096;

// The vector operations of the 8-bit row (difference_row_build.h) on one instruction set's
// registers: bytes compared and widened to 16 bits in place within each 128-bit half, so that
// the saturating pack undoes the widening.
#if defined(__SSE2__)
struct Sse2Bytes {
  using Vector = __m128i;
  static constexpr size_t kSamples = 16;
  static KELO_INLINE Vector zero() { return _mm_setzero_si128(); }
  static KELO_INLINE Vector splat16(int16_t v) { return _mm_set1_epi16(v); }
  static KELO_INLINE Vector load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static KELO_INLINE void store(uint8_t* p, Vector v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // 255 where the bytes differ, 0 where they are equal.
  static KELO_INLINE Vector differ(Vector a, Vector b) {
    // andnot inverts its first operand: the compare gives 255 for equal bytes, and the inversion
    // makes that 0. The result serves both as a mask and as the mode 0 picture.
    return _mm_andnot_si128(_mm_cmpeq_epi8(a, b), _mm_set1_epi8(-1));
  }
  // Interleaving with zero bytes extends each byte to an unsigned value in a 16-bit lane, so that
  // a subtraction can hold the full range -255..255.
  static KELO_INLINE Vector widen_low(Vector v) { return _mm_unpacklo_epi8(v, zero()); }
  static KELO_INLINE Vector widen_high(Vector v) { return _mm_unpackhi_epi8(v, zero()); }
  static KELO_INLINE Vector sub16(Vector a, Vector b) { return _mm_sub_epi16(a, b); }
  static KELO_INLINE Vector add16(Vector a, Vector b) { return _mm_add_epi16(a, b); }
  // The comparison is signed, which matters because d + 128 goes down to -127; an unsigned maximum
  // would take such a lane for a large value.
  static KELO_INLINE Vector max16(Vector a, Vector b) { return _mm_max_epi16(a, b); }
  // Lanes are read as signed and held to 0..255, so d + 128 = 383 comes out as 255. This gives the
  // upper limit of mode 1 without a minimum operation; the floor of 16 has to be applied before
  // packing.
  static KELO_INLINE Vector pack_saturated(Vector lo, Vector hi) {
    return _mm_packus_epi16(lo, hi);
  }
  static KELO_INLINE Vector and_bits(Vector a, Vector b) { return _mm_and_si128(a, b); }
  static KELO_INLINE Vector or_bits(Vector a, Vector b) { return _mm_or_si128(a, b); }
  // The squares of 16-bit lanes, added in pairs into 32-bit lanes.
  static KELO_INLINE Vector add_squares(Vector lanes, Vector d) {
    // Two squares of 8-bit differences add at most 2 * 255 * 255 = 130050 to a lane per step. Over
    // kStepsPerFlush = 4096 steps that is 532684800, well inside 32 bits.
    return _mm_add_epi32(lanes, _mm_madd_epi16(d, d));
  }
  // The first lane is widened before the additions, so the total is formed in 64 bits. The array
  // is aligned because _mm_store_si128 requires a 16-byte boundary.
  static KELO_INLINE uint64_t lane_sum(Vector lanes) {
    alignas(16) uint32_t part[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(part), lanes);
    return uint64_t(part[0]) + part[1] + part[2] + part[3];
  }
  // movemask looks at the top bit of each byte only. That is enough for the 0 or 255 bytes of
  // differ, but a byte such as 1 would go unseen.
  static KELO_INLINE bool any_set(Vector v) { return _mm_movemask_epi8(v) != 0; }
};
using BaselineBytes = Sse2Bytes;
#else
// No vectors: the row goes one sample at a time.
struct NoVectors {
  static constexpr size_t kSamples = 0;
};
using BaselineBytes = NoVectors;
#endif

#if KELO_WIDER_LEVELS
// Offers the same operations under the same names as Sse2Bytes, so that one row template can take
// either type. An operation added to one is needed in the other as soon as the template uses it.
struct Avx2Bytes {
  using Vector = __m256i;
  static constexpr size_t kSamples = 32;
  KELO_TARGET_AVX2 static KELO_INLINE Vector zero() { return _mm256_setzero_si256(); }
  KELO_TARGET_AVX2 static KELO_INLINE Vector splat16(int16_t v) { return _mm256_set1_epi16(v); }
  KELO_TARGET_AVX2 static KELO_INLINE Vector load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  KELO_TARGET_AVX2 static KELO_INLINE void store(uint8_t* p, Vector v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector differ(Vector a, Vector b) {
    return _mm256_andnot_si256(_mm256_cmpeq_epi8(a, b), _mm256_set1_epi8(-1));
  }
  // The AVX2 unpack works in each 128-bit half by itself: this takes bytes 0..7 and 16..23, and
  // widen_high takes 8..15 and 24..31. pack_saturated works by halves too, so packing low with
  // high restores the original byte order with no permute.
  KELO_TARGET_AVX2 static KELO_INLINE Vector widen_low(Vector v) {
    return _mm256_unpacklo_epi8(v, zero());
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector widen_high(Vector v) {
    return _mm256_unpackhi_epi8(v, zero());
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector sub16(Vector a, Vector b) {
    return _mm256_sub_epi16(a, b);
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector add16(Vector a, Vector b) {
    return _mm256_add_epi16(a, b);
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector max16(Vector a, Vector b) {
    return _mm256_max_epi16(a, b);
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector pack_saturated(Vector lo, Vector hi) {
    return _mm256_packus_epi16(lo, hi);
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector and_bits(Vector a, Vector b) {
    return _mm256_and_si256(a, b);
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector or_bits(Vector a, Vector b) {
    return _mm256_or_si256(a, b);
  }
  KELO_TARGET_AVX2 static KELO_INLINE Vector add_squares(Vector lanes, Vector d) {
    return _mm256_add_epi32(lanes, _mm256_madd_epi16(d, d));
  }
  KELO_TARGET_AVX2 static KELO_INLINE uint64_t lane_sum(Vector lanes) {
    alignas(32) uint32_t part[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(part), lanes);
    uint64_t sum = 0;
    for (uint32_t v : part) sum += v;
    return sum;
  }
  KELO_TARGET_AVX2 static KELO_INLINE bool any_set(Vector v) {
    return _mm256_movemask_epi8(v) != 0;
  }
};
#endif

// The row's builds, one per level, from the one form in difference_row_build.h.
namespace baseline_build {
#define KELO_BUILD_TARGET
#include "analysis/difference_row_build.h"
#undef KELO_BUILD_TARGET
}  // namespace baseline_build
#if KELO_WIDER_LEVELS
namespace avx2_build {
// The header is expanded a second time, now with the AVX2 target in its functions. The separate
// namespace keeps its definitions apart from those of the baseline build.
#define KELO_BUILD_TARGET KELO_TARGET_AVX2
#include "analysis/difference_row_build.h"
#undef KELO_BUILD_TARGET
}  // namespace avx2_build

// Runs AVX2 instructions, so it may be reached only on a processor that has them; the level test
// in fill_difference_kernels sees to that.
KELO_TARGET_AVX2 RowDifference difference_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                                   size_t width, int mode, size_t ssd_first,
                                                   size_t ssd_last) {
  return avx2_build::row_difference<Avx2Bytes>(a, b, out, width, mode, ssd_first, ssd_last);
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
    // The magnitude is unsigned because 65535 * 65535 = 4294836225 fits uint32_t but would
    // overflow int32_t.
    const uint32_t magnitude = uint32_t(d < 0 ? -d : d);  // below 2^16: its square fits 32 bits
    if (with_ssd) r.ssd += magnitude * magnitude;
    const int32_t value = difference_value(d, mode, limits);
    // i counts samples while the pointers count bytes, hence the factor 2. Writing the bytes
    // separately, low one first, gives the same layout on any machine.
    out[2 * i] = uint8_t(value);
    out[2 * i + 1] = uint8_t(value >> 8);
  }
}

// Eight samples a step in 32-bit lanes, written once over vector types and built for the baseline
// and for AVX2. A sample's two bytes, low byte first, are read as a uint16_t. Squares
// of differences below 2^16 fit 32 bits; they are added in 64-bit lanes.
using u16x8 = uint16_t __attribute__((vector_size(16)));
using i32x8 = int32_t __attribute__((vector_size(32)));
using u32x8 = uint32_t __attribute__((vector_size(32)));
using u64x4 = uint64_t __attribute__((vector_size(32)));

// i is taken by reference and left at the first sample not handled, so the caller can finish the
// rest. From 0 with to = 21, two steps run, i ends at 16 and five samples remain.
template <bool with_ssd>
KELO_INLINE void deep_vector_span(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t& i,
                                  size_t to, int mode, const DifferenceLimits& l,
                                  RowDifference& r) {
  const i32x8 zero = {}, peak = zero + l.peak, middle = zero + l.middle, floor = zero + l.floor;
  i32x8 seen = zero;
  u64x4 lanes = {};
  for (; i + 8 <= to; i += 8) {
    u16x8 sa, sb;
    // memcpy reads the samples without asking for alignment of the row pointers.
    std::memcpy(&sa, a + 2 * i, sizeof sa);
    std::memcpy(&sb, b + 2 * i, sizeof sb);
    const i32x8 d = __builtin_convertvector(sb, i32x8) - __builtin_convertvector(sa, i32x8);
    // A vector comparison yields -1, all bits set, in lanes where it holds and 0 elsewhere, so the
    // result can be used as a mask.
    const i32x8 differ = d != 0;
    i32x8 value = peak;
    if (mode != 0) {
      value = d + middle;
      value = value < floor ? floor : value;
      value = value > peak ? peak : value;
    }
    // The mask puts 0 where the samples are equal; without it mode 0 would write the peak there
    // and mode 1 the middle. Values are at most 65535, so the conversion to 16 bits keeps them
    // whole.
    const u16x8 samples = __builtin_convertvector(value & differ, u16x8);
    std::memcpy(out + 2 * i, &samples, sizeof samples);
    seen |= differ;
    if (with_ssd) {
      const u32x8 magnitude = u32x8(d < 0 ? -d : d);
      const u32x8 squares = magnitude * magnitude;
      // The two halves are widened before they are added, since two squares near 2^32 would
      // already wrap a 32-bit lane.
      lanes +=
          __builtin_convertvector(__builtin_shufflevector(squares, squares, 0, 1, 2, 3), u64x4) +
          __builtin_convertvector(__builtin_shufflevector(squares, squares, 4, 5, 6, 7), u64x4);
    }
  }
  if (with_ssd) r.ssd += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (int k = 0; k < 8; ++k) r.differs |= seen[k] != 0;
}

// Where a sample's two bytes, low byte first, are not a uint16_t of the machine, samples go one
// at a time.
constexpr bool kSamplesAreNativeWords = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// with_ssd is a template parameter, so the vector loop carries no test for it at run time. The
// scalar span takes what the vector loop leaves, or the whole span where the vector loop is not
// used.
template <bool with_ssd>
KELO_INLINE void deep_span(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t from, size_t to,
                           int mode, const DifferenceLimits& limits, RowDifference& r) {
  size_t i = from;
  if constexpr (kSamplesAreNativeWords)
    deep_vector_span<with_ssd>(a, b, out, i, to, mode, limits, r);
  deep_scalar_span(a, b, out, i, to, mode, limits, with_ssd, r);
}

// The row is cut at the window's edges so that only the middle span sums squares, while all three
// write the picture and look for differences. This needs ssd_first <= ssd_last <= width; otherwise
// samples would be visited twice or past the row. With equal bounds the middle span is empty and
// the sum stays 0.
KELO_INLINE RowDifference deep_row_body(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                        size_t width, int mode, int bit_depth, size_t ssd_first,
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
#if KELO_WIDER_LEVELS
// Shares deep_row_body with the baseline, so a change to the body reaches both builds.
KELO_TARGET_AVX2 RowDifference deep_difference_row_avx2(const uint8_t* a, const uint8_t* b,
                                                        uint8_t* out, size_t width, int mode,
                                                        int bit_depth, size_t ssd_first,
                                                        size_t ssd_last) {
  return deep_row_body(a, b, out, width, mode, bit_depth, ssd_first, ssd_last);
}
#endif

}  // namespace

// Defines by plain arithmetic what the deep builds have to return: one loop over the row, the
// window tested at each sample and the square taken in 64 bits.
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

// The one-byte counterpart, using the same difference_value as scalar_span, so a change to the
// limits moves both together.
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
  return baseline_build::row_difference<BaselineBytes>(a, b, out, width, mode, ssd_first, ssd_last);
}

// The baseline entries are set first, so every level has both functions; a level of avx2 or above
// then replaces them. Levels above avx2 keep the AVX2 rows, as no wider build exists here.
void fill_difference_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.difference_row = difference_row_baseline;
  table.deep_difference_row = deep_difference_row_baseline;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2) {
    table.difference_row = difference_row_avx2;
    table.deep_difference_row = deep_difference_row_avx2;
  }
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
