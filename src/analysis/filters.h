// The filter stage of the frame pipeline: the local information filter (filter 1) and the block
// metric map (filter 2), writing slots 3 and 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/viewer_state.h"

// Filter 1 never looks further than this from a sample: the weight table is sized for it, and
// the cost, (2r + 1)^2 terms twice per sample, stays bounded.
constexpr int kMaxInformationRadius = 16;

// Filter 1's parameters as params[0..2] give them: radius params[0] when above 1, else 2, held
// to kMaxInformationRadius; gain params[1] when above 0, else 16; centre counted when
// params[2] is not 0.
struct InformationSettings {
  int radius;
  int32_t gain;
  bool centre;
};
InformationSettings information_settings(const int32_t params[3]);

// exp(-sqrt(dx^2 + dy^2)) for offsets dy, dx from -radius to radius, at [dy + radius][dx +
// radius]; the centre weighs 0 unless it is counted (then 1). inv_k is 1 over the sum K of the
// (2r + 1)^2 weights: the weights of positions outside the plane stay in K.
struct InformationWeights {
  int radius;
  double weight[2 * kMaxInformationRadius + 1][2 * kMaxInformationRadius + 1];
  double inv_k;
};
InformationWeights information_weights(int radius, bool centre);

// Slot 3's sample for an information term: the low eight bits of the integer part of gain *
// term (it wraps, 300.7 gives 44).
uint8_t information_level(double gain, double term);

// Filter 1 reads a plane through a zero-padded copy in doubles, so that its sums need neither
// bounds tests nor conversions: padded_stride(width, radius) samples per row, height + 2 *
// radius rows, sample (x, y) at row y + radius, column x + radius, zeros everywhere else.
size_t padded_stride(uint32_t width, int radius);
size_t padded_plane_samples(uint32_t width, uint32_t height, int radius);
void pad_plane(const uint8_t* plane, uint32_t width, uint32_t height, int radius, double* padded);

// Filter 1 over one plane of width x height samples (rows of `width` bytes), given as the
// padded copy. For every sample: m and var, the weighted mean and variance of its
// neighbourhood (zeros outside the plane, var floored to 1); L = ln var + (c - m)^2 / var;
// info gets information_level(gain, L), mask gets 255 when c > m and 0 otherwise. Returns the
// sum of L over the plane in raster order.
//
// Runs the entry of the kernel-selection table in force (kernel_table.h), whose builds take
// vectors of two (portable), four (AVX2) or eight (AVX-512) doubles. Every width gives the same
// results, bit for bit.
double information_plane(const double* padded, uint32_t width, uint32_t height,
                         const InformationWeights& weights, int32_t gain, uint8_t* info,
                         uint8_t* mask);

// Sets the samples of the block (x, y, block_width, block_height) that lie inside the plane of
// width x height samples (rows of `width` bytes) to `level`.
void fill_block(uint8_t* plane, uint32_t width, uint32_t height, int64_t x, int64_t y,
                int64_t block_width, int64_t block_height, uint8_t level);

// Runs the filter selected by vs.filters.filter_type on the frame just read; other values do
// nothing. Filter 1 prints "frame=%d filter ninform %f %f\n" (frame_no, the Y plane's sum of L and
// its mean). Filter 2 paints slot 3 with the visible level of the metric's headline value in each
// grid block (extract_metric); where nothing can be measured (no compare planes, a metric type
// without an extractor, a grid cell size below 1) the slot holds 0. The whole state: the filters
// read the session's slots under their own settings, filter 2 the metric and the grid as well.
void run_filter_stage(ViewerState& vs);

// Whether run_filter_stage does anything for filter_type.
bool filter_stage_runs(const FilterSettings& filters);
