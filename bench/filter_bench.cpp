// Filter 1 (the local information filter) on a 1920x1080 4:2:0 frame at radius 2 and 16: the
// kernel as the filter stage runs it (padding and all three planes), and the direct form it is
// proven equal to. Then filter 2's block map through the filter stage.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "analysis/filters.h"
#include "analysis/information_reference.h"
#include "analysis/kernel_table.h"
#include "model/geometry.h"
#include "model/slots.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A frame with texture: smooth gradients plus noise, so that neither sum is trivial.
struct Frame {
  Frame() {
    std::mt19937 random(1);
    const uint32_t widths[3] = {kWidth, kWidth / 2, kWidth / 2};
    const uint32_t heights[3] = {kHeight, kHeight / 2, kHeight / 2};
    for (int p = 0; p < 3; ++p) {
      width[p] = widths[p];
      height[p] = heights[p];
      plane[p].resize(size_t(width[p]) * height[p]);
      for (uint32_t y = 0; y < height[p]; ++y)
        for (uint32_t x = 0; x < width[p]; ++x)
          plane[p][y * width[p] + x] = uint8_t((x / 4 + y / 3) % 200 + random() % 40);
      info[p].resize(plane[p].size());
      mask[p].resize(plane[p].size());
    }
  }
  uint32_t width[3], height[3];
  std::vector<uint8_t> plane[3], info[3], mask[3];
};

const Frame& frame() {
  static const Frame shared;
  return shared;
}

void BM_InformationFilter(benchmark::State& state) {
  const int radius = int(state.range(0));
  const int vector_doubles = int(state.range(1));
  const CpuLevel level = vector_doubles == 8   ? CpuLevel::avx512
                         : vector_doubles == 4 ? CpuLevel::avx2
                                               : CpuLevel::portable;
  const KernelTable table = kernel_table(level);
  if (table.level != level) {
    state.SkipWithError("this CPU lacks that vector width");
    return;
  }
  Frame& f = const_cast<Frame&>(frame());
  std::vector<double> padded;
  for (auto _ : state) {
    const InformationWeights weights = information_weights(radius, false);
    double luma_sum = 0;
    for (int p = 0; p < 3; ++p) {
      padded.resize(padded_plane_samples(f.width[p], f.height[p], radius));
      pad_plane(f.plane[p].data(), f.width[p], f.height[p], radius, padded.data());
      const double sum = table.information_plane(padded.data(), f.width[p], f.height[p], weights,
                                                 16, f.info[p].data(), f.mask[p].data());
      if (p == 0) luma_sum = sum;
    }
    benchmark::DoNotOptimize(luma_sum);
  }
  state.counters["frames/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Arguments: radius, doubles per vector (the kernel levels portable, AVX2 and AVX-512; the
// filter stage runs the widest the CPU has).
BENCHMARK(BM_InformationFilter)->ArgsProduct({{2, 16}, {2, 4, 8}})->Unit(benchmark::kMillisecond);

void BM_InformationFilterDirect(benchmark::State& state) {
  const int radius = int(state.range(0));
  Frame& f = const_cast<Frame&>(frame());
  for (auto _ : state) {
    double luma_sum = 0;
    for (int p = 0; p < 3; ++p) {
      const double sum =
          reference::information_plane(f.plane[p].data(), int(f.width[p]), int(f.height[p]), radius,
                                       false, 16, f.info[p].data(), f.mask[p].data());
      if (p == 0) luma_sum = sum;
    }
    benchmark::DoNotOptimize(luma_sum);
  }
}
BENCHMARK(BM_InformationFilterDirect)->Arg(2)->Unit(benchmark::kMillisecond);

// Filter 2 through the filter stage: one compute_metric (PSNR) for each of the 120 x 68 blocks
// of 16x16, and their fills.
void BM_BlockMapStage(benchmark::State& state) {
  auto vs = std::make_unique<ViewerState>();
  vs->session.plane_width[0] = kWidth;
  vs->session.plane_height[0] = kHeight;
  derive_geometry(vs->session, vs->view);
  alloc_slot(vs->session, kMainSlot);
  alloc_slot(vs->session, kCompareSlot);
  vs->filters.filter_type = 2;
  vs->comparison.metric_type = 1;
  for (auto _ : state) {
    run_filter_stage(*vs);
    benchmark::DoNotOptimize(vs->session.slot_plane[kFilterSlot][0].data[0]);
  }
  for (int slot = 0; slot < kSlotCount; ++slot) release_slot(vs->session, slot);
}
BENCHMARK(BM_BlockMapStage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
