#include "analysis/plot_axis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

// Below a ten-billionth of its magnitude a range holds rounding noise (values an ulp apart), and
// its labels would need more digits than fit beside the axis.
constexpr double kFlatRelative = 1e-10;
// Below this a range is flat whatever its magnitude: a step of a fifth of it stays normal.
constexpr double kTinySpan = 1e-300;
// Fixed labels longer than this overflow the margin; scientific ones are taken if shorter.
constexpr size_t kMaxFixedLabel = 12;

double finite_or_largest(double value) {
  if (std::isnan(value)) return 0;
  return std::fmax(-DBL_MAX, std::fmin(DBL_MAX, value));
}

bool too_flat(double low, double high) {
  const double span = 2 * (high / 2 - low / 2);  // halves: no overflow before the comparison
  const double magnitude = std::fmax(std::fabs(low), std::fabs(high));
  return !(span >= kTinySpan) || span <= magnitude * kFlatRelative;
}

double nice_step(double low, double high, bool whole_numbers) {
  const double span = high - low;
  const double rough = std::isfinite(span) ? span / 5 : (high / 2 - low / 2) / 2.5;
  const double magnitude = std::pow(10, std::floor(std::log10(rough)));
  double step = 10 * magnitude;  // should log10 have rounded down across a power of ten
  for (const double factor : {1.0, 2.0, 5.0, 10.0})
    if (factor * magnitude >= rough) {
      step = factor * magnitude;
      break;
    }
  return whole_numbers && step < 1 ? 1 : step;
}

std::string formatted(const char* format, int precision, double value) {
  const int size = std::snprintf(nullptr, 0, format, precision, value);
  std::string text(size_t(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, precision, value);
  text.pop_back();
  return text;
}

std::vector<std::string> labels_of(const std::vector<double>& ticks, const char* format,
                                   int precision) {
  std::vector<std::string> labels;
  for (const double tick : ticks) labels.push_back(formatted(format, precision, tick));
  return labels;
}

size_t longest(const std::vector<std::string>& labels) {
  size_t size = 0;
  for (const std::string& label : labels) size = std::max(size, label.size());
  return size;
}

bool all_distinct(const std::vector<std::string>& labels) {
  return std::set<std::string>(labels.begin(), labels.end()).size() == labels.size();
}

// Fixed with the decimals of the step; scientific with the digits from the largest tick down to
// the step when values are huge or tiny. More digits while two labels read alike.
std::vector<std::string> tick_labels(const std::vector<double>& ticks, double step) {
  const char* format = "%.*f";
  int precision = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
  std::vector<std::string> labels = labels_of(ticks, format, precision);
  if (longest(labels) > kMaxFixedLabel) {
    double largest = 0;
    for (const double tick : ticks) largest = std::fmax(largest, std::fabs(tick));
    const int digits = int(std::floor(std::log10(largest)) - std::floor(std::log10(step)));
    const int scientific_precision = std::clamp(digits, 0, DBL_DECIMAL_DIG - 1);
    std::vector<std::string> scientific = labels_of(ticks, "%.*e", scientific_precision);
    if (longest(scientific) < longest(labels)) {
      format = "%.*e";
      precision = scientific_precision;
      labels = scientific;
    }
  }
  for (int more = 0; more < DBL_DECIMAL_DIG && !all_distinct(labels); ++more)
    labels = labels_of(ticks, format, ++precision);
  // Distinct doubles always differ in 17 significant digits.
  if (!all_distinct(labels)) labels = labels_of(ticks, "%.*e", DBL_DECIMAL_DIG - 1);
  return labels;
}

}  // namespace

PlotAxis plot_axis(double min, double max, bool whole_numbers) {
  double low = finite_or_largest(min), high = finite_or_largest(max);
  if (low > high) std::swap(low, high);
  if (too_flat(low, high)) {
    // Around the smallest value alone: values an ulp apart get the axis of their flat value.
    const double pad = std::fabs(low) > 1 ? std::fabs(low) * 0.05 : 1;
    high = std::fmin(low + pad, DBL_MAX);
    low = std::fmax(low - pad, -DBL_MAX);
  }
  PlotAxis axis;
  axis.step = nice_step(low, high, whole_numbers);
  // Whole ticks at both ends, unless the tick lies past the largest double: then the end is the
  // value itself and the ticks start one step inside.
  double first = std::floor(low / axis.step), last = std::ceil(high / axis.step);
  axis.low = first * axis.step;
  axis.high = last * axis.step;
  if (!std::isfinite(axis.low)) {
    axis.low = low;
    first += 1;
  }
  if (!std::isfinite(axis.high)) {
    axis.high = high;
    last -= 1;
  }
  for (size_t i = 0; i < kMaxPlotTicks && first + double(i) <= last; ++i) {
    const double tick = (first + double(i)) * axis.step;
    if (tick >= axis.low && tick <= axis.high) axis.ticks.push_back(tick);
  }
  axis.labels = tick_labels(axis.ticks, axis.step);
  return axis;
}

double axis_fraction(const PlotAxis& axis, double value) {
  const double span = axis.high - axis.low;
  if (std::isfinite(span)) return (value - axis.low) / span;
  return (value / 2 - axis.low / 2) / (axis.high / 2 - axis.low / 2);
}
