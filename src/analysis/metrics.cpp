#include "analysis/metrics.h"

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

double measure_plane(int type, const uint8_t* a, const uint8_t* b, int width, int height,
                     SampleWindow window) {
  switch (type) {
    case 1: {
      const SsdSum s = window_ssd(a, b, width, height, window);
      return psnr_from_ssd(s.ssd, s.count);
    }
    case 2: {
      const SsdSum s = window_ssd(a, b, width, height, window);
      return mse_from_ssd(s.ssd, s.count);
    }
    case 3:
      return idm_value(idm_window_sum(IdmKind::idm, a, b, width, height, window));
    case 4:
      return idm_value(idm_window_sum(IdmKind::idm0, a, b, width, height, window));
    case 5:
      return idm_value(idm_window_sum(IdmKind::idm1, a, b, width, height, window));
    default:
      return ssim_value(ssim_window_sum(a, b, width, height, window));
  }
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
  double values[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) {
    const bool readable =
        buffer_fits_plane(vs, planes_a[p], p) && buffer_fits_plane(vs, planes_b[p], p);
    // An unreadable plane is measured as a plane without samples.
    const int width = readable ? int(vs.plane_width[p]) : 0;
    const int height = readable ? int(vs.plane_height[p]) : 0;
    values[p] = measure_plane(type, planes_a[p], planes_b[p], width, height,
                              p == 0 ? luma_window : chroma_window);
  }
  for (int p = 0; p < kPlaneCount; ++p) results[p] = values[p];
  if (visible != nullptr)
    for (int p = 0; p < kPlaneCount; ++p)
      visible[p] = visible_level(type, values[p], vs.metric_balance);
}

const char* metric_name(const ViewerState& vs, int metric_type) {
  if (metric_type < 0 || metric_type >= kMetricNameCount) return "UNKNOWN";
  return vs.metric_names[metric_type];
}
