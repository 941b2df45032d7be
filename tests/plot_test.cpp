// The plot's parts alone: the axis arithmetic over every kind of double, the SVG of values that
// are huge, tiny, an ulp apart or not numbers, and the escaping of text for XML and JSON.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/plot_axis.h"
#include "control/metric_reports.h"

namespace {

constexpr double kDenormal = std::numeric_limits<double>::denorm_min();

std::string joined(const std::vector<std::string>& labels) {
  std::string text;
  for (const std::string& label : labels) text += (text.empty() ? "" : " ") + label;
  return text;
}

// What every axis must be, whatever it was made from: finite with low < high, a few ascending
// ticks inside it, each label distinct, short and reading back as its tick, and the values
// given inside the range.
void expect_sound_axis(const PlotAxis& axis, double min, double max) {
  SCOPED_TRACE(testing::Message() << "axis [" << axis.low << ", " << axis.high << "] step "
                                  << axis.step << ": " << joined(axis.labels));
  ASSERT_TRUE(std::isfinite(axis.low) && std::isfinite(axis.high));
  ASSERT_LT(axis.low, axis.high);
  EXPECT_LE(axis.low, min);
  EXPECT_GE(axis.high, max);
  ASSERT_GE(axis.ticks.size(), 2u);
  ASSERT_LE(axis.ticks.size(), kMaxPlotTicks);
  ASSERT_EQ(axis.labels.size(), axis.ticks.size());
  EXPECT_EQ(std::set<std::string>(axis.labels.begin(), axis.labels.end()).size(),
            axis.labels.size());
  for (size_t i = 0; i < axis.ticks.size(); ++i) {
    const double tick = axis.ticks[i];
    EXPECT_TRUE(tick >= axis.low && tick <= axis.high) << tick;
    if (i > 0) {
      EXPECT_LT(axis.ticks[i - 1], tick);
    }
    const double fraction = axis_fraction(axis, tick);
    EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
    EXPECT_LE(axis.labels[i].size(), 16u) << axis.labels[i];
    // Halves, so that labels near the largest double compare without overflow.
    const double read = std::strtod(axis.labels[i].c_str(), nullptr);
    EXPECT_LE(std::fabs(read / 2 - tick / 2), axis.step / 4 * (1 + 1e-9)) << axis.labels[i];
  }
}

TEST(PlotAxis, OrdinaryRangesKeepTheirTicks) {
  struct Case {
    double min, max;
    bool whole;
    const char* labels;
  };
  for (const Case& c : {
           Case{0.99921, 1, false, "0.9992 0.9994 0.9996 0.9998 1.0000"},  // SSIM
           Case{31.2, 100, false, "20 40 60 80 100"},                      // PSNR
           Case{-5e-7, -4e-7, false,
                "-0.00000050 -0.00000048 -0.00000046 -0.00000044 -0.00000042 -0.00000040"},
           Case{0, 0, false, "-1.0 -0.5 0.0 0.5 1.0"},         // MSE of equal planes
           Case{100, 100, false, "94 96 98 100 102 104 106"},  // PSNR of equal planes
           Case{1, 100, true, "0 20 40 60 80 100"},            // frames
           Case{1, 1, true, "0 1 2"},
           Case{1, 2, true, "1 2"},
       }) {
    const PlotAxis axis = plot_axis(c.min, c.max, c.whole);
    EXPECT_EQ(joined(axis.labels), c.labels) << c.min << " " << c.max;
    expect_sound_axis(axis, c.min, c.max);
  }
}

TEST(PlotAxis, EveryRangeGivesFewDistinctTicksInside) {
  const double ulp_pair = 4294828033.2499986;  // 16-bit MSE of planes that differ by an ulp
  const std::vector<std::pair<double, double>> ranges = {// constant
                                                         {-3.5, -3.5},
                                                         {1e300, 1e300},
                                                         {DBL_MAX, DBL_MAX},
                                                         {-DBL_MAX, -DBL_MAX},
                                                         {1e-300, 1e-300},
                                                         {kDenormal, kDenormal},
                                                         {2147483647, 2147483647},
                                                         // an ulp apart
                                                         {1, std::nextafter(1.0, 2.0)},
                                                         {ulp_pair, std::nextafter(ulp_pair, 5e9)},
                                                         {1e300, std::nextafter(1e300, DBL_MAX)},
                                                         {std::nextafter(DBL_MAX, 0.0), DBL_MAX},
                                                         {-1, std::nextafter(-1.0, 0.0)},
                                                         {0, kDenormal},
                                                         {kDenormal, 2 * kDenormal},
                                                         // as wide or as small as doubles go
                                                         {-DBL_MAX, DBL_MAX},
                                                         {0, DBL_MAX},
                                                         {-DBL_MAX, 1},
                                                         {1e300, 2e300},
                                                         {1e-300, 3e-300},
                                                         {-1e-300, 1e-300},
                                                         {DBL_MIN, 1e-305},
                                                         {1e-12, 2e-12},
                                                         {1, 2147483647},
                                                         {4294836225, 4294836226}};
  for (const auto& [min, max] : ranges)
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(testing::Message() << "[" << min << ", " << max << "] whole " << whole);
      const PlotAxis axis = plot_axis(min, max, whole);
      expect_sound_axis(axis, min, max);
      // A range an ulp wide is no range: it is drawn as its flat value is.
      if (std::nextafter(min, DBL_MAX) == max) {
        EXPECT_EQ(joined(axis.labels), joined(plot_axis(min, min, whole).labels));
      }
    }
}

