#include "analysis/compare.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

#include "analysis/amplified_difference.h"
#include "analysis/deep_metrics.h"
#include "analysis/difference_kernels.h"
#include "analysis/filters.h"
#include "analysis/metric_log.h"
#include "analysis/metrics.h"
#include "analysis/vmaf_metric.h"
#include "model/doubtful_warnings.h"
#include "model/frame_reader.h"
#include "model/slots.h"
#include "model/worker_pool.h"

bool difference_plane(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count, int mode) {
  return difference_row(a, b, out, count, mode, 0, 0).differs;
}

void resolve_metric_windows(const ViewerState& vs, SampleWindow* luma, SampleWindow* chroma) {
  // 64 bits: the corners are any numbers the metric command took.
  const int64_t x0 = vs.comparison.metric_window[0], y0 = vs.comparison.metric_window[1];
  const int64_t x1 = vs.comparison.metric_window[2], y1 = vs.comparison.metric_window[3];
  const int64_t width = x1 > 0 ? x1 : int64_t(vs.session.plane_width[0]) + x1 - x0;
  const int64_t height = y1 > 0 ? y1 : int64_t(vs.session.plane_height[0]) + y1 - y0;
  const int64_t x_div = vs.session.chroma_x_div > 0 ? vs.session.chroma_x_div : 1;
  const int64_t y_div = vs.session.chroma_y_div > 0 ? vs.session.chroma_y_div : 1;
  *luma = intersect_window(x0, y0, width, height, int(vs.session.plane_width[0]),
                           int(vs.session.plane_height[0]));
  *chroma = intersect_window(x0 / x_div, y0 / y_div, width / x_div, height / y_div,
                             int(vs.session.plane_width[1]), int(vs.session.plane_height[1]));
}

