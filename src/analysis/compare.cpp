#include "analysis/compare.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/amplified_difference.h"
#include "analysis/deep_metrics.h"
#include "analysis/difference_kernels.h"
#include "analysis/filters.h"
#include "analysis/metric_log.h"
#include "analysis/metrics.h"
#include "analysis/vmaf_metric.h"
#include "model/frame_reader.h"
#include "model/slots.h"
#include "model/worker_pool.h"

bool difference_plane(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count, int mode) {
  return difference_row(a, b, out, count, mode, 0, 0).differs;
}

void resolve_metric_windows(const SessionState& session, const ComparisonState& comparison,
                            SampleWindow* luma, SampleWindow* chroma) {
  // 64 bits: the corners are any numbers the metric command took.
  const int64_t x0 = comparison.metric_window[0], y0 = comparison.metric_window[1];
  const int64_t x1 = comparison.metric_window[2], y1 = comparison.metric_window[3];
  const int64_t width = x1 > 0 ? x1 : int64_t(session.plane_width[0]) + x1 - x0;
  const int64_t height = y1 > 0 ? y1 : int64_t(session.plane_height[0]) + y1 - y0;
  const int64_t x_div = session.chroma_x_div > 0 ? session.chroma_x_div : 1;
  const int64_t y_div = session.chroma_y_div > 0 ? session.chroma_y_div : 1;
  *luma = intersect_window(x0, y0, width, height, int(session.plane_width[0]),
                           int(session.plane_height[0]));
  *chroma = intersect_window(x0 / x_div, y0 / y_div, width / x_div, height / y_div,
                             int(session.plane_width[1]), int(session.plane_height[1]));
}

