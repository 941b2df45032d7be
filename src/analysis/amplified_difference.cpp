#include "analysis/amplified_difference.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint8_t kNeutral = 128;

// One value for every difference -255..255: the rounding and the limits are worked out once
// per plane instead of once per sample.
struct GainTable {
  uint8_t value[511];
  explicit GainTable(double gain) {
    for (int d = -255; d <= 255; ++d) {
      const double v = std::floor(kNeutral + gain * d + 0.5);
      value[d + 255] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
};

bool plane_fits(const ViewerState& vs, int p) {
  for (int slot : {kMainSlot, kCompareSlot, kDifferenceSlot})
    if (vs.slot_plane[slot][p] == nullptr || vs.slot_plane_width[slot][p] != vs.plane_width[p] ||
        vs.slot_plane_height[slot][p] != vs.plane_height[p])
      return false;
  return true;
}

}  // namespace

bool amplified_difference_plane(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count,
                                double gain) {
  const GainTable table(gain);
  unsigned any = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = int(b[i]) - int(a[i]);
    any |= unsigned(d != 0);
    out[i] = table.value[d + 255];
  }
  return any != 0;
}

bool planes_differ(const uint8_t* a, const uint8_t* b, size_t count) {
  return count > 0 && std::memcmp(a, b, count) != 0;
}

void build_amplified_difference(ViewerState& vs, bool differs[kPlaneCount]) {
  for (int p = 0; p < kPlaneCount; ++p) {
    const size_t count = size_t(vs.plane_width[p]) * vs.plane_height[p];
    if (count == 0 || !plane_fits(vs, p)) continue;
    const uint8_t* a = vs.slot_plane[kMainSlot][p];
    const uint8_t* b = vs.slot_plane[kCompareSlot][p];
    uint8_t* out = vs.slot_plane[kDifferenceSlot][p];
    if (p == 0) {
      differs[p] = amplified_difference_plane(a, b, out, count, vs.diff_gain);
    } else {
      differs[p] = planes_differ(a, b, count);
      std::memset(out, kNeutral, count);
    }
  }
}
