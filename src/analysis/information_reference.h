// The local information filter in its direct form, beside the direct forms of the metrics
// (metric_reference.h): every weight from its formula, every neighbour through a bounds test.
// The tests prove the fast kernel equal to it, bit for bit, and the benchmark measures both.
#pragma once

#include <cmath>
#include <cstdint>

// Every multiply and add rounds on its own here, as in the filter itself.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

namespace reference {

// Filter 1 over one plane; returns the sum of the information terms in raster order.
inline double information_plane(const uint8_t* plane, int width, int height, int radius,
                                bool centre, int32_t gain, uint8_t* info, uint8_t* mask) {
  auto weight = [&](int dy, int dx) {
    if (dy == 0 && dx == 0 && !centre) return 0.0;
    return std::exp(-std::sqrt(double(dx * dx + dy * dy)));
  };
  double k = 0;
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) k += weight(dy, dx);
  const double inv_k = 1.0 / k;
  auto sample = [&](int y, int x) {
    return y < 0 || y >= height || x < 0 || x >= width ? 0.0 : double(plane[y * width + x]);
  };

  double total = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) sum += weight(dy, dx) * sample(y - dy, x - dx);
      const double m = sum * inv_k;
      double spread = 0;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          const double d = sample(y - dy, x - dx) - m;
          spread += weight(dy, dx) * (d * d);
        }
      double var = spread * inv_k;
      if (!(var > 1.0)) var = 1.0;
      const double c = sample(y, x);
      const double term = std::log(var) + (c - m) * (c - m) / var;
      info[y * width + x] = uint8_t(uint64_t(int64_t(double(gain) * term)) & 0xff);
      mask[y * width + x] = c > m ? 255 : 0;
      total += term;
    }
  return total;
}

}  // namespace reference

#if !defined(__clang__) && defined(__GNUC__)
#pragma GCC pop_options
#endif
