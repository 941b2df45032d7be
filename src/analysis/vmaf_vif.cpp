// VIF in integers: Gaussian-filtered local means, variances and covariance of reference and
// distorted luma at four scales, the information each carries through a noisy channel summed
// as fixed-point base-2 logarithms.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/vmaf_features.h"

namespace {

constexpr int kVifTaps[4] = {17, 9, 5, 3};
// Each kernel sums to 65536.
constexpr uint16_t kVifFilter[4][17] = {{489, 935, 1640, 2640, 3896, 5274, 6547, 7455, 7784, 7455,
                                         6547, 5274, 3896, 2640, 1640, 935, 489},
                                        {1244, 3663, 7925, 12590, 14692, 12590, 7925, 3663, 1244},
                                        {3571, 16004, 26386, 16004, 3571},
                                        {10904, 43728, 10904}};
// The variance of the channel noise in 16-bit units squared (2 in 8-bit units).
constexpr int32_t kNoiseVariance = 65536 << 1;

// round(log2(i) * 2048) for the top 16 bits of a value (i from 32767 to 65535), taken in single
// precision as the reference takes it.
struct Log2Table {
  uint16_t value[65536] = {};
  Log2Table() {
    for (int i = 32767; i < 65536; ++i)
      value[i] = uint16_t(std::round(std::log2(float(i)) * 2048.0f));
  }
};
const Log2Table& log2_table() {
  static const Log2Table table;
  return table;
}

// log2(x) * 2048 from the top 16 bits of x (x of at least 2^17).
inline int32_t log2_of_32(const Log2Table& t, uint32_t x) {
  const int k = 16 - __builtin_clz(x);
  return t.value[x >> k] + 2048 * k;
}
inline int32_t log2_of_64(const Log2Table& t, uint64_t x) {
  const int k = 48 - __builtin_clzll(x);
  return t.value[x >> k] + 2048 * k;
}

struct VifSums {
  int64_t num_log = 0;
  int64_t den_log = 0;
  int64_t num_flat = 0;  // sum of distorted variances where the reference's is below the noise
  int64_t den_flat = 0;  // samples where the reference's variance is below the noise
  void add(const VifSums& o) {
    num_log += o.num_log;
    den_log += o.den_log;
    num_flat += o.num_flat;
    den_flat += o.den_flat;
  }
};

// The vertical pass of one row: filtered samples and products of rows around y, then mirrored
// into the margins of each row buffer (which start `half` entries before column 0).
struct VifRows {
  std::vector<uint32_t> mu1, mu2, xx, yy, xy;
  // The sums before their shifts: below 2^32 for the means, 64 bits for the products above
  // 8-bit depth.
  std::vector<uint64_t> sum1, sum2, sum_xx, sum_yy, sum_xy;
  explicit VifRows(uint32_t width, int half)
      : mu1(width + 2 * half),
        mu2(mu1.size()),
        xx(mu1.size()),
        yy(mu1.size()),
        xy(mu1.size()),
        sum1(width),
        sum2(width),
        sum_xx(width),
        sum_yy(width),
        sum_xy(width) {}
};

// Shifts of the vertical pass: scale 0 brings samples of `depth` bits to 16 bits.
struct VifVerticalShifts {
  int mean_shift;
  uint32_t mean_round;
  int square_shift;
  uint64_t square_round;
};
VifVerticalShifts vertical_shifts(int scale, int depth) {
  if (scale > 0) return {16, 32768, 16, 32768};
  const int square_shift = 2 * (depth - 8);
  return {depth, uint32_t(1) << (depth - 1), square_shift,
          square_shift == 0 ? 0 : uint64_t(1) << (square_shift - 1)};
}

void mirror_margins(std::vector<uint32_t>& row, uint32_t width, int half) {
  uint32_t* r = row.data() + half;
  for (int f = 1; f <= half; ++f) {
    r[-f] = r[f];
    r[int(width) - 1 + f] = r[int(width) - 1 - f];
  }
}

void vertical_pass(const uint16_t* ref, const uint16_t* dist, uint32_t w, uint32_t h, int y,
                   int scale, const VifVerticalShifts& s, VifRows& rows) {
  const int taps = kVifTaps[scale], half = taps / 2;
  uint64_t *a1 = rows.sum1.data(), *a2 = rows.sum2.data(), *axx = rows.sum_xx.data(),
           *ayy = rows.sum_yy.data(), *axy = rows.sum_xy.data();
  std::fill_n(a1, w, 0);
  std::fill_n(a2, w, 0);
  std::fill_n(axx, w, 0);
  std::fill_n(ayy, w, 0);
  std::fill_n(axy, w, 0);
  for (int k = 0; k < taps; ++k) {
    const size_t row = size_t(mirror_inside(y - half + k, int(h))) * w;
    const uint32_t f = kVifFilter[scale][k];
    const uint16_t* r = ref + row;
    const uint16_t* d = dist + row;
    for (uint32_t x = 0; x < w; ++x) {
      const uint64_t fr = uint64_t(f * uint32_t(r[x])), fd = uint64_t(f * uint32_t(d[x]));
      a1[x] += fr;
      a2[x] += fd;
      axx[x] += fr * r[x];
      ayy[x] += fd * d[x];
      axy[x] += fr * d[x];
    }
  }
  for (uint32_t x = 0; x < w; ++x) {
    rows.mu1[half + x] = uint16_t((a1[x] + s.mean_round) >> s.mean_shift);
    rows.mu2[half + x] = uint16_t((a2[x] + s.mean_round) >> s.mean_shift);
    rows.xx[half + x] = uint32_t((axx[x] + s.square_round) >> s.square_shift);
    rows.yy[half + x] = uint32_t((ayy[x] + s.square_round) >> s.square_shift);
    rows.xy[half + x] = uint32_t((axy[x] + s.square_round) >> s.square_shift);
  }
  for (auto* v : {&rows.mu1, &rows.mu2, &rows.xx, &rows.yy, &rows.xy}) mirror_margins(*v, w, half);
}

// The information terms of one sample from its filtered statistics.
inline void add_sample(const Log2Table& t, uint32_t mu1, uint32_t mu2, uint64_t xx, uint64_t yy,
                       uint64_t xy, double gain_limit, VifSums& sums) {
  const uint32_t mu1_sq = uint32_t((uint64_t(mu1) * mu1 + 2147483648u) >> 32);
  const uint32_t mu2_sq = uint32_t((uint64_t(mu2) * mu2 + 2147483648u) >> 32);
  const uint32_t mu1_mu2 = uint32_t((uint64_t(mu1) * mu2 + 2147483648u) >> 32);
  const int32_t sigma1_sq = int32_t(uint32_t((xx + 32768) >> 16) - mu1_sq);
  int32_t sigma2_sq = int32_t(uint32_t((yy + 32768) >> 16) - mu2_sq);
  const int32_t sigma12 = int32_t(uint32_t((xy + 32768) >> 16) - mu1_mu2);
  sigma2_sq = std::max(sigma2_sq, 0);
  if (sigma1_sq < kNoiseVariance) {
    sums.num_flat += sigma2_sq;
    sums.den_flat += 1;
    return;
  }
  sums.den_log += log2_of_32(t, uint32_t(kNoiseVariance + sigma1_sq)) - 2048 * 17;
  if (sigma12 <= 0 || sigma2_sq <= 0) return;
  double g = sigma12 / (sigma1_sq + 65536 * 1.0e-10);
  int32_t sv_sq = int32_t(sigma2_sq - g * sigma12);
  sv_sq = std::max(sv_sq, 0);
  g = std::min(g, gain_limit);
  const uint32_t noise = uint32_t(sv_sq + kNoiseVariance);
  const int64_t signal = int64_t(g * g * sigma1_sq) + noise;
  sums.num_log += log2_of_64(t, uint64_t(signal)) - log2_of_64(t, noise);
}

VifSums statistic_rows(const uint16_t* ref, const uint16_t* dist, uint32_t w, uint32_t h, int scale,
                       int depth, double gain_limit, RowBand band) {
  const Log2Table& t = log2_table();
  const int taps = kVifTaps[scale], half = taps / 2;
  const VifVerticalShifts shifts = vertical_shifts(scale, depth);
  const uint16_t* f = kVifFilter[scale];
  VifRows rows(w, half);
  VifSums sums;
  for (int y = band.first; y < band.first + band.count; ++y) {
    vertical_pass(ref, dist, w, h, y, scale, shifts, rows);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t mu1 = 0, mu2 = 0;
      uint64_t xx = 0, yy = 0, xy = 0;
      for (int k = 0; k < taps; ++k) {
        mu1 += f[k] * rows.mu1[x + k];
        mu2 += f[k] * rows.mu2[x + k];
        xx += uint64_t(f[k]) * rows.xx[x + k];
        yy += uint64_t(f[k]) * rows.yy[x + k];
        xy += uint64_t(f[k]) * rows.xy[x + k];
      }
      add_sample(t, mu1, mu2, xx, yy, xy, gain_limit, sums);
    }
  }
  return sums;
}

