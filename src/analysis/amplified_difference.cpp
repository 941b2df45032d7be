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

uint32_t sample16(const uint8_t* row, size_t i) {
  return uint32_t(row[2 * i]) | uint32_t(row[2 * i + 1]) << 8;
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

bool same_size(const PlaneView& a, const PlaneView& b) {
  return a.data != nullptr && b.data != nullptr && a.width == b.width && a.height == b.height;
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
  // the bands of a plane are OR-ed, so the cut changes nothing.
  constexpr int kBandSamples = 32768;
  struct PlaneBands {
    int band_rows = 1, first_task = 0, bands = 0;
  } planes[kPlaneCount];
  int tasks = 0;
  int64_t samples = 0;
  for (int p = 0; p < kPlaneCount; ++p) {
    const bool usable =
        same_size(a[p], b[p]) && same_size(a[p], difference[p]) && a[p].has_samples();
    planes[p].band_rows = std::max(1, kBandSamples / std::max(1, int(a[p].width)));
    planes[p].first_task = tasks;
    planes[p].bands = usable ? band_count(int(a[p].height), planes[p].band_rows) : 0;
    tasks += planes[p].bands;
    if (usable) samples += int64_t(a[p].samples());
  }
  std::vector<uint8_t> band_differs(size_t(tasks), 0);
  run_tasks_over(samples, tasks, [&](int task) {
    int p = 0;
    while (p < kPlaneCount - 1 && task >= planes[p + 1].first_task) ++p;
    const RowBand rows =
        row_band(int(a[p].height), planes[p].band_rows, task - planes[p].first_task);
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
  for (int p = 0; p < kPlaneCount; ++p)
    for (int t = planes[p].first_task; t < planes[p].first_task + planes[p].bands; ++t)
      differs[p] = differs[p] || band_differs[size_t(t)] != 0;
}
