/*
 * Computes IDM, SSIM and squared-difference sums straight from their formulas, with no state
 * carried from one position to the next. The functions first clip the window to the plane, then
 * visit its positions row by row. The 8-bit IDM and SSIM sums read neighbours through one helper
 * that supplies the zero border, and return a sum with the number of positions. The two-byte SSIM
 * works from separable moments instead and gives one sum per row, so its order of additions is
 * part of its result.
 */
#include "analysis/metric_reference.h"

#include <cmath>
#include <cstdlib>

#include "analysis/deep_metrics.h"

namespace {

// Neighbours beyond the plane count as 0 but keep their weight, which darkens the mean near an
// edge: at the corner (0,0), 16 of the 25 IDM taps and 85 of the 121 SSIM taps fall outside.
int neighbourhood_sample(const uint8_t* plane, int plane_width, int plane_height, int x, int y) {
  if (x < 0 || x >= plane_width || y < 0 || y >= plane_height) return 0;
  return plane[static_cast<size_t>(y) * plane_width + x];
}

}  // namespace

MetricSum reference_idm_window_sum(IdmKind kind, const uint8_t* a, const uint8_t* b,
                                   int plane_width, int plane_height, SampleWindow window) {
  // After clipping, the centre sample lies inside the plane, so a[at] and b[at] need no bounds
  // check; only the neighbours do.
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  const IdmWeightTable& wt = idm_weights();
  const double floor = kind == IdmKind::idm0 ? kIdm0Floor : kIdmFloor;
  MetricSum s;
  for (int y = w.y; y < w.y + w.height; ++y)
    for (int x = w.x; x < w.x + w.width; ++x) {
      const size_t at = static_cast<size_t>(y) * plane_width + x;
      const int d = b[at] - a[at];
      int na[5][5], nb[5][5];
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
          na[j + 2][i + 2] = neighbourhood_sample(a, plane_width, plane_height, x + i, y + j);
          nb[j + 2][i + 2] = neighbourhood_sample(b, plane_width, plane_height, x + i, y + j);
        }
      double ma = 0, mb = 0;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
          ma += wt[j][i] * na[j][i];
          mb += wt[j][i] * nb[j][i];
        }
      // A second pass, because the deviations need the finished means.
      double va = 0, vb = 0;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
          va += wt[j][i] * (na[j][i] - ma) * (na[j][i] - ma);
          vb += wt[j][i] * (nb[j][i] - mb) * (nb[j][i] - mb);
        }
      // A flat neighbourhood has a variance of about 0, so it is raised to the floor before the
      // logarithm and the division use it. The negated test also replaces a NaN.
      if (!(va > floor)) va = floor;
      if (!(vb > floor)) vb = floor;
      // The log of the variance plus the centre's squared distance from the mean in units of that
      // variance: a distance of 6 with variance 9 gives ln 9 + 36 / 9 = 6.20.
      const double la = std::log(va) + (na[2][2] - ma) * (na[2][2] - ma) / va;
      const double lb = std::log(vb) + (nb[2][2] - mb) * (nb[2][2] - mb) / vb;
      switch (kind) {
        case IdmKind::idm:
          // Weighted by the squared difference, so equal centre samples add nothing: d = 4 and la
          // - lb = 0.5 give 0.5 * 16 * 0.5 = 4. The absolute value is taken per position, so
          // opposite signs do not cancel.
          s.sum += std::fabs(0.5 * d * d * (la - lb));
          break;
        case IdmKind::idm0:
          // Only B's term divides here, so swapping the pictures changes the result; `la` is not
          // used.
          s.sum += std::fabs(d * d / (0.5 * (lb + kIdm0Offset)));
          break;
        case IdmKind::idm1:
          // Without the factor d, a position with equal centre samples still counts when its
          // surroundings differ.
          s.sum += std::fabs(0.5 * (la - lb));
          break;
      }
      s.count += 1;
    }
  return s;
}