namespace {

// The three pictures of the comparison; empty when a slot has no buffers for the present
// geometry (a slot kept over a reopening may not).
struct ComparedPictures {
  Picture a, b, difference;
  explicit ComparedPictures(const ViewerState& vs)
      : a(slot_picture(vs, kMainSlot)),
        b(slot_picture(vs, kCompareSlot)),
        difference(slot_picture(vs, kDifferenceSlot)) {}
  bool complete() const { return !a.empty() && !b.empty() && !difference.empty(); }
};

// Bands that are also read from the files are taller, as each read costs a call: a few bands
// for each worker, small enough on a machine of many workers that each stays in its worker's
// cache until it is compared; with few workers fewer, larger reads save more than the cache.
// The results are integer sums, so bands cut by the number of workers give the same bytes.
size_t read_band_samples(int64_t picture_samples) {
  const int64_t wanted = picture_samples / (int64_t(worker_count()) * 4);
  return size_t(std::clamp<int64_t>(wanted, 32768, 524288));
}

// The difference picture and the detection, and with `with_ssd` the squared-error sums of the
// windows, one pass over each row, in bands of rows over the worker pool. The sums are integers,
// so the order of the bands does not matter.
//
// With `read_band`, each band's rows of both pictures are first read by the worker that then
// compares them; the call returns false, the sums not made, when a band's read came short.
using BandReader = std::function<bool(int plane, RowBand band)>;
bool build_difference_bands(const ComparedPictures& pictures, int mode, bool with_ssd,
                            const MetricWindows& windows, bool differs[kPlaneCount],
                            uint64_t ssd[kPlaneCount], const BandReader* read_band = nullptr) {
  uint32_t widths[kPlaneCount], heights[kPlaneCount];
  SampleWindow inside[kPlaneCount];  // the windows within the planes
  int64_t samples = 0;
  for (int p = 0; p < kPlaneCount; ++p) {
    widths[p] = pictures.a[p].width;
    heights[p] = pictures.a[p].height;
    inside[p] = intersect_window(windows.of_plane(p), int(widths[p]), int(heights[p]));
    samples += int64_t(pictures.a[p].samples());
  }
  const PlaneBandTasks bands(widths, heights,
                             read_band != nullptr ? read_band_samples(samples) : kBandSamples);
  const bool deep = pictures.a.bytes_per_sample() == 2;
  const int bit_depth = pictures.a.bit_depth;
  std::vector<RowDifference> results(size_t(bands.count()), RowDifference{0, false});
  std::atomic<bool> read_short{false};
  run_tasks_over(samples, bands.count(), [&](int task) {
    const int p = bands.plane_of(task);
    const RowBand band = bands.rows_of(task);
    if (read_band != nullptr && !(*read_band)(p, band)) {
      read_short = true;
      return;
    }
    const PlaneView& a = pictures.a[p];
    const PlaneView& b = pictures.b[p];
    const PlaneView& out = pictures.difference[p];
    const SampleWindow& window = inside[p];
    RowDifference& r = results[size_t(task)];
    for (int y = band.first; y < band.first + band.count; ++y) {
      const bool in_window = with_ssd && y >= window.y && y < window.y + window.height;
      const size_t first = in_window ? size_t(window.x) : 0;
      const size_t last = in_window ? size_t(window.x + window.width) : 0;
      const RowDifference d =
          deep ? deep_difference_row(a.row(uint32_t(y)), b.row(uint32_t(y)), out.row(uint32_t(y)),
                                     a.width, mode, bit_depth, first, last)
               : difference_row(a.row(uint32_t(y)), b.row(uint32_t(y)), out.row(uint32_t(y)),
                                a.width, mode, first, last);
      r.ssd += d.ssd;
      r.differs |= d.differs;
    }
  });
  if (read_short) return false;
  for (int task = 0; task < bands.count(); ++task) {
    const int p = bands.plane_of(task);
    differs[p] |= results[size_t(task)].differs;
    ssd[p] += results[size_t(task)].ssd;
  }
  return true;
}

// The difference picture and the squared differences of the windows, summed in the difference
// pass, so that each frame is read once for a metric that shares it (PSNR, MSE): its values are
// those extract_metric gives for the same windows.
bool build_difference_and_ssd(const ComparedPictures& pictures, int mode,
                              const MetricWindows& windows, bool differs[kPlaneCount],
                              SquaredErrors& errors, const BandReader* read_band = nullptr) {
  if (!build_difference_bands(pictures, mode, true, windows, differs, errors.ssd, read_band))
    return false;
  for (int p = 0; p < kPlaneCount; ++p) {
    const SampleWindow w =
        intersect_window(windows.of_plane(p), int(pictures.a[p].width), int(pictures.a[p].height));
    errors.count[p] = int64_t(w.width) * w.height;
  }
  errors.bit_depth = pictures.a.bit_depth;
  return true;
}

// A metric of luma alone shows Y alone.
bool luma_only_type(int32_t metric_type) {
  const MetricExtractor* extractor = extractor_of_code(metric_type);
  return extractor != nullptr && extractor->luma_only;
}

void print_metric_line(const ViewerState& vs) {
  const double* values = vs.comparison.metric_result.headline();
  const bool luma_only = luma_only_type(vs.comparison.metric_type);
  char line[512];
  int length = luma_only ? std::snprintf(line, sizeof line, "%s %d Y:%4.4f",
                                         metric_caption_name(vs.comparison.metric_type),
                                         vs.session.frame_no, values[0])
                         : std::snprintf(line, sizeof line, "%s %d Y:%4.4f U:%4.4f V:%4.4f",
                                         metric_caption_name(vs.comparison.metric_type),
                                         vs.session.frame_no, values[0], values[1], values[2]);
  if (vs.comparison.metric_print == 2 && length > 0 && size_t(length) < sizeof line) {
    // Right after a sum conversion that followed a clear the count is 0; the sums then hold
    // just the converted values, and those are shown.
    const double divisor = vs.comparison.metric_count > 0 ? vs.comparison.metric_count : 1;
    const double* sums = vs.comparison.metric_sum;
    if (luma_only)
      length += std::snprintf(line + length, sizeof line - size_t(length), " AVG %d Y:%4.4f",
                              vs.comparison.metric_count, sums[0] / divisor);
    else
      length += std::snprintf(line + length, sizeof line - size_t(length),
                              " AVG %d Y:%4.4f U:%4.4f V:%4.4f", vs.comparison.metric_count,
                              sums[0] / divisor, sums[1] / divisor, sums[2] / divisor);
  }
  std::fprintf(stderr, "%s\n", line);
}

// A metric of motion through the comparison's track of the frames in sequence, any other by the
// engine. When this frame makes the frame before final, the running sums take that frame's final
// value in place of the one they hold.
void measure_frame_metric(ViewerState& vs, const MetricExtractor& extractor,
                          const ComparedPictures& pictures, const MetricWindows& windows,
                          MetricResult& result) {
  if (!extractor.needs_previous) {
    extract_metric(extractor, pictures.a, pictures.b, windows, result);
    return;
  }
  ComparisonState& c = vs.comparison;
  if (c.vmaf_track == nullptr) c.vmaf_track = std::make_shared<VmafTrack>();
  VmafStep step;
  std::string error;
  if (!c.vmaf_track->measure(vs.session.frame_no, slot_source(vs.session, kMainSlot), pictures.a,
                             pictures.b, windows.luma, step, error)) {
    if (c.vmaf_track->first_telling(error))
      std::fprintf(stderr, "%s: %s\n", vs.session.slot_name[kMainSlot], error.c_str());
    set_unmeasured_vmaf_features(result);
    c.vmaf_summed_frame = 0;
    return;
  }
  set_vmaf_features(step.current, result);
  if (step.completed && c.vmaf_summed_frame != 0 && step.completed_frame == c.vmaf_summed_frame) {
    c.metric_sum[0] += step.completed_scores.vmaf - c.vmaf_summed_value;
    if (c.provisional_frame == step.completed_frame)
      c.provisional_value[0] = step.completed_scores.vmaf;
  }
  c.vmaf_summed_frame = 0;
}

// The value the running sums now hold for this frame, for a metric whose value the next frame
// may change.
void note_summed_value(ViewerState& vs, double value) {
  const MetricExtractor* extractor = extractor_of_code(vs.comparison.metric_type);
  if (extractor == nullptr || !extractor->needs_previous) return;
  vs.comparison.vmaf_summed_frame = vs.session.frame_no;
  vs.comparison.vmaf_summed_value = value;
}

}  // namespace

