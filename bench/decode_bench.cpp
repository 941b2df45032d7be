// Random access into a 1080p H.264 file with a keyframe every 60 pictures and B-frames (made by
// the ffmpeg tool on first use, 300 pictures of its moving test pattern, in /tmp): the read of
// a random picture with no cache, which seeks to its keyframe and decodes up to it (goal: median
// at most 100 ms), and one step back after such a read, served from the cache (goal: at most
// 20 ms; a step back across a closed GOP's first picture decodes the GOP before, counted as
// steps_decoded). Each reports the median and the largest time of its reads as counters. The
// random read and the opening are also measured on the same pictures as a raw Annex-B stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "model/decoded_video.h"

namespace {

constexpr int kPictures = 300;

const std::string& h264_1080p() {
  static const std::string path = [] {
    const std::string made = "/tmp/kelo-bench-decode-1080p-gop60.mp4";
    if (std::FILE* existing = std::fopen(made.c_str(), "rb")) {
      std::fclose(existing);
      return made;
    }
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
        std::to_string(kPictures) +
        " -c:v libx264 -preset veryfast -g 60 -keyint_min 60 -sc_threshold 0 -bf 3 "
        "-pix_fmt yuv420p " +
        made;
    if (std::system(command.c_str()) != 0) std::abort();
    return made;
  }();
  return path;
}

// The same pictures as a raw Annex-B stream (no timestamps: counted by decoding at opening,
// read by byte position).
const std::string& h264_1080p_annexb() {
  static const std::string path = [] {
    const std::string made = "/tmp/kelo-bench-decode-1080p-gop60.264";
    const std::string command =
        "ffmpeg -v error -y -i " + h264_1080p() + " -c copy -f h264 " + made;
    if (std::system(command.c_str()) != 0) std::abort();
    return made;
  }();
  return path;
}

struct Planes {
  explicit Planes(const PictureGeometry& geometry) {
    for (int p = 0; p < 3; ++p) {
      const size_t row = size_t(geometry.width[p]) * size_t(geometry.sample_bytes);
      bytes[p].resize(row * geometry.height[p]);
      picture.plane[p] = {bytes[p].data(), geometry.width[p], geometry.height[p], row};
    }
  }
  std::vector<uint8_t> bytes[3];
  Picture picture;
};

std::unique_ptr<DecodedVideo> open_or_abort(int64_t cache_bytes,
                                            const std::string& path = h264_1080p()) {
  DecodeOptions options;
  options.cache_bytes = cache_bytes;
  std::string error;
  std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error, options);
  if (!video || video->picture_count() != kPictures) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return video;
}

void read_or_abort(DecodedVideo& video, int64_t index, Planes& planes) {
  std::string error;
  if (!video.read(index, planes.picture, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
}

void report_times(benchmark::State& state, std::vector<double>& milliseconds) {
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["max_ms"] = milliseconds.back();
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Argument 0: the mp4 file; 1: the Annex-B stream.
const std::string& bench_file(int64_t which) {
  return which == 0 ? h264_1080p() : h264_1080p_annexb();
}

void BM_ReadRandomPicture1080p(benchmark::State& state) {
  std::unique_ptr<DecodedVideo> video = open_or_abort(0, bench_file(state.range(0)));
  Planes planes(video->geometry());
  std::mt19937 random(1);
  std::vector<double> times;
  for (auto _ : state) {
    const int64_t index = int64_t(random() % kPictures);
    const auto start = std::chrono::steady_clock::now();
    read_or_abort(*video, index, planes);
    times.push_back(milliseconds_since(start));
  }
  report_times(state, times);
}
BENCHMARK(BM_ReadRandomPicture1080p)->Arg(0)->Arg(1)->Iterations(60)->Unit(benchmark::kMillisecond);

// Opening: the packet index of the mp4 file (and its first picture); the Annex-B stream is
// decoded whole to count its pictures.
void BM_Open1080p(benchmark::State& state) {
  const std::string& path = bench_file(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(open_or_abort(0, path));
}
BENCHMARK(BM_Open1080p)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StepBackFromCache1080p(benchmark::State& state) {
  std::unique_ptr<DecodedVideo> video = open_or_abort(-1);
  Planes planes(video->geometry());
  std::mt19937 random(2);
  std::vector<double> times;
  int64_t steps_decoded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t index = 1 + int64_t(random() % (kPictures - 1));
    read_or_abort(*video, index, planes);
    const int64_t decoded = video->decoded_pictures();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    read_or_abort(*video, index - 1, planes);
    times.push_back(milliseconds_since(start));
    steps_decoded += video->decoded_pictures() != decoded ? 1 : 0;
  }
  report_times(state, times);
  // A step back from the first picture of a closed GOP needs the GOP before, which is not cached.
  state.counters["steps_decoded"] = double(steps_decoded);
}
BENCHMARK(BM_StepBackFromCache1080p)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