MetricSum reference_ssim_window_sum(const uint8_t* a, const uint8_t* b, int plane_width,
                                    int plane_height, SampleWindow window) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  const SsimWeightTable& wt = ssim_weights();
  MetricSum s;
  for (int y = w.y; y < w.y + w.height; ++y)
    for (int x = w.x; x < w.x + w.width; ++x) {
      int na[11][11], nb[11][11];
      for (int j = -5; j <= 5; ++j)
        for (int i = -5; i <= 5; ++i) {
          na[j + 5][i + 5] = neighbourhood_sample(a, plane_width, plane_height, x + i, y + j);
          nb[j + 5][i + 5] = neighbourhood_sample(b, plane_width, plane_height, x + i, y + j);
        }
      double ma = 0, mb = 0;
      for (int j = 0; j < 11; ++j)
        for (int i = 0; i < 11; ++i) {
          ma += wt[j][i] * na[j][i];
          mb += wt[j][i] * nb[j][i];
        }
      double va = 0, vb = 0, cov = 0;
      for (int j = 0; j < 11; ++j)
        for (int i = 0; i < 11; ++i) {
          // Subtracting the means before squaring keeps both variances from going negative.
          const double da = na[j][i] - ma, db = nb[j][i] - mb;
          va += wt[j][i] * da * da;
          vb += wt[j][i] * db * db;
          cov += wt[j][i] * da * db;
        }
      // For identical neighbourhoods the numerator equals the denominator and the position adds
      // exactly 1.
      s.sum += (2 * ma * mb + kSsimC1) * (2 * cov + kSsimC2) /
               ((ma * ma + mb * mb + kSsimC1) * (va + vb + kSsimC2));
      s.count += 1;
    }
  return s;
}

double reference_ssd(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                     SampleWindow window) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  double s = 0;
  for (int y = w.y; y < w.y + w.height; ++y)
    for (int x = w.x; x < w.x + w.width; ++x) {
      const size_t at = static_cast<size_t>(y) * plane_width + x;
      const int d = b[at] - a[at];
      // The squares are whole numbers up to 65025, and double holds whole sums exactly up to 2^53,
      // so the total has no rounding at ordinary picture sizes: 3840x2160 samples reach at most
      // about 5.4e11.
      s += d * d;
    }
  return s;
}

int reference_deep_ssim_row_sums(const PlaneView& a, const PlaneView& b, SampleWindow window,
                                 int bit_depth, double* row_sums) {
  const int width = int(a.width), height = int(a.height);
  const SampleWindow w = intersect_window(window, width, height);
  // Returns 0 rows and leaves `row_sums` untouched; otherwise the caller's array needs one entry
  // for each row of the clipped window.
  if (window_empty(w) || a.width != b.width || a.height != b.height) return 0;
  const double peak = double((uint32_t(1) << bit_depth) - 1);
  // The constants scale with the peak: 10 bits give 1023, so c1 = 10.23^2 = 104.65 and c2 =
  // 30.69^2 = 941.88.
  const double c1 = (0.01 * peak) * (0.01 * peak), c2 = (0.03 * peak) * (0.03 * peak);
  const double* g = deep_ssim_taps();
  auto sample = [](const PlaneView& p, int x, int y) {
    const uint8_t* row = p.row(uint32_t(y));
    return double(sample16(row, size_t(x)));
  };
  // The horizontal sums of a, b, a^2, b^2 and ab of plane row y at window column x.
  auto horizontal = [&](int y, int x, double q[5]) {
    // Cleared before the row test, so a row outside the plane yields zeros, the same border as
    // skipping outside columns below.
    for (int k = 0; k < 5; ++k) q[k] = 0;
    if (y < 0 || y >= height) return;
    for (int i = -5; i <= 5; ++i) {
      const int c = w.x + x + i;
      if (c < 0 || c >= width) continue;
      // Regrouping these products or reversing the loop can change the last bits of the sums, and
      // with them an exact comparison with the fast kernel.
      const double va = sample(a, c, y), vb = sample(b, c, y), t = g[i + 5];
      q[0] += t * va;
      q[1] += t * vb;
      q[2] += t * va * va;
      q[3] += t * vb * vb;
      q[4] += t * va * vb;
    }
  };
  for (int y = w.y; y < w.y + w.height; ++y) {
    double sum = 0;
    for (int x = 0; x < w.width; ++x) {
      double m[5] = {};
      for (int k = 0; k < 11; ++k) {
        double q[5];
        horizontal(y - 5 + k, x, q);
        for (int n = 0; n < 5; ++n) m[n] += g[k] * q[n];
      }
      // Mean of squares less square of the mean, since raw moments can be summed by rows and then
      // by columns, while deviations from a mean that changes with the position cannot.
      const double va = m[2] - m[0] * m[0], vb = m[3] - m[1] * m[1], cov = m[4] - m[0] * m[1];
      sum += (2 * m[0] * m[1] + c1) * (2 * cov + c2) /
             ((m[0] * m[0] + m[1] * m[1] + c1) * (va + vb + c2));
    }
    // Indexed from the top of the clipped window: with w.y = 16, plane row 16 goes to entry 0.
    row_sums[y - w.y] = sum;
  }
  return w.height;
}
