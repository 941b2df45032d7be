#include "analysis/filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "analysis/deep_metrics.h"
#include "analysis/kernel_table.h"
#include "analysis/kernel_targets.h"
#include "analysis/metrics.h"
#include "model/sample_depth.h"
#include "model/slots.h"
#include "model/worker_pool.h"

// Filter 1's sums must round after every multiply and every add, as the direct formulation
// does: no fused multiply-adds, whatever the target offers (the AVX-512 kernel would get them).
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// Filter 1 takes a block of neighbouring samples of a row at once: eight vectors of two, four or
// eight doubles. Each sample's sums are still taken term by term in the order of the direct
// formulation (dy from -r to r, within it dx from -r to r), so the results are exactly those of
// that form; only independent sums run side by side.
constexpr int kVectorsPerBlock = 8;
constexpr int kWidestBlock = 8 * kVectorsPerBlock;

// One non-zero weight of the table and where its sample lies from the centre in the padded
// plane, in the table's order.
struct Tap {
  ptrdiff_t offset;
  double weight;
};

int build_taps(const InformationWeights& weights, size_t stride, Tap* taps) {
  const int r = weights.radius;
  int count = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const double w = weights.weight[dy + r][dx + r];
      // A zero weight adds exactly 0 to either sum.
      if (w == 0.0) continue;
      // The term of offset (dy, dx) reads the sample at (x - dx, y - dy).
      taps[count++] = {-ptrdiff_t(dy) * ptrdiff_t(stride) - dx, w};
    }
  return count;
}

// Vectors of two, four and eight doubles. A block starts at any double of the padded plane, so
// they are loaded with memcpy, which makes unaligned loads.
typedef double Vector2 __attribute__((vector_size(16)));
typedef double Vector4 __attribute__((vector_size(32)));
typedef double Vector8 __attribute__((vector_size(64)));

struct PlaneJob {
  const double* padded;
  size_t stride;
  uint32_t width, height;
  int radius;
  const Tap* taps;
  int tap_count;
  double inv_k, gain;
  uint8_t* info;
  uint8_t* mask;
  uint32_t first_row, rows;  // the band of rows this job computes
  double* terms;             // the band's information terms in raster order
};

// The job's rows, one block of kVectorsPerBlock vectors after another. Blocks that run past
// the row's end read the zeros and neighbours of the padded copy; those lanes are not stored.
template <typename Vector>
KELO_INLINE void information_blocks(const PlaneJob& job) {
  constexpr int kLanes = int(sizeof(Vector) / sizeof(double));
  constexpr int kBlock = kLanes * kVectorsPerBlock;
  for (uint32_t y = job.first_row; y < job.first_row + job.rows; ++y) {
    const double* row = job.padded + (y + size_t(job.radius)) * job.stride + job.radius;
    for (uint32_t x0 = 0; x0 < job.width; x0 += kBlock) {
      const double* centre = row + x0;
      Vector sum[kVectorsPerBlock] = {};
      for (int t = 0; t < job.tap_count; ++t) {
        const double* s = centre + job.taps[t].offset;
        const double w = job.taps[t].weight;
#pragma GCC unroll 8
        for (int v = 0; v < kVectorsPerBlock; ++v) {
          Vector x;
          std::memcpy(&x, s + v * kLanes, sizeof x);
          sum[v] += w * x;
        }
      }
      Vector mean[kVectorsPerBlock];
#pragma GCC unroll 8
      for (int v = 0; v < kVectorsPerBlock; ++v) mean[v] = sum[v] * job.inv_k;
      Vector spread[kVectorsPerBlock] = {};
      for (int t = 0; t < job.tap_count; ++t) {
        const double* s = centre + job.taps[t].offset;
        const double w = job.taps[t].weight;
#pragma GCC unroll 8
        for (int v = 0; v < kVectorsPerBlock; ++v) {
          Vector x;
          std::memcpy(&x, s + v * kLanes, sizeof x);
          const Vector d = x - mean[v];
          spread[v] += w * (d * d);
        }
      }
      double means[kBlock], spreads[kBlock];
      std::memcpy(means, mean, sizeof means);
      std::memcpy(spreads, spread, sizeof spreads);
      const uint32_t lanes = std::min<uint32_t>(kBlock, job.width - x0);
      for (uint32_t l = 0; l < lanes; ++l) {
        double var = spreads[l] * job.inv_k;
        if (!(var > 1.0)) var = 1.0;
        const double c = centre[l];
        const double d = c - means[l];
        const double term = std::log(var) + d * d / var;
        const size_t at = size_t(y) * job.width + x0 + l;
        job.info[at] = information_level(job.gain, term);
        job.mask[at] = c > means[l] ? 255 : 0;
        job.terms[size_t(y - job.first_row) * job.width + x0 + l] = term;
      }
    }
  }
}

