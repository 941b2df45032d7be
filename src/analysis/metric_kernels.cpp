#include "analysis/metric_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

SampleWindow intersect_window(int64_t x, int64_t y, int64_t width,
                              int64_t height, int plane_width,
                              int plane_height) {
    if (width <= 0 || height <= 0 || plane_width <= 0 || plane_height <= 0)
        return {0, 0, 0, 0};
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + width, plane_width);
    const int64_t y1 = std::min<int64_t>(y + height, plane_height);
    if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
    return {static_cast<int>(x0), static_cast<int>(y0),
            static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

const IdmWeightTable& idm_weights() {
    static const struct Table {
        IdmWeightTable w;
        Table() {
            double sum = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i) {
                    w[j + 2][i + 2] = std::exp(-std::sqrt(double(i * i + j * j)));
                    sum += w[j + 2][i + 2];
                }
            for (auto& row : w)
                for (double& v : row) v /= sum;
        }
    } table;
    return table.w;
}

const SsimWeightTable& ssim_weights() {
    static const struct Table {
        SsimWeightTable w;
        Table() {
            const double scale = 1.5 * std::sqrt(2 * M_PI);
            double sum = 0;
            for (int j = -5; j <= 5; ++j)
                for (int i = -5; i <= 5; ++i) {
                    w[j + 5][i + 5] =
                        std::exp(-(i * i + j * j) * 0.2222222222222222) / scale;
                    sum += w[j + 5][i + 5];
                }
            for (auto& row : w)
                for (double& v : row) v /= sum;
        }
    } table;
    return table.w;
}

namespace {

// The 11x11 Gaussian is the outer product of this 1-D Gaussian with itself:
// taps[k] is the normalised weight of offsets +k and -k.
const double* ssim_taps() {
    static const struct Taps {
        double g[6];
        Taps() {
            double sum = 0;
            for (int k = 0; k <= 5; ++k) {
                g[k] = std::exp(-(k * k) * 0.2222222222222222);
                sum += k == 0 ? g[k] : 2 * g[k];
            }
            for (double& v : g) v /= sum;
        }
    } taps;
    return taps.g;
}

// Per-thread scratch reused across calls, so a metric call allocates only
// when a wider window than ever before comes along.
template <typename T>
T* scratch(std::vector<T>& buffer, size_t size) {
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
}

// Row pointers for rows centre-radius .. centre+radius, starting at column
// `first_column`; rows outside the plane point at a row of zeros.
template <int kRadius>
void gather_rows(const uint8_t* plane, int plane_width, int plane_height,
                 int centre, int first_column, const uint8_t* zeros,
                 const uint8_t* rows[2 * kRadius + 1]) {
    for (int k = -kRadius; k <= kRadius; ++k) {
        const int y = centre + k;
        rows[k + kRadius] =
            (y >= 0 && y < plane_height)
                ? plane + static_cast<size_t>(y) * plane_width + first_column
                : zeros;
    }
}

}  // namespace

SsdSum window_ssd(const uint8_t* a, const uint8_t* b, int plane_width,
                  int plane_height, SampleWindow window) {
    const SampleWindow w = intersect_window(window, plane_width, plane_height);
    SsdSum result;
    if (window_empty(w)) return result;
    // 65536 squared differences of at most 255^2 fit a 32-bit accumulator.
    constexpr int kChunk = 65536;
    for (int y = w.y; y < w.y + w.height; ++y) {
        const size_t row = static_cast<size_t>(y) * plane_width + w.x;
        const uint8_t* pa = a + row;
        const uint8_t* pb = b + row;
        for (int start = 0; start < w.width; start += kChunk) {
            const int end = std::min(w.width, start + kChunk);
            uint32_t acc = 0;
            for (int i = start; i < end; ++i) {
                const int d = pb[i] - pa[i];
                acc += static_cast<uint32_t>(d * d);
            }
            result.ssd += acc;
        }
    }
    result.count = static_cast<int64_t>(w.width) * w.height;
    return result;
}

double psnr_from_ssd(uint64_t ssd, int64_t count) {
    if (ssd == 0) return 100;
    const double v = 10 * std::log10(65025.0 * count / static_cast<double>(ssd));
    return v > 100 ? 100 : v;
}

