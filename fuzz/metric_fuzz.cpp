// compute_metric with random plane sizes and contents, windows (inside, across and far outside
// the planes), types, gains and running sums, on buffers made exactly as the slots make them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "analysis/compare.h"
#include "analysis/metrics.h"
#include "fuzz_input.h"
#include "fuzz_support.h"
#include "model/geometry.h"
#include "model/slots.h"
#include "model/viewer_state.h"

namespace {

constexpr int32_t kFormatCodes[] = {420, -420, 422, 411, -411, 400, -400, 444};
constexpr int32_t kWindowValues[] = {0, 1, -1, 2, 5, 8, 11, 16, 17, 40, -5, -16, -17, 1 << 30};

int32_t window_value(FuzzInput& in) {
  return in.flag() ? in.pick_or_any(kWindowValues) : in.int8();
}

SampleWindow any_window(FuzzInput& in) {
  SampleWindow w{};
  w.x = window_value(in);
  w.y = window_value(in);
  w.width = window_value(in);
  w.height = window_value(in);
  return w;
}

// The chroma window the callers derive from a luma window.
SampleWindow chroma_of(const ViewerState& vs, const SampleWindow& luma) {
  return {luma.x / vs.session.chroma_x_div, luma.y / vs.session.chroma_y_div,
          luma.width / vs.session.chroma_x_div, luma.height / vs.session.chroma_y_div};
}

void fill_planes(ViewerState& vs, int slot, FuzzInput& in) {
  const uint8_t pattern = in.byte();
  for (int p = 0; p < kPlaneCount; ++p) {
    // Two-byte samples fill two bytes each, stray bits above the depth included.
    const size_t bytes = vs.session.slot_plane[slot][p].stride * vs.session.plane_height[p];
    uint8_t* plane = vs.session.slot_plane[slot][p].data;
    // Extremes matter most to the metrics: flat planes of one value, or the input's bytes.
    if (pattern % 3 == 0) {
      std::memset(plane, pattern, bytes);
    } else {
      for (size_t i = 0; i < bytes; ++i) plane[i] = in.byte();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  auto state = std::make_unique<ViewerState>();
  ViewerState& vs = *state;
  vs.session.plane_width[0] = uint32_t(in.in_range(1, 40));
  vs.session.plane_height[0] = uint32_t(in.in_range(1, 40));
  vs.session.format_code = in.pick_or_any(kFormatCodes);
  vs.session.sample_bits =
      in.flag() ? in.in_range(9, 16) : 8;  // deep pictures take their own kernels
  derive_geometry(vs.session, vs.view);
  if (alloc_slot(vs.session, 0) != 0 || alloc_slot(vs.session, 1) != 0) return 0;

  const int calls = in.in_range(1, 4);
  for (int call = 0; call < calls; ++call) {
    vs.comparison.metric_type = in.in_range(-2, 9);
    vs.comparison.named_metric = in.flag() ? metric_chosen_by_name("vmaf") : nullptr;
    vs.comparison.metric_balance = in.flag() ? 0 : in.int8();
    vs.comparison.metric_count = in.int8();
    for (int p = 0; p < kPlaneCount; ++p)
      vs.comparison.metric_sum[p] = in.flag() ? 0.0 : in.int16() * 0.5;
    const SampleWindow luma = any_window(in);
    const SampleWindow chroma = in.flag() ? chroma_of(vs, luma) : any_window(in);
    fill_planes(vs, 0, in);
    fill_planes(vs, 1, in);
    double results[kPlaneCount] = {-7.0, -7.0, -7.0};
    int visible[kPlaneCount] = {-7, -7, -7};
    const bool with_levels = in.flag();
    const MetricCode* metric = chosen_metric(vs.comparison);
    if (metric != nullptr && metric->sum_conversion) {
      convert_running_sums(vs.comparison, vs.session.sample_bits, results);
    } else {
      const MetricValues values = compute_metric(metric, slot_picture(vs.session, 0),
                                                 slot_picture(vs.session, 1), {luma, chroma});
      for (int p = 0; p < values.planes && values.measured; ++p) {
        results[p] = values.value[p];
        if (with_levels)
          visible[p] = visible_level(*metric->extractor, results[p], vs.comparison.metric_balance);
      }
    }
    // Whatever the window, a level is a grey value and a measured value is a number.
    for (int p = 0; p < kPlaneCount; ++p) {
      const bool bad_level = visible[p] != -7 && (visible[p] < 0 || visible[p] > 255);
      if (!bad_level && !std::isnan(results[p])) continue;
      std::fprintf(stderr,
                   "metric type %d, %ux%u format %d, plane %d: value %f, level %d; windows "
                   "(%d,%d,%d,%d) (%d,%d,%d,%d)\n",
                   vs.comparison.metric_type, vs.session.plane_width[0], vs.session.plane_height[0],
                   vs.session.format_code, p, results[p], visible[p], luma.x, luma.y, luma.width,
                   luma.height, chroma.x, chroma.y, chroma.width, chroma.height);
      __builtin_trap();
    }
  }
  release_slot(vs.session, 0);
  release_slot(vs.session, 1);
  return 0;
}