void information_blocks_of_2(const PlaneJob& job) { information_blocks<Vector2>(job); }

#if KELO_WIDER_LEVELS
KELO_TARGET_AVX2 void information_blocks_of_4(const PlaneJob& job) {
  information_blocks<Vector4>(job);
}
KELO_TARGET_AVX512 void information_blocks_of_8(const PlaneJob& job) {
  information_blocks<Vector8>(job);
}
#endif

// About this many samples per band of filter 1 (its terms are kept per band until folded).
constexpr size_t kInformationBandSamples = 16384;

// The terms of the band this thread works on: a band's fold runs on the thread that computed it.
std::vector<double>& band_terms() {
  thread_local std::vector<double> terms;
  return terms;
}

// Filter 1 over one plane with the blocks of one vector width, in bands of rows over the worker
// pool. The sum of the terms is taken in raster order, as one pass over the plane takes it: a
// band, once computed, waits for the band above it to be added and then adds its own terms.
template <void (*blocks)(const PlaneJob&)>
double information_plane_with(const double* padded, uint32_t width, uint32_t height,
                              const InformationWeights& weights, int32_t gain, uint8_t* info,
                              uint8_t* mask) {
  const int r = weights.radius;
  Tap taps[(2 * kMaxInformationRadius + 1) * (2 * kMaxInformationRadius + 1)];
  PlaneJob job{padded,
               padded_stride(width, r),
               width,
               height,
               r,
               taps,
               0,
               weights.inv_k,
               double(gain),
               info,
               mask,
               0,
               0,
               nullptr};
  job.tap_count = build_taps(weights, job.stride, taps);
  const int band_rows = int(std::max<size_t>(1, kInformationBandSamples / std::max(width, 1u)));
  const int bands = band_count(int(height), band_rows);
  double total = 0;
  run_tasks_folding_in_order(
      bands,
      [&](int band) {
        const RowBand rows = row_band(int(height), band_rows, band);
        std::vector<double>& terms = band_terms();
        terms.resize(size_t(rows.count) * width);
        PlaneJob part = job;
        part.first_row = uint32_t(rows.first);
        part.rows = uint32_t(rows.count);
        part.terms = terms.data();
        blocks(part);
      },
      [&](int) {
        for (double term : band_terms()) total += term;
      });
  return total;
}

// The picture of an output slot (3 or 4): the slot is made anew when it has no buffers for the
// present geometry (none yet, or made for other plane sizes by a slot kept over an _unclose
// opening), so that every write below stays inside it. Empty when that fails.
Picture output_picture(SessionState& session, int slot) {
  const Picture picture = slot_picture(session, slot);
  if (!picture.empty() || alloc_slot(session, slot) != 0) return picture;
  return slot_picture(session, slot);
}

void paint_block_metric_map(const SessionState& session, const ComparisonState& comparison,
                            const ViewState& view, const Picture& map);

// The filters paint 8-bit levels. For pictures of more than 8 bits they paint into 8-bit planes
// here, which widen_output then writes into the output slot at its depth.
struct LevelPlanes {
  std::vector<uint8_t> storage[kPlaneCount];
  Picture levels(const Picture& output) {
    if (output.bytes_per_sample() == 1) return output;
    Picture eight = output;
    eight.bit_depth = 8;
    for (int p = 0; p < kPlaneCount; ++p) {
      storage[p].assign(output[p].samples() > 0 ? output[p].samples() : 1, 0);
      eight[p] = {storage[p].data(), output[p].width, output[p].height, output[p].width};
    }
    return eight;
  }
  void widen_output(const Picture& output) const {
    if (output.bytes_per_sample() == 1) return;
    for (int p = 0; p < kPlaneCount; ++p)
      for (uint32_t y = 0; y < output[p].height; ++y)
        widen_from_8_bits(storage[p].data() + size_t(y) * output[p].width, output[p].row(y),
                          output[p].width, output.bit_depth);
  }
};

