#include "control/metric_reports.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/metric_kernels.h"
#include "analysis/plot_axis.h"
#include "control/options.h"
#include "model/whole_file.h"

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

// Calls emit with each code point of UTF-8 text. What is not UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF) gives one U+FFFD for
// each longest run of bytes that could have begun a character, as decoders commonly do.
template <typename Emit>
void for_each_code_point(const std::string& text, Emit emit) {
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      emit(char32_t(lead));
      ++i;
      continue;
    }
    size_t needed = 0;
    char32_t code = 0;
    unsigned char lowest = 0x80, highest = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) lowest = 0xA0;   // no overlong forms
      if (lead == 0xED) highest = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      code = lead & 0x07;
      if (lead == 0xF0) lowest = 0x90;
      if (lead == 0xF4) highest = 0x8F;  // nothing past U+10FFFF
    }
    size_t taken = 0;
    for (size_t at = i + 1; taken < needed && at < size; ++at, ++taken) {
      const unsigned char next = static_cast<unsigned char>(text[at]);
      if (next < lowest || next > highest) break;
      code = code << 6 | (next & 0x3F);
      lowest = 0x80;
      highest = 0xBF;
    }
    emit(needed > 0 && taken == needed ? code : char32_t(0xFFFD));
    i += 1 + taken;
  }
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | code >> 18);
    out += char(0x80 | (code >> 12 & 0x3F));
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for_each_code_point(text, [&](char32_t code) {
    if (code == '"' || code == '\\') {
      out += '\\';
      out += char(code);
    } else if (code < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(code));
      out += escaped;
    } else {
      append_utf8(out, code);
    }
  });
  return out + "\"";
}

std::string xml_text(const std::string& text) {
  std::string out;
  for_each_code_point(text, [&](char32_t code) {
    switch (code) {
      case '&':
        out += "&amp;";
        return;
      case '<':
        out += "&lt;";
        return;
      case '>':
        out += "&gt;";
        return;
      case '"':
        out += "&quot;";
        return;
      case '\t':
      case '\n':
        out += char(code);
        return;
    }
    // Control characters XML does not allow, or that would vanish: the C0 ones and DEL as their
    // Unicode pictures (U+2400 onwards), the C1 ones and the noncharacters U+FFFE and U+FFFF as
    // the replacement character.
    if (code < 0x20)
      append_utf8(out, 0x2400 + code);
    else if (code == 0x7F)
      append_utf8(out, 0x2421);
    else if ((code >= 0x80 && code <= 0x9F) || code == 0xFFFE || code == 0xFFFF)
      append_utf8(out, 0xFFFD);
    else
      append_utf8(out, code);
  });
  return out;
}

std::string first_difference_lines(const FrameResult& frame) {
  std::string lines;
  for (int p = 0; p < kPlaneCount; ++p)
    if (frame.comparison.first_difference[p])
      lines +=
          std::string(kPlaneLetters[p]) + " diff in " + std::to_string(frame.frame_no) + " frame\n";
  return lines;
}

std::string metric_line_text(const FrameResult& frame, const ComparisonState& comparison) {
  const double* values = frame.metric.headline();
  const MetricCode* metric = chosen_metric(comparison);
  const MetricExtractor* extractor = extractor_of(metric);
  const bool luma_only = extractor != nullptr && extractor->luma_only;  // VMAF shows Y alone
  const char* name = metric_caption_name(metric);
  char line[512];
  int length =
      luma_only ? std::snprintf(line, sizeof line, "%s %d Y:%4.4f", name, frame.frame_no, values[0])
                : std::snprintf(line, sizeof line, "%s %d Y:%4.4f U:%4.4f V:%4.4f", name,
                                frame.frame_no, values[0], values[1], values[2]);
  if (comparison.metric_print == 2 && length > 0 && size_t(length) < sizeof line) {
    // Right after a sum conversion that followed a clear the count is 0; the sums then hold
    // just the converted values, and those are shown.
    const double divisor = comparison.metric_count > 0 ? comparison.metric_count : 1;
    const double* sums = comparison.metric_sum;
    if (luma_only)
      std::snprintf(line + length, sizeof line - size_t(length), " AVG %d Y:%4.4f",
                    comparison.metric_count, sums[0] / divisor);
    else
      std::snprintf(line + length, sizeof line - size_t(length), " AVG %d Y:%4.4f U:%4.4f V:%4.4f",
                    comparison.metric_count, sums[0] / divisor, sums[1] / divisor,
                    sums[2] / divisor);
  }
  return line;
}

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
      // A metric of luma leaves U and V empty; a frame it could not measure has no row.
      if (feature.metric->luma_only && record.find(feature.name) == nullptr) continue;
      text += std::to_string(frame) + "," + feature.name;
      for (int p = 0; p < kPlaneCount; ++p)
        text += "," + (p < feature.metric->planes()
                           ? format_log_value(frame_value(record, feature.name, p))
                           : std::string());
      text += "\n";
    }
  return text;
}