// One picture pair at one scale.
struct VifLevel {
  std::vector<uint16_t> ref, dist;
  uint32_t width = 0, height = 0;
};

// A picture pair of one scale, seen from its first samples.
struct VifSource {
  const uint16_t* ref;
  const uint16_t* dist;
  uint32_t width, height;
};

// Filters `from` with the kernel of `scale` and keeps its even rows and columns.
void downsample_rows(const VifSource& from, int scale, int depth, VifLevel& to, RowBand band) {
  const int taps = kVifTaps[scale], half = taps / 2;
  const uint16_t* f = kVifFilter[scale];
  const uint32_t w = from.width;
  const int shift = scale == 1 ? depth : 16;
  const uint32_t round = uint32_t(1) << (shift - 1);
  std::vector<uint32_t> r(w + 2 * half), d(w + 2 * half), ar(w), ad(w);
  for (int oy = band.first; oy < band.first + band.count; ++oy) {
    std::fill(ar.begin(), ar.end(), 0);
    std::fill(ad.begin(), ad.end(), 0);
    for (int k = 0; k < taps; ++k) {
      const size_t row = size_t(mirror_inside(2 * oy - half + k, int(from.height))) * w;
      for (uint32_t x = 0; x < w; ++x) {
        ar[x] += f[k] * uint32_t(from.ref[row + x]);
        ad[x] += f[k] * uint32_t(from.dist[row + x]);
      }
    }
    for (uint32_t x = 0; x < w; ++x) {
      r[half + x] = uint16_t((ar[x] + round) >> shift);
      d[half + x] = uint16_t((ad[x] + round) >> shift);
    }
    mirror_margins(r, w, half);
    mirror_margins(d, w, half);
    uint16_t* out_r = to.ref.data() + size_t(oy) * to.width;
    uint16_t* out_d = to.dist.data() + size_t(oy) * to.width;
    for (uint32_t ox = 0; ox < to.width; ++ox) {
      uint32_t sr = 0, sd = 0;
      for (int k = 0; k < taps; ++k) {
        sr += f[k] * r[2 * ox + k];
        sd += f[k] * d[2 * ox + k];
      }
      out_r[ox] = uint16_t((sr + 32768) >> 16);
      out_d[ox] = uint16_t((sd + 32768) >> 16);
    }
  }
}