// pad_plane for two-byte samples: the native values.
void pad_deep_plane(const PlaneView& plane, int radius, double* padded) {
  const size_t stride = padded_stride(plane.width, radius);
  std::fill(padded, padded + padded_plane_samples(plane.width, plane.height, radius), 0.0);
  for (uint32_t y = 0; y < plane.height; ++y) {
    double* row = padded + (y + size_t(radius)) * stride + radius;
    const uint8_t* source = plane.row(y);
    for (uint32_t x = 0; x < plane.width; ++x) row[x] = double(sample16(source, x));
  }
}

void run_information_filter(SessionState& session, FilterSettings& filters) {
  const Picture input = slot_picture(session, kMainSlot);
  if (input.empty()) return;
  const InformationSettings settings = information_settings(filters.params);
  const InformationWeights weights = information_weights(settings.radius, settings.centre);
  const Picture info_output = output_picture(session, kFilterSlot);
  if (info_output.empty()) return;
  const Picture mask_output = output_picture(session, kFilterMaskSlot);
  if (mask_output.empty()) return;
  // Deeper pictures are filtered on their native samples; the levels are widened to the depth.
  static LevelPlanes info_levels, mask_levels;
  const Picture info = info_levels.levels(info_output);
  const Picture mask = mask_levels.levels(mask_output);

  double luma_sum = 0;
  uint64_t luma_count = 0;
  std::vector<double> padded;
  for (int p = 0; p < kPlaneCount; ++p) {
    const uint32_t width = input[p].width, height = input[p].height;
    if (width == 0 || height == 0) continue;  // grey formats: Y alone
    // The scratch plane of doubles is 8 times the picture plane: the first allocation that an
    // 8K picture may not get. Without it the filter cannot run, and asking again every frame
    // would fail again.
    const size_t samples = padded_plane_samples(width, height, settings.radius);
    try {
      padded.resize(samples);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr,
                   "Filter 1 needs %zu bytes that cannot be had: the filter is turned off\n",
                   samples * sizeof(double));
      filters.filter_type = 0;
      return;
    }
    if (input.bytes_per_sample() == 2)
      pad_deep_plane(input[p], settings.radius, padded.data());
    else
      pad_plane(input[p].data, width, height, settings.radius, padded.data());
    const double sum = information_plane(padded.data(), width, height, weights, settings.gain,
                                         info[p].data, mask[p].data);
    if (p == 0) {
      luma_sum = sum;
      luma_count = uint64_t(width) * height;
    }
  }
  info_levels.widen_output(info_output);
  mask_levels.widen_output(mask_output);
  std::printf("frame=%d filter ninform %f %f\n", session.frame_no, luma_sum,
              luma_count > 0 ? luma_sum / double(luma_count) : 0.0);
}

void run_block_metric_map(SessionState& session, const ComparisonState& comparison,
                          const ViewState& view) {
  const Picture output = output_picture(session, kFilterSlot);
  if (output.empty()) return;
  static LevelPlanes levels;
  const Picture map = levels.levels(output);
  // Every block that is not measured, and every sample no block covers, holds 0: the level of
  // "no difference", and what caption type 5 shows for such metric types.
  for (const PlaneView& plane : map.plane) std::memset(plane.data, 0, plane.samples());
  paint_block_metric_map(session, comparison, view, map);
  levels.widen_output(output);
}

