#include "control/metric_reports.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/options.h"

namespace {

const char* const kPlaneNames[kPlaneCount] = {"y", "u", "v"};
const char* const kPlaneLetters[kPlaneCount] = {"Y", "U", "V"};

std::string upper(const char* text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// JSON has no NaN or infinity: such a value is written as null.
std::string json_value(double value) {
  return std::isfinite(value) ? format_log_value(value) : "null";
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string format_log_value(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  // The shortest fixed text that reads back as the same double, then padded to 6 decimals.
  char text[400];
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string s(text, result.ptr);
  const size_t point = s.find('.');
  const size_t decimals = point == std::string::npos ? 0 : s.size() - point - 1;
  if (point == std::string::npos) s += '.';
  if (decimals < 6) s.append(6 - decimals, '0');
  return s;
}

std::string csv_log_text(const MetricLog& log) {
  std::string text = "frame,metric,y,u,v\n";
  const std::vector<LoggedFeature> features = logged_features(log);
  for (const auto& [frame, record] : log.frames)
    for (const LoggedFeature& feature : features) {
      text += std::to_string(frame) + "," + feature.name;
      for (int p = 0; p < kPlaneCount; ++p)
        text += "," + format_log_value(frame_value(record, feature.name, p));
      text += "\n";
    }
  return text;
}

std::string json_log_text(const MetricLog& log) {
  std::string version = version_text();
  version.pop_back();  // the line end
  std::string text = "{\n  \"version\": " + json_string(version) + ",\n  \"frames\": [";
  const std::vector<LoggedFeature> features = logged_features(log);
  bool first_frame = true;
  for (const auto& [frame, record] : log.frames) {
    text += first_frame ? "\n" : ",\n";
    first_frame = false;
    text += "    {\"frameNum\": " + std::to_string(frame) + ", \"metrics\": {";
    for (size_t k = 0; k < features.size(); ++k)
      for (int p = 0; p < kPlaneCount; ++p) {
        if (k > 0 || p > 0) text += ", ";
        text += "\"" + std::string(features[k].name) + "_" + kPlaneNames[p] +
                "\": " + json_value(frame_value(record, features[k].name, p));
      }
    text += "}}";
  }
  text += "\n  ],\n  \"pooled_metrics\": {";
  for (size_t k = 0; k < features.size() && !log.frames.empty(); ++k)
    for (int p = 0; p < kPlaneCount; ++p) {
      const PlaneSummary s = summarize(log, features[k].name, p);
      text += k > 0 || p > 0 ? ",\n" : "\n";
      text += "    \"" + std::string(features[k].name) + "_" + kPlaneNames[p] + "\": {" +
              "\"min\": " + json_value(s.min) + ", \"max\": " + json_value(s.max) +
              ", \"mean\": " + json_value(s.mean) + ", \"harmonic_mean\": " +
              (s.harmonic_defined ? json_value(s.harmonic_mean) : "null") +
              ", \"min_frame\": " + std::to_string(s.min_frame) +
              ", \"max_frame\": " + std::to_string(s.max_frame);
      if (features[k].metric->pooled_psnr)
        text += ", \"pooled_psnr\": " + json_value(pooled_psnr(log, p));
      text += "}";
    }
  text += "\n  },\n  \"first_difference\": {";
  for (int p = 0; p < kPlaneCount; ++p) {
    const int32_t frame = first_differing_frame(log, p);
    text += std::string(p > 0 ? ", " : "") + "\"" + kPlaneNames[p] +
            "\": " + (frame > 0 ? std::to_string(frame) : "null");
  }
  return text + "}\n}\n";
}

std::string summary_text(const MetricLog& log) {
  if (log.frames.empty()) return "Summary: no frame was compared\n";
  std::string text = "Summary of " + std::to_string(log.frames.size()) +
                     (log.frames.size() == 1 ? " frame, " : " frames, ") +
                     std::to_string(log.frames.begin()->first) + " to " +
                     std::to_string(log.frames.rbegin()->first) + "\n";
  for (const LoggedFeature& feature : logged_features(log))
    for (int p = 0; p < kPlaneCount; ++p) {
      const PlaneSummary s = summarize(log, feature.name, p);
      text += upper(feature.name) + " " + kPlaneLetters[p] + ": mean " + printed("%.4f", s.mean) +
              " min " + printed("%.4f", s.min) + " (frame " + std::to_string(s.min_frame) +
              ") max " + printed("%.4f", s.max) + " (frame " + std::to_string(s.max_frame) + ")";
      if (feature.metric->pooled_psnr) text += " pooled " + printed("%.4f", pooled_psnr(log, p));
      text += "\n";
    }
  text += "First difference:";
  for (int p = 0; p < kPlaneCount; ++p) {
    const int32_t frame = first_differing_frame(log, p);
    text += std::string(" ") + kPlaneLetters[p] + " " +
            (frame > 0 ? "frame " + std::to_string(frame) : std::string("none"));
    text += p < kPlaneCount - 1 ? "," : "\n";
  }
  return text;
}

std::string log_text_for(const MetricLog& log, const std::string& path) {
  return report_kind_of_name(path) == ReportKind::json_log ? json_log_text(log) : csv_log_text(log);
}

bool write_text_file(const std::string& path, const std::string& text, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = std::strerror(written ? errno : write_errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The plot.

namespace {

constexpr double kPlotWidth = 960;
constexpr double kPanelHeight = 300;
constexpr double kTitleHeight = 40;
constexpr double kLeft = 90, kRight = 30, kTop = 40, kBottom = 50;  // margins of a panel
const char* const kPlaneColours[kPlaneCount] = {"#222222", "#1f77b4", "#d62728"};
// Where planes have the same values their lines lie on each other: the wider ones below show.
const char* const kPlaneWidths[kPlaneCount] = {"3.5", "2.5", "1.5"};

struct Axis {
  double low, high, step;  // the range shown and the distance between ticks
};

// Ticks at 1, 2 or 5 times a power of ten, about five over the range; the range is widened to
// whole ticks. An empty range is widened around its value.
Axis nice_axis(double low, double high, bool whole_numbers) {
  if (!(high > low)) {
    const double pad = std::fabs(low) > 1 ? std::fabs(low) * 0.05 : 1;
    low -= pad;
    high += pad;
  }
  const double rough = (high - low) / 5;
  const double magnitude = std::pow(10, std::floor(std::log10(rough)));
  double step = magnitude;
  for (const double factor : {1.0, 2.0, 5.0, 10.0})
    if (factor * magnitude >= rough) {
      step = factor * magnitude;
      break;
    }
  if (whole_numbers && step < 1) step = 1;
  return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

std::string tick_label(double value, double step) {
  const int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < step * 1e-9 ? 0.0 : value);
  return text;
}

std::string coordinate(double value) { return printed("%.2f", value); }

void add_panel(std::string& svg, const MetricLog& log, const LoggedFeature& feature, double top) {
  auto value_of = [&](const MetricResult& record, int p) {
    return frame_value(record, feature.name, p);
  };
  const double first_frame = log.frames.begin()->first, last_frame = log.frames.rbegin()->first;
  double low = value_of(log.frames.begin()->second, 0), high = low;
  for (const auto& entry : log.frames)
    for (int p = 0; p < kPlaneCount; ++p) {
      low = std::fmin(low, value_of(entry.second, p));
      high = std::fmax(high, value_of(entry.second, p));
    }
  const Axis x_axis = nice_axis(first_frame, last_frame, true);
  const Axis y_axis = nice_axis(low, high, false);
  const double x0 = kLeft, x1 = kPlotWidth - kRight;
  const double y0 = top + kPanelHeight - kBottom, y1 = top + kTop;  // y0 is the bottom
  auto x_of = [&](double frame) {
    return x0 + (frame - x_axis.low) / (x_axis.high - x_axis.low) * (x1 - x0);
  };
  auto y_of = [&](double value) {
    return y0 - (value - y_axis.low) / (y_axis.high - y_axis.low) * (y0 - y1);
  };

  const std::string name = feature.name;
  const std::string unit = feature.metric->unit;
  svg += "<g class=\"panel\" data-metric=\"" + name + "\">\n";
  svg += "<text class=\"panel-title\" x=\"" + coordinate(x0) + "\" y=\"" +
         coordinate(top + kTop - 14) + "\" font-size=\"15\" font-weight=\"bold\">" +
         upper(name.c_str()) + " per frame</text>\n";
  svg += "<rect x=\"" + coordinate(x0) + "\" y=\"" + coordinate(y1) + "\" width=\"" +
         coordinate(x1 - x0) + "\" height=\"" + coordinate(y0 - y1) +
         "\" fill=\"none\" stroke=\"#888888\"/>\n";
  // Ticks and grid lines; the label of every tick is its value.
  for (double v = y_axis.low; v <= y_axis.high + y_axis.step * 1e-6; v += y_axis.step) {
    const std::string y = coordinate(y_of(v));
    svg += "<line class=\"ytick\" data-value=\"" + tick_label(v, y_axis.step) + "\" x1=\"" +
           coordinate(x0 - 5) + "\" y1=\"" + y + "\" x2=\"" + coordinate(x1) + "\" y2=\"" + y +
           "\" stroke=\"#dddddd\"/>\n";
    svg += "<text x=\"" + coordinate(x0 - 8) + "\" y=\"" + coordinate(y_of(v) + 4) +
           "\" font-size=\"12\" text-anchor=\"end\">" + tick_label(v, y_axis.step) + "</text>\n";
  }
  for (double f = x_axis.low; f <= x_axis.high + x_axis.step * 1e-6; f += x_axis.step) {
    const std::string x = coordinate(x_of(f));
    svg += "<line class=\"xtick\" data-value=\"" + tick_label(f, x_axis.step) + "\" x1=\"" + x +
           "\" y1=\"" + coordinate(y1) + "\" x2=\"" + x + "\" y2=\"" + coordinate(y0 + 5) +
           "\" stroke=\"#dddddd\"/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + coordinate(y0 + 20) +
           "\" font-size=\"12\" text-anchor=\"middle\">" + tick_label(f, x_axis.step) + "</text>\n";
  }
  svg += "<text x=\"" + coordinate((x0 + x1) / 2) + "\" y=\"" + coordinate(y0 + 40) +
         "\" font-size=\"13\" text-anchor=\"middle\">frame</text>\n";
  const std::string y_label = upper(name.c_str()) + (unit.empty() ? "" : " (" + unit + ")");
  svg += "<text x=\"" + coordinate(22) + "\" y=\"" + coordinate((y0 + y1) / 2) +
         "\" font-size=\"13\" text-anchor=\"middle\" transform=\"rotate(-90 22 " +
         coordinate((y0 + y1) / 2) + ")\">" + xml_text(y_label) + "</text>\n";

  for (int p = 0; p < kPlaneCount; ++p) {
    svg += "<polyline class=\"values\" data-plane=\"" + std::string(kPlaneNames[p]) +
           "\" fill=\"none\" stroke=\"" + kPlaneColours[p] + "\" stroke-width=\"" +
           kPlaneWidths[p] + "\" points=\"";
    bool first = true;
    for (const auto& [frame, record] : log.frames) {
      if (!first) svg += ' ';
      first = false;
      svg += coordinate(x_of(frame)) + "," + coordinate(y_of(value_of(record, p)));
    }
    svg += "\"/>\n";
    // A single frame draws no line: its value is a dot.
    if (log.frames.size() == 1)
      svg += "<circle cx=\"" + coordinate(x_of(first_frame)) + "\" cy=\"" +
             coordinate(y_of(value_of(log.frames.begin()->second, p))) + "\" r=\"3\" fill=\"" +
             kPlaneColours[p] + "\"/>\n";
    const int32_t differs = first_differing_frame(log, p);
    if (differs > 0) {
      const std::string x = coordinate(x_of(differs));
      svg += "<line class=\"first-difference\" data-plane=\"" + std::string(kPlaneNames[p]) +
             "\" data-frame=\"" + std::to_string(differs) + "\" x1=\"" + x + "\" y1=\"" +
             coordinate(y1) + "\" x2=\"" + x + "\" y2=\"" + coordinate(y0) + "\" stroke=\"" +
             kPlaneColours[p] + "\" stroke-dasharray=\"5,4\"/>\n";
      svg += "<text x=\"" + coordinate(x_of(differs) + 4) + "\" y=\"" +
             coordinate(y1 + 14 + 14 * p) + "\" font-size=\"12\" fill=\"" + kPlaneColours[p] +
             "\">" + kPlaneLetters[p] + " differs from frame " + std::to_string(differs) +
             "</text>\n";
    }
  }
  // The legend, above the panel's right corner.
  for (int p = 0; p < kPlaneCount; ++p) {
    const double lx = x1 - 150 + 50 * p, ly = top + kTop - 18;
    svg += "<line x1=\"" + coordinate(lx) + "\" y1=\"" + coordinate(ly) + "\" x2=\"" +
           coordinate(lx + 20) + "\" y2=\"" + coordinate(ly) + "\" stroke=\"" + kPlaneColours[p] +
           "\" stroke-width=\"2\"/>\n";
    svg += "<text x=\"" + coordinate(lx + 24) + "\" y=\"" + coordinate(ly + 4) +
           "\" font-size=\"12\">" + kPlaneLetters[p] + "</text>\n";
  }
  svg += "</g>\n";
}

}  // namespace

std::string svg_plot_text(const MetricLog& log, const std::string& title) {
  const std::vector<LoggedFeature> features = logged_features(log);
  const size_t panels = log.frames.empty() ? 0 : features.size();
  const double height = kTitleHeight + kPanelHeight * double(panels > 0 ? panels : 1);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + coordinate(kPlotWidth) +
         "\" height=\"" + coordinate(height) + "\" viewBox=\"0 0 " + coordinate(kPlotWidth) + " " +
         coordinate(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + coordinate(kLeft) + "\" y=\"26\" font-size=\"16\">" + xml_text(title) +
         "</text>\n";
  if (panels == 0)
    svg += "<text x=\"" + coordinate(kLeft) + "\" y=\"" + coordinate(kTitleHeight + 40) +
           "\" font-size=\"14\">no frame was compared</text>\n";
  for (size_t k = 0; k < panels; ++k)
    add_panel(svg, log, features[k], kTitleHeight + kPanelHeight * double(k));
  return svg + "</svg>\n";
}