void convert_running_sums(ViewerState& vs, double results[kPlaneCount]) {
  psnr_from_sums(vs.comparison.metric_sum, vs.comparison.metric_count,
                 vs.session.sample_bits > 8 ? vs.session.sample_bits : 8, results);
  for (double& sum : vs.comparison.metric_sum) sum = 0;
  vs.comparison.provisional_frame = 0;  // its values are in the converted sums now
  vs.comparison.vmaf_summed_frame = 0;  // and no longer to be made final in the sums
  vs.comparison.metric_type = code_after_sum_conversion();  // the values are PSNR values now
  vs.comparison.metric_count -= 1;
}

namespace {

// The values of a provisional frame leave the sums when that frame is compared again.
void take_provisional_frame_out(ViewerState& vs) {
  if (vs.comparison.provisional_frame == 0 ||
      vs.comparison.provisional_frame != vs.session.frame_no)
    return;
  for (int p = 0; p < kPlaneCount; ++p)
    vs.comparison.metric_sum[p] -= vs.comparison.provisional_value[p];
  vs.comparison.metric_count -= 1;
  vs.comparison.provisional_frame = 0;
}

void report_first_differences(ViewerState& vs, const bool differs[kPlaneCount]) {
  static const char kPlaneLetter[kPlaneCount] = {'Y', 'U', 'V'};
  for (int p = 0; p < kPlaneCount; ++p)
    if (differs[p] && vs.comparison.first_diff_frame[p] == 0) {
      std::printf("%c diff in %d frame\n", kPlaneLetter[p], vs.session.frame_no);
      vs.comparison.first_diff_frame[p] = vs.session.frame_no;
    }
}

// What the comparison measured of this frame for the metric log: the values of the pictures (not
// those a metric that measures nothing keeps, or a sum conversion gives) and the squared
// differences, when the difference pass made them; either may be null.
struct FrameMeasurement {
  const MetricResult* values = nullptr;
  const SquaredErrors* squared_errors = nullptr;
};

// The frame's values into the running sums, its metric line and its metric log record.
void add_to_sums_and_print(ViewerState& vs, const MetricWindows& windows,
                           const FrameMeasurement& measured) {
  // Frames after the end of the compare sequence would be measured against its last picture
  // again and again: they are not averaged in.
  if (vs.comparison.compare_ended) {
    if (!vs.comparison.compare_end_told)
      warn_doubtful(
          vs, "Compare sequence %s has ended: frames from %d on are not added to the averages\n",
          vs.session.slot_name[kCompareSlot], vs.session.frame_no);
    vs.comparison.compare_end_told = true;
  } else if (vs.comparison.hold_next_comparison) {
    vs.comparison.compare_end_told = false;
    vs.comparison.held_frame = vs.session.frame_no;
  } else {
    vs.comparison.compare_end_told = false;
    take_provisional_frame_out(vs);
    const double* values = vs.comparison.metric_result.headline();
    for (int p = 0; p < kPlaneCount; ++p) vs.comparison.metric_sum[p] += values[p];
    vs.comparison.metric_count += 1;
    note_summed_value(vs, values[0]);
  }
  if (!vs.comparison.hold_next_comparison) vs.comparison.held_frame = 0;
  vs.comparison.hold_next_comparison = false;
  vs.comparison.provisional_frame = 0;

  if (vs.comparison.metric_print >= 1 && vs.comparison.metric_type >= 1) print_metric_line(vs);
  if (vs.comparison.metric_log != nullptr && !vs.comparison.compare_ended)
    record_frame(*vs.comparison.metric_log, vs, windows, measured.values, measured.squared_errors);
}

// The frame's result: the values measured replace those of the last frame, when the metric
// measured anything; the planes that differ are this frame's.
void keep_result(ViewerState& vs, const MetricResult* measured, const bool differs[kPlaneCount]) {
  if (measured != nullptr) vs.comparison.metric_result = *measured;
  for (int p = 0; p < kPlaneCount; ++p) vs.comparison.metric_result.differs[p] = differs[p];
}

}  // namespace

