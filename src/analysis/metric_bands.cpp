#include "analysis/metric_bands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/worker_pool.h"

namespace {

// The bands of a row-sum metric, or with no metric of the squared differences.
//
// Neighbourhood metrics re-read rows around each band: their bands are not too thin.
int metric_band_rows(const RowSumMetric* metric, int width) {
  const int least_rows = metric != nullptr ? int(metric->min_band_rows) : 1;
  return std::max(rows_per_band(uint32_t(std::max(width, 0))), least_rows);
}

struct PlaneJob {
  PlanePair pair;
  SampleWindow inside;  // the window within the plane
  int band_rows;
  int first_task;
  RowSum* rows;   // IDM and SSIM: one per window row
  uint64_t* ssd;  // PSNR and MSE: one per band
};

void measure_band(const RowSumMetric* metric, const PlaneJob& job, int band) {
  const RowBand rb = row_band(job.inside.height, job.band_rows, band);
  const SampleWindow w{job.inside.x, job.inside.y + rb.first, job.inside.width, rb.count};
  const PlanePair& p = job.pair;
  if (metric == nullptr)
    job.ssd[band] = window_ssd(p.a, p.b, p.width, p.height, w).ssd;
  else
    metric->row_sums(p.a, p.b, p.width, p.height, w, job.rows + rb.first);
}

double plane_value(const RowSumMetric& metric, const PlaneJob& job) {
  const int64_t count = int64_t(job.inside.width) * job.inside.height;
  MetricSum sum;
  if (count > 0) {
    sum.sum = fold_row_sums(job.rows, job.inside.height);
    sum.count = count;
  }
  return metric.from_sum(sum);
}

}  // namespace

namespace {

// The per-thread storage of one measurement's band results.
struct BandResults {
  PlaneJob jobs[3];
  int bands[3];
};

// Cuts the three windows into bands and measures them over the worker pool; the results stay in
// the jobs' per-thread storage until the next call on this thread.
void measure_bands(const RowSumMetric* metric, const PlanePair planes[3], BandResults& out) {
  // Per thread: filter 2 calls this from the workers, one block at a time.
  thread_local std::vector<RowSum> rows[3];
  thread_local std::vector<uint64_t> ssd[3];
  PlaneJob* jobs = out.jobs;
  int tasks = 0;
  int64_t samples = 0;
  for (int p = 0; p < 3; ++p) {
    PlaneJob& job = jobs[p];
    job.pair = planes[p];
    job.inside = intersect_window(planes[p].window, planes[p].width, planes[p].height);
    if (window_empty(job.inside)) job.inside = {0, 0, 0, 0};
    job.band_rows = metric_band_rows(metric, job.inside.width);
    job.first_task = tasks;
    out.bands[p] = band_count(job.inside.height, job.band_rows);
    tasks += out.bands[p];
    samples += int64_t(job.inside.width) * job.inside.height;
    if (rows[p].size() < size_t(job.inside.height)) rows[p].resize(job.inside.height);
    if (ssd[p].size() < size_t(out.bands[p])) ssd[p].resize(out.bands[p]);
    job.rows = rows[p].data();
    job.ssd = ssd[p].data();
  }
  auto task = [&](int t) {
    int p = 0;
    while (p < 2 && t >= jobs[p + 1].first_task) ++p;
    measure_band(metric, jobs[p], t - jobs[p].first_task);
  };
  run_tasks_over(samples, tasks, task);
}

}  // namespace

void measure_planes(const RowSumMetric& metric, const PlanePair planes[3], double values[3]) {
  BandResults results;
  measure_bands(&metric, planes, results);
  for (int p = 0; p < 3; ++p) values[p] = plane_value(metric, results.jobs[p]);
}

namespace {

// The plane's samples in rows packed with no gap, as the kernels read them: the plane itself
// when its rows are packed (as slot pictures hold them), otherwise a copy in `storage`.
const uint8_t* packed_rows(const PlaneView& plane, std::vector<uint8_t>& storage) {
  if (plane.stride == plane.width) return plane.data;
  storage.resize(plane.samples());
  for (uint32_t y = 0; y < plane.height; ++y)
    std::memcpy(storage.data() + size_t(y) * plane.width, plane.row(y), plane.width);
  return storage.data();
}

// Two planes are measured over their common size; planes of different sizes (or a missing one)
// are measured as planes without samples, so that no kernel reads past either.
PlanePair plane_pair(const PlaneView& a, const PlaneView& b, SampleWindow window, int p) {
  const bool readable = a.data != nullptr && b.data != nullptr && a.width == b.width &&
                        a.height == b.height && a.stride >= a.width && b.stride >= b.width;
  if (!readable) return {a.data, b.data, 0, 0, window};
  // Per calling thread, one for each plane of each picture: kept until the measurement ends.
  thread_local std::vector<uint8_t> storage[2][kPlaneCount];
  return {packed_rows(a, storage[0][p]), packed_rows(b, storage[1][p]), int(a.width), int(a.height),
          window};
}

}  // namespace

void measure_8bit_row_sums(const RowSumMetric& metric, const Picture& a, const Picture& b,
                           const MetricWindows& windows, double values[3]) {
  PlanePair planes[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) planes[p] = plane_pair(a[p], b[p], windows.of_plane(p), p);
  measure_planes(metric, planes, values);
}

SquaredErrors measure_8bit_squared_errors(const Picture& a, const Picture& b,
                                          const MetricWindows& windows) {
  PlanePair planes[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) planes[p] = plane_pair(a[p], b[p], windows.of_plane(p), p);
  BandResults results;
  measure_bands(nullptr, planes, results);
  SquaredErrors errors;
  for (int p = 0; p < kPlaneCount; ++p) {
    const PlaneJob& job = results.jobs[p];
    for (int band = 0; band < results.bands[p]; ++band) errors.ssd[p] += job.ssd[band];
    errors.count[p] = int64_t(job.inside.width) * job.inside.height;
  }
  return errors;
}
