// Which builds of the compute kernels this compilation makes, and the attributes that make them.
// Internal to the kernel files.
//
// Every kernel has a build for the baseline instruction set. On x86-64 with GCC or Clang the
// kernels that gain from wider vectors also have builds for AVX2 and AVX-512, which the
// kernel-selection table (kernel_table.h) hands out at run time when the processor has them.
// KELO_WIDER_LEVELS says whether those builds exist; it is the only guard for them. The AVX-512
// level is the common set of AVX-512 processors (foundation, conflict detection, byte and word,
// double and quad word, vector lengths): cpu_level() hands it out only where all five are.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define KELO_WIDER_LEVELS 1
#define KELO_TARGET_AVX2 __attribute__((target("avx2")))
#define KELO_TARGET_AVX512 __attribute__((target("avx512f,avx512cd,avx512bw,avx512dq,avx512vl")))
#else
#define KELO_WIDER_LEVELS 0
#endif

// GCC 12 takes the undefined vectors that some AVX-512 intrinsics start from for uninitialised
// values of their callers (-Wmaybe-uninitialized); kernels built on such intrinsics sit between
// these two.
#if defined(__GNUC__) && !defined(__clang__)
#define KELO_UNDEFINED_VECTORS_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define KELO_UNDEFINED_VECTORS_END _Pragma("GCC diagnostic pop")
#else
#define KELO_UNDEFINED_VECTORS_BEGIN
#define KELO_UNDEFINED_VECTORS_END
#endif

#define KELO_INLINE __attribute__((always_inline)) inline
// For lambdas with vector work in them: a lambda is a function of its own that does not take
// the target of the kernel around it, so it must be inlined to be built for that target (and to
// pass vector values in registers the way the kernel does).
#define KELO_LAMBDA_INLINE __attribute__((always_inline))
