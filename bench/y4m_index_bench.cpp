// Indexing a Y4M file of 1x1 4:4:4 pictures (9 bytes each with "FRAME\n"), the case in which
// the index costs the most per byte: plain frame lines (argument 0), frame lines with a
// parameter (1: one length, still no table) and lines of two lengths in turn (2: a position
// kept for every picture). One million pictures; 10 million took 12 s and 16 s (and 200 MB)
// when each frame line was read with a seek of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/file_sources.h"

namespace {

constexpr int kPictures = 1000000;

std::string tiny_y4m(int64_t lines) {
  const std::string path = "/tmp/kelo-bench-y4m-" + std::to_string(lines) + ".y4m";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  std::fputs("YUV4MPEG2 W1 H1 C444\n", out);
  for (int k = 0; k < kPictures; ++k) {
    std::fputs(lines == 0 || (lines == 2 && k % 2 == 0) ? "FRAME\n" : "FRAME Ip\n", out);
    std::fwrite("\x10\x80\x80", 1, 3, out);
  }
  std::fclose(out);
  return path;
}

void BM_IndexY4mOfTinyPictures(benchmark::State& state) {
  const std::string path = tiny_y4m(state.range(0));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  Y4mPictureIndex pictures;
  for (auto _ : state) {
    index_y4m_pictures(file, 21, 3, pictures);
    benchmark::DoNotOptimize(pictures.count());
  }
  if (pictures.count() != kPictures) std::abort();
  state.counters["pictures/s"] =
      benchmark::Counter(double(kPictures), benchmark::Counter::kIsIterationInvariantRate);
  std::fclose(file);
  std::remove(path.c_str());
}
BENCHMARK(BM_IndexY4mOfTinyPictures)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
