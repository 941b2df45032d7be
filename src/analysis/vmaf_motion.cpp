// Motion: the mean absolute value of the Gaussian-filtered difference of two consecutive
// reference pictures (5 taps each way, mirrored at the edges).
#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstdlib>
#include <vector>

#include "analysis/kernel_targets.h"
#include "analysis/vmaf_features.h"
#include "model/worker_pool.h"

namespace {

constexpr int kMotionTaps = 5;
// The weights add up to 65536, so a pass followed by a shift of 16 keeps the level of a flat area.
// The AVX-512 code also relies on their symmetry.
constexpr int32_t kMotionFilter[kMotionTaps] = {3571, 16004, 26386, 16004, 3571};

// The filtered differences of row y with mirrored margins (`half` entries before column 0 and
// after the last), from columns `from` on; false when every one is 0.
KELO_INLINE bool motion_vertical(const VmafLuma& previous, const VmafLuma& current, int y, int from,
                                 int32_t* filtered) {
  const int w = int(current.width), h = int(current.height), depth = current.bit_depth;
  const int half = kMotionTaps / 2;
  // Half of the divisor 2^depth, so that the shift below rounds to the nearest.
  const int64_t round = int64_t(1) << (depth - 1);
  bool any = false;
  // Column 0 lies `half` entries in, which leaves room for the left margin.
  int32_t* f = filtered + half;
  const uint16_t *p[kMotionTaps], *c[kMotionTaps];
  for (int k = 0; k < kMotionTaps; ++k) {
    const uint32_t row = uint32_t(mirror_inside(y - half + k, h));
    p[k] = previous.row(row);
    c[k] = current.row(row);
  }
  for (int x = from; x < w; ++x) {
    // One product fits 32 bits (26386 * 65535 is below 2^31), but the five together can exceed
    // that at 16 bits, hence the 64-bit sum.
    int64_t sum = 0;
    for (int k = 0; k < kMotionTaps; ++k) sum += kMotionFilter[k] * (int32_t(p[k][x]) - c[k][x]);
    // Shifting by the depth brings every depth to one scale: a flat difference of 1 at 8 bits
    // gives 65536 >> 8 = 256, and the equal difference of 4 at 10 bits gives 4 * 65536 >> 10 =
    // 256.
    f[x] = int32_t((sum + round) >> depth);
    any |= f[x] != 0;
  }
  return any;
}
// Reflects about the edge column without repeating it: f[-1] takes f[1], and for w = 10 f[10]
// takes f[8] and f[11] takes f[7]. It has to run once the row is complete and before the
// horizontal pass, which reads two columns beyond each end.
KELO_INLINE void mirror_motion_margins(int32_t* filtered, int w) {
  int32_t* f = filtered + kMotionTaps / 2;
  for (int m = 1; m <= kMotionTaps / 2; ++m) {
    f[-m] = f[m];
    f[w - 1 + m] = f[w - 1 - m];
  }
}
// The SAD of a filtered row's columns [from, w).
KELO_INLINE uint64_t motion_horizontal(const int32_t* filtered, int from, int w) {
  const int32_t* f = filtered + kMotionTaps / 2;
  uint64_t sad = 0;
  for (int x = from; x < w; ++x) {
    int64_t s = 0;
    for (int k = 0; k < kMotionTaps; ++k)
      s += int64_t(kMotionFilter[k]) * f[x - kMotionTaps / 2 + k];
    // Each column is rounded before its magnitude is taken, and the shift rounds down, so the
    // order matters: 1.5 becomes 2, while -1.5 becomes -1 and counts 1.
    sad += uint64_t(std::abs(int32_t((s + 32768) >> 16)));
  }
  return sad;
}

// Inlined into the functions below, so the same source is built once for each instruction set.
KELO_INLINE uint64_t motion_rows_body(const VmafLuma& previous, const VmafLuma& current,
                                      RowBand band) {
  const int w = int(current.width);
  // Each worker thread keeps its own row buffer and reuses it from band to band.
  thread_local std::vector<int32_t> filtered;
  filtered.resize(size_t(w + kMotionTaps));
  uint64_t sad = 0;
  for (int y = band.first; y < band.first + band.count; ++y) {
    // A row of zeros would add nothing to the sum, so still areas skip the second pass.
    if (!motion_vertical(previous, current, y, 0, filtered.data())) continue;
    mirror_motion_margins(filtered.data(), w);
    sad += motion_horizontal(filtered.data(), 0, w);
  }
  return sad;
}

uint64_t motion_rows_portable(const VmafLuma& previous, const VmafLuma& current, RowBand band) {
  return motion_rows_body(previous, current, band);
}
#if KELO_WIDER_LEVELS
KELO_TARGET_AVX2 uint64_t motion_rows_avx2(const VmafLuma& previous, const VmafLuma& current,
                                           RowBand band) {
  return motion_rows_body(previous, current, band);
}

KELO_UNDEFINED_VECTORS_BEGIN
// The AVX-512 build, for samples of up to 15 bits: the vertical pass in 32-bit lanes (its sums
// stay below 65536 * 2^15 = 2^31), the horizontal one in doubles (its sums of filtered values
// below 2^16 stay below 2^33, exact), each over pairs of taps folded as the filter is symmetric.
KELO_TARGET_AVX512 KELO_INLINE __m512i load16_samples(const uint16_t* at) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}
// The samples are widened before subtracting, so a negative difference keeps its sign.
KELO_TARGET_AVX512 KELO_INLINE __m512i motion_difference16(const uint16_t* p, const uint16_t* c) {
  return _mm512_sub_epi32(load16_samples(p), load16_samples(c));
}
KELO_TARGET_AVX512 KELO_INLINE __m512d load8_as_double(const int32_t* at) {
  return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}
