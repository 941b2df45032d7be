// Metric engine and comparison stage over a 1920x1080 4:2:0 pair, whole-frame windows.
//
//   metric_bench                      run the benchmarks
//   metric_bench --write-pair DIR N [BITS]
//                                     write DIR/a.yuv and DIR/b.yuv, N pictures each, of 8 or
//                                     10-bit samples (two bytes, low byte first), and exit
//
// Picture A is textured, moving content (gradients, a fine pattern, edges, grain); picture B is
// A after a coarse quantisation of some blocks plus light noise, like a decoded copy. The
// direct-formula kernels run beside the fast ones, so the ratio comes from the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/compare.h"
#include "analysis/difference_kernels.h"
#include "analysis/kernel_table.h"
#include "analysis/metric_reference.h"
#include "analysis/metrics.h"
#include "control/frame_steps.h"
#include "model/file_sources.h"
#include "model/geometry.h"
#include "model/slots.h"
#include "model/worker_pool.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

uint8_t clamp_sample(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// One picture pair of the benchmark material: planes Y, U, V of A and of B.
struct Pair {
  std::vector<uint8_t> a[3], b[3];
  int width[3], height[3];
};

Pair make_pair(int picture) {
  Pair pair;
  std::mt19937 rng(1000 + picture);
  std::normal_distribution<double> grain(0.0, 2.0);
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
    pair.width[p] = w;
    pair.height[p] = h;
    pair.a[p].resize(size_t(w) * h);
    pair.b[p].resize(size_t(w) * h);
    const double t = picture * 0.04, scale = p == 0 ? 1.0 : 2.0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double X = x * scale + 7 * picture, Y = y * scale;
        double v = p == 0 ? 40 + 0.06 * X + 0.05 * Y : 128 + 30 * std::sin(X / 300.0 + p + t);
        v += 18 * std::sin(X / 9.0) * std::cos(Y / 13.0);             // fine texture
        v += ((int(X) / 240 + int(Y) / 180) % 2) ? 25 : -25;          // hard edges
        const double dx = X - 960 - 400 * std::cos(t), dy = Y - 540;  // a moving disc
        if (dx * dx + dy * dy < 150 * 150) v = 210 + 20 * std::sin((dx + dy) / 11.0);
        v += grain(rng);
        pair.a[p][size_t(y) * w + x] = clamp_sample(v);
      }
    // B: blocks of 8x8 quantised to steps of 6 in a third of the blocks, noise elsewhere.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const bool coarse = ((x / 8) * 7 + (y / 8) * 3 + picture) % 3 == 0;
        const double v =
            coarse ? 6 * std::round(pair.a[p][i] / 6.0) : pair.a[p][i] + grain(rng) * 0.7;
        pair.b[p][i] = clamp_sample(v);
      }
  }
  return pair;
}

const Pair& bench_pair() {
  static const Pair pair = make_pair(0);
  return pair;
}

// A viewer state with slots 0, 1 and 2 holding the pair.
struct PairState {
  std::unique_ptr<ViewerState> state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  PairState() {
    vs.session.plane_width[0] = kWidth;
    vs.session.plane_height[0] = kHeight;
    vs.session.format_code = 420;
    derive_geometry(vs.session, vs.view);
    for (int slot : {kMainSlot, kCompareSlot, kDifferenceSlot}) alloc_slot(vs.session, slot);
    const Pair& pair = bench_pair();
    for (int p = 0; p < 3; ++p) {
      std::memcpy(vs.session.slot_plane[kMainSlot][p].data, pair.a[p].data(), pair.a[p].size());
      std::memcpy(vs.session.slot_plane[kCompareSlot][p].data, pair.b[p].data(), pair.b[p].size());
    }
  }
  ~PairState() {
    for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs.session, slot);
  }
};

