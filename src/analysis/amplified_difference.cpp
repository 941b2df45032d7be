#include "analysis/amplified_difference.h"

#include <cmath>
#include <cstring>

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

void build_amplified_difference(const Picture& a, const Picture& b, const Picture& difference,
                                double gain, bool differs[kPlaneCount]) {
  for (int p = 0; p < kPlaneCount; ++p) {
    const size_t count = a[p].samples();
    if (count == 0) continue;
    if (p == 0) {
      differs[p] =
          amplified_difference_plane(a[p].data, b[p].data, difference[p].data, count, gain);
    } else {
      differs[p] = planes_differ(a[p].data, b[p].data, count);
      std::memset(difference[p].data, kNeutral, count);
    }
  }
}
