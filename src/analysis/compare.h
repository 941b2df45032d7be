// The comparison stage of the frame pipeline: difference picture, first differences, metric
// measurement, running sums and the metric log. What it finds is told by control
// (control/frame_steps.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/metric_kernels.h"
#include "model/comparison_state.h"
#include "model/session_state.h"

// What the comparison of one frame found besides the result it keeps in metric_result.
struct FrameComparison {
  // The planes whose first difference is in this frame (first_diff_frame was 0 for them).
  bool first_difference[kPlaneCount] = {};
  // The compare sequence has ended and this is the first frame since: the warning is due.
  bool tell_compare_end = false;
  // metric_print asks for this frame's metric line (a metric type that measures).
  bool tell_metric_line = false;
  // Why the metric, or the metric log, could not measure this frame, when this is the first time
  // since a frame was measured (VMAF of pictures it does not take): the message, told after the
  // main sequence's name; "" when there is nothing to tell.
  std::string metric_failure, log_failure;
};

// Runs after a frame was read and counted, when the compare slot has buffers. Reads the
// pictures of slots 0 and 1, writes the difference picture into slot 2 (cmp_mode 0 and 1),
// notes the first differences, measures the metric of metric_type into metric_result (or
// converts the running sums, type -1), adds its values to the sums and records the metric log.
FrameComparison compare_frames(SessionState& session, ComparisonState& comparison);

// The read stage and the comparison stage of one frame in a single pass of the band workers:
// each band of rows of both pictures is read by the worker that compares it at once, while the
// rows are in its cache. Only in the common case where this gives every byte and value that
// read_stage and compare_frames would: both pictures readable in bands (band_source in
// frame_reader.h), no filter, cmp_mode 0 or 1 and a metric fusable with the difference pass.
// Returns nothing otherwise, having changed nothing, and the caller runs the stages in turn; also
// when a file shrank while it was read, with slots 0 to 2 then partly overwritten (the stages,
// run again, read and build them anew).
std::optional<FrameComparison> read_and_compare_in_bands(SessionState& session,
                                                         ComparisonState& comparison,
                                                         const FilterSettings& filters);

// Measures the held frame (viewer_state.h), when it is the frame on screen, with metric_type,
// for the caption and as the provisional frame of the running sums. Nothing happens for a type
// that measures nothing (0, 7, the sum conversion). Returns what FrameComparison::metric_failure
// would hold.
std::string measure_held_frame(const SessionState& session, ComparisonState& comparison);

// The sum conversion (metric type -1): results become the PSNR of metric_sum over
// metric_count, the sums are cleared, metric_type becomes PSNR (1) and metric_count drops by
// one, so that the comparison's count of this frame leaves it where it was.
void convert_running_sums(ComparisonState& comparison, int32_t sample_bits,
                          double results[kPlaneCount]);

// Difference picture of one plane of `count` samples, d = b - a: mode 0 writes 0 where d = 0
// and 255 elsewhere; mode 1 writes 0 where d = 0 and d + 128 limited to 16..255 elsewhere.
// Returns whether any sample differs. One pass over the plane does both.
bool difference_plane(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count, int mode);

// The luma and chroma windows of metric_window (x0, y0, x1, y1): a positive x1 or y1 is a size
// counted from x0 or y0, zero or a negative value a distance from the right or bottom edge. The
// chroma window is the luma window with each component divided by the chroma divisors. Both
// come back intersected with their planes; a negative resolved size gives an empty window.
void resolve_metric_windows(const SessionState& session, const ComparisonState& comparison,
                            SampleWindow* luma, SampleWindow* chroma);