TEST(PlotAxis, ValuesThatAreNoNumbersStillGiveAnAxis) {
  struct Case {
    double min, max, finite_min, finite_max;
  };
  for (const Case& c : {Case{NAN, NAN, 0, 0}, Case{-INFINITY, INFINITY, -DBL_MAX, DBL_MAX},
                        Case{NAN, 3, 0, 3}, Case{5, -5, -5, 5}}) {
    SCOPED_TRACE(testing::Message() << c.min << " " << c.max);
    expect_sound_axis(plot_axis(c.min, c.max, false), c.finite_min, c.finite_max);
  }
}

TEST(PlotAxis, PositionsSpanTheWholeRangeOfDoubles) {
  const PlotAxis axis = plot_axis(-DBL_MAX, DBL_MAX, false);
  EXPECT_EQ(axis_fraction(axis, -DBL_MAX), 0);
  EXPECT_EQ(axis_fraction(axis, 0), 0.5);
  EXPECT_EQ(axis_fraction(axis, DBL_MAX), 1);
}

// A log of one metric over frames 1, 2, ...: the plane values of each frame.
MetricLog log_of(const std::vector<std::array<double, kPlaneCount>>& frames,
                 const char* metric = "mse") {
  MetricLog log{{extractor_named(metric)}, {}, "", ""};
  for (size_t i = 0; i < frames.size(); ++i) {
    MetricResult record;
    record.set(metric, frames[i].data());
    log.frames[int32_t(i + 1)] = record;
  }
  return log;
}

std::vector<std::string> all_of(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    found.push_back((*it)[1]);
  return found;
}

// Every coordinate a number inside the picture, every line point inside the panel's frame, and
// the y ticks distinct.
void expect_drawable(const std::string& svg) {
  for (const std::string& number :
       all_of(svg, "\\b(?:x|y|x1|y1|x2|y2|cx|cy|width|height)=\"([^\"%]*)\"")) {
    const double value = std::strtod(number.c_str(), nullptr);
    EXPECT_TRUE(value >= 0 && value <= 960) << number;
  }
  const std::vector<std::string> frame = all_of(svg, "<rect x=\"[^\"]*\" y=\"([^\"]*)\"");
  const std::vector<std::string> heights = all_of(svg, "<rect [^>]*height=\"([0-9.]+)\"");
  ASSERT_EQ(frame.size(), 1u);
  const double top = std::stod(frame[0]), bottom = top + std::stod(heights[0]);
  for (const std::string& points : all_of(svg, "points=\"([^\"]*)\"")) {
    std::istringstream in(points);
    double x, y;
    char comma;
    while (in >> x >> comma >> y) EXPECT_TRUE(y >= top && y <= bottom) << points;
  }
  const std::vector<std::string> ticks = all_of(svg, "class=\"ytick\" data-value=\"([^\"]*)\"");
  EXPECT_EQ(std::set<std::string>(ticks.begin(), ticks.end()).size(), ticks.size()) << svg;
  const std::regex no_number("nan|inf", std::regex::icase);
  EXPECT_FALSE(std::regex_search(svg, no_number)) << svg;
}

TEST(PlotText, ExtremeValuesAreDrawnInsideThePanel) {
  const double u = 4294828033.2499986, y = std::nextafter(u, 5e9);
  const std::vector<std::vector<std::array<double, kPlaneCount>>> series = {
      {{y, u, u}},                                      // an ulp apart, one frame
      {{y, u, u}, {y, u, u}},                           // and over two frames
      {{DBL_MAX, -DBL_MAX, 0}, {DBL_MAX, DBL_MAX, 1}},  // the whole range
      {{1e300, 2e300, 1.5e300}},
      {{kDenormal, 0, 2 * kDenormal}, {1e-300, 0, 0}},
      {{-7, -7, -7}, {-7, -7, -7}, {-7, -7, -7}},
  };
  for (const auto& frames : series) {
    SCOPED_TRACE(frames[0][0]);
    expect_drawable(svg_plot_text(log_of(frames), "a against b"));
  }
}