void compare_frames(ViewerState& vs) {
  MetricWindows windows;
  resolve_metric_windows(vs, &windows.luma, &windows.chroma);
  const ComparedPictures pictures(vs);
  const MetricCode* code = metric_code(vs.comparison.metric_type);
  const MetricExtractor* extractor = code != nullptr ? code->extractor : nullptr;

  // Samples of more than 8 bits give difference pictures at the native depth (both pictures have
  // the depth of the sequence, as do the slots).
  const bool with_difference =
      (vs.comparison.cmp_mode == 0 || vs.comparison.cmp_mode == 1) && pictures.complete();
  const bool fused =
      with_difference && extractor != nullptr && extractor->from_squared_errors != nullptr;
  // The metric log needs the squared differences of every frame it records: summed in the
  // difference pass, they spare it a second read of both pictures.
  const bool with_ssd = fused || (with_difference && vs.comparison.metric_log != nullptr);
  bool differs[kPlaneCount] = {};
  SquaredErrors errors;
  MetricResult measured;
  if (with_ssd) {
    build_difference_and_ssd(pictures, vs.comparison.cmp_mode, windows, differs, errors);
    if (fused) extractor->from_squared_errors(errors, measured);
  } else if (with_difference) {
    uint64_t unused[kPlaneCount] = {};
    build_difference_bands(pictures, vs.comparison.cmp_mode, false, windows, differs, unused);
  } else if (vs.comparison.cmp_mode == kAmplifiedDifferenceMode && pictures.complete()) {
    build_amplified_difference(pictures.a, pictures.b, pictures.difference, vs.comparison.diff_gain,
                               differs);
  }

  report_first_differences(vs, differs);

  FrameMeasurement frame;
  frame.squared_errors = with_ssd ? &errors : nullptr;
  if (code != nullptr && code->sum_conversion) {
    double psnr[kPlaneCount];
    convert_running_sums(vs, psnr);
    MetricResult converted;
    converted.set(extractor_of_code(vs.comparison.metric_type)->headline(), psnr);
    keep_result(vs, &converted, differs);
  } else {
    if (extractor != nullptr && !fused)
      measure_frame_metric(vs, *extractor, pictures, windows, measured);
    frame.values = extractor != nullptr ? &measured : nullptr;
    keep_result(vs, frame.values, differs);
  }

  add_to_sums_and_print(vs, windows, frame);
}