void paint_block_metric_map(const SessionState& session, const ComparisonState& comparison,
                            const ViewState& view, const Picture& map) {
  // Only metrics with a kernel yield visible levels. The sum conversion (-1) is left to the
  // comparison stage, which runs next and prints the converted values; made here, they would be
  // lost.
  const MetricExtractor* metric = extractor_of(chosen_metric(comparison));
  const Picture a = slot_picture(session, kMainSlot), b = slot_picture(session, kCompareSlot);
  if (metric == nullptr || a.empty() || b.empty()) return;
  const int32_t grid_w = view.grid_w, grid_h = view.grid_h;
  if (grid_w < 1 || grid_h < 1) return;

  const int64_t width = map[0].width, height = map[0].height;
  // Block rows side by side over the worker pool: each paints rows of its own (blocks are
  // clipped to the plane), and the metric engine reads nothing but the pictures.
  const int block_rows = int((height + grid_h - 1) / grid_h);
  run_tasks(block_rows, [&](int block_row) {
    const int64_t by = int64_t(block_row) * grid_h;
    MetricResult result;  // each block's in turn
    for (int64_t bx = 0; bx < width; bx += grid_w) {
      const SampleWindow luma{int(bx), int(by), grid_w, grid_h};
      const MetricWindows block{luma,
                                chroma_window_of(luma, session.chroma_x_div, session.chroma_y_div)};
      result.clear_features();
      extract_metric(*metric, a, b, block, result);
      const double* values = result.find(metric->headline());
      for (int p = 0; p < kPlaneCount && values != nullptr; ++p) {
        const SampleWindow& cell = block.of_plane(p);
        const double value = value_in_8_bit_range(*metric, values[p], a.bit_depth);
        const int level = visible_level(*metric, value, comparison.metric_balance);
        fill_block(map[p].data, map[p].width, map[p].height, cell.x, cell.y, cell.width,
                   cell.height, uint8_t(std::clamp(level, 0, 255)));
      }
    }
  });
}

}  // namespace

InformationSettings information_settings(const int32_t params[3]) {
  InformationSettings settings;
  settings.radius = params[0] > 1 ? std::min(params[0], kMaxInformationRadius) : 2;
  settings.gain = params[1] > 0 ? params[1] : 16;
  settings.centre = params[2] != 0;
  return settings;
}

InformationWeights information_weights(int radius, bool centre) {
  InformationWeights weights{};
  weights.radius = std::clamp(radius, 0, kMaxInformationRadius);
  const int r = weights.radius;
  double k = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const double w =
          dy == 0 && dx == 0 && !centre ? 0.0 : std::exp(-std::sqrt(dx * dx + dy * dy));
      weights.weight[dy + r][dx + r] = w;
      k += w;
    }
  weights.inv_k = 1.0 / k;
  return weights;
}

uint8_t information_level(double gain, double term) {
  // The term is never negative (var >= 1); 64 bits hold the product for every 32-bit gain.
  return uint8_t(uint64_t(int64_t(gain * term)) & 0xff);
}

size_t padded_stride(uint32_t width, int radius) {
  // Whole blocks of the widest kernel per row, so that the last block of a row reads inside it.
  const size_t blocks = (size_t(width) + kWidestBlock - 1) / kWidestBlock * kWidestBlock;
  return blocks + 2 * size_t(radius);
}

size_t padded_plane_samples(uint32_t width, uint32_t height, int radius) {
  return padded_stride(width, radius) * (size_t(height) + 2 * size_t(radius));
}

void pad_plane(const uint8_t* plane, uint32_t width, uint32_t height, int radius, double* padded) {
  const size_t stride = padded_stride(width, radius);
  std::fill(padded, padded + padded_plane_samples(width, height, radius), 0.0);
  for (uint32_t y = 0; y < height; ++y) {
    double* row = padded + (y + size_t(radius)) * stride + radius;
    const uint8_t* source = plane + size_t(y) * width;
    for (uint32_t x = 0; x < width; ++x) row[x] = source[x];
  }
}

double information_plane(const double* padded, uint32_t width, uint32_t height,
                         const InformationWeights& weights, int32_t gain, uint8_t* info,
                         uint8_t* mask) {
  return kernels().information_plane(padded, width, height, weights, gain, info, mask);
}

void fill_filter_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.information_plane = information_plane_with<information_blocks_of_2>;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2)
    table.information_plane = information_plane_with<information_blocks_of_4>;
  if (level >= CpuLevel::avx512)
    table.information_plane = information_plane_with<information_blocks_of_8>;
#endif
}

void fill_block(uint8_t* plane, uint32_t width, uint32_t height, int64_t x, int64_t y,
                int64_t block_width, int64_t block_height, uint8_t level) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(x + block_width, width);
  const int64_t y1 = std::min<int64_t>(y + block_height, height);
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t row = y0; row < y1; ++row)
    std::memset(plane + size_t(row) * width + size_t(x0), level, size_t(x1 - x0));
}

bool filter_stage_runs(const FilterSettings& filters) {
  return filters.filter_type == 1 || filters.filter_type == 2;
}

void run_filter_stage(ViewerState& vs) {
  if (vs.filters.filter_type == 1) run_information_filter(vs.session, vs.filters);
  if (vs.filters.filter_type == 2) run_block_metric_map(vs.session, vs.comparison, vs.view);
}