TEST(PlotText, ValuesThatAreNotFiniteAreLeftOutAndNoted) {
  const std::string svg = svg_plot_text(
      log_of({{1, NAN, 2}, {NAN, NAN, 2}, {3, NAN, 2}, {INFINITY, -INFINITY, 4}, {5, NAN, 4}}),
      "a against b");
  expect_drawable(svg);
  // Y breaks into three runs of one value, each a dot; U has nothing to draw.
  EXPECT_EQ(all_of(svg, "data-plane=\"y\"[^>]*points=\"([^\"]*)\"").size(), 3u);
  EXPECT_EQ(all_of(svg, "<circle cx=\"([^\"]*)\"").size(), 3u);
  EXPECT_EQ(all_of(svg, "data-plane=\"u\"[^>]*points=\"([^\"]*)\"").size(), 0u);
  EXPECT_EQ(all_of(svg, "data-plane=\"v\"[^>]*points=\"([^\"]*)\""),
            std::vector<std::string>{"90.00,297.50 300.00,297.50 510.00,297.50 720.00,192.50 "
                                     "930.00,192.50"});
  EXPECT_EQ(
      all_of(svg, "class=\"left-out\"[^>]*>([^<]*)<"),
      std::vector<std::string>{"Not drawn, not a finite number: Y in 2 frames, U in 5 frames"});
  // The axis spans the finite values 1 to 5.
  EXPECT_EQ(joined(all_of(svg, "class=\"ytick\" data-value=\"([^\"]*)\"")), "1 2 3 4 5");
}

