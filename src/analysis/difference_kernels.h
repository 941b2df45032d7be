// The comparison's difference picture fused with the squared-error sum of PSNR and MSE: one
// pass over a row reads both pictures once, writes the difference row and sums the squared
// differences of the window's columns while the row is in the registers.
#pragma once

#include <cstddef>
#include <cstdint>

struct RowDifference {
  uint64_t ssd;  // sum of (b - a)^2 over columns [ssd_first, ssd_last)
  bool differs;  // whether any sample of the row differs
};

// One row of `width` samples, d = b - a: mode 0 writes 0 where d = 0 and 255 elsewhere; mode 1
// writes 0 where d = 0 and d + 128 limited to 16..255 elsewhere. ssd_first <= ssd_last <= width
// (equal for a row outside the window). Runs the entry of the kernel-selection table in force
// (kernel_table.h).
RowDifference difference_row(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t width,
                             int mode, size_t ssd_first, size_t ssd_last);
// The baseline build (SSE2 on x86-64, plain C elsewhere) and the direct formulation, one
// sample at a time, that both are tested against.
RowDifference difference_row_baseline(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                      size_t width, int mode, size_t ssd_first, size_t ssd_last);
RowDifference difference_row_reference(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                       size_t width, int mode, size_t ssd_first, size_t ssd_last);

// The same for rows of two-byte samples (low byte first) of bit_depth bits, 9 to 16, with peak
// L = 2^b - 1: mode 0 writes 0 where d = 0 and L elsewhere; mode 1 writes 0 where d = 0 and
// d + 2^(b-1) limited to 2^(b-4)..L elsewhere (the 8-bit scale at the depth). `width` counts
// samples; out takes 2 x width bytes.
RowDifference deep_difference_row(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t width,
                                  int mode, int bit_depth, size_t ssd_first, size_t ssd_last);
RowDifference deep_difference_row_reference(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                            size_t width, int mode, int bit_depth, size_t ssd_first,
                                            size_t ssd_last);
