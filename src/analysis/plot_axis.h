// The axis of a plot: from the smallest and largest value to be drawn, the range shown, the ticks
// over it and their labels. Plain arithmetic, safe for every double: the ticks are found from an
// integer index, never by adding steps, so their number is bounded whatever the values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// No axis has more ticks than this (a nice axis has about five).
constexpr size_t kMaxPlotTicks = 12;

struct PlotAxis {
  double low = 0, high = 0;         // the range shown: finite, low < high
  double step = 0;                  // the distance between ticks: 1, 2 or 5 times a power of ten
  std::vector<double> ticks;        // ascending, inside [low, high], 2 to kMaxPlotTicks of them
  std::vector<std::string> labels;  // the text of each tick, no two alike
};

// Ticks at 1, 2 or 5 times a power of ten, about five over the range, and the range widened to
// whole ticks (not past the largest double). A range that is empty or too narrow for its
// magnitude to give readable distinct labels (less than a ten-billionth of its values) is widened
// around its smallest value, by 5 % of it or by 1 when that is 1 or less. With `whole_numbers`
// the step is at least 1. `min` and `max` should be finite with min <= max: a NaN stands for 0,
// an infinity for the largest double, and the two are swapped when min > max.
PlotAxis plot_axis(double min, double max, bool whole_numbers);

// Where a value lies along the axis: 0 at its low end, 1 at its high end. Also for axes that
// span more than the largest double (from -DBL_MAX to DBL_MAX).
double axis_fraction(const PlotAxis& axis, double value);
