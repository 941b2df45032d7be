// Batch runs through the real binary: exit statuses under a time limit, one pass with every
// metric against the per-frame lines of the metric command, the logs and the plot read back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.h"
#include "test_support.h"

namespace {

using test::CommandResult;

constexpr int kWidth = 64, kHeight = 32, kPictures = 5;
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;
constexpr int kSeconds = 20;  // a run that waits for input fails with the timeout's status

uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 40 + picture * 20 + x * 3 + (y * y) % 17);
}
// Frames 1 and 3 equal; frame 2 a small Y error; frame 4 U raised in the left quarter and one V
// sample changed; frame 5 a large Y error in the left eighth.
uint8_t compare_sample(int plane, int x, int y, int picture) {
  int s = main_sample(plane, x, y, picture);
  if (picture == 1 && plane == 0) s += (x * 7 + y * 3) % 5 - 2;
  if (picture == 3 && plane == 1 && x < 8) s += 3;
  if (picture == 3 && plane == 2 && x == 3 && y == 3) s += 1;
  if (picture == 4 && plane == 0 && x < 8) s += 40;
  return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
}

const char* const kMetricNames[] = {"PSNR", "MSE", "SSIM", "IDM", "IDM0", "IDM1"};
const int kMetricTypes[] = {1, 2, 6, 3, 4, 5};

class Batch : public ::testing::Test {
 protected:
  Batch() {
    write("a.yuv", main_sample);
    write("b.yuv", compare_sample);
  }
  void write(const std::string& name, uint8_t (*sample)(int, int, int, int)) {
    test::write_file(dir.file(name), test::planar_sequence(kWidth, kHeight, kWidth / 2, kHeight / 2,
                                                           sample, kPictures));
  }
  // The pictures of a raw file of the fixture's geometry as a Y4M file.
  void write_y4m(const std::string& name, const std::string& raw_name) {
    test::write_file(dir.file(name),
                     test::y4m_of("YUV4MPEG2 W64 H32 F25:1 C420jpeg\n",
                                  test::read_file(dir.file(raw_name)), kPictureBytes));
  }
  CommandResult kelo(const std::vector<std::string>& args) {
    return test::run_kelo(args, "", dir.path(), kSeconds);
  }
  // Every metric of today's metric command, one run per type, as a script does it: the lines
  // it prints on standard error, frame 1 included through "reload".
  std::string per_metric_lines(int type) {
    test::write_text(dir.file("a.yuv.cfg"), "cmp b.yuv ; metric " + std::to_string(type) +
                                                " 1 ; reload ; steps -1 ; quit\n");
    const CommandResult r = kelo({"a.yuv", "64x32", "420"});
    std::remove(dir.file("a.yuv.cfg").c_str());
    EXPECT_EQ(r.status, 0);
    return r.err;
  }
  test::TempDir dir;
};

// Squared-error sums of each plane over every frame, straight from the sample functions.
double independent_pooled_psnr(int p) {
  const int w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
  double sse = 0;
  for (int k = 0; k < kPictures; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = double(compare_sample(p, x, y, k)) - main_sample(p, x, y, k);
        sse += d * d;
      }
  if (sse == 0) return 100;
  const double v = 10 * std::log10(255.0 * 255.0 * w * h * kPictures / sse);
  return v > 100 ? 100 : v;
}

struct CsvRow {
  int frame;
  std::string metric;
  double value[3];
};

std::vector<CsvRow> read_csv(const std::string& text, std::string& header) {
  std::istringstream in(text);
  std::getline(in, header);
  std::vector<CsvRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    CsvRow row{};
    char metric[16] = "";
    EXPECT_EQ(std::sscanf(line.c_str(), "%d,%15[^,],%lf,%lf,%lf", &row.frame, metric, &row.value[0],
                          &row.value[1], &row.value[2]),
              5)
        << line;
    row.metric = metric;
    rows.push_back(row);
  }
  return rows;
}

std::string metric_line(const std::string& name, int frame, const double v[3]) {
  char line[160];
  std::snprintf(line, sizeof line, "%s %d Y:%4.4f U:%4.4f V:%4.4f\n", name.c_str(), frame, v[0],
                v[1], v[2]);
  return line;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(c));
  return s;
}

