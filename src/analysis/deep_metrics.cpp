#include "analysis/deep_metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "analysis/metric_bands.h"
#include "model/sample_depth.h"
#include "model/worker_pool.h"

namespace {

uint64_t window_ssd16(const PlaneView& a, const PlaneView& b, SampleWindow w) {
  // Each band's sum is an exact integer, so the total is the same however the rows are cut.
  const int band_rows = rows_per_band(uint32_t(w.width));
  const int bands = band_count(w.height, band_rows);
  thread_local std::vector<uint64_t> band_storage;
  band_storage.assign(size_t(bands), 0);
  uint64_t* const band_ssd = band_storage.data();
  run_tasks_over(int64_t(w.width) * w.height, bands, [&](int band) {
    const RowBand rows = row_band(w.height, band_rows, band);
    uint64_t ssd = 0;
    for (int y = w.y + rows.first; y < w.y + rows.first + rows.count; ++y) {
      const uint8_t* ra = a.row(uint32_t(y));
      const uint8_t* rb = b.row(uint32_t(y));
      for (int x = w.x; x < w.x + w.width; ++x) {
        const int32_t d = int32_t(sample16(rb, size_t(x))) - int32_t(sample16(ra, size_t(x)));
        const uint32_t magnitude = uint32_t(d < 0 ? -d : d);
        ssd += magnitude * magnitude;  // below 2^32, as the magnitude is below 2^16
      }
    }
    band_ssd[band] = ssd;
  });
  uint64_t total = 0;
  for (int band = 0; band < bands; ++band) total += band_ssd[band];
  return total;
}

}  // namespace

// The 1-D Gaussian whose outer product is the 11x11 SSIM table (its marginal: each row of the
// table is g(j) times g).
const double* deep_ssim_taps() {
  // Made once, also when the first calls come from several workers at a time.
  static const std::array<double, 11> taps = [] {
    std::array<double, 11> marginal{};
    const SsimWeightTable& w = ssim_weights();
    for (int i = 0; i < 11; ++i)
      for (int j = 0; j < 11; ++j) marginal[size_t(i)] += w[j][i];
    return marginal;
  }();
  return taps.data();
}

// The window's rows are cut into bands for the worker pool; each row's sum is made the same way
// in any band (deep_ssim_row_sums) and the rows are added in order, so the value is the same for
// any number of workers.
MetricSum deep_ssim_window_sum(const PlaneView& a, const PlaneView& b, SampleWindow window,
                               int bit_depth) {
  MetricSum result;
  const SampleWindow w = intersect_window(window, int(a.width), int(a.height));
  if (window_empty(w) || !same_size(a, b)) return result;
  // Per calling thread and reused; the workers write into it through the pointer (a
  // thread_local named inside the task would be each worker's own).
  thread_local std::vector<double> row_storage;
  row_storage.assign(size_t(w.height), 0.0);
  double* const row_sums = row_storage.data();
  // Each band filters the 10 rows around it again, so bands are as tall as still gives every
  // worker a few; a row's sum does not depend on the band it is in.
  const int band_rows = std::max(32, (w.height + 4 * worker_count() - 1) / (4 * worker_count()));
  run_tasks_over(int64_t(w.width) * w.height, band_count(w.height, band_rows), [&](int band) {
    const RowBand rb = row_band(w.height, band_rows, band);
    deep_ssim_row_sums(a, b, {w.x, w.y + rb.first, w.width, rb.count}, bit_depth,
                       row_sums + rb.first);
  });
  for (int row = 0; row < w.height; ++row) result.sum += row_sums[row];
  result.count = int64_t(w.width) * w.height;
  return result;
}

namespace {

// The window of plane p inside both pictures, or an empty one when the planes differ in size or
// the pictures in depth.
SampleWindow readable_window(const Picture& a, const Picture& b, const MetricWindows& windows,
                             int p) {
  const bool readable = same_size(a[p], b[p]) && a.bit_depth == b.bit_depth;
  const SampleWindow w =
      readable ? intersect_window(windows.of_plane(p), int(a[p].width), int(a[p].height))
               : SampleWindow{0, 0, 0, 0};
  return window_empty(w) ? SampleWindow{0, 0, 0, 0} : w;
}

}  // namespace

SquaredErrors measure_deep_squared_errors(const Picture& a, const Picture& b,
                                          const MetricWindows& windows) {
  SquaredErrors errors;
  errors.bit_depth = a.bit_depth;
  for (int p = 0; p < 3; ++p) {
    const SampleWindow w = readable_window(a, b, windows, p);
    errors.count[p] = int64_t(w.width) * w.height;
    errors.ssd[p] = errors.count[p] > 0 ? window_ssd16(a[p], b[p], w) : 0;
  }
  return errors;
}

void measure_deep_ssim(const Picture& a, const Picture& b, const MetricWindows& windows,
                       double values[kPlaneCount]) {
  for (int p = 0; p < kPlaneCount; ++p) {
    const SampleWindow w = readable_window(a, b, windows, p);
    const MetricSum s =
        window_empty(w) ? MetricSum{} : deep_ssim_window_sum(a[p], b[p], w, a.bit_depth);
    values[p] = ssim_value(s);
  }
}