KELO_TARGET_AVX512 bool motion_vertical_avx512(const VmafLuma& previous, const VmafLuma& current,
                                               int y, int32_t* filtered) {
  const int w = int(current.width), h = int(current.height), depth = current.bit_depth;
  const int half = kMotionTaps / 2;
  const uint16_t *p[kMotionTaps], *c[kMotionTaps];
  for (int k = 0; k < kMotionTaps; ++k) {
    const uint32_t row = uint32_t(mirror_inside(y - half + k, h));
    p[k] = previous.row(row);
    c[k] = current.row(row);
  }
  // At 15 bits the largest sum is 65536 * 32767, and with 2^14 added for rounding it is
  // 2147434496, still below 2^31. This needs samples no larger than the depth's peak, which
  // load_vmaf_luma sees to.
  const __m512i round = _mm512_set1_epi32(int32_t(1) << (depth - 1));
  const __m128i shift = _mm_cvtsi32_si128(depth);
  __m512i any = _mm512_setzero_si512();
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    __m512i sum = _mm512_mullo_epi32(_mm512_set1_epi32(kMotionFilter[half]),
                                     motion_difference16(p[half] + x, c[half] + x));
    // Taps k and 4 - k have the same weight, so their differences are added first and multiplied
    // once.
    for (int k = 0; k < half; ++k) {
      const int j = kMotionTaps - 1 - k;
      const __m512i pair = _mm512_add_epi32(motion_difference16(p[k] + x, c[k] + x),
                                            motion_difference16(p[j] + x, c[j] + x));
      sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(_mm512_set1_epi32(kMotionFilter[k]), pair));
    }
    // An arithmetic shift, to round negative sums as the scalar code's >> does.
    const __m512i f = _mm512_sra_epi32(_mm512_add_epi32(sum, round), shift);
    _mm512_storeu_si512(filtered + half + x, f);
    any = _mm512_or_si512(any, f);
  }
  // Finishes the columns left after the last full 16. It is called ahead of the return, because
  // the || there could otherwise skip its writes; when w is a multiple of 16 it does nothing and
  // returns false.
  const bool tail = motion_vertical(previous, current, y, x, filtered);
  return tail || _mm512_test_epi32_mask(any, any) != 0;
}
KELO_TARGET_AVX512 uint64_t motion_horizontal_avx512(const int32_t* filtered, int w) {
  const auto load = load8_as_double;
  __m512d sum = _mm512_setzero_pd();
  int x = 0;
  // The last load ends at entry x + 11, at most w + 3, which the buffer of w + 5 entries holds.
  for (; x + 8 <= w; x += 8) {
    const int32_t* f = filtered + x;  // column x - 2
    __m512d s = _mm512_mul_pd(_mm512_set1_pd(kMotionFilter[2]), load(f + 2));
    s = _mm512_fmadd_pd(_mm512_set1_pd(kMotionFilter[1]), _mm512_add_pd(load(f + 1), load(f + 3)),
                        s);
    s = _mm512_fmadd_pd(_mm512_set1_pd(kMotionFilter[0]), _mm512_add_pd(load(f), load(f + 4)), s);
    // (s + 32768) >> 16 by an exact scaling and rounding down, then its magnitude.
    const __m512d scaled =
        _mm512_mul_pd(_mm512_add_pd(s, _mm512_set1_pd(32768.0)), _mm512_set1_pd(1.0 / 65536.0));
    // Rounding toward minus infinity matches the scalar >> 16, so both paths give the same sum for
    // a row.
    sum = _mm512_add_pd(sum, _mm512_abs_pd(_mm512_roundscale_pd(
                                 scaled, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)));
  }
  // The columns after the last full 8 are added by the scalar pass.
  return uint64_t(_mm512_reduce_add_pd(sum)) + motion_horizontal(filtered, x, w);
}
KELO_TARGET_AVX512 uint64_t motion_rows_avx512(const VmafLuma& previous, const VmafLuma& current,
                                               RowBand band) {
  // At 16 bits the vertical sums could overflow their 32-bit lanes, so such pictures take the
  // common body with its 64-bit sums.
  if (current.bit_depth > 15) return motion_rows_body(previous, current, band);
  const int w = int(current.width);
  thread_local std::vector<int32_t> filtered;
  filtered.resize(size_t(w + kMotionTaps));
  uint64_t sad = 0;
  for (int y = band.first; y < band.first + band.count; ++y) {
    if (!motion_vertical_avx512(previous, current, y, filtered.data())) continue;
    mirror_motion_margins(filtered.data(), w);
    sad += motion_horizontal_avx512(filtered.data(), w);
  }
  return sad;
}
KELO_UNDEFINED_VECTORS_END
#endif

}  // namespace