double mse_from_ssd(uint64_t ssd, int64_t count) {
    if (ssd == 0) return 0;
    return static_cast<double>(ssd) / count;
}

double idm_value(MetricSum s) { return s.sum == 0 ? 0 : s.sum / s.count; }

double ssim_value(MetricSum s) { return s.sum == 0 ? -1 : s.sum / s.count; }

// The 25 weights fall into six classes by distance: 0, 1, 2, sqrt 2,
// sqrt 5, sqrt 8. Per column the vertical pairs are summed first (exact
// integers), the class sums follow from them, and the statistics are taken
// about the centre sample so that the variance keeps its precision:
// with a' = a - a(0,0), m' = sum w a' and v = sum w a'^2 - m'^2.
MetricSum idm_window_sum(IdmKind kind, const uint8_t* a, const uint8_t* b,
                         int plane_width, int plane_height,
                         SampleWindow window) {
    const SampleWindow w = intersect_window(window, plane_width, plane_height);
    MetricSum result;
    if (window_empty(w)) return result;

    const IdmWeightTable& t = idm_weights();
    const double w1 = t[2][3], w2 = t[2][4], w11 = t[3][3], w12 = t[3][4],
                 w22 = t[4][4];
    const double floor = kind == IdmKind::idm0 ? kIdm0Floor : kIdmFloor;

    // Columns w.x-2 .. w.x+width+1; those outside the plane stay 0.
    const int span = w.width + 4;
    const int first = std::max(0, w.x - 2);
    const int last = std::min(plane_width, w.x + w.width + 2);
    const int inside = last - first;
    const int offset = first - (w.x - 2);

    thread_local std::vector<int32_t> column_buffer;
    thread_local std::vector<uint8_t> zero_buffer;
    int32_t* cols = scratch(column_buffer, static_cast<size_t>(span) * 12);
    std::fill(cols, cols + static_cast<size_t>(span) * 12, 0);
    uint8_t* zeros = scratch(zero_buffer, inside);
    std::fill(zeros, zeros + inside, 0);

    // Per picture: centre column, sum of rows +-1, sum of rows +-2, and the
    // same for the squares.
    int32_t* ca[6];
    int32_t* cb[6];
    for (int q = 0; q < 6; ++q) {
        ca[q] = cols + static_cast<size_t>(q) * span;
        cb[q] = cols + static_cast<size_t>(q + 6) * span;
    }

    struct Local {
        double m, v;  // m = mean - centre, v = floored variance
    };
    auto stats = [&](int32_t* const sums[6], int j) -> Local {
        const int32_t* c0 = sums[0];
        const int32_t* c1 = sums[1];
        const int32_t* c2 = sums[2];
        const int32_t* q0 = sums[3];
        const int32_t* q1 = sums[4];
        const int32_t* q2 = sums[5];
        const int64_t s1 = c1[j] + c0[j - 1] + c0[j + 1];
        const int64_t s2 = c2[j] + c0[j - 2] + c0[j + 2];
        const int64_t s11 = c1[j - 1] + c1[j + 1];
        const int64_t s12 = c2[j - 1] + c2[j + 1] + c1[j - 2] + c1[j + 2];
        const int64_t s22 = c2[j - 2] + c2[j + 2];
        const int64_t r1 = q1[j] + q0[j - 1] + q0[j + 1];
        const int64_t r2 = q2[j] + q0[j - 2] + q0[j + 2];
        const int64_t r11 = q1[j - 1] + q1[j + 1];
        const int64_t r12 = q2[j - 1] + q2[j + 1] + q1[j - 2] + q1[j + 2];
        const int64_t r22 = q2[j - 2] + q2[j + 2];
        const int64_t c = c0[j];
        const int64_t cc = c * c;
        // Class sums about the centre: sum(a - c) and sum((a - c)^2).
        const double m = w1 * double(s1 - 4 * c) + w2 * double(s2 - 4 * c) +
                         w11 * double(s11 - 4 * c) +
                         w12 * double(s12 - 8 * c) + w22 * double(s22 - 4 * c);
        const double sq = w1 * double(r1 - 2 * c * s1 + 4 * cc) +
                          w2 * double(r2 - 2 * c * s2 + 4 * cc) +
                          w11 * double(r11 - 2 * c * s11 + 4 * cc) +
                          w12 * double(r12 - 2 * c * s12 + 8 * cc) +
                          w22 * double(r22 - 2 * c * s22 + 4 * cc);
        double v = sq - m * m;
        if (!(v > floor)) v = floor;
        return {m, v};
    };

    double sum = 0;
    for (int y = w.y; y < w.y + w.height; ++y) {
        const uint8_t* ra[5];
        const uint8_t* rb[5];
        gather_rows<2>(a, plane_width, plane_height, y, first, zeros, ra);
        gather_rows<2>(b, plane_width, plane_height, y, first, zeros, rb);
        for (int p = 0; p < 2; ++p) {
            const uint8_t* const* r = p == 0 ? ra : rb;
            int32_t* const* c = p == 0 ? ca : cb;
            int32_t* __restrict c0 = c[0] + offset;
            int32_t* __restrict c1 = c[1] + offset;
            int32_t* __restrict c2 = c[2] + offset;
            int32_t* __restrict q0 = c[3] + offset;
            int32_t* __restrict q1 = c[4] + offset;
            int32_t* __restrict q2 = c[5] + offset;
            const uint8_t* __restrict rm2 = r[0];
            const uint8_t* __restrict rm1 = r[1];
            const uint8_t* __restrict r0 = r[2];
            const uint8_t* __restrict rp1 = r[3];
            const uint8_t* __restrict rp2 = r[4];
            for (int i = 0; i < inside; ++i) {
                const int32_t m2 = rm2[i], m1 = rm1[i], z = r0[i], p1 = rp1[i],
                              p2 = rp2[i];
                c0[i] = z;
                c1[i] = m1 + p1;
                c2[i] = m2 + p2;
                q0[i] = z * z;
                q1[i] = m1 * m1 + p1 * p1;
                q2[i] = m2 * m2 + p2 * p2;
            }
        }
        for (int x = 0; x < w.width; ++x) {
            const int j = x + 2;
            const int d = cb[0][j] - ca[0][j];
            if (d == 0 && kind != IdmKind::idm1) continue;
            const Local sb = stats(cb, j);
            double term;
            if (kind == IdmKind::idm0) {
                const double lb = std::log(sb.v) + sb.m * sb.m / sb.v;
                term = std::fabs(double(d) * d / (0.5 * (lb + kIdm0Offset)));
            } else {
                const Local sa = stats(ca, j);
                // LA - LB with a single logarithm.
                const double diff = std::log(sa.v / sb.v) + sa.m * sa.m / sa.v -
                                    sb.m * sb.m / sb.v;
                term = kind == IdmKind::idm
                           ? std::fabs(0.5 * double(d) * d * diff)
                           : std::fabs(0.5 * diff);
            }
            sum += term;
        }
    }
    result.sum = sum;
    result.count = static_cast<int64_t>(w.width) * w.height;
    return result;
}

