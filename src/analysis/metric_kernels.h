// Metric kernels: plain functions over 8-bit planes, free of ViewerState and
// printing. A plane is `plane_width` x `plane_height` samples stored row after
// row with row stride = plane_width, as the slots keep them.
//
// Windows: every kernel first intersects its window with the plane and visits
// only the positions inside it (N counts those). Neighbourhood samples that
// fall outside the plane count as 0 with their full weights. Nothing outside
// the plane is ever read, so spare rows and neighbouring rows never leak into
// a value. An empty intersection yields the empty-window value of the metric.
#pragma once

#include <cstdint>

struct SampleWindow {
  int x, y, width, height;
};

// Part of the window (x, y, width, height) that lies inside a plane of
// plane_width x plane_height samples. Computed in 64 bits so that windows
// built from arbitrary user numbers cannot overflow. An empty result has
// width and height 0.
SampleWindow intersect_window(int64_t x, int64_t y, int64_t width, int64_t height, int plane_width,
                              int plane_height);
inline SampleWindow intersect_window(SampleWindow w, int plane_width, int plane_height) {
  return intersect_window(w.x, w.y, w.width, w.height, plane_width, plane_height);
}
inline bool window_empty(SampleWindow w) { return w.width <= 0 || w.height <= 0; }

// The two weight tables, built on first use and shared by all calls.
// idm_weights()[j + 2][i + 2] is the weight of offset (i, j); each table
// sums to 1.
using IdmWeightTable = double[5][5];
using SsimWeightTable = double[11][11];
const IdmWeightTable& idm_weights();
const SsimWeightTable& ssim_weights();

// Sum of per-position terms over a window and the number of positions.
struct MetricSum {
  double sum = 0;
  int64_t count = 0;
};

// PSNR and MSE: exact sum of squared sample differences.
struct SsdSum {
  uint64_t ssd = 0;
  int64_t count = 0;
};
SsdSum window_ssd(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                  SampleWindow window);
// The value PSNR takes where there is no error, and never goes above: a cap, not a measurement.
constexpr double kPsnrCap = 100;

// PSNR of a sum of squared differences over `count` samples whose peak is `peak`:
// 10 log10(peak^2 count / sum), kPsnrCap when there is no error (a sum of 0 or below, or NaN),
// never above it. Every PSNR of kelo (per frame, running sums, pooled) is this formula.
double psnr_of_squared_errors(double sum, double count, double peak);
double psnr_from_ssd(uint64_t ssd, int64_t count);  // of 8-bit samples (peak 255)
double mse_from_ssd(uint64_t ssd, int64_t count);   // 0 for no error

// What one window row adds to a neighbourhood metric's sum: parts[0..parts) added one after
// another. The sum of a window is the rows' parts added in row order from 0, so a window cut
// into bands of rows, measured apart and folded in row order, gives the sum of the whole,
// bit for bit, however the bands were spread over threads.
struct RowSum {
  double part[4];
  int parts;
};
double fold_row_sums(const RowSum* rows, int count);

// The local-Gaussian family over 5x5 neighbourhoods.
enum class IdmKind { idm, idm0, idm1 };
constexpr double kIdmFloor = 1.0;                   // IDM, IDM1
constexpr double kIdm0Floor = 0.15915494309189535;  // 1 / (2 pi), IDM0
constexpr double kIdm0Offset = 1.837877;            // ln(2 pi), 6 decimals
MetricSum idm_window_sum(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                         int plane_height, SampleWindow window);
double idm_value(MetricSum s);  // S / N, 0 when S is 0
// The row sums of the window's part inside the plane, one per row from its top row into rows[];
// returns the number of rows written.
int idm_row_sums(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                 int plane_height, SampleWindow window, RowSum* rows);
// The kernel works each row in chunks of kIdmChunkColumns columns, narrow enough that its column
// sums stay in the first-level cache. idm_row_sums_in_chunks runs the build in force with any
// chunk width (rounded up to a multiple of 4; 0 takes the whole row in one chunk): every width
// gives the same row sums, bit for bit.
constexpr int kIdmChunkColumns = 256;
int idm_row_sums_in_chunks(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                           int plane_height, SampleWindow window, RowSum* rows, int chunk_columns);

// SSIM with the 11x11 Gaussian window (sigma 1.5), one neighbourhood per
// window position. Computed with two separable 11-tap passes.
constexpr double kSsimC1 = 6.502500000000001;   // (0.01 * 255)^2
constexpr double kSsimC2 = 58.522499999999994;  // (0.03 * 255)^2
MetricSum ssim_window_sum(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                          SampleWindow window);
double ssim_value(MetricSum s);  // S / N, -1 when S is 0
int ssim_row_sums(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                  SampleWindow window, RowSum* rows);
// The kernel works in strips of kSsimStripColumns columns, narrow enough that the filtered
// rows it keeps stay in the first-level cache. ssim_row_sums_in_strips runs the build in force
// with any strip width (rounded up to a multiple of 4; 0 takes the whole window in one strip):
// every width gives the same row sums, bit for bit.
constexpr int kSsimStripColumns = 48;
int ssim_row_sums_in_strips(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                            SampleWindow window, RowSum* rows, int strip_columns);

// window_ssd and the row sums run the kernels of the kernel-selection table in force
// (kernel_table.h): the builds for the widest vectors this CPU has.

// The vector logarithm of the IDM and IDM1 kernels over four positive, finite, normal values;
// within one unit in the last place of the exact logarithm (for the tests).
void vector_log4(const double in[4], double out[4]);

// Converts running sums of per-frame MSE values over `count` frames of samples of `bit_depth`
// bits into PSNR values: 100 for a sum of 0 or below or no frame, never above 100.
void psnr_from_sums(const double sums[3], int count, int bit_depth, double results[3]);