// Declared outside the unnamed namespace because KernelTable's vmaf_motion points to this type.
struct VmafMotionKernels {
  uint64_t (*rows)(const VmafLuma& previous, const VmafLuma& current, RowBand band);
};

namespace {
const VmafMotionKernels kMotionPortable{motion_rows_portable};
#if KELO_WIDER_LEVELS
const VmafMotionKernels kMotionAvx2{motion_rows_avx2};
const VmafMotionKernels kMotionAvx512{motion_rows_avx512};
#endif
}  // namespace

// Starts with the portable kernel and lets each wider level the CPU reaches replace it, so the
// order of the tests matters: AVX-512 has to come last.
void fill_vmaf_motion_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.vmaf_motion = &kMotionPortable;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2) table.vmaf_motion = &kMotionAvx2;
  if (level >= CpuLevel::avx512) table.vmaf_motion = &kMotionAvx512;
#endif
}

uint64_t motion_sad(const VmafLuma& previous, const VmafLuma& current, const KernelTable& table) {
  const VmafMotionKernels& k = *table.vmaf_motion;
  const int band_rows = vmaf_band_rows(current.width);
  const int bands = band_count(int(current.height), band_rows);
  // One slot per band, so the workers need no lock. The parts are whole numbers, so the total does
  // not depend on how the rows were divided.
  std::vector<uint64_t> parts(size_t(bands), 0);
  run_tasks_over(int64_t(current.samples.size()), bands, [&](int b) {
    parts[size_t(b)] = k.rows(previous, current, row_band(int(current.height), band_rows, b));
  });
  uint64_t sad = 0;
  for (uint64_t p : parts) sad += p;
  return sad;
}

// Divides by 256, the filtered value of one 8-bit level, and by the number of samples: an 8-bit
// picture whose samples all changed by 2 filters to 512 everywhere and scores 2. The size is
// multiplied in double, so it cannot overflow 32 bits, and neither side may be 0. The result is
// capped at 10000.
double motion_score(uint64_t sad, uint32_t width, uint32_t height) {
  return std::min(double(sad) / 256.0 / (double(width) * height), 10000.0);
}