void measure_held_frame(ViewerState& vs) {
  if (vs.comparison.held_frame == 0 || vs.comparison.held_frame != vs.session.frame_no ||
      !slot_has_planes(vs.session, kCompareSlot))
    return;
  MetricWindows windows;
  resolve_metric_windows(vs, &windows.luma, &windows.chroma);
  const ComparedPictures pictures(vs);
  const MetricExtractor* extractor = extractor_of_code(vs.comparison.metric_type);
  if (extractor == nullptr || pictures.a.empty() || pictures.b.empty()) return;
  // The frame's result is now that of the chosen metric; which planes differ stays as compared.
  MetricResult result;
  measure_frame_metric(vs, *extractor, pictures, windows, result);
  const double* measured = result.find(extractor->headline());
  if (measured == nullptr) return;
  take_provisional_frame_out(vs);  // measured before with another metric
  for (int p = 0; p < kPlaneCount; ++p) result.differs[p] = vs.comparison.metric_result.differs[p];
  vs.comparison.metric_result = result;
  for (int p = 0; p < kPlaneCount; ++p) {
    vs.comparison.provisional_value[p] = measured[p];
    vs.comparison.metric_sum[p] += measured[p];
  }
  vs.comparison.metric_count += 1;
  vs.comparison.provisional_frame = vs.session.frame_no;
  note_summed_value(vs, measured[0]);
}

bool read_and_compare_in_bands(ViewerState& vs) {
  BandSource sources[2];
  const MetricExtractor* extractor = extractor_of_code(vs.comparison.metric_type);
  if (filter_stage_runs(vs) || (vs.comparison.cmp_mode != 0 && vs.comparison.cmp_mode != 1) ||
      extractor == nullptr || extractor->from_squared_errors == nullptr ||
      !band_source(vs, kMainSlot, &sources[kMainSlot]) ||
      !band_source(vs, kCompareSlot, &sources[kCompareSlot]))
    return false;
  const ComparedPictures pictures(vs);
  if (!pictures.complete()) return false;
  MetricWindows windows;
  resolve_metric_windows(vs, &windows.luma, &windows.chroma);
  const BandReader read_band_of_both = [&](int plane, RowBand band) {
    return read_band(sources[kMainSlot], pictures.a, plane, band) &&
           read_band(sources[kCompareSlot], pictures.b, plane, band);
  };
  bool differs[kPlaneCount] = {};
  SquaredErrors errors;
  if (!build_difference_and_ssd(pictures, vs.comparison.cmp_mode, windows, differs, errors,
                                &read_band_of_both))
    return false;
  finish_band_read(vs, sources);
  report_first_differences(vs, differs);
  MetricResult measured;
  extractor->from_squared_errors(errors, measured);
  keep_result(vs, &measured, differs);
  add_to_sums_and_print(vs, windows, {&measured, &errors});
  return true;
}
