#include "analysis/amplified_difference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/worker_pool.h"

namespace {

constexpr uint8_t kNeutral = 128;

// 2^(b-1) + gain x d rounded to the nearest level and limited to 0..L at the depth
// (L = 2^b - 1), looked up for every difference -L..L, worked out once per frame instead of once
// per sample. A file of two-byte samples may hold values above L (a 10-bit file written with 16
// bits, say): their larger differences are worked out by the formula.
struct GainTable {
  std::vector<uint16_t> value;
  double gain, neutral;
  int32_t peak;
  GainTable(double gain_, int bit_depth)
      : gain(gain_),
        neutral(double(uint32_t(1) << (bit_depth - 1))),
        peak(int32_t((uint32_t(1) << bit_depth) - 1)) {
    value.resize(size_t(2 * peak + 1));
    for (int32_t d = -peak; d <= peak; ++d) value[size_t(d + peak)] = level(d);
  }
  uint16_t level(int32_t d) const {
    const double v = std::floor(neutral + gain * d + 0.5);
    return uint16_t(v < 0 ? 0 : v > peak ? peak : v);
  }
  uint16_t operator()(int32_t d) const {
    return d >= -peak && d <= peak ? value[size_t(d + peak)] : level(d);
  }
};

bool amplified_row(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count,
                   const GainTable& table) {
  unsigned any = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = int(b[i]) - int(a[i]);
    any |= unsigned(d != 0);
    out[i] = uint8_t(table.value[size_t(d + table.peak)]);  // 8-bit differences are within
  }
  return any != 0;
}

// A row of two-byte samples: amplified by the table, or (without one) the neutral value.
bool deep_amplified_row(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t width,
                        const GainTable* table, uint32_t neutral) {
  bool differs = false;
  for (size_t x = 0; x < width; ++x) {
    const int32_t d = int32_t(sample16(b, x)) - int32_t(sample16(a, x));
    differs |= d != 0;
    const uint32_t value = table != nullptr ? (*table)(d) : neutral;
    out[2 * x] = uint8_t(value);
    out[2 * x + 1] = uint8_t(value >> 8);
  }
  return differs;
}

}  // namespace

bool amplified_difference_plane(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count,
                                double gain) {
  return amplified_row(a, b, out, count, GainTable(gain, 8));
}

bool planes_differ(const uint8_t* a, const uint8_t* b, size_t count) {
  return count > 0 && std::memcmp(a, b, count) != 0;
}

void build_amplified_difference(const Picture& a, const Picture& b, const Picture& difference,
                                double gain, bool differs[kPlaneCount]) {
  const bool deep = a.bytes_per_sample() == 2;
  const GainTable table(gain, a.bit_depth);
  const uint32_t neutral = uint32_t(1) << (a.bit_depth - 1);
  // Bands of rows of every plane over the worker pool; each band says whether it differs and
  // the bands of a plane are OR-ed, so the cut changes nothing. Planes of other sizes have none.
  uint32_t widths[kPlaneCount], heights[kPlaneCount];
  int64_t samples = 0;
  for (int p = 0; p < kPlaneCount; ++p) {
    const bool usable = same_size(a[p], b[p]) && same_size(a[p], difference[p]);
    widths[p] = a[p].width;
    heights[p] = usable ? a[p].height : 0;
    samples += int64_t(widths[p]) * heights[p];
  }
  const PlaneBandTasks bands(widths, heights);
  std::vector<uint8_t> band_differs(size_t(bands.count()), 0);
  run_tasks_over(samples, bands.count(), [&](int task) {
    const int p = bands.plane_of(task);
    const RowBand rows = bands.rows_of(task);
    const size_t width = a[p].width;
    bool band = false;
    for (int y = rows.first; y < rows.first + rows.count; ++y) {
      const uint8_t* ra = a[p].row(uint32_t(y));
      const uint8_t* rb = b[p].row(uint32_t(y));
      uint8_t* ro = difference[p].row(uint32_t(y));
      if (deep) {
        band |= deep_amplified_row(ra, rb, ro, width, p == 0 ? &table : nullptr, neutral);
      } else if (p == 0) {
        band |= amplified_row(ra, rb, ro, width, table);
      } else {
        band |= planes_differ(ra, rb, width);
        std::memset(ro, kNeutral, width);
      }
    }
    band_differs[size_t(task)] = band;
  });
  for (int task = 0; task < bands.count(); ++task)
    differs[bands.plane_of(task)] |= band_differs[size_t(task)] != 0;
}
