// The metric log in-process: the log and plot commands, one row per frame however often a frame
// is measured, the statistics, and the value format of the logs.
#include "analysis/metric_log.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

#include "control/interpreter.h"
#include "control/metric_logging.h"
#include "control/metric_reports.h"
#include "control/playback.h"
#include "test_support.h"
#include "viewer_events.h"

namespace {

using test::CapturedOutput;

constexpr int kWidth = 32, kHeight = 16, kPictures = 4;

uint8_t main_sample(int plane, int x, int y, int picture) {
  return uint8_t(plane * 50 + picture * 10 + x + 2 * y);
}
uint8_t compare_sample(int plane, int x, int y, int picture) {  // Y of frame 3 two more
  return uint8_t(main_sample(plane, x, y, picture) + (plane == 0 && picture == 2 ? 2 : 0));
}

class LogCommands : public test::ViewerFixture {
 protected:
  LogCommands() {
    for (auto [name, sample] : {std::pair{"a.yuv", main_sample}, {"b.yuv", compare_sample}})
      test::write_file(dir.file(name), test::planar_sequence(kWidth, kHeight, kWidth / 2,
                                                             kHeight / 2, sample, kPictures));
    EXPECT_EQ(open(dir.file("a.yuv"), kWidth, kHeight, 420), 0);
  }
  std::string run(const std::string& commands) {
    CapturedOutput captured;
    run_command_text(vs, commands);
    return captured.out() + captured.err();
  }
};

TEST_F(LogCommands, AFrameMeasuredAgainReplacesItsRow) {
  const std::string log = dir.file("out.csv");
  EXPECT_EQ(run("cmp " + dir.file("b.yuv") + " ; log " + log +
                " mse ; reload ; steps 3 ; go 2 ; reload ; log"),
            "Y diff in 3 frame\n");
  EXPECT_EQ(vs.comparison.metric_log, nullptr);
  EXPECT_EQ(test::read_text(log),
            "frame,metric,y,u,v\n"
            "1,mse,0.000000,0.000000,0.000000\n"
            "2,mse,0.000000,0.000000,0.000000\n"
            "3,mse,4.000000,0.000000,0.000000\n"
            "4,mse,0.000000,0.000000,0.000000\n");
}

// A log holds the frames of one pair: opening another main or compare sequence once it has
// frames ends and writes it, where frame numbers of the new pair would replace its rows. A log
// begun before the first cmp goes on with that pair.
TEST_F(LogCommands, AnotherSequenceEndsALogThatHoldsFrames) {
  test::write_file(dir.file("c.yuv"), test::planar_sequence(kWidth, kHeight, kWidth / 2,
                                                            kHeight / 2, compare_sample, 1));
  const std::string log = dir.file("out.csv");
  const std::string rows =
      "frame,metric,y,u,v\n"
      "1,mse,0.000000,0.000000,0.000000\n"
      "2,mse,0.000000,0.000000,0.000000\n";
  for (const std::string& change : {"cmp " + dir.file("c.yuv"), "open " + dir.file("b.yuv")}) {
    SCOPED_TRACE(change);
    std::remove(log.c_str());
    const std::string out =
        run("log " + log + " mse ; cmp " + dir.file("b.yuv") + " ; reload ; steps 1 ; " + change);
    EXPECT_NE(out.find("Log " + log + " ended and written: another sequence is opened\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(vs.comparison.metric_log, nullptr);
    EXPECT_EQ(test::read_text(log), rows);
    EXPECT_EQ(open(dir.file("a.yuv"), kWidth, kHeight, 420), 0);
  }
}

TEST_F(LogCommands, ThePlotCommandDrawsTheLogSoFar) {
  const std::string plot = dir.file("p.svg");
  EXPECT_EQ(run("plot " + plot), "Command plot needs a log: start one with log <file>\n");
  EXPECT_EQ(run("cmp " + dir.file("b.yuv") + " ; log " + dir.file("x.json") +
                " psnr,ssim ; steps 3 ; plot " + plot),
            "Y diff in 3 frame\n");
  const std::string svg = test::read_text(plot);
  EXPECT_NE(svg.find("data-metric=\"psnr\""), std::string::npos);
  EXPECT_NE(svg.find("data-metric=\"ssim\""), std::string::npos);
  EXPECT_NE(svg.find("data-frame=\"3\""), std::string::npos);  // Y differs from frame 3
  EXPECT_TRUE(end_metric_log(vs));
  EXPECT_NE(test::read_text(dir.file("x.json")).find("\"frameNum\": 4"), std::string::npos);
}

int quit_status = -1;
void note_quit(int status) { quit_status = status; }

// q during playback ends the program at once (std::exit, here a hook that returns): the frames
// logged so far are written first.
TEST_F(LogCommands, QDuringPlaybackWritesTheLogBeforeTheProgramEnds) {
  const std::string log = dir.file("q.csv");
  run("cmp " + dir.file("b.yuv") + " ; log " + log + " mse");
  test::push_events({test::key_event(SDLK_q)});
  void (*const exit_handler)(int) = quit_handler;
  quit_handler = note_quit;
  play(vs, 0, 0);
  quit_handler = exit_handler;
  EXPECT_EQ(quit_status, 1);
  EXPECT_EQ(test::read_text(log), "frame,metric,y,u,v\n2,mse,0.000000,0.000000,0.000000\n");
}

// The log takes the comparison's values only where they are this frame's: not those a metric
// that measures nothing keeps from an earlier frame (7 at frame 4 keeps frame 3's), nor the PSNR
// of a sum conversion (frame 2 measured again).
TEST_F(LogCommands, EachRowHoldsItsOwnFramesValues) {
  const std::string log = dir.file("own.csv");
  EXPECT_EQ(run("cmp " + dir.file("b.yuv") + " ; metric 2 ; log " + log +
                " mse,psnr ; reload ; steps 2 ; metric 7 ; steps 1 ; metric -1 ; go 2 ; log"),
            "Y diff in 3 frame\n");
  EXPECT_EQ(test::read_text(log),
            "frame,metric,y,u,v\n"
            "1,mse,0.000000,0.000000,0.000000\n"
            "1,psnr,100.000000,100.000000,100.000000\n"
            "2,mse,0.000000,0.000000,0.000000\n"
            "2,psnr,100.000000,100.000000,100.000000\n"
            "3,mse,4.000000,0.000000,0.000000\n"
            "3,psnr,42.11020369539948,100.000000,100.000000\n"
            "4,mse,0.000000,0.000000,0.000000\n"
            "4,psnr,100.000000,100.000000,100.000000\n");
}

TEST_F(LogCommands, RefusesNamesAndMetricsItCannotUse) {
  EXPECT_EQ(run("log out.txt"), "Command log needs a file name ending in .csv or .json\n");
  EXPECT_EQ(run("log out.csv vqm"),
            "Command log: \"vqm\" is no metric (psnr, mse, idm, idm0, idm1, ssim, vmaf)\n");
  EXPECT_EQ(vs.comparison.metric_log, nullptr);
  EXPECT_EQ(vs.run.command_failures, 2);
  EXPECT_EQ(run("log " + dir.file("no/folder/out.csv") + " ; log"),
            "Log " + dir.file("no/folder/out.csv") + " not written: No such file or directory\n");
}

MetricLog log_of(std::initializer_list<std::pair<int32_t, double>> frames) {
  MetricLog log{{extractor_named("psnr")}, {}, "", ""};
  for (const auto& [frame, value] : frames) {
    MetricResult r;
    const double psnr[kPlaneCount] = {value, 100, 100};
    const double mse[kPlaneCount] = {value < 100 ? 65025 / std::pow(10, value / 10) : 0, 0, 0};
    r.set("psnr", psnr);
    r.set("mse", mse);  // the MSE of that PSNR
    log.frames[frame] = r;
  }
  return log;
}

TEST(MetricLogStatistics, MeanExtremesPooledAndFirstDifference) {
  const MetricLog log = log_of({{3, 40}, {1, 100}, {2, 30}, {4, 30}});
  const PlaneSummary s = summarize(log, "psnr", 0);
  EXPECT_DOUBLE_EQ(s.mean, 50);
  EXPECT_EQ(s.min, 30);
  EXPECT_EQ(s.min_frame, 2);  // the first of equal minima
  EXPECT_EQ(s.max_frame, 1);
  EXPECT_NEAR(s.harmonic_mean, 4 / (1 / 101.0 + 1 / 41.0 + 2 / 31.0) - 1, 1e-12);
  // The mean MSE of 30, 30 and 40 dB and an equal frame, as a PSNR.
  const double mean_mse = (2 * 65.025 + 6.5025) / 4;
  EXPECT_NEAR(pooled_psnr(log, 0), 10 * std::log10(65025 / mean_mse), 1e-9);
  EXPECT_EQ(pooled_psnr(log, 1), 100);
  MetricLog ten_bits = log;
  ten_bits.sample_bits = 10;  // the same errors against a peak of 1023
  EXPECT_NEAR(pooled_psnr(ten_bits, 0), 10 * std::log10(1023.0 * 1023.0 / mean_mse), 1e-9);
  EXPECT_EQ(first_differing_frame(log, 0), 2);
  EXPECT_EQ(first_differing_frame(log, 1), 0);
}

TEST(MetricLogValues, FixedWithSixDecimalsAtLeastAndExactlyReadBack) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c :
       {Case{100, "100.000000"}, Case{0, "0.000000"}, Case{-1, "-1.000000"}, Case{0.5, "0.500000"},
        Case{48.130803608679102, nullptr}, Case{1.5e-7, "0.00000015"}, Case{0.1, "0.100000"}}) {
    const std::string text = format_log_value(c.value);
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(std::stod(text), c.value) << text;
    EXPECT_GE(text.size() - text.find('.') - 1, 6u) << text;
  }
}

}  // namespace

