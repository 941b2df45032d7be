// VMAF over 1920x1080 8-bit pictures, beside kelo's PSNR and SSIM of the same pairs in the
// same run, on one worker and on all; and each VMAF feature on its own.
//
// The run opens with a summary of several interleaved rounds (each round measures every metric
// on one worker and on all, so that a change in the machine's load falls on all of them alike)
// and their medians: on one worker the CPU time of the calling thread, pinned to the processor
// it runs on, and on all the wall time. It fails when VMAF on all workers differs from VMAF on
// one. --rounds=N sets the rounds (5), --summary_only leaves out the Google Benchmark cases.
//
// The reference pictures are textured moving content (gradients, a fine pattern, edges, a
// moving disc, grain); each distorted picture is its reference blurred a little and
// quantised in some blocks, like a decoded copy.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/metrics.h"
#include "analysis/vmaf_features.h"
#include "analysis/vmaf_scorer.h"
#include "model/worker_pool.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPictures = 4;

uint8_t clamp_sample(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

struct Material {
  std::vector<uint8_t> ref[kPictures], dist[kPictures];
  Material() {
    std::mt19937 rng(7);
    std::normal_distribution<double> grain(0.0, 2.0);
    for (int n = 0; n < kPictures; ++n) {
      ref[n].resize(size_t(kWidth) * kHeight);
      dist[n].resize(ref[n].size());
      const double t = n * 0.04;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const double X = x + 7 * n;
          double v = 40 + 0.06 * X + 0.05 * y + 18 * std::sin(X / 9.0) * std::cos(y / 13.0);
          v += ((int(X) / 240 + y / 180) % 2) ? 25 : -25;
          const double dx = X - 960 - 400 * std::cos(t), dy = y - 540;
          if (dx * dx + dy * dy < 150 * 150) v = 210 + 20 * std::sin((dx + dy) / 11.0);
          ref[n][size_t(y) * kWidth + x] = clamp_sample(v + grain(rng));
        }
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const size_t i = size_t(y) * kWidth + x;
          const int l = x > 0 ? ref[n][i - 1] : ref[n][i], r = x + 1 < kWidth ? ref[n][i + 1] : l;
          double v = (l + 2 * ref[n][i] + r) / 4.0;
          if (((x / 8) * 7 + (y / 8) * 3 + n) % 3 == 0) v = 6 * std::round(v / 6.0);
          dist[n][i] = clamp_sample(v + grain(rng) * 0.5);
        }
    }
  }
  Picture picture(std::vector<uint8_t>& luma) const {
    Picture p;
    p.plane[0] = {luma.data(), kWidth, kHeight, size_t(kWidth)};
    return p;
  }
};
Material& material() {
  static Material m;
  return m;
}

// The worker count of a benchmark's argument (0: every processor), for the run.
struct Workers {
  explicit Workers(benchmark::State& st) {
    set_worker_count(int(st.range(0)));
    label = std::to_string(worker_count()) + " thread" + (worker_count() > 1 ? "s" : "");
  }
  ~Workers() { set_worker_count(0); }
  std::string label;
};