namespace {

// The three pictures of the comparison; empty when a slot has no buffers for the present
// geometry (a slot kept over a reopening may not).
struct ComparedPictures {
  Picture a, b, difference;
  explicit ComparedPictures(const SessionState& session)
      : a(slot_picture(session, kMainSlot)),
        b(slot_picture(session, kCompareSlot)),
        difference(slot_picture(session, kDifferenceSlot)) {}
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

// A band of rows of one plane: one task of a pass.
struct PlaneBand {
  int plane;
  RowBand rows;
};

// The bands of a pass in the order they are handed out. A pass that reads its bands from the
// files cuts the first 70% of each plane's rows into bands three times `band_samples` (about one
// for each worker; fewer reads) and the rest into bands of `band_samples`: the frame ends with
// short bands, so the workers that run out first wait less for the last. Other passes cut each
// plane into bands of `band_samples`.
std::vector<PlaneBand> pass_bands(const uint32_t widths[kPlaneCount],
                                  const uint32_t heights[kPlaneCount], size_t band_samples,
                                  bool read) {
  constexpr int kLeadPercent = 70, kLeadScale = 3;
  std::vector<PlaneBand> lead, rest;
  for (int p = 0; p < kPlaneCount; ++p) {
    const int height = int(heights[p]), rows = rows_per_band(widths[p], band_samples);
    const int lead_rows = read ? rows_per_band(widths[p], band_samples * kLeadScale) : rows;
    const int lead_end =
        read ? int(int64_t(height) * kLeadPercent / 100) / lead_rows * lead_rows : 0;
    for (int b = 0; b < band_count(lead_end, lead_rows); ++b)
      lead.push_back({p, row_band(lead_end, lead_rows, b)});
    for (int b = 0; b < band_count(height - lead_end, rows); ++b) {
      const RowBand band = row_band(height - lead_end, rows, b);
      rest.push_back({p, {lead_end + band.first, band.count}});
    }
  }
  lead.insert(lead.end(), rest.begin(), rest.end());
  return lead;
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
  const bool read = read_band != nullptr;
  const std::vector<PlaneBand> bands =
      pass_bands(widths, heights, read ? read_band_samples(samples) : kBandSamples, read);
  const bool deep = pictures.a.bytes_per_sample() == 2;
  const int bit_depth = pictures.a.bit_depth;
  std::vector<RowDifference> results(bands.size(), RowDifference{0, false});
  std::atomic<bool> read_short{false};
  run_tasks_over(samples, int(bands.size()), [&](int task) {
    const int p = bands[size_t(task)].plane;
    const RowBand band = bands[size_t(task)].rows;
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
  for (size_t task = 0; task < bands.size(); ++task) {
    differs[bands[task].plane] |= results[task].differs;
    ssd[bands[task].plane] += results[task].ssd;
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

// A metric of motion through the comparison's track of the frames in sequence, any other by the
// engine. When this frame makes the frame before final, the running sums take that frame's final
// value in place of the one they hold. Returns what is to be told of a frame VMAF cannot measure
// (once), else "".
std::string measure_frame_metric(const SessionState& session, ComparisonState& comparison,
                                 const MetricExtractor& extractor, const ComparedPictures& pictures,
                                 const MetricWindows& windows, MetricResult& result) {
  if (!extractor.needs_previous) {
    extract_metric(extractor, pictures.a, pictures.b, windows, result);
    return "";
  }
  ComparisonState& c = comparison;
  if (c.vmaf_track == nullptr) c.vmaf_track = std::make_shared<VmafTrack>();
  VmafStep step;
  std::string error;
  if (!c.vmaf_track->measure(session.frame_no, slot_source(session, kMainSlot), pictures.a,
                             pictures.b, windows.luma, step, error)) {
    set_unmeasured_vmaf_features(result);
    c.vmaf_summed_frame = 0;
    return VmafTrack::first_telling(error) ? error : "";
  }
  set_vmaf_features(step.current, result);
  if (step.completed && c.vmaf_summed_frame != 0 && step.completed_frame == c.vmaf_summed_frame) {
    c.metric_sum[0] += step.completed_scores.vmaf - c.vmaf_summed_value;
    if (c.provisional_frame == step.completed_frame)
      c.provisional_value[0] = step.completed_scores.vmaf;
  }
  c.vmaf_summed_frame = 0;
  return "";
}

// The value the running sums now hold for this frame, for a metric whose value the next frame
// may change.
void note_summed_value(ComparisonState& comparison, int32_t frame_no, double value) {
  const MetricExtractor* extractor = extractor_of(chosen_metric(comparison));
  if (extractor == nullptr || !extractor->needs_previous) return;
  comparison.vmaf_summed_frame = frame_no;
  comparison.vmaf_summed_value = value;
}

}  // namespace

void convert_running_sums(ComparisonState& comparison, int32_t sample_bits,
                          double results[kPlaneCount]) {
  psnr_from_sums(comparison.metric_sum, comparison.metric_count, sample_bits > 8 ? sample_bits : 8,
                 results);
  for (double& sum : comparison.metric_sum) sum = 0;
  comparison.provisional_frame = 0;  // its values are in the converted sums now
  comparison.vmaf_summed_frame = 0;  // and no longer to be made final in the sums
  comparison.metric_type = code_after_sum_conversion();  // the values are PSNR values now
  comparison.named_metric = nullptr;
  comparison.metric_count -= 1;
}

namespace {

// The values of a provisional frame leave the sums when that frame is compared again.
void take_provisional_frame_out(ComparisonState& comparison, int32_t frame_no) {
  if (comparison.provisional_frame == 0 || comparison.provisional_frame != frame_no) return;
  for (int p = 0; p < kPlaneCount; ++p) comparison.metric_sum[p] -= comparison.provisional_value[p];
  comparison.metric_count -= 1;
  comparison.provisional_frame = 0;
}

// Notes the planes whose first difference is this frame's.
void note_first_differences(ComparisonState& comparison, int32_t frame_no,
                            const bool differs[kPlaneCount], FrameComparison& found) {
  for (int p = 0; p < kPlaneCount; ++p)
    if (differs[p] && comparison.first_diff_frame[p] == 0) {
      found.first_difference[p] = true;
      comparison.first_diff_frame[p] = frame_no;
    }
}

// What the comparison measured of this frame for the metric log: the values of the pictures (not
// those a metric that measures nothing keeps, or a sum conversion gives) and the squared
// differences, when the difference pass made them; either may be null.
struct FrameMeasurement {
  const MetricResult* values = nullptr;
  const SquaredErrors* squared_errors = nullptr;
};

// The frame's values into the running sums and its metric log record; whether its metric line
// and the compare sequence's end are to be told.
void add_to_sums(const SessionState& session, ComparisonState& comparison,
                 const MetricWindows& windows, const FrameMeasurement& measured,
                 FrameComparison& found) {
  // Frames after the end of the compare sequence would be measured against its last picture
  // again and again: they are not averaged in.
  if (comparison.compare_ended) {
    found.tell_compare_end = !comparison.compare_end_told;
    comparison.compare_end_told = true;
  } else if (comparison.hold_next_comparison) {
    comparison.compare_end_told = false;
    comparison.held_frame = session.frame_no;
  } else {
    comparison.compare_end_told = false;
    take_provisional_frame_out(comparison, session.frame_no);
    const double* values = comparison.metric_result.headline();
    for (int p = 0; p < kPlaneCount; ++p) comparison.metric_sum[p] += values[p];
    comparison.metric_count += 1;
    note_summed_value(comparison, session.frame_no, values[0]);
  }
  if (!comparison.hold_next_comparison) comparison.held_frame = 0;
  comparison.hold_next_comparison = false;
  comparison.provisional_frame = 0;

  // Codes from 1 on have metric lines, and so has a metric chosen by name.
  found.tell_metric_line = comparison.metric_print >= 1 &&
                           (comparison.metric_type >= 1 || comparison.named_metric != nullptr);
  if (comparison.metric_log != nullptr && !comparison.compare_ended)
    found.log_failure = record_frame(*comparison.metric_log, session, windows, measured.values,
                                     measured.squared_errors);
}

// The frame's result: the values measured replace those of the last frame, when the metric
// measured anything; the planes that differ are this frame's.
void keep_result(ComparisonState& comparison, const MetricResult* measured,
                 const bool differs[kPlaneCount]) {
  if (measured != nullptr) comparison.metric_result = *measured;
  for (int p = 0; p < kPlaneCount; ++p) comparison.metric_result.differs[p] = differs[p];
}

}  // namespace

FrameComparison compare_frames(SessionState& session, ComparisonState& comparison) {
  MetricWindows windows;
  resolve_metric_windows(session, comparison, &windows.luma, &windows.chroma);
  const ComparedPictures pictures(session);
  const MetricCode* code = chosen_metric(comparison);
  const MetricExtractor* extractor = code != nullptr ? code->extractor : nullptr;

  // Samples of more than 8 bits give difference pictures at the native depth (both pictures have
  // the depth of the sequence, as do the slots).
  const bool with_difference =
      (comparison.cmp_mode == 0 || comparison.cmp_mode == 1) && pictures.complete();
  const bool fused =
      with_difference && extractor != nullptr && extractor->from_squared_errors != nullptr;
  // The metric log needs the squared differences of every frame it records: summed in the
  // difference pass, they spare it a second read of both pictures.
  const bool with_ssd = fused || (with_difference && comparison.metric_log != nullptr);
  bool differs[kPlaneCount] = {};
  SquaredErrors errors;
  MetricResult measured;
  if (with_ssd) {
    build_difference_and_ssd(pictures, comparison.cmp_mode, windows, differs, errors);
    if (fused) extractor->from_squared_errors(errors, measured);
  } else if (with_difference) {
    uint64_t unused[kPlaneCount] = {};
    build_difference_bands(pictures, comparison.cmp_mode, false, windows, differs, unused);
  } else if (comparison.cmp_mode == kAmplifiedDifferenceMode && pictures.complete()) {
    build_amplified_difference(pictures.a, pictures.b, pictures.difference, comparison.diff_gain,
                               differs);
  }

  FrameComparison found;
  note_first_differences(comparison, session.frame_no, differs, found);

  FrameMeasurement frame;
  frame.squared_errors = with_ssd ? &errors : nullptr;
  if (code != nullptr && code->sum_conversion) {
    double psnr[kPlaneCount];
    convert_running_sums(comparison, session.sample_bits, psnr);
    MetricResult converted;
    converted.set(extractor_of(chosen_metric(comparison))->headline(), psnr);
    keep_result(comparison, &converted, differs);
  } else {
    if (extractor != nullptr && !fused)
      found.metric_failure =
          measure_frame_metric(session, comparison, *extractor, pictures, windows, measured);
    frame.values = extractor != nullptr ? &measured : nullptr;
    keep_result(comparison, frame.values, differs);
  }

  add_to_sums(session, comparison, windows, frame, found);
  return found;
}

std::string measure_held_frame(const SessionState& session, ComparisonState& comparison) {
  if (comparison.held_frame == 0 || comparison.held_frame != session.frame_no ||
      !slot_has_planes(session, kCompareSlot))
    return "";
  MetricWindows windows;
  resolve_metric_windows(session, comparison, &windows.luma, &windows.chroma);
  const ComparedPictures pictures(session);
  const MetricExtractor* extractor = extractor_of(chosen_metric(comparison));
  if (extractor == nullptr || pictures.a.empty() || pictures.b.empty()) return "";
  // The frame's result is now that of the chosen metric; which planes differ stays as compared.
  MetricResult result;
  const std::string failure =
      measure_frame_metric(session, comparison, *extractor, pictures, windows, result);
  const double* measured = result.find(extractor->headline());
  if (measured == nullptr) return failure;
  take_provisional_frame_out(comparison, session.frame_no);  // measured before with another metric
  for (int p = 0; p < kPlaneCount; ++p) result.differs[p] = comparison.metric_result.differs[p];
  comparison.metric_result = result;
  for (int p = 0; p < kPlaneCount; ++p) {
    comparison.provisional_value[p] = measured[p];
    comparison.metric_sum[p] += measured[p];
  }
  comparison.metric_count += 1;
  comparison.provisional_frame = session.frame_no;
  note_summed_value(comparison, session.frame_no, measured[0]);
  return failure;
}

std::optional<FrameComparison> read_and_compare_in_bands(SessionState& session,
                                                         ComparisonState& comparison,
                                                         const FilterSettings& filters) {
  BandSource sources[2];
  const MetricExtractor* extractor = extractor_of(chosen_metric(comparison));
  if (filter_stage_runs(filters) || (comparison.cmp_mode != 0 && comparison.cmp_mode != 1) ||
      extractor == nullptr || extractor->from_squared_errors == nullptr ||
      !band_source(session, kMainSlot, &sources[kMainSlot]) ||
      !band_source(session, kCompareSlot, &sources[kCompareSlot]))
    return std::nullopt;
  const ComparedPictures pictures(session);
  if (!pictures.complete()) return std::nullopt;
  MetricWindows windows;
  resolve_metric_windows(session, comparison, &windows.luma, &windows.chroma);
  const BandReader read_band_of_both = [&](int plane, RowBand band) {
    return read_band(sources[kMainSlot], pictures.a, plane, band) &&
           read_band(sources[kCompareSlot], pictures.b, plane, band);
  };
  bool differs[kPlaneCount] = {};
  SquaredErrors errors;
  if (!build_difference_and_ssd(pictures, comparison.cmp_mode, windows, differs, errors,
                                &read_band_of_both))
    return std::nullopt;
  finish_band_read(session, sources);
  comparison.compare_ended = false;
  FrameComparison found;
  note_first_differences(comparison, session.frame_no, differs, found);
  MetricResult measured;
  extractor->from_squared_errors(errors, measured);
  keep_result(comparison, &measured, differs);
  add_to_sums(session, comparison, windows, {&measured, &errors}, found);
  return found;
}