VifSums statistic(const uint16_t* ref, const uint16_t* dist, uint32_t w, uint32_t h, int scale,
                  int depth, double gain_limit) {
  std::vector<VifSums> parts(vmaf_row_band_count(w, h));
  over_vmaf_row_bands(w, h, [&](int b, RowBand band) {
    parts[size_t(b)] = statistic_rows(ref, dist, w, h, scale, depth, gain_limit, band);
  });
  VifSums sums;
  for (const VifSums& p : parts) sums.add(p);
  return sums;
}

}  // namespace

VifScales vif_features(const VmafLuma& ref, const VmafLuma& dist, double gain_limit) {
  VifScales out;
  const int depth = ref.bit_depth;
  VifSource source{ref.samples.data(), dist.samples.data(), ref.width, ref.height};
  VifLevel level;
  for (int scale = 0; scale < 4; ++scale) {
    if (scale > 0) {
      VifLevel next;
      next.width = source.width / 2;
      next.height = source.height / 2;
      next.ref.resize(size_t(next.width) * next.height);
      next.dist.resize(next.ref.size());
      over_vmaf_row_bands(next.width, next.height, [&](int, RowBand band) {
        downsample_rows(source, scale, depth, next, band);
      });
      level = std::move(next);
      source = {level.ref.data(), level.dist.data(), level.width, level.height};
    }
    const VifSums s =
        statistic(source.ref, source.dist, source.width, source.height, scale, depth, gain_limit);
    out.num[scale] = float(double(s.num_log) / 2048.0 +
                           (double(s.den_flat) - (double(s.num_flat) / 16384.0) / 65025.0));
    out.den[scale] = float(double(s.den_log) / 2048.0 + double(s.den_flat));
  }
  return out;
}