TEST_F(Batch, OnePassMeasuresEveryMetricAsThePerMetricRunsPrintAndTheLogsReadBack) {
  std::map<std::string, std::string> expected;
  for (int k = 0; k < 6; ++k) expected[lower(kMetricNames[k])] = per_metric_lines(kMetricTypes[k]);

  const CommandResult r =
      kelo({"--batch", "--compare", "b.yuv", "--metrics", "psnr,mse,ssim,idm,idm0,idm1", "--log",
            "out.csv", "a.yuv", "64x32", "420"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string header;
  const std::vector<CsvRow> rows = read_csv(test::read_text(dir.file("out.csv")), header);
  EXPECT_EQ(header, "frame,metric,y,u,v");
  ASSERT_EQ(rows.size(), size_t(kPictures * 6));
  std::map<std::string, std::string> logged;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].frame, int(i / 6) + 1);  // frames ascending, the metrics in listed order
    EXPECT_EQ(rows[i].metric, lower(kMetricNames[i % 6]));
    std::string name = rows[i].metric;
    for (char& c : name) c = char(std::toupper(c));
    logged[rows[i].metric] += metric_line(name, rows[i].frame, rows[i].value);
  }
  for (const auto& [metric, lines] : expected) EXPECT_EQ(logged[metric], lines) << metric;

  // The first differences come from the pass, and the summary closes standard output.
  EXPECT_NE(r.out.find("Y diff in 2 frame\nU diff in 4 frame\nV diff in 4 frame\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Summary of 5 frames, 1 to 5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("First difference: Y frame 2, U frame 4, V frame 4\n"), std::string::npos);
}

TEST_F(Batch, TheJsonLogHoldsEveryFrameAndThePooledValues) {
  const CommandResult r = kelo({"--batch", "--compare", "b.yuv", "--metrics", "psnr,ssim", "--log",
                                "out.json", "--log", "out.csv", "a.yuv", "64x32"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The last --log wins; the JSON comes from a second run.
  ASSERT_EQ(kelo({"--batch", "--compare", "b.yuv", "--log", "out.json", "a.yuv", "64x32"}).status,
            0);
  std::string header;
  const std::vector<CsvRow> rows = read_csv(test::read_text(dir.file("out.csv")), header);
  const test::Json json = test::parse_json(test::read_text(dir.file("out.json")));
  const test::Json& frames = json["frames"];
  ASSERT_EQ(frames.items.size(), size_t(kPictures));
  const char* const planes[] = {"y", "u", "v"};
  for (const CsvRow& row : rows)
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(frames.items[size_t(row.frame - 1)]["metrics"][row.metric + "_" + planes[p]].value,
                row.value[p]);  // both texts read back as the same double
  for (int k = 0; k < kPictures; ++k) EXPECT_EQ(frames.items[size_t(k)]["frameNum"].value, k + 1);

  for (int p = 0; p < 3; ++p) {
    const test::Json& psnr = json["pooled_metrics"][std::string("psnr_") + planes[p]];
    EXPECT_NEAR(psnr["pooled_psnr"].value, independent_pooled_psnr(p), 1e-9);
    double mean = 0, min = 1e9, max = -1e9;
    int min_frame = 0;
    for (const CsvRow& row : rows)
      if (row.metric == "psnr") {
        mean += row.value[p] / kPictures;
        if (row.value[p] < min) min = row.value[p], min_frame = row.frame;
        max = std::fmax(max, row.value[p]);
      }
    EXPECT_NEAR(psnr["mean"].value, mean, 1e-9);
    EXPECT_EQ(psnr["min"].value, min);
    EXPECT_EQ(psnr["max"].value, max);
    EXPECT_EQ(psnr["min_frame"].value, min_frame);
    char pooled[64];
    std::snprintf(pooled, sizeof pooled, " pooled %.4f\n", independent_pooled_psnr(p));
    EXPECT_NE(r.out.find(std::string("PSNR ") + char(std::toupper(planes[p][0])) + ": mean"),
              std::string::npos);
    EXPECT_NE(r.out.find(pooled), std::string::npos) << r.out;
  }
  EXPECT_EQ(json["first_difference"]["y"].value, 2);
  EXPECT_EQ(json["first_difference"]["u"].value, 4);
  EXPECT_EQ(json["first_difference"]["v"].value, 4);
}

// One rule for the suffixes of the --log and --plot options and of the log command, in any case:
// ".Json" is JSON wherever it is given (the options wrote CSV for it, the command refused it).
TEST_F(Batch, ReportSuffixesAreReadInAnyCase) {
  const CommandResult r =
      kelo({"--batch", "--compare", "b.yuv", "--log", "opt.Json", "--plot", "opt.SVG", "-e",
            "log cmd.JSON psnr ; log cmd.Csv mse ;", "a.yuv", "64x32"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* json_name : {"opt.Json", "cmd.JSON"}) {
    const std::string text = test::read_text(dir.file(json_name));
    ASSERT_FALSE(text.empty()) << json_name;
    EXPECT_EQ(text[0], '{') << json_name;
    test::parse_json(text);
  }
  EXPECT_EQ(test::read_text(dir.file("cmd.Csv")).rfind("frame,metric,y,u,v\n", 0), 0u);
  EXPECT_NE(test::read_text(dir.file("opt.SVG")).find("<svg"), std::string::npos);
  const CommandResult refused =
      kelo({"--batch", "--compare", "b.yuv", "--log", "out.jsonx", "a.yuv", "64x32"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("needs a file name ending in .csv or .json"), std::string::npos);
}

// The points of each plane's lines, turned back into values through the axis ticks, are the
// logged values, and capped ones marks at their frames; the first-difference marks stand at the
// first differing frames.
TEST_F(Batch, ThePlotDrawsTheLoggedValues) {
  const CommandResult r = kelo({"--batch", "--compare", "b.yuv", "--metrics", "mse,psnr", "--log",
                                "out.csv", "--plot", "out.svg", "a.yuv", "64x32"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string header;
  const std::vector<CsvRow> rows = read_csv(test::read_text(dir.file("out.csv")), header);
  const std::string svg = test::read_text(dir.file("out.svg"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);

  const std::regex panel_re("<g class=\"panel\" data-metric=\"(\\w+)\">([\\s\\S]*?)</g>");
  const std::regex ytick_re(
      "class=\"ytick\" data-value=\"([-0-9.]+)\" x1=\"[-0-9.]+\" y1=\"([-0-9.]+)\"");
  const std::regex xtick_re("class=\"xtick\" data-value=\"([-0-9.]+)\" x1=\"([-0-9.]+)\"");
  const std::regex line_re("data-plane=\"([yuv])\"[^>]*points=\"([^\"]*)\"");
  const std::regex mark_re(
      "class=\"first-difference\" data-plane=\"([yuv])\" data-frame=\"(\\d+)\"");
  const std::regex cap_re("class=\"capped\" data-plane=\"([yuv])\" d=\"M([-0-9.]+),");
  int panels = 0;
  for (std::sregex_iterator it(svg.begin(), svg.end(), panel_re), end; it != end; ++it, ++panels) {
    const std::string metric = (*it)[1], body = (*it)[2];
    // Two ticks give each axis's mapping from pixels back to values.
    std::vector<std::pair<double, double>> yt, xt;  // (value, pixel)
    for (std::sregex_iterator t(body.begin(), body.end(), ytick_re); t != end; ++t)
      yt.emplace_back(std::stod((*t)[1]), std::stod((*t)[2]));
    for (std::sregex_iterator t(body.begin(), body.end(), xtick_re); t != end; ++t)
      xt.emplace_back(std::stod((*t)[1]), std::stod((*t)[2]));
    ASSERT_GE(yt.size(), 3u);
    ASSERT_GE(xt.size(), 2u);
    const auto back = [](const std::vector<std::pair<double, double>>& ticks, double pixel) {
      const auto& [v0, p0] = ticks.front();
      const auto& [v1, p1] = ticks.back();
      return v0 + (pixel - p0) * (v1 - v0) / (p1 - p0);
    };
    const double value_per_pixel =
        std::fabs((yt.back().first - yt.front().first) / (yt.back().second - yt.front().second));
    // Capped values (PSNR 100 of equal pictures) are marks at the top edge instead, off the axis.
    std::vector<std::pair<double, double>> drawn[3];
    std::vector<double> capped_frames[3];
    int lines = 0;
    for (std::sregex_iterator l(body.begin(), body.end(), line_re); l != end; ++l, ++lines) {
      const int p = std::string("yuv").find((*l)[1].str()[0]);
      std::istringstream points((*l)[2]);
      double x, y;
      char comma;
      while (points >> x >> comma >> y) drawn[p].emplace_back(back(xt, x), back(yt, y));
    }
    for (std::sregex_iterator c(body.begin(), body.end(), cap_re); c != end; ++c)
      capped_frames[std::string("yuv").find((*c)[1].str()[0])].push_back(
          back(xt, std::stod((*c)[2]) + 4));
    for (int p = 0; p < 3; ++p) {
      std::vector<std::pair<double, double>> logged;
      std::vector<double> logged_capped;
      for (const CsvRow& row : rows) {
        if (row.metric != metric) continue;
        if (metric == "psnr" && row.value[p] >= 100)
          logged_capped.push_back(row.frame);
        else
          logged.emplace_back(row.frame, row.value[p]);
      }
      ASSERT_EQ(drawn[p].size(), logged.size()) << metric << p;
      for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_NEAR(drawn[p][i].first, logged[i].first, 0.05);
        EXPECT_NEAR(drawn[p][i].second, logged[i].second, value_per_pixel * 0.02) << metric << p;
      }
      ASSERT_EQ(capped_frames[p].size(), logged_capped.size()) << metric << p;
      for (size_t i = 0; i < logged_capped.size(); ++i)
        EXPECT_NEAR(capped_frames[p][i], logged_capped[i], 0.05) << metric << p;
    }
    EXPECT_GE(lines, 3);
    std::map<std::string, int> marks;
    for (std::sregex_iterator m(body.begin(), body.end(), mark_re); m != end; ++m)
      marks[(*m)[1]] = std::stoi((*m)[2]);
    EXPECT_EQ(marks, (std::map<std::string, int>{{"y", 2}, {"u", 4}, {"v", 4}}));
  }
  EXPECT_EQ(panels, 2);
}

// What Python's strict parsers say of a file in the folder: "" when it reads, else the error.
// `check` is Python code that reads the file named by sys.argv[1].
std::string python_verdict(const std::string& folder, const std::string& check,
                           const std::string& file) {
  const std::string command = "cd " + test::shell_quote(folder) + " && python3 -c " +
                              test::shell_quote(check) + " " + test::shell_quote(file) + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return status == 0 ? "" : output.empty() ? "python3 failed" : output;
}
const char* const kParseXml = "import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])";
// JSON in UTF-8 without the NaN and Infinity that Python would let through.
const char* const kParseJson =
    "import sys, json\n"
    "def refuse(word): sys.exit('not JSON: ' + word)\n"
    "json.load(open(sys.argv[1], encoding='utf-8', errors='strict'), parse_constant=refuse)";

bool have_python() { return std::system("python3 -c '' >/dev/null 2>&1") == 0; }

// 16-bit planes whose MSE values differ by one ulp (Y and U, V of about 4294828033.25): the
// plot's ticks once never ended, and the run grew until it ran out of memory.
TEST_F(Batch, ThePlotOfValuesAnUlpApartHasAFewDistinctTicks) {
  constexpr size_t kW = 2048, kH = 1024, luma = kW * kH, chroma = luma / 4;
  test::write_file(dir.file("m16.yuv"), std::vector<uint8_t>(2 * (luma + 2 * chroma), 0));
  std::vector<uint8_t> compare(2 * (luma + 2 * chroma), 0);
  auto set = [&](size_t sample, uint16_t value) {
    compare[2 * sample] = uint8_t(value & 0xFF);
    compare[2 * sample + 1] = uint8_t(value >> 8);
  };
  for (size_t i = 0; i < 4 * (chroma - 1); ++i) set(i, 65535);
  set(4 * (chroma - 1), 1);
  for (size_t i = 0; i < chroma - 1; ++i) {
    set(luma + i, 65535);           // U
    set(luma + chroma + i, 65535);  // V
  }
  test::write_file(dir.file("c16.yuv"), compare);
  const CommandResult r = kelo({"--batch", "--compare", "c16.yuv", "--metrics", "mse", "--plot",
                                "m.svg", "m16.yuv", "2048x1024", "yuv420p16le"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = test::read_text(dir.file("m.svg"));
  const std::regex ytick_re("class=\"ytick\" data-value=\"([^\"]*)\"");
  std::vector<std::string> labels;
  for (std::sregex_iterator t(svg.begin(), svg.end(), ytick_re), end; t != end; ++t)
    labels.push_back((*t)[1]);
  ASSERT_GE(labels.size(), 2u);
  EXPECT_LE(labels.size(), 12u);
  EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size());
  EXPECT_LT(std::stod(labels.front()), 4294828033.0);
  EXPECT_GT(std::stod(labels.back()), 4294828034.0);
  if (have_python()) {
    EXPECT_EQ(python_verdict(dir.path(), kParseXml, "m.svg"), "");
  }
}

// File names in Latin-1 or with control bytes: the plot's title is still UTF-8 XML text, the
// bytes that are none shown as U+FFFD or as the control's picture; the JSON log reads as JSON.
TEST_F(Batch, ThePlotAndJsonLogOfAnyFileNameAreWellFormed) {
  test::write_file(dir.file("caf\xe9.yuv"), test::read_file(dir.file("a.yuv")));
  test::write_file(dir.file("b\x01.yuv"), test::read_file(dir.file("b.yuv")));
  const CommandResult r = kelo({"--batch", "--compare", "b\x01.yuv", "--log", "out.json", "--plot",
                                "out.svg", "caf\xe9.yuv", "64x32"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(test::read_text(dir.file("out.svg"))
                .find(">caf\xef\xbf\xbd.yuv against b\xe2\x90\x81.yuv</text>"),
            std::string::npos);
  if (!have_python()) GTEST_SKIP() << "no python3 to parse the files";
  EXPECT_EQ(python_verdict(dir.path(), kParseXml, "out.svg"), "");
  EXPECT_EQ(python_verdict(dir.path(), kParseJson, "out.json"), "");
}

// "--log -" and "--log /dev/stdout": the log alone on standard output, byte for byte the file
// the same run writes, and every other line (the opening, the first differences, the summary)
// on standard error.
TEST_F(Batch, ALogToTheStandardOutputHasItToItself) {
  const std::vector<std::string> pair = {"--batch", "--compare", "b.yuv", "a.yuv", "64x32"};
  const auto run = [&](std::vector<std::string> log_options) {
    log_options.insert(log_options.begin(), pair.begin(), pair.end());
    return kelo(log_options);
  };
  struct Case {
    std::vector<std::string> options;
    const char* file;  // the same log written to a file
  } cases[] = {
      {{"--log", "-"}, "out.csv"},
      {{"--log=/dev/stdout"}, "out.csv"},
      {{"--log", "-", "--log-format", "json"}, "out.json"},
      {{"--log-format=vmaf-csv", "--log", "/dev/stdout"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options.back());
    const CommandResult r = run(c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("Open a.yuv file as YUV:420 64x32 frames 5\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Y diff in 2 frame\n"), std::string::npos);
    EXPECT_NE(r.err.find("Summary of 5 frames, 1 to 5\n"), std::string::npos);
    if (c.file[0] != '\0') {
      ASSERT_EQ(run({"--log", c.file}).status, 0);
      EXPECT_EQ(r.out, test::read_text(dir.file(c.file)));
    } else {
      EXPECT_EQ(r.out.rfind("Frame,psnr_y,", 0), 0u) << r.out;
    }
  }
  // A name without a suffix needs --log-format; the standard output does not.
  EXPECT_EQ(run({"--log", "out.txt"}).status, 2);
  EXPECT_EQ(run({"--log", "out.txt", "--log-format", "csv"}).status, 0);
  EXPECT_EQ(test::read_text(dir.file("out.txt")), test::read_text(dir.file("out.csv")));
  // A standard output that takes nothing: the log is not written, and the run says so and fails.
  const std::string full = "cd " + test::shell_quote(dir.path()) + " && timeout 20 " +
                           test::shell_quote(KELO_BINARY) +
                           " --batch --compare b.yuv --log - a.yuv 64x32 2> err.txt > /dev/full";
  EXPECT_EQ(WEXITSTATUS(std::system(full.c_str())), 2);
  EXPECT_NE(
      test::read_text(dir.file("err.txt")).find("Log - not written: No space left on device\n"),
      std::string::npos);
  const CommandResult bad = run({"--log", "-", "--log-format", "xml"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("kelo: --log-format needs csv, json, vmaf-json or vmaf-csv: 'xml'\n", 0),
            0u)
      << bad.err;
}

// The libvmaf forms read as libvmaf's logs do: the excerpts below are of that tool's own JSON
// and CSV logs (the cif8 pair, psnr and float_ssim on). Python's json and csv modules check the
// shape, libvmaf's field names and frame numbers from 0, and the values against kelo's own log.
const char* const kVmafJsonExcerpt =
    "{\n  \"version\": \"3.2.0\",\n  \"fps\": 75.68,\n  \"frames\": [\n    {\n"
    "      \"frameNum\": 0,\n      \"metrics\": {\n        \"psnr_y\": 47.377618,\n"
    "        \"psnr_cb\": 44.678146,\n";
const char* const kVmafCsvHeader =
    "Frame,psnr_y,psnr_cb,psnr_cr,integer_adm2,integer_aim,integer_adm3,integer_adm_scale0,"
    "integer_adm_scale1,integer_adm_scale2,integer_adm_scale3,"
    "VMAF_integer_feature_motion_sad_score,integer_vif_scale0,integer_vif_scale1,"
    "integer_vif_scale2,integer_vif_scale3,float_ssim,integer_motion2,integer_motion3,vmaf,\n";
const char* const kCheckVmafLogs =
    "import sys, json, csv, re\n"
    "j = json.load(open('v.json'))\n"
    "assert list(j) == ['version', 'fps', 'frames', 'pooled_metrics', 'aggregate_metrics'], "
    "list(j)\n"
    "names = ['psnr_y', 'psnr_cb', 'psnr_cr', 'float_ssim']\n"
    "assert [f['frameNum'] for f in j['frames']] == list(range(5))\n"
    "assert all(list(f['metrics']) == names for f in j['frames'])\n"
    "assert list(j['pooled_metrics']) == names\n"
    "assert all(list(v) == ['min', 'max', 'mean', 'harmonic_mean'] for v in "
    "j['pooled_metrics'].values())\n"
    "assert isinstance(j['fps'], float) and j['aggregate_metrics'] == {}\n"
    "lines = open('v.csv').read().splitlines()\n"
    "assert all(l.endswith(',') for l in lines)\n"
    "rows = list(csv.DictReader(open('v.csv')))\n"
    "assert [r['Frame'] for r in rows] == ['0', '1', '2', '3', '4']\n"
    "assert all(re.fullmatch(r'-?[0-9]+\\.[0-9]{6}', r[n]) for r in rows for n in names)\n"
    "own = {(r['frame'], r['metric']): r for r in csv.DictReader(open('own.csv'))}\n"
    "for r, f in zip(rows, j['frames']):\n"
    "  k = own[(str(int(r['Frame']) + 1), 'psnr')]\n"
    "  for n, p in zip(names, 'yuv'):\n"
    "    assert r[n] == '%.6f' % float(k[p]) and f['metrics'][n] == float(r[n]), (r, k)\n"
    "  s = own[(str(int(r['Frame']) + 1), 'ssim')]\n"
    "  assert r['float_ssim'] == '%.6f' % float(s['y'])\n"
    "ys = [float(r['psnr_y']) for r in rows]\n"
    "assert abs(j['pooled_metrics']['psnr_y']['mean'] - sum(ys) / 5) < 1e-5\n";

TEST_F(Batch, VmafLogsHaveLibvmafsFieldNamesFrameNumbersAndRowShape) {
  const std::vector<std::string> pair = {"--batch",       "--compare", "b.yuv", "--metrics",
                                         "psnr,mse,ssim", "a.yuv",     "64x32"};
  for (const std::vector<std::string>& log :
       {std::vector<std::string>{"--log", "v.json", "--log-format", "vmaf-json"},
        {"--log", "v.csv", "--log-format", "vmaf-csv"},
        {"--log", "own.csv"}}) {
    std::vector<std::string> args = pair;
    args.insert(args.end(), log.begin(), log.end());
    const CommandResult r = kelo(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The layout of libvmaf's lines: a frame's first lines, and the CSV header of its fields.
  const std::string json = test::read_text(dir.file("v.json"));
  const std::string excerpt = kVmafJsonExcerpt;
  const size_t frames_at = excerpt.find("  \"frames\"");
  EXPECT_NE(json.find(excerpt.substr(frames_at, excerpt.find("47.") - frames_at)),
            std::string::npos)
      << json;
  EXPECT_EQ(json.rfind("{\n  \"version\": \"kelo ", 0), 0u);
  const std::string csv = test::read_text(dir.file("v.csv"));
  std::string header = csv.substr(0, csv.find('\n') + 1);
  EXPECT_EQ(header, "Frame,psnr_y,psnr_cb,psnr_cr,float_ssim,\n");
  // Each of kelo's fields is one of libvmaf's, in libvmaf's order.
  size_t at = 0;
  for (const char* name : {"Frame,", ",psnr_y,", ",psnr_cb,", ",psnr_cr,", ",float_ssim,"})
    EXPECT_NE(at = std::string(kVmafCsvHeader).find(name, at), std::string::npos) << name;
  if (!have_python()) GTEST_SKIP() << "no python3 to read the logs";
  EXPECT_EQ(python_verdict(dir.path(), kCheckVmafLogs, ""), "");
}

// Each kind of failure ends the run within the time limit with status 2 and its message on
// standard error; none waits for input.
TEST_F(Batch, EveryFailureEndsWithStatusTwoAndItsMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<std::string> tail = {"a.yuv", "64x32", "420"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--batch");
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  // Logs and plots named like a sequence the run reads: a raw file may have any name.
  test::write_file(dir.file("a.csv"), test::read_file(dir.file("a.yuv")));
  test::write_file(dir.file("b.svg"), test::read_file(dir.file("b.yuv")));
  test::write_file(dir.file("empty.yuv"), {});
  for (const Case& c : {
           Case{{"--batch", "--compare", "b.yuv", "missing.yuv"}, "Error opening missing.yuv\n"},
           Case{with({"--compare", "missing.yuv"}), "Error opening missing.yuv\n"},
           Case{{"--batch", "--bogus", "a.yuv"}, "kelo: unknown option '--bogus'\nUsage: kelo"},
           Case{{"--batch", "a.yuv", "64*32"}, "No geometry information found.\n"},
           Case{{"--batch", "a.yuv", "64x32", "abc"}, "No format information found.\n"},
           Case{with({"--compare", "b.yuv", "-e", "metric psnr 2"}),
                "Command metric: argument \"psnr\" does not scan\n"},
           // A word that begins like vmaf, the one name the command reads, and is not it.
           Case{with({"--compare", "b.yuv", "-e", "metric vmafx 2"}),
                "Command metric: argument \"vmafx\" does not scan\n"},
           Case{with({"-e", "metrc 1 2"}), "Command metrc is not existing\n"},
           Case{with({"-e", "go 0"}), "Command go needs a frame number of 1 or more\n"},
           Case{with({"-e", "go"}), "Command go: an argument is missing\n"},
           Case{with({"-e", "zoom 2 ; grid x8"}), "Command grid: argument \"x8\" does not scan\n"},
           Case{with({"-e", "cfg missing.cfg ; zoom 2"}),
                "incorrect config file missing.cfg, enter correct file name\n"},
           Case{with({"-e", "cmp missing.yuv"}), "Error opening missing.yuv\n"},
           Case{with({"--metrics", "psnr,vqm", "--compare", "b.yuv"}), "unknown metric 'vqm'"},
           Case{with({"--compare", "b.yuv", "--log", "no/such/folder/out.csv"}),
                "Log no/such/folder/out.csv not written: No such file or directory\n"},
           Case{with({"--compare", "b.yuv", "--plot", "no/such/folder/out.svg"}),
                "Plot no/such/folder/out.svg not written: No such file or directory\n"},
           Case{with({"--log", "out.csv"}), "--log and --plot need --compare in a batch run\n"},
           Case{with({"--compare", "b.yuv", "-e", "save 1 /dev/full"}),
                "Save output /dev/full: writing failed: No space left on device; saving stopped\n"},
           Case{{"--batch", "--compare", "b.yuv", "--log", "a.csv", "a.csv", "64x32"},
                "Log a.csv not written: it is the main sequence\n"},
           Case{{"--batch", "--compare", "b.svg", "--plot", "b.svg", "a.yuv", "64x32"},
                "Plot b.svg not written: it is the compare sequence\n"},
           Case{{"--batch", "-e", "zoom 2"}, "No sequence is open: nothing to measure\n"},
           Case{with({"--compare", "empty.yuv"}),
                "No frame could be compared: empty.yuv has no picture to read\n"},
           Case{{"--batch", "--compare", "b.yuv", "-e", "open a.yuv 64x32"},
                "--compare needs the main sequence on the command line\n"},
       }) {
    const CommandResult r = kelo(c.args);
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << args << "\n" << r.err;
  }
  EXPECT_EQ(test::read_file(dir.file("a.csv")), test::read_file(dir.file("a.yuv")));
  EXPECT_EQ(test::read_file(dir.file("b.svg")), test::read_file(dir.file("b.yuv")));
}

// The old headless forms end by themselves too: a start-up script without quit, and quit,
// which ends the commands but not the measurement.
TEST_F(Batch, ScriptsWithoutOrWithQuitEndAndTheLogIsStillWritten) {
  test::write_text(dir.file("a.yuv.cfg"), "metric 1 2 ; steps -1\n");
  CommandResult r = kelo({"--batch", "--compare", "b.yuv", "a.yuv", "64x32"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("PSNR 5 Y:"), std::string::npos);
  // --no-script leaves the script out; nothing after quit runs.
  r = kelo({"--batch", "--no-script", "--compare", "b.yuv", "-e", "quit ; metrc", "-e", "metrc",
            "--log", "out.csv", "a.yuv", "64x32"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string header;
  EXPECT_EQ(read_csv(test::read_text(dir.file("out.csv")), header).size(), size_t(kPictures * 2));
  test::write_text(dir.file("a.yuv.cfg"), "zoom 2 ; quit\nmetrc\n");
  r = kelo({"--batch", "--compare", "b.yuv", "-e", "metrc", "a.yuv", "64x32"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Lines of a script not joined by ";" are never run: a batch run reports them.
TEST_F(Batch, CommandsThatWouldNotRunAreReported) {
  test::write_text(dir.file("a.yuv.cfg"), "zoom 2\n' a comment\ngrid 8x8\n");
  CommandResult r = kelo({"--batch", "a.yuv", "64x32"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "a.yuv.cfg: \"grid\" and what follows is not run: the lines before it are not joined "
            "by \";\"\n");
  r = kelo({"--batch", "--no-script", "-e", "zoom 2 grid 8x8", "a.yuv", "64x32"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Command zoom: \"grid\" after it is not run: commands are joined by \";\"\n");
  test::write_text(dir.file("a.yuv.cfg"), "zoom 2 ;\n' a comment\ngrid 8x8\n\n' the end\n");
  EXPECT_EQ(kelo({"--batch", "a.yuv", "64x32"}).status, 0);
  // A nested script reports its own argument, once, and the outer run is not blamed for it.
  test::write_text(dir.file("bad.cfg"), "zoom x\n");
  r = kelo({"--batch", "--no-script", "-e", "cfg bad.cfg ; zoom 2", "a.yuv", "64x32"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Command zoom: argument \"x\" does not scan\n");
}

// Without --batch the options work as well: the compare file is attached and frame 1 read again,
// the --exec commands run after the start-up script, and quit writes the log.
TEST_F(Batch, OptionsWithoutBatchAttachRunAndLogToo) {
  test::write_text(dir.file("a.yuv.cfg"), "metric 2 1\n");
  const CommandResult r = kelo({"--compare", "b.yuv", "--metrics", "mse", "--log", "out.csv", "-e",
                                "steps -1 ; quit", "a.yuv", "64x32"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string header;
  const std::vector<CsvRow> rows = read_csv(test::read_text(dir.file("out.csv")), header);
  ASSERT_EQ(rows.size(), size_t(kPictures));
  EXPECT_EQ(rows[0].value[0], 0);  // frame 1, equal
  EXPECT_GT(rows[1].value[0], 0);  // frame 2, its small Y error
  // The script set the metric line before the steps: frames 2 to 5 print it, frame 1 was read
  // again before the script ran.
  EXPECT_EQ(r.err.rfind("MSE 2 Y:", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4);
  // --no-script: no metric lines.
  EXPECT_EQ(
      kelo({"--no-script", "--compare", "b.yuv", "-e", "steps -1 ; quit", "a.yuv", "64x32"}).err,
      "");
}

// The start-up's own read of frame 1 with --compare is measured once a metric is chosen, and
// counted once: every form that measures frames 1 to 5 with PSNR ends at the same average as
// the stored script form, which attaches with cmp and reads frame 1 again with reload.
TEST_F(Batch, EveryFormAveragesEachFrameOnceWithTheChosenMetric) {
  test::write_text(dir.file("a.yuv.cfg"), "cmp b.yuv ; metric 1 2 ; reload ; steps -1 ; quit\n");
  const std::string script_form = kelo({"a.yuv", "64x32"}).err;
  ASSERT_NE(script_form.find("AVG 5 "), std::string::npos) << script_form;
  const std::string last_line = script_form.substr(script_form.rfind("PSNR 5 "));
  struct Form {
    const char* name;
    std::vector<std::string> args;
    const char* startup_script;  // "" for none
  } forms[] = {
      {"-e", {"--compare", "b.yuv", "-e", "metric 1 2 ; steps -1 ; quit", "a.yuv", "64x32"}, ""},
      {"-e with reload",
       {"--compare", "b.yuv", "-e", "metric 1 2 ; reload ; steps -1 ; quit", "a.yuv", "64x32"},
       ""},
      {"another metric first",
       {"--compare", "b.yuv", "-e", "metric 2 2 ; metric 1 2 ; reload ; steps -1 ; quit", "a.yuv",
        "64x32"},
       ""},
      {"--metrics and --log",
       {"--compare", "b.yuv", "--metrics", "mse", "--log", "out.csv", "-e",
        "metric 1 2 ; steps -1 ; quit", "a.yuv", "64x32"},
       ""},
      {"start-up script",
       {"--compare", "b.yuv", "a.yuv", "64x32"},
       "metric 1 2 ; steps -1 ; quit\n"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    std::remove(dir.file("a.yuv.cfg").c_str());
    if (form.startup_script[0] != '\0')
      test::write_text(dir.file("a.yuv.cfg"), form.startup_script);
    const CommandResult r = kelo(form.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.rfind("PSNR 5 "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.rfind("PSNR 5 ")), last_line);
    EXPECT_EQ(r.err.find("AVG 6 "), std::string::npos) << "frame 1 counted twice";
  }
}

// Long options after the file, size and format, a size with a capital X and metric names in
// capitals: the run is the one with every option first.
TEST_F(Batch, OptionsAfterThePositionalArgumentsAreRead) {
  CommandResult r = kelo({"--batch", "a.yuv", "64X32", "-420", "--compare", "b.yuv", "--metrics",
                          "PSNR,SSIM", "--log=out.csv", "--plot", "p.svg"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string header;
  EXPECT_EQ(read_csv(test::read_text(dir.file("out.csv")), header).size(), size_t(kPictures * 2));
  EXPECT_EQ(test::read_text(dir.file("p.svg")).rfind("<?xml", 0), 0u);
  EXPECT_NE(r.out.find("Summary of 5 frames"), std::string::npos) << r.out;
  r = kelo({"--batch", "a.yuv", "64x32", "--compare", "b.yuv", "--plots", "p.svg"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("kelo: unknown option '--plots'\nUsage: kelo", 0), 0u) << r.err;
  // After "--" a word with two dashes is positional again: here the format.
  r = kelo({"--batch", "a.yuv", "64x32", "--", "--log"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("No format information found.\n", 0), 0u) << r.err;
}

// A Y4M main file (its header and frame lines) against a shorter raw compare file: the pass
// ends with the shorter sequence, every picture read after its frame line.
TEST_F(Batch, AY4mMainAgainstAShorterRawCompareFile) {
  write_y4m("a.y4m", "a.yuv");
  const std::vector<uint8_t> compare = test::read_file(dir.file("b.yuv"));
  test::write_file(dir.file("b3.yuv"),
                   {compare.begin(), compare.begin() + long(3 * kPictureBytes)});
  const CommandResult r =
      kelo({"--batch", "--compare", "b3.yuv", "--metrics", "mse", "--log", "out.csv", "a.y4m"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string header_row;
  const std::vector<CsvRow> rows = read_csv(test::read_text(dir.file("out.csv")), header_row);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].value[0], 0);
  EXPECT_GT(rows[1].value[0], 0);  // frame 2's small Y error, read after its frame line
  EXPECT_EQ(rows[2].value[0], 0);
  EXPECT_NE(r.out.find("Summary of 3 frames, 1 to 3\n"), std::string::npos);
}

// The pass reads what the reader gives, in every field mode, until either sequence ends: its log
// holds the rows that a log around "steps -1" holds. A main shifted back by two pictures gives
// two pictures more than its file size holds (the compare file is longer); a compare file cut
// inside a picture ends the pass where its reading comes short (in the modes that take two
// pictures from one block, one picture earlier). A field mode that reads nothing from a file
// would compare the same pictures without end: the batch run refuses it, and steps stops.
TEST_F(Batch, EveryFieldModeMeasuresTheFramesThatStepsMeasures) {
  test::write_file(dir.file("b7.yuv"), test::planar_sequence(kWidth, kHeight, kWidth / 2,
                                                             kHeight / 2, compare_sample, 7));
  std::vector<uint8_t> cut = test::read_file(dir.file("b.yuv"));
  cut.resize(3 * kPictureBytes + kPictureBytes / 2);
  test::write_file(dir.file("b3cut.yuv"), cut);
  write_y4m("a.y4m", "a.yuv");
  struct Run {
    const char* compare;
    const char* shifts;
  };
  const Run runs[] = {{"b.yuv", ""}, {"b3cut.yuv", ""}, {"b7.yuv", "shifts 1 -2 ; "}};
  const char* const modes[] = {"0 0", "0 1", "0 2", "1 0", "1 1", "1 2",
                               "1 3", "2 0", "2 1", "2 2", "0 3"};
  for (const char* main : {"a.yuv", "a.y4m"})
    for (const Run& run : runs)
      for (const char* mode : modes) {
        const std::string commands = std::string(run.shifts) + "interlace " + mode;
        const std::string what = std::string(main) + " " + run.compare + " " + commands;
        std::remove(dir.file("steps.csv").c_str());
        const CommandResult stepped =
            kelo({"--no-script", "-e",
                  "cmp " + std::string(run.compare) + " ; " + commands +
                      " ; log steps.csv mse,psnr ; reload ; steps -1 ; log ; quit",
                  main, "64x32"});
        ASSERT_EQ(stepped.status, 0) << what << "\n" << stepped.err;
        const CommandResult r =
            kelo({"--batch", "--no-script", "--compare", run.compare, "--metrics", "mse,psnr",
                  "--log", "batch.csv", "-e", commands, main, "64x32"});
        // The modes that take two pictures from one block find them by file positions, which
        // a Y4M file's frame lines break: on Y4M they read nothing.
        const std::string m = mode;
        const bool paired = m == "1 1" || m == "1 2" || m == "1 3" || m == "2 2";
        const bool reads_nothing = m == "0 3" || (paired && std::string(main) == "a.y4m");
        if (reads_nothing) {
          EXPECT_EQ(r.status, 2) << what;
          EXPECT_NE(r.err.find("The field mode set by interlace reads no picture of these files: "
                               "nothing to measure\n"),
                    std::string::npos)
              << what << "\n"
              << r.err;
          EXPECT_NE(stepped.err.find("steps stopped at frame 2"), std::string::npos) << what;
          continue;
        }
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        const std::string logged = test::read_text(dir.file("batch.csv"));
        EXPECT_EQ(logged, test::read_text(dir.file("steps.csv"))) << what;
        const size_t frames = size_t(std::count(logged.begin(), logged.end(), '\n') - 1) / 2;
        EXPECT_NE(r.out.find("Summary of " + std::to_string(frames) + " frames, 1 to " +
                             std::to_string(frames) + "\n"),
                  std::string::npos)
            << what << "\n"
            << r.out;
        if (m == "0 0") {
          EXPECT_EQ(frames, size_t(run.shifts[0] != '\0' ? 7 : run.compare[1] == '3' ? 3 : 5));
        }
      }
}

// In a batch run no key can stop playing or stepping a field mode that reads nothing: a count
// or a last frame does not keep it going either.
TEST_F(Batch, PlayingOrSteppingAFieldModeThatReadsNothingStopsAtOnce) {
  for (const char* command : {"steps 2000000000", "play 0 2000000000"}) {
    const CommandResult r = kelo({"--batch", "--no-script", "-e",
                                  std::string("interlace 0 3 ; ") + command, "a.yuv", "64x32"});
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    const std::string keyword = std::string(command).substr(0, std::string(command).find(' '));
    EXPECT_NE(r.err.find(keyword +
                         " stopped at frame 2: the reads move no file, so it would never end\n"),
              std::string::npos)
        << command << "\n"
        << r.err;
  }
}

// 10-bit samples: the pooled PSNR takes the peak 1023, as the per-frame values do.
TEST_F(Batch, ThePooledPsnrOfTenBitSamplesHasTheirPeak) {
  const int w = 16, h = 8, pictures = 3, samples = w * h * 3 / 2;
  std::vector<uint8_t> a, b;
  double sse[3] = {};
  for (int k = 0; k < pictures; ++k)
    for (int i = 0; i < samples; ++i) {
      const int plane = i < w * h ? 0 : i < w * h * 5 / 4 ? 1 : 2;
      const int va = (i * 37 + k * 101) % 1024, vb = (va + (i + k) % 7 - 3 + 1024) % 1024;
      sse[plane] += double(vb - va) * (vb - va);
      for (auto [file, v] : {std::pair{&a, va}, {&b, vb}}) {
        file->push_back(uint8_t(v & 0xff));  // little-endian
        file->push_back(uint8_t(v >> 8));
      }
    }
  test::write_file(dir.file("a10.yuv"), a);
  test::write_file(dir.file("b10.yuv"), b);
  ASSERT_EQ(kelo({"--batch", "--compare", "b10.yuv", "--metrics", "psnr", "--log", "out.json",
                  "a10.yuv", "16x8", "yuv420p10le"})
                .status,
            0);
  const test::Json json = test::parse_json(test::read_text(dir.file("out.json")));
  const int counts[3] = {w * h * pictures, w * h / 4 * pictures, w * h / 4 * pictures};
  const char* const planes[] = {"y", "u", "v"};
  for (int p = 0; p < 3; ++p)
    EXPECT_NEAR(json["pooled_metrics"][std::string("psnr_") + planes[p]]["pooled_psnr"].value,
                10 * std::log10(1023.0 * 1023.0 * counts[p] / sse[p]), 1e-9)
        << planes[p];
}

TEST_F(Batch, WithoutAVideoDriverSetItUsesTheDummyOneAndThreadsReachTheEnvironment) {
  const std::string command = "cd " + test::shell_quote(dir.path()) +
                              " && env -u SDL_VIDEODRIVER DISPLAY= timeout 20 " +
                              test::shell_quote(KELO_BINARY) +
                              " --batch --threads 3 --compare b.yuv -e '? echo $KELO_THREADS "
                              "> threads.txt' a.yuv 64x32 > out.txt 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << test::read_text(dir.file("out.txt"));
  EXPECT_EQ(test::read_text(dir.file("threads.txt")), "3\n");
}

TEST(Options, HelpVersionAndUnknownOptionsThroughTheBinary) {
  CommandResult r = test::run_kelo({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: kelo [options] [--] filename", 0), 0u);
  EXPECT_EQ(r.err, "");
  r = test::run_kelo({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("kelo ", 0), 0u);
  r = test::run_kelo({"--no-such-option", "a.yuv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "kelo: unknown option '--no-such-option'\n"
            "Usage: kelo [options] [--] filename [<width>x<height> [format]]\n"
            "Try 'kelo --help' for more information.\n");
}

}  // namespace

namespace {

// The sample of the demo, started from another folder: its start-up script finds the compare
// file, and the differences of the sample are reported at their frames.
TEST(Sample, WorksFromAnyFolder) {
  test::TempDir dir, elsewhere;
  const std::string make = "cd " + test::shell_quote(dir.path()) + " && mkdir sample && " +
                           test::shell_quote(MAKE_SAMPLE_BINARY) + " sample > /dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const CommandResult r =
      test::run_kelo({"--batch", "-e", "steps -1", dir.file("sample/main.yuv"), "352x288", "420"},
                     "", elsewhere.path(), kSeconds);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Error opening"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Y diff in 21 frame\nU diff in 41 frame\nV diff in 61 frame\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("PSNR 100 Y:100.0000"), std::string::npos);
}

}  // namespace
