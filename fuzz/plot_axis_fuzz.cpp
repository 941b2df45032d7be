// The plot's axis and text from raw doubles: plot_axis on any pair, then the SVG of a log whose
// values are the input's doubles (NaN, infinities, denormals, the largest double) under a title
// of the input's bytes. Checks that every axis has a few distinct ticks inside its range, that
// the SVG holds no "nan" or "inf" and only coordinates inside the picture, and that its text is
// well-formed: UTF-8 of characters XML 1.0 allows, no markup or stray '&' from the title.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "analysis/metric_log.h"
#include "analysis/plot_axis.h"
#include "control/metric_reports.h"
#include "fuzz_input.h"

namespace {

constexpr size_t kMaxFrames = 200;

// A metric no registry row holds, of two features, as VMAF's will be.
const MetricExtractor kUnlisted = {
    "unlisted", "UNLISTED",     "",      {"unlisted_a", "unlisted_b"},
    false,      false,          false,   false,
    nullptr,    setup_at_depth, nullptr, {1, false, 0},
};

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %.2000s\n", what, detail.c_str());
  __builtin_trap();
}

void check_axis(const PlotAxis& axis, double min, double max) {
  const std::string range = std::to_string(min) + " " + std::to_string(max);
  if (!(std::isfinite(axis.low) && std::isfinite(axis.high) && axis.low < axis.high))
    fail("axis range", range);
  if (axis.ticks.size() < 2 || axis.ticks.size() > kMaxPlotTicks ||
      axis.labels.size() != axis.ticks.size())
    fail("tick count", range);
  for (size_t i = 0; i < axis.ticks.size(); ++i)
    if (!(axis.ticks[i] >= axis.low && axis.ticks[i] <= axis.high) ||
        (i > 0 && !(axis.ticks[i - 1] < axis.ticks[i])))
      fail("tick outside the axis or out of order", range);
  if (std::set<std::string>(axis.labels.begin(), axis.labels.end()).size() != axis.labels.size())
    fail("two labels alike", range);
}

// The length of the UTF-8 character at text[at] when it is one XML 1.0 allows, else 0. Written
// apart from the escaping code under test.
size_t xml_character_at(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return i < text.size() ? uint32_t(uint8_t(text[i])) : 0u; };
  const uint32_t lead = byte(at);
  size_t length = lead < 0x80         ? 1
                  : (lead >> 5) == 6  ? 2
                  : (lead >> 4) == 14 ? 3
                  : (lead >> 3) == 30 ? 4
                                      : 0;
  if (length == 0) return 0;
  uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length]) return 0;  // overlong
  const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                       (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                       (code >= 0x10000 && code <= 0x10FFFF);
  return allowed ? length : 0;
}

void check_svg(const std::string& svg) {
  for (size_t at = 0; at < svg.size();) {
    const size_t length = xml_character_at(svg, at);
    if (length == 0) fail("not an XML character at", svg.substr(at, 40));
    if (svg[at] == '&') {
      static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;"};
      bool entity = false;
      for (const char* e : kEntities) entity = entity || svg.compare(at, std::strlen(e), e) == 0;
      if (!entity) fail("a stray &", svg.substr(at, 40));
    }
    at += length;
  }
  // The title is the text of the first <text> element: no markup may come out of it.
  const std::string open = "font-size=\"16\">";
  const size_t title = svg.find(open), title_end = svg.find("</text>\n", title);
  if (title == std::string::npos || title_end == std::string::npos) fail("no title", svg);
  if (svg.find('<', title + open.size()) != title_end) fail("markup in the title", svg);
  std::string body = svg.substr(title_end);
  for (char& c : body) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (body.find("nan") != std::string::npos || body.find("inf") != std::string::npos)
    fail("a value that is no number in the picture", svg);
  // Every coordinate and every point of a line inside the picture (960 wide, as high as its
  // panels make it: a metric may have several features, each a panel).
  const size_t height_at = svg.find(" height=\"");
  if (height_at == std::string::npos) fail("no height", svg);
  const double limit = std::max(960.0, std::strtod(svg.c_str() + height_at + 9, nullptr));
  const auto inside = [&](const char* text, const std::string& where) {
    const double value = std::strtod(text, nullptr);
    if (!(value >= 0 && value <= limit)) fail("a coordinate outside the picture", where);
  };
  for (const char* name :
       {" x=\"", " y=\"", " cx=\"", " cy=\"", " x1=\"", " y1=\"", " x2=\"", " y2=\""})
    for (size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + 1))
      inside(body.c_str() + at + std::strlen(name), body.substr(at, 60));
  const std::string points = "points=\"";
  for (size_t at = body.find(points); at != std::string::npos; at = body.find(points, at + 1)) {
    const size_t end = body.find('"', at + points.size());
    std::string list = body.substr(at + points.size(), end - at - points.size());
    for (char& c : list)
      if (c == ',') c = ' ';
    const char* next = list.c_str();
    for (char* after = nullptr;; next = after) {
      const double value = std::strtod(next, &after);
      if (after == next) break;
      if (!(value >= 0 && value <= limit)) fail("a point outside the picture", list);
    }
  }
  size_t panels = 0, ticks = 0;
  for (size_t at = body.find("class=\"panel\""); at != std::string::npos;
       at = body.find("class=\"panel\"", at + 1))
    ++panels;
  for (size_t at = body.find("class=\"ytick\""); at != std::string::npos;
       at = body.find("class=\"ytick\"", at + 1))
    ++ticks;
  if (ticks > panels * kMaxPlotTicks) fail("too many ticks", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.byte();
  const int32_t frame_gap = in.byte() % 8;
  std::string title;
  for (int length = in.byte() % 64; length > 0; --length) title += char(in.byte());

  const double min = in.float64(), max = in.float64();
  check_axis(plot_axis(min, max, flags & 1), min, max);

  // A log of one or two metrics (the second may be one of two features that no registry row
  // holds), one frame for each three doubles of every feature left, the frames numbered with gaps.
  const MetricRegistry metrics = metric_registry();
  MetricLog log;
  log.metrics.push_back(metrics.rows[(flags >> 1) % metrics.count]);
  if (flags & 0x80) log.metrics.push_back((flags & 0x40) ? &kUnlisted : metrics.rows[0]);
  const std::vector<LoggedFeature> features = logged_features(log);
  int32_t frame = 1;
  while (in.rest_size() > 0 && log.frames.size() < kMaxFrames) {
    MetricResult record;
    for (const LoggedFeature& feature : features) {
      double values[kPlaneCount];
      for (double& value : values) value = in.float64();
      record.set(feature.name, values);
    }
    const double first = std::fabs(record.feature(0).value[0]);
    const double mse[kPlaneCount] = {first, first, first};
    if (record.find(pooled_error_feature()) == nullptr) record.set(pooled_error_feature(), mse);
    log.frames[frame] = record;
    frame += 1 + frame_gap;
  }
  check_svg(svg_plot_text(log, title));
  return 0;
}