// Separable SSIM: a vertical 11-tap pass over the window's columns and their
// 5-column margins gives five column sums (a, b, a^2, b^2, ab) per output
// row, and a horizontal 11-tap pass over those gives the weighted sums of
// each neighbourhood. With the weights summing to 1, the variances and the
// covariance follow as E[a^2] - E[a]^2 and E[ab] - E[a]E[b].
MetricSum ssim_window_sum(const uint8_t* a, const uint8_t* b,
                          int plane_width, int plane_height,
                          SampleWindow window) {
    const SampleWindow w = intersect_window(window, plane_width, plane_height);
    MetricSum result;
    if (window_empty(w)) return result;

    const double* g = ssim_taps();
    const double g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4],
                 g5 = g[5];

    const int span = w.width + 10;
    const int first = std::max(0, w.x - 5);
    const int last = std::min(plane_width, w.x + w.width + 5);
    const int inside = last - first;
    const int offset = first - (w.x - 5);

    thread_local std::vector<double> column_buffer;
    thread_local std::vector<uint8_t> zero_buffer;
    double* cols = scratch(column_buffer, static_cast<size_t>(span) * 5);
    std::fill(cols, cols + static_cast<size_t>(span) * 5, 0.0);
    uint8_t* zeros = scratch(zero_buffer, inside);
    std::fill(zeros, zeros + inside, 0);
    double* const va = cols;
    double* const vb = cols + span;
    double* const vaa = cols + 2 * static_cast<size_t>(span);
    double* const vbb = cols + 3 * static_cast<size_t>(span);
    double* const vab = cols + 4 * static_cast<size_t>(span);

    double sum = 0;
    for (int y = w.y; y < w.y + w.height; ++y) {
        const uint8_t* ra[11];
        const uint8_t* rb[11];
        gather_rows<5>(a, plane_width, plane_height, y, first, zeros, ra);
        gather_rows<5>(b, plane_width, plane_height, y, first, zeros, rb);
        {
            double* __restrict oa = va + offset;
            double* __restrict ob = vb + offset;
            double* __restrict oaa = vaa + offset;
            double* __restrict obb = vbb + offset;
            double* __restrict oab = vab + offset;
            for (int i = 0; i < inside; ++i) {
                const int a0 = ra[5][i], b0 = rb[5][i];
                double sa = g0 * a0, sb = g0 * b0, saa = g0 * (a0 * a0),
                       sbb = g0 * (b0 * b0), sab = g0 * (a0 * b0);
                const double gk[5] = {g1, g2, g3, g4, g5};
                for (int k = 1; k <= 5; ++k) {
                    const int at = ra[5 - k][i], ad = ra[5 + k][i];
                    const int bt = rb[5 - k][i], bd = rb[5 + k][i];
                    const double wk = gk[k - 1];
                    sa += wk * (at + ad);
                    sb += wk * (bt + bd);
                    saa += wk * (at * at + ad * ad);
                    sbb += wk * (bt * bt + bd * bd);
                    sab += wk * (at * bt + ad * bd);
                }
                oa[i] = sa;
                ob[i] = sb;
                oaa[i] = saa;
                obb[i] = sbb;
                oab[i] = sab;
            }
        }
        auto tap = [&](const double* v, int j) {
            return g0 * v[j] + g1 * (v[j - 1] + v[j + 1]) +
                   g2 * (v[j - 2] + v[j + 2]) + g3 * (v[j - 3] + v[j + 3]) +
                   g4 * (v[j - 4] + v[j + 4]) + g5 * (v[j - 5] + v[j + 5]);
        };
        for (int x = 0; x < w.width; ++x) {
            const int j = x + 5;
            const double ma = tap(va, j), mb = tap(vb, j);
            const double var_a = tap(vaa, j) - ma * ma;
            const double var_b = tap(vbb, j) - mb * mb;
            const double cov = tap(vab, j) - ma * mb;
            sum += (2 * ma * mb + kSsimC1) * (2 * cov + kSsimC2) /
                   ((ma * ma + mb * mb + kSsimC1) * (var_a + var_b + kSsimC2));
        }
    }
    result.sum = sum;
    result.count = static_cast<int64_t>(w.width) * w.height;
    return result;
}

int visible_level(int metric_type, double value, int balance) {
    const int default_gain = (metric_type == 5 || metric_type == 6) ? 255 : 5;
    const double gain = balance != 0 ? balance : default_gain;
    double level;
    switch (metric_type) {
        case 1: level = 255 - gain * (value - 12); break;
        case 2:
        case 3:
        case 4:
        case 5: level = gain * value; break;
        case 6: level = 255 - gain * value; break;
        default: return 0;
    }
    if (!(level < 255)) return 255;  // also not a number
    if (level <= 0) return 0;
    return static_cast<int>(level);
}

void psnr_from_sums(const double sums[3], int count, double results[3]) {
    for (int p = 0; p < 3; ++p) {
        if (sums[p] == 0) {
            results[p] = 100;
            continue;
        }
        const double v = 10 * std::log10(65025.0 * count / sums[p]);
        results[p] = v > 100 ? 100 : v;
    }
}