namespace {

TEST(MetricLogFiles, ValuesThatAreNoNumbersStayReadable) {
  MetricLog log{{extractor_named("ssim")}, {}, "", ""};
  MetricResult r;
  const double ssim[kPlaneCount] = {std::nan(""), 1, -INFINITY};
  r.set("ssim", ssim);
  log.frames[1] = r;
  EXPECT_EQ(csv_log_text(log), "frame,metric,y,u,v\n1,ssim,nan,1.000000,-inf\n");
  const std::string json = json_log_text(log);
  EXPECT_NE(json.find("{\"ssim_y\": null, \"ssim_u\": 1.000000, \"ssim_v\": null}"),
            std::string::npos)
      << json;
  EXPECT_NE(svg_plot_text(log, "a & b").find("a &amp; b"), std::string::npos);
}

}  // namespace

namespace {

// A metric of two features, as VMAF's will be (it is not measured here: the frames are given).
const MetricExtractor kPairOfFeatures = {
    "pair", "PAIR", "u",     {"pair_a", "pair_b"}, false,   false,
    false,  false,  nullptr, setup_at_depth,       nullptr, {1, false, 0},
};

// Each feature of a metric gets its own CSV rows, JSON keys, summary lines and plot panel, in the
// order of the metric's features; the pooled PSNR stays with PSNR.
TEST(MetricLogFiles, EachFeatureOfAMetricHasItsRowsKeysAndPanel) {
  MetricLog log{{&kPairOfFeatures, extractor_named("psnr")}, {}, "", ""};
  MetricResult r;
  const double a[kPlaneCount] = {1, 2, 3}, b[kPlaneCount] = {4, 5, 6};
  const double psnr[kPlaneCount] = {40, 100, 100}, mse[kPlaneCount] = {6.5025, 0, 0};
  r.set("mse", mse);
  r.set("pair_a", a);
  r.set("psnr", psnr);
  r.set("pair_b", b);
  log.frames[1] = r;
  EXPECT_EQ(csv_log_text(log),
            "frame,metric,y,u,v\n1,pair_a,1.000000,2.000000,3.000000\n"
            "1,pair_b,4.000000,5.000000,6.000000\n1,psnr,40.000000,100.000000,100.000000\n");
  const std::string json = json_log_text(log);
  EXPECT_NE(json.find("\"pair_a_y\": 1.000000, \"pair_a_u\": 2.000000, \"pair_a_v\": 3.000000, "
                      "\"pair_b_y\": 4.000000"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"pair_b_v\": {\"min\": 6.000000"), std::string::npos) << json;
  size_t pooled = 0;
  for (size_t at = json.find("pooled_psnr"); at != std::string::npos;
       at = json.find("pooled_psnr", at + 1))
    ++pooled;
  EXPECT_EQ(pooled, 3u);  // psnr_y, psnr_u, psnr_v
  const std::string summary = summary_text(log);
  EXPECT_NE(summary.find("PAIR_B U: mean 5.0000 min 5.0000 (frame 1) max 5.0000 (frame 1)\n"),
            std::string::npos)
      << summary;
  const std::string svg = svg_plot_text(log, "t");
  for (const char* panel :
       {"data-metric=\"pair_a\"", "data-metric=\"pair_b\"", "data-metric=\"psnr\"", "PAIR_B (u)"})
    EXPECT_NE(svg.find(panel), std::string::npos) << panel;
}

}  // namespace
