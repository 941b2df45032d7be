// The four-lane double vectors, the per-thread scratch and the padded row layout that the
// neighbourhood kernels (SSIM, the IDM family) share. Internal to the kernel files.
//
// Those kernels are written once over four-lane vectors and compiled for the baseline instruction
// set and, where KELO_WIDER_LEVELS (kernel_targets.h), for AVX2, chosen at run time through the
// kernel-selection table; the AVX-512 builds take the same formulas over eight lanes (v8d), each
// lane through the same operations in the same order, so every level gives the same bits.
// FMA is left off on purpose: contracting a * b + c differently in numerator and denominator
// would break the exact SSIM of 1 for identical pictures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/kernel_targets.h"

#if KELO_WIDER_LEVELS
#include <immintrin.h>
#endif

// The AVX-512 instructions include fused multiply-adds, which the compiler would otherwise
// contract the eight-lane formulas into: every multiply and add of these kernels rounds on its own.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__GNUC__) && !defined(__clang__)
// The four-lane helpers are internal and always inlined, so the vector ABI
// note about passing them without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace kernel_vectors {

using v4d = double __attribute__((vector_size(32)));

KELO_INLINE v4d load4(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
KELO_INLINE void store4(double* p, const v4d& v) { std::memcpy(p, &v, sizeof v); }
KELO_INLINE v4d splat4(double x) { return v4d{x, x, x, x}; }

using u8x4 = uint8_t __attribute__((vector_size(4)));
using i32x4 = int32_t __attribute__((vector_size(16)));
using u8x16 = uint8_t __attribute__((vector_size(16)));
KELO_INLINE v4d load4_bytes(const uint8_t* p) {
  // Four bytes into the low lane, spread over four 32-bit lanes by a shuffle with zeros: one
  // widening instruction (pmovzxbd with AVX2, two unpacks without) instead of an insert per
  // byte, then one conversion of the four lanes.
  u8x16 v = {};
  std::memcpy(&v, p, 4);
  const u8x16 zero = {};
  const u8x16 spread =
      __builtin_shufflevector(v, zero, 0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16);
  i32x4 lanes;
  std::memcpy(&lanes, &spread, sizeof lanes);
  return __builtin_convertvector(lanes, v4d);
}

// Eight lanes, one AVX-512 register, and the loads and stores that both widths share.
using v8d = double __attribute__((vector_size(64)));
template <class V>
constexpr size_t kLanes = sizeof(V) / sizeof(double);
template <class V>
KELO_INLINE V load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
KELO_INLINE void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
template <class V>
KELO_INLINE V splat(double x) {
  return V{} + x;
}
using i32x8 = int32_t __attribute__((vector_size(32)));
template <class V>
V load_bytes(const uint8_t* p);
template <>
KELO_INLINE v4d load_bytes<v4d>(const uint8_t* p) {
  return load4_bytes(p);
}
#if KELO_WIDER_LEVELS
// Written with the instructions themselves: the compiler builds the conversion of a byte vector
// one byte at a time, and that of eight 32-bit lanes in halves. Helpers with the AVX-512 target
// are inline but not forced: the generic code that calls them has no target of its own, and they
// are inlined where that code has been, into the AVX-512 kernels. The all-lanes masks keep the
// intrinsics off an undefined source register.
KELO_TARGET_AVX512 inline v8d eight_doubles(const i32x8& lanes) {
  return (v8d)_mm512_maskz_cvtepi32_pd(0xff, (__m256i)lanes);
}
template <>
KELO_TARGET_AVX512 inline v8d load_bytes<v8d>(const uint8_t* p) {
  return eight_doubles(
      (i32x8)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
#endif
// The four lanes of `v` from lane 4 * quarter.
KELO_INLINE v4d quarter(const v4d& v, size_t) { return v; }
KELO_INLINE v4d quarter(const v8d& v, size_t q) {
  return q == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3)
                : __builtin_shufflevector(v, v, 4, 5, 6, 7);
}
// Four lane sums `sums` with the lanes of `v` added in the order four-lane steps would add
// them: column x of a row goes to lane x % 4, and the columns of a lane go in from the left.
KELO_INLINE void add_in_column_order(v4d& sums, const v4d& v) { sums += v; }
KELO_INLINE void add_in_column_order(v4d& sums, const v8d& v) {
  sums += __builtin_shufflevector(v, v, 0, 1, 2, 3);
  sums += __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

inline size_t round_up4(int n) { return (static_cast<size_t>(n) + 3) & ~size_t(3); }
// n rounded up to whole vectors of V.
template <class V>
size_t round_up_lanes(size_t n) {
  return (n + kLanes<V> - 1) / kLanes<V> * kLanes<V>;
}

// Per-thread storage of `count` values of T, reused across calls: a call allocates only when
// a wider window than ever before comes along. The contents are left as the last call left them.
template <class T>
T* thread_buffer(size_t count) {
  thread_local std::vector<T> buffer;
  if (buffer.size() < count) buffer.resize(count);
  return buffer.data();
}

// Per-thread scratch of `size` doubles, zeroed.
inline double* scratch(size_t size) {
  double* buffer = thread_buffer<double>(size);
  std::fill(buffer, buffer + size, 0.0);
  return buffer;
}

// Columns of a window (its left column and width) widened by `margin` on each side, as laid out in
// a zero-padded row buffer: buffer index t is plane column window.x - margin + t.
struct PaddedColumns {
  int first, last;  // plane columns [first, last) that exist
  int offset;       // buffer index of column `first`
  PaddedColumns(int window_x, int window_width, int margin, int plane_width)
      : first(std::max(0, window_x - margin)),
        last(std::min(plane_width, window_x + window_width + margin)),
        offset(first - (window_x - margin)) {}
};

}  // namespace kernel_vectors