// A text's box as the plot's 12-pixel labels take it: a generous 0.7 em a character, from its
// anchor, 10 pixels above the baseline to 3 below.
struct Box {
  double left, right, top, bottom;
  bool meets(const Box& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
};
std::vector<Box> text_boxes(const std::string& svg, const std::string& text_class) {
  std::vector<Box> boxes;
  const std::regex text_re("<text class=\"" + text_class +
                           "\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"([^>]*)>([^<]*)<");
  for (std::sregex_iterator it(svg.begin(), svg.end(), text_re), end; it != end; ++it) {
    const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
    const double width = 0.7 * 12 * double((*it)[4].length());
    const bool to_the_left = (*it)[3].str().find("text-anchor=\"end\"") != std::string::npos;
    boxes.push_back({to_the_left ? x - width : x, to_the_left ? x : x + width, y - 10, y + 3});
  }
  return boxes;
}
Box plot_area(const std::string& svg) {
  const std::vector<std::string> x = all_of(svg, "<rect x=\"([^\"]*)\" y=\"[^\"]*\"");
  const std::vector<std::string> y = all_of(svg, "<rect x=\"[^\"]*\" y=\"([^\"]*)\"");
  const std::vector<std::string> w = all_of(svg, "<rect [^>]*width=\"([0-9.]+)\"");
  const std::vector<std::string> h = all_of(svg, "<rect [^>]*height=\"([0-9.]+)\"");
  const double left = std::stod(x[0]), top = std::stod(y[0]);
  return {left, left + std::stod(w[0]), top, top + std::stod(h[0])};
}

// The "differs from frame" labels lie in a band above the plot area, where no curve goes, each
// plane in a row of its own, and inside the picture also when the frame is at the right edge.
TEST(PlotText, DifferenceLabelsMeetNeitherTheCurvesNorEachOther) {
  struct Case {
    const char* what;
    std::vector<std::array<double, kPlaneCount>> frames;
  };
  std::vector<std::array<double, kPlaneCount>> last_of_400(400, {0, 0, 0});
  last_of_400.back() = {4, 4, 4};
  const std::vector<Case> cases = {
      {"all three from one frame", {{0, 0, 0}, {5, 6, 7}, {1, 2, 3}}},
      {"neighbouring frames", {{0, 0, 0}, {9, 0, 0}, {9, 9, 0}, {9, 9, 9}}},
      {"at the last of 400 frames, by the right edge", last_of_400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Of MSE: its values are those the first differences are found from.
    const MetricLog log = log_of(c.frames);
    const std::string svg = svg_plot_text(log, "a against b");
    expect_drawable(svg);  // every point of a curve inside the plot area
    const std::vector<Box> labels = text_boxes(svg, "difference-label");
    ASSERT_EQ(labels.size(), 3u) << svg;
    const Box area = plot_area(svg);
    for (size_t i = 0; i < labels.size(); ++i) {
      EXPECT_FALSE(labels[i].meets(area)) << "label " << i << " over the plot area";
      EXPECT_GE(labels[i].left, 0);
      EXPECT_LE(labels[i].right, 960);
      for (const Box& note : text_boxes(svg, "capped-note")) EXPECT_FALSE(labels[i].meets(note));
      for (size_t j = 0; j < i; ++j) EXPECT_FALSE(labels[i].meets(labels[j])) << i << " " << j;
    }
  }
}

// PSNR 100 is the cap of equal pictures, not a measurement: one such frame no longer squeezes
// the axis to 20..100; it is a mark at the top edge, said in the band's note. Only capped values
// give the axis of the cap.
TEST(PlotText, CappedPsnrIsAMarkAtTheTopEdgeOffTheAxis) {
  const std::string svg = svg_plot_text(
      log_of({{31, 38, 39}, {100, 100, 100}, {33, 100, 40}, {32, 39, 41}}, "psnr"), "a against b");
  expect_drawable(svg);
  EXPECT_EQ(joined(all_of(svg, "class=\"ytick\" data-value=\"([^\"]*)\"")), "30 32 34 36 38 40 42");
  const Box area = plot_area(svg);
  const std::vector<std::string> marks = all_of(svg, "class=\"capped\" data-plane=\"(\\w)\"");
  EXPECT_EQ(joined(marks), "y u u v");
  for (const std::string& top : all_of(svg, "class=\"capped\"[^>]* d=\"M[-0-9.]+,([-0-9.]+)"))
    EXPECT_DOUBLE_EQ(std::stod(top), area.top);
  EXPECT_EQ(all_of(svg, "class=\"capped-note\"[^>]*>([^<]*)<"),
            std::vector<std::string>{"At the top edge, off the axis: 100 dB, the value of equal "
                                     "pictures: Y in 1 frame, U in 2 frames, V in 1 frame"});
  EXPECT_FALSE(text_boxes(svg, "capped-note")[0].meets(area));
  // Not a capped metric: MSE's 100 is a value like any other.
  const std::string mse = svg_plot_text(log_of({{31, 38, 39}, {100, 100, 100}}), "a against b");
  EXPECT_EQ(mse.find("class=\"capped"), std::string::npos);
  const std::string all_equal =
      svg_plot_text(log_of({{100, 100, 100}, {100, 100, 100}}, "psnr"), "x");
  expect_drawable(all_equal);
  EXPECT_EQ(all_of(all_equal, "class=\"capped\" data-plane").size(), 6u);
}

TEST(PlotText, TextIsEscapedToValidUtf8) {
  struct Case {
    const char* text;
    const char* xml;
    const char* json;
  };
  const char* const r = "\xef\xbf\xbd";  // U+FFFD
  const std::string fffd = r;
  for (const Case& c : {
           Case{"a & <b> \"c\" \\", "a &amp; &lt;b&gt; &quot;c&quot; \\",
                "\"a & <b> \\\"c\\\" \\\\\""},
           Case{"caf\xc3\xa9 \xf0\x9f\x8e\xa5", "caf\xc3\xa9 \xf0\x9f\x8e\xa5",
                "\"caf\xc3\xa9 \xf0\x9f\x8e\xa5\""},                               // UTF-8 stays
           Case{"caf\xe9.yuv", "caf\xef\xbf\xbd.yuv", "\"caf\xef\xbf\xbd.yuv\""},  // Latin-1
           Case{"b\x01\x1f\x7f", "b\xe2\x90\x81\xe2\x90\x9f\xe2\x90\xa1",
                "\"b\\u0001\\u001f\x7f\""},
           Case{"\t\n\r", "\t\n\xe2\x90\x8d", "\"\\u0009\\u000a\\u000d\""},
           Case{"\xc2\x85", "\xef\xbf\xbd", "\"\xc2\x85\""},  // C1 control U+0085
           Case{"\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd",
                "\"\xef\xbf\xbe\xef\xbf\xbf\""},  // U+FFFE, U+FFFF: XML forbids them
       }) {
    EXPECT_EQ(xml_text(c.text), c.xml) << c.text;
    EXPECT_EQ(json_string(c.text), c.json) << c.text;
  }
  // Byte strings that are no UTF-8: one U+FFFD for each run that could have begun a character.
  struct Broken {
    const char* text;
    std::string replaced;
  };
  for (const Broken& c : {
           Broken{"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate, U+D800
           Broken{"\xc0\xaf", fffd + fffd},                        // an overlong "/"
           Broken{"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
           Broken{"a\xe2\x82", "a" + fffd},                        // cut short at the end
           Broken{"\xe2\x82z", fffd + "z"},                        // cut short by a letter
           Broken{"\x80\xbf", fffd + fffd},                        // continuation bytes alone
           Broken{"\xff", fffd},
       }) {
    EXPECT_EQ(xml_text(c.text), c.replaced);
    EXPECT_EQ(json_string(c.text), "\"" + c.replaced + "\"");
  }
}

}  // namespace
