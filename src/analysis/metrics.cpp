#include "analysis/metrics.h"

#include "analysis/metric_bands.h"

namespace {

// True when `buffer` can be read as a plane of the current size p: it is no slot's buffer (the
// caller vouches for it), or the slot that owns it was made for that size.
bool buffer_fits_plane(const ViewerState& vs, const uint8_t* buffer, int p) {
  if (buffer == nullptr) return false;
  for (int slot = 0; slot < kSlotCount; ++slot)
    if (vs.slot_plane[slot][p] == buffer)
      return vs.slot_plane_width[slot][p] == vs.plane_width[p] &&
             vs.slot_plane_height[slot][p] == vs.plane_height[p];
  return true;
}

void convert_sums(ViewerState& vs, double results[3]) {
  psnr_from_sums(vs.metric_sum, vs.metric_count, results);
  for (double& sum : vs.metric_sum) sum = 0;
  vs.metric_type = 1;
  vs.metric_count -= 1;
}

}  // namespace

void compute_metric(ViewerState& vs, uint8_t* const planes_a[3], uint8_t* const planes_b[3],
                    SampleWindow luma_window, SampleWindow chroma_window, double results[3],
                    int* visible) {
  const int type = vs.metric_type;
  if (type == -1) {
    convert_sums(vs, results);
    return;
  }
  if (type < 1 || type > 6) return;
  PlanePair planes[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) {
    const bool readable =
        buffer_fits_plane(vs, planes_a[p], p) && buffer_fits_plane(vs, planes_b[p], p);
    // An unreadable plane is measured as a plane without samples.
    planes[p] = {planes_a[p], planes_b[p], readable ? int(vs.plane_width[p]) : 0,
                 readable ? int(vs.plane_height[p]) : 0, p == 0 ? luma_window : chroma_window};
  }
  double values[kPlaneCount];
  measure_planes(type, planes, values);
  for (int p = 0; p < kPlaneCount; ++p) results[p] = values[p];
  if (visible != nullptr)
    for (int p = 0; p < kPlaneCount; ++p)
      visible[p] = visible_level(type, values[p], vs.metric_balance);
}

const char* metric_name(const ViewerState& vs, int metric_type) {
  if (metric_type < 0 || metric_type >= kMetricNameCount) return "UNKNOWN";
  return vs.metric_names[metric_type];
}