void BM_Vmaf(benchmark::State& st) {
  Workers workers(st);
  Material& m = material();
  VmafModel model;
  std::string error;
  VmafModel::builtin("vmaf_v0.6.1", model, error);
  VmafScorer scorer;
  scorer.init(kWidth, kHeight, 8, model, error);
  size_t n = 0;
  for (auto _ : st) {
    const int i = int(n++ % kPictures);
    scorer.add_frame(m.picture(m.ref[i]), m.picture(m.dist[i]), error);
  }
  scorer.flush();
  double mean = 0;
  for (size_t i = 0; i < scorer.complete_frames(); ++i) mean += scorer.frame(i).vmaf;
  st.counters["VMAF"] = mean / double(scorer.complete_frames());
  st.SetLabel("VMAF | " + workers.label);
  st.counters["frames/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Vmaf)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// kelo's PSNR (type 1) and SSIM (type 6) of the luma of the same pairs.
void BM_PsnrSsim(benchmark::State& st) {
  Material& m = material();
  set_worker_count(int(st.range(1)));
  const int type = int(st.range(0));
  MetricValues values;
  size_t n = 0;
  for (auto _ : st) {
    const int i = int(n++ % kPictures);
    values = compute_metric(type, m.picture(m.ref[i]), m.picture(m.dist[i]),
                            {{0, 0, kWidth, kHeight}, {0, 0, 0, 0}});
    benchmark::DoNotOptimize(values);
  }
  st.SetLabel(std::string(type == 1 ? "PSNR" : "SSIM") + " | " + std::to_string(worker_count()) +
              " threads");
  st.counters[type == 1 ? "PSNR" : "SSIM"] = values.value[0];
  set_worker_count(0);
}
BENCHMARK(BM_PsnrSsim)->ArgsProduct({{1, 6}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Each feature alone, on one worker and on all.
void BM_VmafFeature(benchmark::State& st) {
  set_worker_count(int(st.range(1)));
  Material& m = material();
  VmafLuma ref, dist, next;
  load_vmaf_luma(m.picture(m.ref[0]).plane[0], 8, ref);
  load_vmaf_luma(m.picture(m.dist[0]).plane[0], 8, dist);
  load_vmaf_luma(m.picture(m.ref[1]).plane[0], 8, next);
  const int feature = int(st.range(0));
  VmafWorkspace workspace;
  for (auto _ : st) {
    if (feature == 0)
      benchmark::DoNotOptimize(vif_features(ref, dist, 100.0, kernels(), &workspace));
    if (feature == 1)
      benchmark::DoNotOptimize(adm_features(ref, dist, 100.0, kernels(), &workspace));
    if (feature == 2) benchmark::DoNotOptimize(motion_sad(ref, next));
  }
  st.SetLabel(std::string(feature == 0   ? "VIF"
                          : feature == 1 ? "ADM"
                                         : "motion") +
              " | " + std::to_string(worker_count()) + " threads");
  set_worker_count(0);
}
BENCHMARK(BM_VmafFeature)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------------
// The interleaved summary.

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Holds the calling thread on the processor it runs on while it lives (one worker: every task
// runs on the caller), then gives back the processors it had.
class PinnedThread {
 public:
  PinnedThread() {
    const int cpu = sched_getcpu();
    pinned_ = cpu >= 0 && sched_getaffinity(0, sizeof before_, &before_) == 0;
    if (!pinned_) return;  // measured unpinned
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~PinnedThread() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

constexpr int kSummaryFrames = 8;

// The pooled VMAF of kSummaryFrames frames of the material, scored on the workers in force. The
// scorer is kept from run to run, as a run over a sequence keeps it: its buffers are had once.
double vmaf_run() {
  Material& m = material();
  VmafModel model;
  std::string error;
  static VmafScorer scorer;
  if (!VmafModel::builtin("vmaf_v0.6.1", model, error) ||
      !scorer.init(kWidth, kHeight, 8, model, error)) {
    std::fprintf(stderr, "vmaf_bench: %s\n", error.c_str());
    std::exit(1);
  }
  for (int n = 0; n < kSummaryFrames; ++n)
    if (!scorer.add_frame(m.picture(m.ref[n % kPictures]), m.picture(m.dist[n % kPictures]),
                          error)) {
      std::fprintf(stderr, "vmaf_bench: %s\n", error.c_str());
      std::exit(1);
    }
  scorer.flush();
  VmafPooled pooled;
  scorer.pooled(pooled);
  return pooled.mean;
}
double metric_run(int type) {
  Material& m = material();
  double sum = 0;
  for (int n = 0; n < kSummaryFrames; ++n)
    sum += compute_metric(type, m.picture(m.ref[n % kPictures]), m.picture(m.dist[n % kPictures]),
                          {{0, 0, kWidth, kHeight}, {0, 0, 0, 0}})
               .value[0];
  return sum;
}

struct SummaryMetric {
  const char* name;
  std::function<double()> run;
  std::vector<double> one_worker_ms, all_workers_ms;
  double one_worker_value = 0, all_workers_value = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Returns false when VMAF on all workers differs from VMAF on one.
bool print_summary(int rounds) {
  std::vector<SummaryMetric> metrics;
  metrics.push_back({"VMAF v0.6.1", vmaf_run, {}, {}});
  metrics.push_back({"PSNR", [] { return metric_run(1); }, {}, {}});
  metrics.push_back({"SSIM", [] { return metric_run(6); }, {}, {}});
  const std::string load_before = load_average();
  material();
  set_worker_count(0);
  const int all = worker_count();
  for (SummaryMetric& metric : metrics) metric.run();  // warm the caches and the pool
  for (int round = 0; round < rounds; ++round)
    for (SummaryMetric& metric : metrics) {
      {
        set_worker_count(1);
        PinnedThread pinned;
        const double start = thread_cpu_seconds();
        metric.one_worker_value = metric.run();
        metric.one_worker_ms.push_back((thread_cpu_seconds() - start) * 1e3 / kSummaryFrames);
      }
      // A change of the worker count ends the pool's threads; the run before the timed one
      // starts them again and lets them have their buffers.
      set_worker_count(0);
      metric.run();
      const double start = wall_seconds();
      metric.all_workers_value = metric.run();
      metric.all_workers_ms.push_back((wall_seconds() - start) * 1e3 / kSummaryFrames);
    }
  std::printf("%dx%d 8-bit pairs, %d frames a round, %d interleaved rounds; medians in ms/frame\n",
              kWidth, kHeight, kSummaryFrames, rounds);
  std::printf("%-12s %18s %18s %14s\n", "", "1 worker (CPU)", "all workers (wall)", "workers");
  for (const SummaryMetric& metric : metrics)
    std::printf("%-12s %18.2f %18.2f %14d\n", metric.name, median(metric.one_worker_ms),
                median(metric.all_workers_ms), all);
  std::printf("load average before: %s, after: %s\n", load_before.c_str(), load_average().c_str());
  const SummaryMetric& vmaf = metrics.front();
  std::printf("pooled VMAF: %.6f on 1 worker, %.6f on %d\n", vmaf.one_worker_value,
              vmaf.all_workers_value, all);
  if (vmaf.one_worker_value != vmaf.all_workers_value) {
    std::fprintf(stderr, "vmaf_bench: VMAF differs between 1 worker and %d\n", all);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool summary_only = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--summary_only") == 0) {
      summary_only = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!print_summary(rounds)) return 1;
  if (summary_only) return 0;
  int rest_count = int(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