namespace {

// A feature's key in kelo's JSON log: its name and the plane ("psnr_y"), the name alone for a
// metric of luma ("vmaf", "integer_adm2"), as libvmaf names those.
std::string json_key(const LoggedFeature& feature, int p) {
  return feature.metric->luma_only ? feature.name
                                   : feature.name + std::string("_") + kPlaneNames[p];
}

}  // namespace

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
      for (int p = 0; p < features[k].metric->planes(); ++p) {
        if (k > 0 || p > 0) text += ", ";
        text += "\"" + json_key(features[k], p) +
                "\": " + json_value(frame_value(record, features[k].name, p));
      }
    text += "}}";
  }
  text += "\n  ],\n  \"pooled_metrics\": {";
  bool first_pooled = true;
  for (size_t k = 0; k < features.size(); ++k)
    for (int p = 0; p < features[k].metric->planes(); ++p) {
      if (!measured_in_any_frame(log, features[k].name)) continue;
      const PlaneSummary s = summarize(log, features[k].name, p);
      text += first_pooled ? "\n" : ",\n";
      first_pooled = false;
      text +=
          "    \"" + json_key(features[k], p) + "\": {" + "\"min\": " + json_value(s.min) +
          ", \"max\": " + json_value(s.max) + ", \"mean\": " + json_value(s.mean) +
          ", \"harmonic_mean\": " + (s.harmonic_defined ? json_value(s.harmonic_mean) : "null") +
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
  for (const LoggedFeature& feature : logged_features(log)) {
    if (!measured_in_any_frame(log, feature.name)) {
      text += upper(feature.name) + ": no frame measured\n";
      continue;
    }
    for (int p = 0; p < feature.metric->planes(); ++p) {
      const PlaneSummary s = summarize(log, feature.name, p);
      // A metric of luma: its name alone, and the harmonic mean libvmaf pools it by too.
      text += upper(feature.name) +
              (feature.metric->luma_only ? std::string(":")
                                         : std::string(" ") + kPlaneLetters[p] + ":") +
              " mean " + printed("%.4f", s.mean);
      if (feature.metric->luma_only && s.harmonic_defined)
        text += " harmonic mean " + printed("%.4f", s.harmonic_mean);
      text += " min " + printed("%.4f", s.min) + " (frame " + std::to_string(s.min_frame) +
              ") max " + printed("%.4f", s.max) + " (frame " + std::to_string(s.max_frame) + ")";
      if (feature.metric->pooled_psnr) text += " pooled " + printed("%.4f", pooled_psnr(log, p));
      text += "\n";
    }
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
  LogFormat format = log.log_format;
  if (format == LogFormat::by_name)
    format = report_kind_of_name(path) == ReportKind::json_log && !names_standard_output(path)
                 ? LogFormat::json
                 : LogFormat::csv;
  switch (format) {
    case LogFormat::json:
      return json_log_text(log);
    case LogFormat::vmaf_json:
      return vmaf_json_log_text(log);
    case LogFormat::vmaf_csv:
      return vmaf_csv_log_text(log);
    default:
      return csv_log_text(log);
  }
}

bool write_text_file(const std::string& path, const std::string& text, std::string& error) {
  return write_whole_text_file(path, text, error);
}

// ---------------------------------------------------------------------------------------------
// The plot.

namespace {

constexpr double kPlotWidth = 960;
constexpr double kTitleHeight = 40;
constexpr double kLeft = 90, kRight = 30, kTop = 40, kBottom = 50;  // margins of a panel
// Between the panel's title row and its plot area, a band of text rows that no curve reaches:
// the note on capped values, then one row for each plane's "differs from frame" label.
constexpr double kBandRow = 14;
constexpr int kBandRows = 1 + kPlaneCount;
constexpr double kBand = kBandRow * kBandRows + 4;
constexpr double kPanelHeight = 300 + kBand;
constexpr double kLabelFontSize = 12;
// A generous width of a character of the 12-pixel labels (DejaVu Sans averages about 0.6 em),
// to keep a label inside the picture.
constexpr double kLabelCharWidth = 0.7 * kLabelFontSize;
const char* const kPlaneColours[kPlaneCount] = {"#222222", "#1f77b4", "#d62728"};
// Where planes have the same values their lines lie on each other: the wider ones below show.
const char* const kPlaneWidths[kPlaneCount] = {"3.5", "2.5", "1.5"};

std::string coordinate(double value) { return printed("%.2f", value); }

// The value a metric is held at where it measures nothing (PSNR of equal pictures), NaN for a
// metric without one. Capped values are marks at the top edge, outside the axis's range.
double cap_of(const MetricExtractor& metric) {
  return std::strcmp(metric.name, "psnr") == 0 ? kPsnrCap : NAN;
}
bool is_capped(double value, double cap) { return value >= cap; }  // false for a NaN cap

// Where a panel is drawn and how frames and values map into it.
struct PanelFrame {
  PlotAxis x_axis, y_axis;
  double x0, x1, y0, y1;  // y0 is the bottom
  double band_top;        // the first text row of the band above the plot area
  double cap;
  double x_of(double frame) const { return x0 + axis_fraction(x_axis, frame) * (x1 - x0); }
  double y_of(double value) const { return y0 - axis_fraction(y_axis, value) * (y0 - y1); }
  double band_baseline(int row) const { return band_top + kBandRow * row + 11; }
};

// The axes span the frames and the finite values of the k-th metric that are not capped: NaN,
// infinities and capped values are not drawn on the axis, so they do not stretch it either. With
// only capped values the axis is that of the cap; with no finite value, that of 0.
PanelFrame panel_frame(const MetricLog& log, const char* feature, double top, double cap) {
  bool any_finite = false, any_capped = false;
  double low = 0, high = 0;
  for (const auto& entry : log.frames)
    for (int p = 0; p < kPlaneCount; ++p) {
      const double value = frame_value(entry.second, feature, p);
      if (!std::isfinite(value)) continue;
      if (is_capped(value, cap)) {
        any_capped = true;
        continue;
      }
      low = any_finite ? std::fmin(low, value) : value;
      high = any_finite ? std::fmax(high, value) : value;
      any_finite = true;
    }
  if (!any_finite && any_capped) low = high = cap;
  const double first_frame = log.frames.begin()->first, last_frame = log.frames.rbegin()->first;
  return {plot_axis(first_frame, last_frame, true),
          plot_axis(low, high, false),
          kLeft,
          kPlotWidth - kRight,
          top + kPanelHeight - kBottom,
          top + kTop + kBand,
          top + kTop,
          cap};
}

void add_axes(std::string& svg, const PanelFrame& f, const std::string& name,
              const std::string& unit, double top) {
  svg += "<text class=\"panel-title\" x=\"" + coordinate(f.x0) + "\" y=\"" +
         coordinate(top + kTop - 14) + "\" font-size=\"15\" font-weight=\"bold\">" +
         upper(name.c_str()) + " per frame</text>\n";
  svg += "<rect x=\"" + coordinate(f.x0) + "\" y=\"" + coordinate(f.y1) + "\" width=\"" +
         coordinate(f.x1 - f.x0) + "\" height=\"" + coordinate(f.y0 - f.y1) +
         "\" fill=\"none\" stroke=\"#888888\"/>\n";
  // Ticks and grid lines; the label of every tick is its value.
  for (size_t i = 0; i < f.y_axis.ticks.size(); ++i) {
    const double at = f.y_of(f.y_axis.ticks[i]);
    const std::string& label = f.y_axis.labels[i];
    const std::string y = coordinate(at);
    svg += "<line class=\"ytick\" data-value=\"" + label + "\" x1=\"" + coordinate(f.x0 - 5) +
           "\" y1=\"" + y + "\" x2=\"" + coordinate(f.x1) + "\" y2=\"" + y +
           "\" stroke=\"#dddddd\"/>\n";
    svg += "<text x=\"" + coordinate(f.x0 - 8) + "\" y=\"" + coordinate(at + 4) +
           "\" font-size=\"12\" text-anchor=\"end\">" + label + "</text>\n";
  }
  for (size_t i = 0; i < f.x_axis.ticks.size(); ++i) {
    const std::string& label = f.x_axis.labels[i];
    const std::string x = coordinate(f.x_of(f.x_axis.ticks[i]));
    svg += "<line class=\"xtick\" data-value=\"" + label + "\" x1=\"" + x + "\" y1=\"" +
           coordinate(f.y1) + "\" x2=\"" + x + "\" y2=\"" + coordinate(f.y0 + 5) +
           "\" stroke=\"#dddddd\"/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + coordinate(f.y0 + 20) +
           "\" font-size=\"12\" text-anchor=\"middle\">" + label + "</text>\n";
  }
  svg += "<text x=\"" + coordinate((f.x0 + f.x1) / 2) + "\" y=\"" + coordinate(f.y0 + 40) +
         "\" font-size=\"13\" text-anchor=\"middle\">frame</text>\n";
  const std::string y_label = upper(name.c_str()) + (unit.empty() ? "" : " (" + unit + ")");
  svg += "<text x=\"" + coordinate(22) + "\" y=\"" + coordinate((f.y0 + f.y1) / 2) +
         "\" font-size=\"13\" text-anchor=\"middle\" transform=\"rotate(-90 22 " +
         coordinate((f.y0 + f.y1) / 2) + ")\">" + xml_text(y_label) + "</text>\n";
}

// What a plane's drawing left off the lines.
struct PlaneOmissions {
  int not_finite = 0;  // not drawn at all
  int capped = 0;      // drawn as marks at the top edge
};

// A capped value: a small triangle hanging from the plot area's top edge at its frame.
void add_cap_mark(std::string& svg, int p, double x, const PanelFrame& f) {
  svg += "<path class=\"capped\" data-plane=\"" + std::string(kPlaneNames[p]) + "\" d=\"M" +
         coordinate(x - 4) + "," + coordinate(f.y1) + " L" + coordinate(x + 4) + "," +
         coordinate(f.y1) + " L" + coordinate(x) + "," + coordinate(f.y1 + 7) + " Z\" fill=\"" +
         kPlaneColours[p] + "\"/>\n";
}

// One line for each run of finite values of plane p that are not capped; a run of one value (a
// single frame) draws no line, so it is also a dot. Capped values are marks at the top edge.
PlaneOmissions add_plane_lines(std::string& svg, const MetricLog& log, const char* feature, int p,
                               const PanelFrame& f) {
  PlaneOmissions omitted;
  int run_length = 0;
  std::string points, last_x, last_y;
  const auto end_run = [&] {
    if (run_length == 0) return;
    svg += "<polyline class=\"values\" data-plane=\"" + std::string(kPlaneNames[p]) +
           "\" fill=\"none\" stroke=\"" + kPlaneColours[p] + "\" stroke-width=\"" +
           kPlaneWidths[p] + "\" points=\"" + points + "\"/>\n";
    if (run_length == 1)
      svg += "<circle cx=\"" + last_x + "\" cy=\"" + last_y + "\" r=\"3\" fill=\"" +
             kPlaneColours[p] + "\"/>\n";
    points.clear();
    run_length = 0;
  };
  for (const auto& [frame, record] : log.frames) {
    const double value = frame_value(record, feature, p);
    const bool capped = std::isfinite(value) && is_capped(value, f.cap);
    if (!std::isfinite(value) || capped) {
      ++(capped ? omitted.capped : omitted.not_finite);
      end_run();
      if (capped) add_cap_mark(svg, p, f.x_of(frame), f);
      continue;
    }
    last_x = coordinate(f.x_of(frame));
    last_y = coordinate(f.y_of(value));
    points += (run_length > 0 ? " " : "") + last_x + "," + last_y;
    ++run_length;
  }
  end_run();
  return omitted;
}

// The dashed line in the plot area, and its label in the plane's own row of the band above it:
// beside the line, on its left where the right would leave the plot's width.
void add_first_difference(std::string& svg, const MetricLog& log, int p, const PanelFrame& f) {
  const int32_t differs = first_differing_frame(log, p);
  if (differs <= 0) return;
  const double at = f.x_of(differs);
  const std::string x = coordinate(at);
  svg += "<line class=\"first-difference\" data-plane=\"" + std::string(kPlaneNames[p]) +
         "\" data-frame=\"" + std::to_string(differs) + "\" x1=\"" + x + "\" y1=\"" +
         coordinate(f.y1) + "\" x2=\"" + x + "\" y2=\"" + coordinate(f.y0) + "\" stroke=\"" +
         kPlaneColours[p] + "\" stroke-dasharray=\"5,4\"/>\n";
  const std::string label =
      std::string(kPlaneLetters[p]) + " differs from frame " + std::to_string(differs);
  const bool on_the_left = at + 4 + kLabelCharWidth * double(label.size()) > f.x1;
  svg += "<text class=\"difference-label\" x=\"" + coordinate(on_the_left ? at - 4 : at + 4) +
         "\" y=\"" + coordinate(f.band_baseline(1 + p)) + "\" font-size=\"12\"" +
         (on_the_left ? " text-anchor=\"end\"" : "") + " fill=\"" + kPlaneColours[p] + "\">" +
         label + "</text>\n";
}

std::string frame_counts(const int (&counts)[kPlaneCount]) {
  std::string note;
  for (int p = 0; p < kPlaneCount; ++p)
    if (counts[p] > 0)
      note += std::string(note.empty() ? "" : ", ") + kPlaneLetters[p] + " in " +
              std::to_string(counts[p]) + (counts[p] == 1 ? " frame" : " frames");
  return note;
}

// The legend, above the panel's right corner; beside the title, what was not drawn; in the
// band's first row, what the marks at the top edge stand for.
void add_legend(std::string& svg, const PanelFrame& f, const PlaneOmissions (&omitted)[kPlaneCount],
                const std::string& unit, double top, int planes) {
  for (int p = 0; p < planes; ++p) {
    const double lx = f.x1 - 150 + 50 * p, ly = top + kTop - 18;
    svg += "<line x1=\"" + coordinate(lx) + "\" y1=\"" + coordinate(ly) + "\" x2=\"" +
           coordinate(lx + 20) + "\" y2=\"" + coordinate(ly) + "\" stroke=\"" + kPlaneColours[p] +
           "\" stroke-width=\"2\"/>\n";
    svg += "<text x=\"" + coordinate(lx + 24) + "\" y=\"" + coordinate(ly + 4) +
           "\" font-size=\"12\">" + kPlaneLetters[p] + "</text>\n";
  }
  int not_finite[kPlaneCount], capped[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) {
    not_finite[p] = omitted[p].not_finite;
    capped[p] = omitted[p].capped;
  }
  const std::string left_out = frame_counts(not_finite), at_cap = frame_counts(capped);
  if (!left_out.empty())
    svg += "<text class=\"left-out\" x=\"" + coordinate(f.x0 + 150) + "\" y=\"" +
           coordinate(top + kTop - 14) +
           "\" font-size=\"12\">Not drawn, not a finite number: " + left_out + "</text>\n";
  if (at_cap.empty()) return;
  const double y = f.band_baseline(0);
  svg += "<path d=\"M" + coordinate(f.x0) + "," + coordinate(y - 9) + " L" + coordinate(f.x0 + 8) +
         "," + coordinate(y - 9) + " L" + coordinate(f.x0 + 4) + "," + coordinate(y - 2) +
         " Z\" fill=\"#555555\"/>\n";
  const std::string cap = printed("%g", f.cap) + (unit.empty() ? "" : " " + unit);
  svg += "<text class=\"capped-note\" x=\"" + coordinate(f.x0 + 12) + "\" y=\"" + coordinate(y) +
         "\" font-size=\"12\">At the top edge, off the axis: " + cap +
         ", the value of equal pictures: " + at_cap + "</text>\n";
}

void add_panel(std::string& svg, const MetricLog& log, const LoggedFeature& feature, double top) {
  const std::string name = feature.name;
  const std::string unit = feature.metric->unit;
  const PanelFrame frame = panel_frame(log, feature.name, top, cap_of(*feature.metric));
  svg += "<g class=\"panel\" data-metric=\"" + name + "\">\n";
  add_axes(svg, frame, name, unit, top);
  PlaneOmissions omitted[kPlaneCount];
  const int planes = feature.metric->planes();
  for (int p = 0; p < kPlaneCount; ++p) {
    if (p < planes) omitted[p] = add_plane_lines(svg, log, feature.name, p, frame);
    add_first_difference(svg, log, p, frame);
  }
  add_legend(svg, frame, omitted, unit, top, planes);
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
