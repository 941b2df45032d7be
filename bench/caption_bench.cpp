// The caption is rebuilt on every mouse motion, and the info file is repositioned on every
// frame step: both must stay cheap on large pictures and long info files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "model/geometry.h"
#include "model/info_files.h"
#include "model/slots.h"
#include "present/caption.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A 1080p 4:2:0 pair in slots 0 and 1 (B = A plus noise), the pointer over the bottom-right
// cell, and a window of the picture size under SDL's dummy driver.
std::unique_ptr<ViewerState> viewer_with_pair() {
  static bool video = false;
  if (!video) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_Init(SDL_INIT_VIDEO);
    SDL_SetVideoMode(kWidth, kHeight, 32, 0);
    video = true;
  }
  auto vs = std::make_unique<ViewerState>();
  vs->session.plane_width[0] = kWidth;
  vs->session.plane_height[0] = kHeight;
  derive_geometry(vs->session, vs->view);
  vs->session.frame_no = 1;
  std::mt19937 random(7);
  for (int slot : {kMainSlot, kCompareSlot}) {
    alloc_slot(vs->session, slot);
    for (int p = 0; p < kPlaneCount; ++p) {
      const size_t n = size_t(vs->session.plane_width[p]) * vs->session.plane_height[p];
      for (size_t i = 0; i < n; ++i) {
        const int base = int((i * 7) % 251);
        vs->session.slot_plane[slot][p].data[i] =
            uint8_t(slot == 0 ? base : base + int(random() % 5));
      }
    }
  }
  SDL_WarpMouse(kWidth - 20, kHeight - 10);
  return vs;
}

void release(ViewerState& vs) {
  release_slot(vs.session, kMainSlot);
  release_slot(vs.session, kCompareSlot);
  if (vs.session.info_file != nullptr) std::fclose(vs.session.info_file);
}

// Arguments: caption type, metric type (used by types 4 and 5).
void BM_BuildCaption(benchmark::State& state) {
  auto vs = viewer_with_pair();
  vs->view.caption_type = int(state.range(0));
  vs->comparison.metric_type = int(state.range(1));
  for (auto _ : state) {
    build_caption(*vs);
    benchmark::DoNotOptimize(vs->view.caption_text[0]);
  }
  release(*vs);
}
BENCHMARK(BM_BuildCaption)
    ->ArgNames({"caption", "metric"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 1})
    ->Args({5, 1})
    ->Args({5, 3})
    ->Args({5, 6});

std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// Caption type 6 over the last cell of a 1080p picture: the record holds one short paragraph
// for each of its 8160 cells, all of which are read past.
void BM_CellInfoCaption(benchmark::State& state) {
  auto vs = viewer_with_pair();
  const std::string path = temp_path("kelo_caption_bench_info.txt");
  {
    std::FILE* out = std::fopen(path.c_str(), "w");
    std::fputs("frame one header\n*", out);
    for (int cell = 0; cell < 8200; ++cell) std::fprintf(out, "cell %d: block notes\n\n", cell);
    std::fputs("\f", out);
    std::fclose(out);
  }
  open_info_file(vs->session, path.c_str());
  vs->view.caption_type = 6;
  for (auto _ : state) {
    build_caption(*vs);
    benchmark::DoNotOptimize(vs->view.caption_text[0]);
  }
  release(*vs);
  std::remove(path.c_str());
}
BENCHMARK(BM_CellInfoCaption);

// Positioning at the last record of an info file of 10000 records of about 1 KiB each.
void BM_InfoSeekLastRecord(benchmark::State& state) {
  ViewerState* vs = new ViewerState;
  const std::string path = temp_path("kelo_seek_bench_info.txt");
  {
    std::FILE* out = std::fopen(path.c_str(), "w");
    const std::string notes(1000, 'n');
    for (int record = 1; record <= 10000; ++record)
      std::fprintf(out, "header %d\n*%s\n\n\f", record, notes.c_str());
    std::fclose(out);
  }
  open_info_file(vs->session, path.c_str());
  for (auto _ : state) {
    info_seek_record(vs->session, 10000);
    benchmark::DoNotOptimize(vs->session.info_offset);
  }
  std::fclose(vs->session.info_file);
  delete vs;
  std::remove(path.c_str());
}
BENCHMARK(BM_InfoSeekLastRecord);

}  // namespace

BENCHMARK_MAIN();
