// Unpaced playback of a 1080p 4:2:0 sequence under SDL's dummy driver, and its parts: the file
// read, the composition into the overlay and the display, beside a plain memory copy of one
// frame for scale. Reading and composing should run close to the memory copy; what is left of
// a frame's time is the display. The display is shown both ways: through SDL's overlay (SDL's
// own conversion) and through kelo's conversion of the window's picture, which classic SDL's
// builds use for every frame (unpaced playback through it should stay at 200 fps or more).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/frame_steps.h"
#include "control/playback.h"
#include "model/geometry.h"
#include "present/compose.h"
#include "present/display_conversion.h"
#include "present/frame_pipeline.h"
#include "present/two_slot_layout.h"
#include "present/video.h"
#include "present/view_modes.h"
#include "present/window_rgb.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPictures = 16;

// One 1080p sequence on disk (in the page cache after its first reading) for all benchmarks,
// removed at exit.
char g_folder[] = "/tmp/kelo-bench-XXXXXX";
char g_sequence[sizeof g_folder + 16];

void remove_sequence() {
  std::remove(g_sequence);
  rmdir(g_folder);
}

const char* sequence_path() {
  if (g_sequence[0] != '\0') return g_sequence;
  if (mkdtemp(g_folder) == nullptr) std::abort();
  std::snprintf(g_sequence, sizeof g_sequence, "%s/1080p.yuv", g_folder);
  std::atexit(remove_sequence);
  const size_t frame = size_t(kWidth) * kHeight * 3 / 2;
  std::vector<uint8_t> bytes(frame);
  std::FILE* out = std::fopen(g_sequence, "wb");
  for (int k = 0; k < kPictures; ++k) {
    for (size_t i = 0; i < frame; ++i) bytes[i] = uint8_t((i * 7 + size_t(k) * 13) % 251);
    std::fwrite(bytes.data(), 1, frame, out);
  }
  std::fclose(out);
  return g_sequence;
}

// A viewer with the sequence open, played without pacing.
std::unique_ptr<ViewerState> open_viewer() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  auto vs = std::make_unique<ViewerState>();
  std::snprintf(vs->session.slot_name[0], sizeof vs->session.slot_name[0], "%s", sequence_path());
  vs->session.plane_width[0] = kWidth;
  vs->session.plane_height[0] = kHeight;
  // The opening line would break up the benchmark table.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  std::freopen("/dev/null", "w", stdout);
  const int opened = open_sequence_shown(*vs);
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  if (opened != 0) std::abort();
  vs->session.frame_period_ms = 0;
  return vs;
}

void set_frame_bytes(benchmark::State& state, int64_t frames) {
  state.SetBytesProcessed(frames * int64_t(kWidth) * kHeight * 3 / 2);
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_MemoryCopyOfAFrame(benchmark::State& state) {
  const size_t bytes = size_t(kWidth) * kHeight * 3 / 2;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  set_frame_bytes(state, int64_t(state.iterations()));
}
BENCHMARK(BM_MemoryCopyOfAFrame);

// next_frame alone: the seek and the three plane reads (no compare file, no filter).
void BM_ReadFrame(benchmark::State& state) {
  auto vs = open_viewer();
  for (auto _ : state) {
    if (!next_frame(*vs).read) {
      vs->session.frame_no = 0;
      benchmark::DoNotOptimize(next_frame(*vs).read);
    }
  }
  set_frame_bytes(state, int64_t(state.iterations()));
  close_sequence(*vs);
}
BENCHMARK(BM_ReadFrame);

// The composition kernels alone: the three planes copied into the locked overlay.
void BM_ComposeFrame(benchmark::State& state) {
  auto vs = open_viewer();
  SDL_Overlay* overlay = vs->window.overlay;
  const OverlayLayout* layout = overlay_layout(overlay->format);
  for (auto _ : state) {
    SDL_LockYUVOverlay(overlay);
    for (int p = 0; p < kPlaneCount; ++p)
      copy_plane_planar(overlay->pixels[layout->overlay_plane[p]],
                        overlay->pitches[layout->overlay_plane[p]],
                        vs->session.slot_plane[0][p].data, int(vs->session.plane_width[p]),
                        int(vs->session.plane_height[p]));
    SDL_UnlockYUVOverlay(overlay);
    benchmark::ClobberMemory();
  }
  set_frame_bytes(state, int64_t(state.iterations()));
  close_sequence(*vs);
}
BENCHMARK(BM_ComposeFrame);

// show_frame: composition and display (the dummy driver converts the overlay in software).
void BM_ShowFrame(benchmark::State& state) {
  auto vs = open_viewer();
  for (auto _ : state) show_frame(*vs);
  set_frame_bytes(state, int64_t(state.iterations()));
  close_sequence(*vs);
}
BENCHMARK(BM_ShowFrame)->Unit(benchmark::kMillisecond);

// show_frame in the split view (the main slot on both sides): the window's picture composed pixel
// by pixel, then displayed. The one-slot path above does not go through it.
void BM_ShowTwoSlots(benchmark::State& state) {
  auto vs = open_viewer();
  vs->view.pair_slots[1] = vs->view.pair_slots[0];
  set_two_slot_view(*vs, kSplitView);
  for (auto _ : state) show_frame(*vs);
  set_frame_bytes(state, int64_t(state.iterations()));
  close_sequence(*vs);
}
BENCHMARK(BM_ShowTwoSlots)->Unit(benchmark::kMillisecond);

// The display of the composed overlay by SDL's own conversion (what sdl12-compat does with the
// overlay it can show), and by kelo's conversion into the window (classic SDL, and BT.709 full
// range anywhere).
void BM_DisplayThroughSdlOverlay(benchmark::State& state) {
  auto vs = open_viewer();
  const bool needs_present = SDL_Linked_Version()->patch >= 50;
  for (auto _ : state) {
    SDL_DisplayYUVOverlay(vs->window.overlay, &vs->view.display_rect);
    if (needs_present) SDL_UpdateRect(vs->window.screen, 0, 0, 0, 0);
  }
  set_frame_bytes(state, int64_t(state.iterations()));
  close_sequence(*vs);
}
BENCHMARK(BM_DisplayThroughSdlOverlay)->Unit(benchmark::kMillisecond);

void BM_DisplayThroughKeloConversion(benchmark::State& state) {
  auto vs = open_viewer();
  const ColourConversion conversion = snapshot_conversion(*vs);
  for (auto _ : state)
    if (!show_overlay_as_rgb(*vs, conversion)) state.SkipWithError("no RGB window");
  set_frame_bytes(state, int64_t(state.iterations()));
  close_sequence(*vs);
}
BENCHMARK(BM_DisplayThroughKeloConversion)->Unit(benchmark::kMillisecond);

// The whole playback: each iteration goes to frame 1 and plays to the end, every frame read,
// composed, displayed and polled for an event.
void BM_UnpacedPlayback(benchmark::State& state) {
  auto vs = open_viewer();
  for (auto _ : state) {
    go_to_frame(*vs, 1);
    play(*vs, 0, 0);
  }
  set_frame_bytes(state, int64_t(state.iterations()) * kPictures);
  state.SetLabel(overlay_shows(*vs, snapshot_conversion(*vs)) ? "through SDL's overlay"
                                                              : "through kelo's conversion");
  close_sequence(*vs);
}
BENCHMARK(BM_UnpacedPlayback)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
