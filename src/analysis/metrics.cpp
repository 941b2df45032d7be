/*
 * Runs a metric's extractor over two pictures and reduces its result to one value per plane, then
 * to a grey level. A code resolves to a row and the row to an extractor; extract_metric then picks
 * the samples and depth the extractor sees, and compute_metric reads the headline feature back
 * from the result.
 */
#include "analysis/metrics.h"

#include <vector>

#include "analysis/deep_metrics.h"
#include "analysis/metric_bands.h"
#include "model/sample_depth.h"

// Integer division drops remainders: luma x 5, width 5 with divisor 2 gives chroma x 2, width 2.
// Divisors must not be 0.
SampleWindow chroma_window_of(SampleWindow luma, int32_t chroma_x_div, int32_t chroma_y_div) {
  return {luma.x / chroma_x_div, luma.y / chroma_y_div, luma.width / chroma_x_div,
          luma.height / chroma_y_div};
}

namespace {

// One two-byte picture is enough, so a mixed pair takes the deep path too.
bool deep_pictures(const Picture& a, const Picture& b) {
  return a.bytes_per_sample() == 2 || b.bytes_per_sample() == 2;
}

}  // namespace

SquaredErrors measure_squared_errors(const Picture& a, const Picture& b,
                                     const MetricWindows& windows) {
  if (deep_pictures(a, b)) return measure_deep_squared_errors(a, b, windows);
  return measure_8bit_squared_errors(a, b, windows);
}

void extract_metric(const MetricExtractor& extractor, const Picture& a, const Picture& b,
                    const MetricWindows& windows, MetricResult& result) {
  if (extractor.on_8bit_levels && deep_pictures(a, b)) {
    // Per calling thread (filter 2 measures from the workers), kept until the next call.
    thread_local std::vector<uint8_t> storage_a[kPlaneCount], storage_b[kPlaneCount];
    const Picture a8 = eight_bit_picture(a, storage_a), b8 = eight_bit_picture(b, storage_b);
    // The setup is made for depth 8, not the source's, to match the scaled copies.
    extractor.extract({a8, b8, windows, extractor.init({8})}, result);
    return;
  }
  extractor.extract({a, b, windows, extractor.init({a.bit_depth})}, result);
}

MetricValues compute_metric(int32_t code, const Picture& a, const Picture& b,
                            const MetricWindows& windows) {
  return compute_metric(metric_code(code), a, b, windows);
}

MetricValues compute_metric(const MetricCode* row, const Picture& a, const Picture& b,
                            const MetricWindows& windows) {
  MetricValues values;
  const MetricExtractor* extractor = extractor_of(row);
  if (extractor == nullptr) return values;
  MetricResult result;
  extract_metric(*extractor, a, b, windows, result);
  const double* headline = result.find(extractor->headline());
  values.measured = headline != nullptr;
  values.planes = extractor->planes();
  // The measured test also keeps a null headline from being read.
  for (int p = 0; p < kPlaneCount && values.measured; ++p) values.value[p] = headline[p];
  return values;
}

double value_in_8_bit_range(const MetricExtractor& extractor, double value, int bit_depth) {
  if (!extractor.in_squared_levels || bit_depth <= 8) return value;
  // At 10 bits the peak is 1023, so an MSE of 16 becomes 16 x (255 / 1023)^2, about 0.99.
  const double scale = 255.0 / setup_at_depth({bit_depth}).peak;
  return value * scale * scale;
}

int visible_level(const MetricExtractor& extractor, double value, int32_t balance) {
  const VisibleLevelScale& scale = extractor.level;
  const double gain = balance != 0 ? balance : scale.default_gain;
  // PSNR 40 with gain 5 and origin 12 rises 140, giving level 115.
  const double rise = gain * (value - scale.origin);
  const double level = scale.falls ? 255 - rise : rise;
  // Both bounds come before the cast, which is undefined for values an int cannot hold.
  if (!(level < 255)) return 255;  // also not a number
  if (level <= 0) return 0;
  return static_cast<int>(level);
}

int visible_level(int32_t code, double value, int32_t balance) {
  const MetricExtractor* extractor = extractor_of_code(code);
  return extractor != nullptr ? visible_level(*extractor, value, balance) : 0;
}