// Standard error to /dev/null while the metric lines are printed.
struct QuietStderr {
  int saved = dup(2);
  QuietStderr() {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
};

// The worker count of a benchmark's second argument (0: every processor this process may use),
// for the run of the benchmark; the label says which.
struct Workers {
  explicit Workers(benchmark::State& st, int argument) {
    set_worker_count(int(st.range(argument)));
    label = " | " + std::to_string(worker_count()) + " thread" + (worker_count() > 1 ? "s" : "");
  }
  ~Workers() { set_worker_count(0); }
  std::string label;
};

void BM_ComputeMetric(benchmark::State& st) {
  Workers workers(st, 1);
  PairState ps;
  ViewerState& vs = ps.vs;
  vs.comparison.metric_type = int(st.range(0));
  const SampleWindow luma{0, 0, kWidth, kHeight}, chroma{0, 0, kWidth / 2, kHeight / 2};
  const Picture a = slot_picture(vs.session, kMainSlot), b = slot_picture(vs.session, kCompareSlot);
  MetricValues values;
  for (auto _ : st) {
    values = compute_metric(vs.comparison.metric_type, a, b, {luma, chroma});
    benchmark::DoNotOptimize(values);
  }
  st.SetLabel(metric_caption_name(vs.comparison.metric_type) + workers.label);
  st.counters["frames/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["Y"] = values.value[0];
}
BENCHMARK(BM_ComputeMetric)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// SSIM and IDM with the kernels held to the baseline build (no AVX2).
void BM_ComputeMetricBaseline(benchmark::State& st) {
  use_kernels(CpuLevel::portable);
  BM_ComputeMetric(st);
  use_kernels(cpu_level());
}
BENCHMARK(BM_ComputeMetricBaseline)
    ->Args({3, 1})
    ->Args({4, 1})
    ->Args({5, 1})
    ->Args({6, 1})
    ->Unit(benchmark::kMillisecond);

// The direct formulations over the same three planes.
void BM_ReferenceKernel(benchmark::State& st) {
  const Pair& pair = bench_pair();
  const int type = int(st.range(0));
  double y = 0;
  for (auto _ : st) {
    for (int p = 0; p < 3; ++p) {
      const SampleWindow all{0, 0, pair.width[p], pair.height[p]};
      const uint8_t* a = pair.a[p].data();
      const uint8_t* b = pair.b[p].data();
      double v;
      switch (type) {
        case 1:
          v = reference_ssd(a, b, pair.width[p], pair.height[p], all);
          break;
        case 6:
          v = ssim_value(reference_ssim_window_sum(a, b, pair.width[p], pair.height[p], all));
          break;
        default:
          v = idm_value(reference_idm_window_sum(IdmKind(type - 3), a, b, pair.width[p],
                                                 pair.height[p], all));
      }
      if (p == 0) y = v;
      benchmark::DoNotOptimize(v);
    }
  }
  static const char* names[] = {"", "SSD (PSNR/MSE)", "", "IDM", "IDM0", "IDM1", "SSIM"};
  st.SetLabel(std::string("direct ") + names[type]);
  st.counters["frames/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["Y"] = y;
}
BENCHMARK(BM_ReferenceKernel)
    ->Arg(1)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond);

// The comparison stage per frame: difference picture, detection, metric, sums and the line.
void BM_CompareFrames(benchmark::State& st) {
  Workers workers(st, 1);
  PairState ps;
  ViewerState& vs = ps.vs;
  vs.comparison.metric_type = int(st.range(0));
  vs.comparison.metric_print = 2;
  vs.comparison.cmp_mode = 0;
  for (int& entry : vs.comparison.first_diff_frame) entry = 1;  // reported once, then quiet
  QuietStderr quiet;
  for (auto _ : st) {
    compare_frames(vs.session, vs.comparison);
    ++vs.session.frame_no;
  }
  st.SetLabel(std::string("cmp mode 0, metric ") + metric_caption_name(vs.comparison.metric_type) +
              " 2" + workers.label);
  st.counters["frames/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompareFrames)
    ->ArgsProduct({{1, 6}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The fused difference and squared-error row kernel over the Y plane (a whole-picture window):
// the build in force, the baseline build and the direct formulation.
void BM_DifferenceRow(benchmark::State& st) {
  const Pair& pair = bench_pair();
  std::vector<uint8_t> out(pair.a[0].size());
  const int which = int(st.range(0));
  const KernelTable baseline = kernel_table(CpuLevel::portable);
  auto row = which == 0   ? kernels().difference_row
             : which == 1 ? baseline.difference_row
                          : difference_row_reference;
  uint64_t ssd = 0;
  for (auto _ : st) {
    ssd = 0;
    for (int y = 0; y < kHeight; ++y) {
      const size_t at = size_t(y) * kWidth;
      ssd +=
          row(pair.a[0].data() + at, pair.b[0].data() + at, out.data() + at, kWidth, 1, 0, kWidth)
              .ssd;
    }
    benchmark::DoNotOptimize(ssd);
  }
  static const char* names[] = {"widest build", "baseline build", "direct"};
  st.SetLabel(std::string("difference + SSD, Y plane, ") + names[which]);
  st.counters["planes/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DifferenceRow)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The whole frame pipeline as `steps` drives it: step_frame reads both sequences from files,
// compares, measures PSNR and prints the metric line, frame after frame.
void BM_PipelinePsnr(benchmark::State& st) {
  Workers workers(st, 0);
  constexpr int kPictures = 8;
  char dir_template[] = "/tmp/kelo-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    st.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string dir = dir_template;
  for (const char* name : {"/a.yuv", "/b.yuv"}) {
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    for (int k = 0; k < kPictures; ++k) {
      const Pair pair = make_pair(k);
      for (int p = 0; p < 3; ++p) {
        const auto& plane = name[1] == 'a' ? pair.a[p] : pair.b[p];
        std::fwrite(plane.data(), 1, plane.size(), f);
      }
    }
    std::fclose(f);
  }
  PairState ps;
  ViewerState& vs = ps.vs;
  vs.session.slot_source[kMainSlot] =
      open_frame_source((dir + "/a.yuv").c_str(), source_format_of(vs.session)).source;
  vs.session.slot_source[kCompareSlot] =
      open_frame_source((dir + "/b.yuv").c_str(), source_format_of(vs.session)).source;
  vs.comparison.metric_type = 1;
  vs.comparison.metric_print = 2;
  for (int& entry : vs.comparison.first_diff_frame) entry = 1;
  QuietStderr quiet;
  for (auto _ : st) {
    if (!step_frame(vs).read) {
      vs.session.frame_no = 0;
      step_frame(vs);
    }
  }
  st.SetLabel("next_frame, cmp, metric 1 2" + workers.label);
  st.counters["frames/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
  const std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stdout, "could not remove %s\n", dir.c_str());
}
BENCHMARK(BM_PipelinePsnr)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plane of the material as 10-bit samples, two bytes each, low byte first: each sample moved
// up two bits, with two low bits of its own.
std::vector<uint8_t> ten_bit_plane(const std::vector<uint8_t>& eight, std::mt19937& rng) {
  std::vector<uint8_t> bytes(eight.size() * 2);
  for (size_t i = 0; i < eight.size(); ++i) {
    const uint32_t v = uint32_t(eight[i]) << 2 | (rng() & 3);
    bytes[2 * i] = uint8_t(v);
    bytes[2 * i + 1] = uint8_t(v >> 8);
  }
  return bytes;
}

// PSNR and SSIM of 10-bit samples: the bench pair as 10-bit planes the benchmark owns.
void BM_TenBitMetric(benchmark::State& st) {
  Workers workers(st, 1);
  const Pair& pair = bench_pair();
  std::vector<uint8_t> planes[2][3];
  Picture pictures[2];
  for (int k = 0; k < 2; ++k) {
    pictures[k].bit_depth = 10;
    std::mt19937 rng(7 + k);
    for (int p = 0; p < 3; ++p) {
      planes[k][p] = ten_bit_plane(k == 0 ? pair.a[p] : pair.b[p], rng);
      pictures[k][p] = {planes[k][p].data(), uint32_t(pair.width[p]), uint32_t(pair.height[p]),
                        size_t(pair.width[p]) * 2};
    }
  }
  const int type = int(st.range(0));
  const SampleWindow luma{0, 0, kWidth, kHeight}, chroma{0, 0, kWidth / 2, kHeight / 2};
  MetricValues values;
  for (auto _ : st) {
    values = compute_metric(type, pictures[0], pictures[1], {luma, chroma});
    benchmark::DoNotOptimize(values);
  }
  st.SetLabel(std::string("10-bit ") + metric_caption_name(type) + workers.label);
  st.counters["frames/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["Y"] = values.value[0];
}
BENCHMARK(BM_TenBitMetric)
    ->ArgsProduct({{1, 6}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int write_pair(const std::string& dir, int pictures, int bits) {
  std::FILE* fa = std::fopen((dir + "/a.yuv").c_str(), "wb");
  std::FILE* fb = std::fopen((dir + "/b.yuv").c_str(), "wb");
  if (fa == nullptr || fb == nullptr) return 1;
  std::mt19937 rng(7);
  for (int k = 0; k < pictures; ++k) {
    const Pair pair = make_pair(k);
    for (int p = 0; p < 3; ++p) {
      if (bits == 10) {
        const std::vector<uint8_t> a = ten_bit_plane(pair.a[p], rng),
                                   b = ten_bit_plane(pair.b[p], rng);
        std::fwrite(a.data(), 1, a.size(), fa);
        std::fwrite(b.data(), 1, b.size(), fb);
      } else {
        std::fwrite(pair.a[p].data(), 1, pair.a[p].size(), fa);
        std::fwrite(pair.b[p].data(), 1, pair.b[p].size(), fb);
      }
    }
  }
  std::fclose(fa);
  std::fclose(fb);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--write-pair") == 0)
    return write_pair(argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 8);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
