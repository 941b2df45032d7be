// The metrics and the difference picture of pictures whose samples have 9 to 16 bits, at their
// native depth b (peak L = 2^b - 1):
//   PSNR and MSE   the native squared differences; PSNR = 10 log10(L^2 N / S), capped at 100 as
//                  at 8 bits, the value ffmpeg's psnr filter gives for the same pair
//   SSIM           the 8-bit formula on native samples with C1 = (0.01 L)^2, C2 = (0.03 L)^2
//   IDM family     on the pictures scaled to 8 bits (sample_depth.h), so that their values and
//                  the gains of their visible levels mean what they mean at 8 bits: their rows
//                  of the registry are defined on 8-bit levels (on_8bit_levels)
// The difference picture (difference_kernels.h) holds native samples: mode 0 writes 0 or L;
// mode 1 writes 0 where the samples are equal and d + 2^(b-1) elsewhere, held to 2^(b-4) .. L
// (the 8-bit scale, 128 and 16 .. 255, at the depth).
#pragma once

#include <cstdint>

#include "analysis/metric_registry.h"
#include "model/picture.h"

// The SSIM values of B against A (both of the same depth above 8 bits) over the windows, -1 for
// a plane without samples there.
void measure_deep_ssim(const Picture& a, const Picture& b, const MetricWindows& windows,
                       double values[kPlaneCount]);

// The squared differences of two such pictures over the windows, for PSNR and MSE.
SquaredErrors measure_deep_squared_errors(const Picture& a, const Picture& b,
                                          const MetricWindows& windows);

// SSIM of one plane pair of two-byte samples over a window (intersected with the plane), from
// the separable form of the 11x11 Gaussian sums: each window row's neighbourhood sums of a, b,
// a^2, b^2 and ab are the vertical filter of the rows' horizontal filters, samples outside the
// plane being 0 with their weights. The variances are taken as E[x^2] - E[x]^2, which equals the
// direct sum of weighted squared deviations up to rounding.
MetricSum deep_ssim_window_sum(const PlaneView& a, const PlaneView& b, SampleWindow window,
                               int bit_depth);

// The SSIM sum of each row of the window's part inside the planes into row_sums, one per row
// from its top row; returns the number of rows written (0 for planes of different sizes). The
// same sums bit for bit as reference_deep_ssim_row_sums (metric_reference.h).
int deep_ssim_row_sums(const PlaneView& a, const PlaneView& b, SampleWindow window, int bit_depth,
                       double* row_sums);

// The 11 taps of the Gaussian whose outer product is the 11x11 SSIM table (its marginal).
const double* deep_ssim_taps();
