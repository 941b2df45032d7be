// VMAF as a metric of the real binary: the batch log, summary and plot of the reference pairs
// against libvmaf's figures (raw and compressed compare files), libvmaf's own log forms, the
// window's runs in sequence and frames scored alone, the model choice, the formats and depths,
// and the inputs it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "analysis/vmaf_model.h"
#include "analysis/vmaf_scorer.h"
#include "model/json_document.h"
#include "test_support.h"
#include "vmaf_pairs.h"

namespace {

using test::GoldenPair;

// kelo's names of VMAF's features, in its logs' order.
const char* const kVmafFeatures[] = {"vmaf",
                                     "integer_adm2",
                                     "integer_adm_scale0",
                                     "integer_adm_scale1",
                                     "integer_adm_scale2",
                                     "integer_adm_scale3",
                                     "integer_motion2",
                                     "integer_motion",
                                     "integer_vif_scale0",
                                     "integer_vif_scale1",
                                     "integer_vif_scale2",
                                     "integer_vif_scale3"};

JsonValue parse(const std::string& text) {
  JsonValue value;
  std::string error;
  EXPECT_TRUE(parse_json(text, value, error)) << error << "\n" << text.substr(0, 400);
  return value;
}

// libvmaf's value of frame i (from 0) under kelo's name.
double golden_value(const JsonValue& golden, size_t i, const std::string& ours) {
  const JsonValue& frame = golden.find("frames")->items[i];
  for (const auto& [theirs, name] : test::kGoldenNames)
    if (ours == name) return frame.find(theirs)->number;
  return frame.find(ours)->number;  // the ADM scales: one name in both
}

std::string size_text(const GoldenPair& pair) {
  return std::to_string(pair.width) + "x" + std::to_string(pair.height);
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The y coordinates of the points of the Y line in the panel of a metric, in frame order.
std::vector<double> panel_line(const std::string& svg, const std::string& metric) {
  const size_t start = svg.find("<g class=\"panel\" data-metric=\"" + metric + "\">");
  if (start == std::string::npos) return {};
  const std::string panel = svg.substr(start, svg.find("</g>", start) - start);
  EXPECT_EQ(panel.find("data-plane=\"u\" fill"), std::string::npos) << "a U line in " << metric;
  const std::regex line("class=\"values\" data-plane=\"y\"[^>]* points=\"([^\"]*)\"");
  std::smatch found;
  if (!std::regex_search(panel, found, line)) return {};
  std::vector<double> ys;
  const std::string points = found[1];
  const std::regex point("[-0-9.]+,([-0-9.]+)");
  for (std::sregex_iterator it(points.begin(), points.end(), point), end; it != end; ++it)
    ys.push_back(std::stod((*it)[1]));
  return ys;
}

class VmafBatch : public testing::TestWithParam<GoldenPair> {};

// Every feature of every frame, the pooled scores, the summary line and the plot's line: libvmaf's
// figures, from the raw distorted sequence and from its compressed stream decoded by kelo.
TEST_P(VmafBatch, LogSummaryAndPlotGiveTheReferenceFiguresFromRawAndCompressedFiles) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  GoldenPair pair = GetParam();
  // kelo's raw 4:2:0 planes of an odd size round down where ffmpeg's round up: such a pair is
  // read as 4:4:4, whose luma is the same.
  if (pair.width % 2 != 0 || pair.height % 2 != 0) pair.pixel_format = "yuv444p";
  test::TempDir dir;
  test::make_pair(pair, dir.file("ref.yuv"), dir.file("dist.yuv"));
  const JsonValue golden = parse(test::read_text(test::kVmafData + pair.name + ".json"));
  std::vector<std::string> compare_files = {"dist.yuv"};
  if (pair.filter == nullptr) compare_files.push_back(test::kVmafData + pair.name + ".mkv");
  for (const std::string& compare : compare_files) {
    SCOPED_TRACE(compare);
    const test::CommandResult r = test::run_kelo(
        {"--batch", "--compare", compare, "--metrics", "psnr,ssim,vmaf", "--log", "out.json",
         "--plot", "out.svg", "ref.yuv", size_text(pair), pair.pixel_format},
        "", dir.path(), 240);
    ASSERT_EQ(r.status, 0) << r.err;
    const JsonValue log = parse(test::read_text(dir.file("out.json")));
    const std::vector<JsonValue>& frames = log.find("frames")->items;
    ASSERT_EQ(frames.size(), size_t(pair.frames));
    for (size_t i = 0; i < frames.size(); ++i)
      for (const char* feature : kVmafFeatures) {
        const JsonValue* value = frames[i].find("metrics")->find(feature);
        ASSERT_NE(value, nullptr) << feature;
        EXPECT_NEAR(value->number, golden_value(golden, i, feature), 1e-6)
            << "frame " << i + 1 << " " << feature;
      }
    const JsonValue& pooled = *log.find("pooled_metrics")->find("vmaf");
    const JsonValue& expected = *golden.find("pooled");
    for (const char* statistic : {"mean", "harmonic_mean", "min"})
      EXPECT_NEAR(pooled.find(statistic)->number, expected.find(statistic)->number, 1e-6)
          << statistic;
    const size_t min_frame = size_t(pooled.find("min_frame")->number);
    EXPECT_DOUBLE_EQ(golden_value(golden, min_frame - 1, "vmaf"), expected.find("min")->number);
    EXPECT_NE(
        r.out.find("VMAF: mean " + printed("%.4f", expected.find("mean")->number) +
                   " harmonic mean " + printed("%.4f", expected.find("harmonic_mean")->number) +
                   " min " + printed("%.4f", expected.find("min")->number) + " (frame " +
                   std::to_string(min_frame) + ")"),
        std::string::npos)
        << r.out;
    // The plot's VMAF line: a point for every frame, lowest (largest y) at the lowest score.
    const std::vector<double> ys = panel_line(test::read_text(dir.file("out.svg")), "vmaf");
    ASSERT_EQ(ys.size(), size_t(pair.frames));
    size_t lowest = 0;
    for (size_t i = 1; i < ys.size(); ++i)
      if (ys[i] > ys[lowest]) lowest = i;
    EXPECT_EQ(lowest + 1, min_frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, VmafBatch, testing::ValuesIn(test::kGoldenPairs),
                         [](const testing::TestParamInfo<GoldenPair>& info) {
                           return std::string(info.param.name);
                         });

// A pair of the cif8 reference in a test's folder, as ref.yuv and dist.yuv.
const GoldenPair& cif8() { return test::kGoldenPairs[0]; }
JsonValue cif8_golden() { return parse(test::read_text(test::kVmafData + "cif8.json")); }

// libvmaf's logs: its names, its order (the model's features, motion, the score, then PSNR and
// SSIM), its pooled block and 6 decimals; kelo's CSV gives VMAF's rows with U and V empty.
TEST(VmafLogs, TheLibvmafFormsNameAndPlaceTheFeaturesAsLibvmafDoes) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  test::make_pair(cif8(), dir.file("ref.yuv"), dir.file("dist.yuv"));
  const JsonValue golden = cif8_golden();
  auto run = [&](const std::string& log, const char* format,
                 const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--batch",        "--compare", "dist.yuv", "--metrics",
                                     "psnr,ssim,vmaf", "--log",     log};
    args.insert(args.end(), more.begin(), more.end());
    if (format != nullptr) args.insert(args.end(), {"--log-format", format});
    args.insert(args.end(), {"ref.yuv", "352x288"});
    const test::CommandResult r = test::run_kelo(args, "", dir.path(), 120);
    EXPECT_EQ(r.status, 0) << r.err;
    return test::read_text(dir.file(log));
  };
  const std::vector<std::string> order = {"integer_adm2",
                                          "integer_adm_scale0",
                                          "integer_adm_scale1",
                                          "integer_adm_scale2",
                                          "integer_adm_scale3",
                                          "integer_motion2",
                                          "integer_motion",
                                          "integer_vif_scale0",
                                          "integer_vif_scale1",
                                          "integer_vif_scale2",
                                          "integer_vif_scale3",
                                          "vmaf",
                                          "psnr_y",
                                          "psnr_cb",
                                          "psnr_cr",
                                          "float_ssim"};

  const std::string json = run("v.json", "vmaf-json");
  const std::string frame0 = json.substr(json.find("\"frameNum\": 0"), 1200);
  size_t at = 0;
  for (const std::string& name : order) {
    const size_t found = frame0.find("\n        \"" + name + "\": ", at);
    ASSERT_NE(found, std::string::npos) << name << " after place " << at << ":\n" << frame0;
    at = found + 1;
  }
  const JsonValue log = parse(json);
  for (size_t i = 0; i < size_t(cif8().frames); ++i)
    for (const char* feature : kVmafFeatures)
      EXPECT_NEAR(log.find("frames")->items[i].find("metrics")->find(feature)->number,
                  golden_value(golden, i, feature), 5.1e-7)
          << "frameNum " << i << " " << feature;
  const JsonValue& pooled = *log.find("pooled_metrics")->find("vmaf");
  EXPECT_NEAR(pooled.find("harmonic_mean")->number,
              golden.find("pooled")->find("harmonic_mean")->number, 5.1e-7);

  const std::string csv = run("v.csv", "vmaf-csv");
  std::string header = "Frame,";
  for (const std::string& name : order) header += name + ",";
  EXPECT_EQ(csv.substr(0, csv.find('\n')), header);
  EXPECT_EQ(csv.substr(csv.find('\n') + 1, 2), "0,");

  // The neg model's features of ADM and VIF carry its gain limit, as libvmaf names them.
  const std::string neg = run("neg.csv", "vmaf-csv", {"--vmaf-model", "vmaf_v0.6.1neg"});
  EXPECT_EQ(neg.substr(0, neg.find('\n')),
            "Frame,integer_adm2_egl_1,integer_adm_scale0_egl_1,integer_adm_scale1_egl_1,"
            "integer_adm_scale2_egl_1,integer_adm_scale3_egl_1,integer_motion2,integer_motion,"
            "integer_vif_scale0_egl_1,integer_vif_scale1_egl_1,integer_vif_scale2_egl_1,"
            "integer_vif_scale3_egl_1,vmaf,psnr_y,psnr_cb,psnr_cr,float_ssim,");

  const std::string own_csv = run("own.csv", nullptr);
  EXPECT_NE(own_csv.find("\n1,vmaf,96.0517576"), std::string::npos) << own_csv.substr(0, 400);
  EXPECT_NE(own_csv.find("\n30,integer_vif_scale3,0.948783"), std::string::npos);
  const std::regex vmaf_row("\n[0-9]+,(vmaf|integer_[a-z0-9_]+),[0-9.]+,,\n");
  EXPECT_TRUE(std::regex_search(own_csv, vmaf_row));
  EXPECT_EQ(own_csv.find("nan"), std::string::npos);
}

// Frames scored from the pictures of a scorer's run over them alone.
std::vector<double> scores_of_run(const std::string& ref, const std::string& dist, int first,
                                  int count) {
  const std::vector<uint8_t> a = test::read_file(ref), b = test::read_file(dist);
  const size_t picture = 352 * 288 * 3 / 2;
  VmafModel model;
  std::string error;
  EXPECT_TRUE(VmafModel::builtin("vmaf_v0.6.1", model, error));
  VmafScorer scorer;
  EXPECT_TRUE(scorer.init(352, 288, 8, model, error));
  for (int i = first - 1; i < first - 1 + count; ++i) {
    Picture pa, pb;
    pa.plane[0] = {const_cast<uint8_t*>(a.data()) + size_t(i) * picture, 352, 288, 352};
    pb.plane[0] = {const_cast<uint8_t*>(b.data()) + size_t(i) * picture, 352, 288, 352};
    EXPECT_TRUE(scorer.add_frame(pa, pb, error)) << error;
  }
  scorer.flush();
  std::vector<double> scores;
  for (size_t i = 0; i < scorer.frames(); ++i) scores.push_back(scorer.frame(i).vmaf);
  return scores;
}

double logged_vmaf(const JsonValue& log, int frame) {
  for (const JsonValue& f : log.find("frames")->items)
    if (int(f.find("frameNum")->number) == frame) return f.find("metrics")->find("vmaf")->number;
  ADD_FAILURE() << "frame " << frame << " not logged";
  return NAN;
}

// Every frame of the cif8 pair is in the JSON log with libvmaf's score for it.
void expect_cif8_scores_logged(const JsonValue& log, const JsonValue& golden) {
  for (int frame = 1; frame <= cif8().frames; ++frame)
    EXPECT_NEAR(logged_vmaf(log, frame), golden_value(golden, size_t(frame - 1), "vmaf"), 1e-6)
        << "frame " << frame;
}

// In the window, frames played in sequence give libvmaf's figures (the averages of the metric
// lines too, whose values are final once the next frame came); frames reached by go start runs
// of their own, scored as a run over just those frames.
TEST(VmafSequence, PlayedFramesAreTheReferencesAndFramesReachedAloneStartARun) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  test::make_pair(cif8(), dir.file("ref.yuv"), dir.file("dist.yuv"));
  const JsonValue golden = cif8_golden();
  const test::CommandResult played =
      test::run_kelo({"--no-script", "--compare", "dist.yuv", "--metrics", "vmaf", "--log",
                      "played.json", "-e", "metric vmaf 2 ; steps -1 ; quit", "ref.yuv", "352x288"},
                     "", dir.path(), 120);
  ASSERT_EQ(played.status, 0) << played.err;
  const JsonValue log = parse(test::read_text(dir.file("played.json")));
  expect_cif8_scores_logged(log, golden);
  EXPECT_NE(played.err.find(
                "VMAF 30 Y:" + printed("%.4f", golden_value(golden, 29, "vmaf")) +
                " AVG 30 Y:" + printed("%.4f", golden.find("pooled")->find("mean")->number) + "\n"),
            std::string::npos)
      << played.err;

  const test::CommandResult alone = test::run_kelo(
      {"--no-script", "--compare", "dist.yuv", "--metrics", "vmaf", "--log", "alone.json", "-e",
       "metric vmaf 1 ; go 10 ; go 11 ; go 12 ; go 5 ; quit", "ref.yuv", "352x288"},
      "", dir.path(), 120);
  ASSERT_EQ(alone.status, 0) << alone.err;
  const JsonValue jumps = parse(test::read_text(dir.file("alone.json")));
  const std::vector<double> run = scores_of_run(dir.file("ref.yuv"), dir.file("dist.yuv"), 10, 3);
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(logged_vmaf(jumps, 10 + k), run[size_t(k)]);
  EXPECT_DOUBLE_EQ(logged_vmaf(jumps, 5),
                   scores_of_run(dir.file("ref.yuv"), dir.file("dist.yuv"), 5, 1)[0]);
  // Frame 10 of the whole sequence has motion2 of both neighbours: not the value alone.
  EXPECT_GT(std::fabs(golden_value(golden, 9, "vmaf") - run[0]), 1e-3);
  // The metric line of frame 11 shows it as the last of its run so far (10 and 11).
  EXPECT_NE(
      alone.err.find("VMAF 11 Y:" + printed("%.4f", scores_of_run(dir.file("ref.yuv"),
                                                                  dir.file("dist.yuv"), 10, 2)[1])),
      std::string::npos)
      << alone.err;
}

// Both sequences through pipes, which read only forward: the run needs nothing more, and gives
// libvmaf's figures.
TEST(VmafSequence, PipedSequencesGiveTheReferenceFigures) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  test::make_pair(cif8(), dir.file("ref.yuv"), dir.file("dist.yuv"));
  std::vector<std::string> pipes;
  for (const char* name : {"ref", "dist"}) {
    const std::string pipe = dir.file(std::string(name) + ".pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string writer = "timeout 60 sh -c 'cat " +
                               test::shell_quote(dir.file(std::string(name) + ".yuv")) + " > " +
                               test::shell_quote(pipe) + "' 2>/dev/null &";
    ASSERT_EQ(std::system(writer.c_str()), 0);
    pipes.push_back(pipe);
  }
  const test::CommandResult r = test::run_kelo({"--batch", "--compare", pipes[1], "--metrics",
                                                "vmaf", "--log", "p.json", pipes[0], "352x288"},
                                               "", dir.path(), 120);
  ASSERT_EQ(r.status, 0) << r.err;
  const JsonValue golden = cif8_golden();
  const JsonValue log = parse(test::read_text(dir.file("p.json")));
  ASSERT_EQ(log.find("frames")->items.size(), size_t(cif8().frames));
  expect_cif8_scores_logged(log, golden);
}

// Playback stops on a VMAF threshold as on any metric's: at the first frame whose score, as
// the metric line shows it (the last of the run so far), is at or below it.
TEST(VmafSequence, PlayStopsAtTheFirstFrameAtOrBelowTheThreshold) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  test::make_pair(cif8(), dir.file("ref.yuv"), dir.file("dist.yuv"));
  int expected = 0;
  for (int frame = 2; frame <= cif8().frames && expected == 0; ++frame)
    if (scores_of_run(dir.file("ref.yuv"), dir.file("dist.yuv"), 1, frame).back() <= 90)
      expected = frame;
  ASSERT_GT(expected, 2);
  const test::CommandResult r =
      test::run_kelo({"--no-script", "--compare", "dist.yuv", "-e",
                      "metric vmaf 1 ; play -90 ; quit", "ref.yuv", "352x288"},
                     "", dir.path(), 120);
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t last = r.err.rfind("VMAF ");
  ASSERT_NE(last, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(last, r.err.find(' ', last + 5) - last),
            "VMAF " + std::to_string(expected))
      << r.err;
}

// VMAF is chosen by its name alone: code 8 names no metric (UNKNOWN, the last values kept, as
// every code past the table), before VMAF and after it; the sum conversion leaves VMAF too.
TEST(VmafChoice, OnlyTheNameChoosesVmafAndATypedCodeOrTheSumConversionLeavesIt) {
  test::TempDir dir;
  const auto sample = [](int plane, int x, int y, int picture) {
    return uint8_t(plane * 50 + x * 3 + y * 5 + picture * 7 + (x * y) % 11);
  };
  test::write_file(dir.file("a.yuv"), test::planar_sequence(64, 48, 32, 24, sample, 4));
  test::write_file(dir.file("b.yuv"), std::vector<uint8_t>(64 * 48 * 3 / 2 * 4, 90));
  const test::CommandResult r = test::run_kelo(
      {"--no-script", "--compare", "b.yuv", "-e",
       "log l.csv ; metric 8 2 ; go 1 ; metric vmaf 2 ; steps 1 ; metric 8 2 ; steps 1 ; "
       "metric vmaf ; metric -1 ; steps 1 ; log ; quit",
       "a.yuv", "64x48"},
      "", dir.path(), 60);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("UNKNOWN 1 Y:0.0000 U:0.0000 V:0.0000 AVG 1 Y:0.0000 U:0.0000 V:0.0000\n"),
            std::string::npos)
      << r.err;
  std::smatch vmaf;
  ASSERT_TRUE(std::regex_search(r.err, vmaf, std::regex("VMAF 2 Y:([0-9.]+) AVG 2 Y:[0-9.]+\n")))
      << r.err;
  // Code 8 after VMAF measures nothing: frame 3 shows frame 2's values under UNKNOWN.
  EXPECT_NE(r.err.find("UNKNOWN 3 Y:" + vmaf[1].str() + " U: nan V: nan AVG 3 "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nPSNR 4 Y:"), std::string::npos) << r.err;
  // The log holds the metrics it was opened with, whatever the metric command chose.
  EXPECT_EQ(test::read_text(dir.file("l.csv")).find("vmaf"), std::string::npos);
}

// The model chosen by the option, by the command or as a file: each frame's score is the
// model's prediction from the features logged with it.
TEST(VmafModels, TheChosenModelScoresTheLoggedFeatures) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  test::make_pair(cif8(), dir.file("ref.yuv"), dir.file("dist.yuv"));
  const std::string model_file =
      std::string(KELO_SOURCE_DIR) + "/src/analysis/vmaf_models/vmaf_4k_v0.6.1.json";
  const struct {
    std::vector<std::string> choice;
    const char* model;
  } cases[] = {
      {{"--vmaf-model", "vmaf_4k_v0.6.1"}, "vmaf_4k_v0.6.1"},
      {{"--vmaf-model", model_file}, "vmaf_4k_v0.6.1"},
      {{"-e", "metric VMAF vmaf_v0.6.1neg 0"}, "vmaf_v0.6.1neg"},  // the name in any case
      {{}, "vmaf_v0.6.1"},
  };
  double default_first = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<std::string> args = {"--batch", "--compare", "dist.yuv", "--metrics",
                                     "vmaf",    "--log",     "m.json"};
    args.insert(args.end(), c.choice.begin(), c.choice.end());
    args.insert(args.end(), {"ref.yuv", "352x288"});
    const test::CommandResult r = test::run_kelo(args, "", dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    VmafModel model;
    std::string error;
    ASSERT_TRUE(VmafModel::builtin(c.model, model, error)) << error;
    const JsonValue log = parse(test::read_text(dir.file("m.json")));
    for (const JsonValue& frame : log.find("frames")->items) {
      const JsonValue& m = *frame.find("metrics");
      VmafFeatureValues features;
      features.adm2 = m.find("integer_adm2")->number;
      features.motion2 = m.find("integer_motion2")->number;
      for (int s = 0; s < 4; ++s)
        features.vif[s] = m.find("integer_vif_scale" + std::to_string(s))->number;
      EXPECT_NEAR(m.find("vmaf")->number, model.predict(features), 1e-9);
    }
    const double first = log.find("frames")->items[0].find("metrics")->find("vmaf")->number;
    if (c.choice.empty())
      default_first = first;
    else
      EXPECT_NE(first, 0.0);
  }
  EXPECT_NEAR(default_first, cif8_golden().find("frames")->items[0].find("vmaf")->number, 1e-6);
}

// VMAF reads luma alone: 4:4:4, 4:2:2 and grey copies of the pair score as the 4:2:0 pair, and
// its luma shifted to 9, 12 and 16 bits too (each depth's fixed point scales alike).
TEST(VmafFormats, AnyChromaFormatAndDepthScoresItsLuma) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  test::make_pair(cif8(), dir.file("ref.yuv"), dir.file("dist.yuv"));
  const JsonValue golden = cif8_golden();
  const size_t luma = 352 * 288, picture = luma * 3 / 2;
  for (const std::string name : {"ref", "dist"}) {
    const std::vector<uint8_t> bytes = test::read_file(dir.file(name + ".yuv"));
    for (const char* format : {"yuv444p", "yuv422p"}) {
      const std::string command =
          "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s "
          "352x288 -i " +
          dir.file(name + ".yuv") + " -pix_fmt " + format + " -f rawvideo " +
          dir.file(name + "_" + format + ".yuv");
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    for (int bits : {8, 9, 12, 16}) {  // grey pictures of the luma, shifted up
      std::vector<uint8_t> grey;
      for (size_t p = 0; p * picture < bytes.size(); ++p)
        for (size_t i = 0; i < luma; ++i) {
          const uint32_t v = uint32_t(bytes[p * picture + i]) << (bits - 8);
          grey.push_back(uint8_t(v));
          if (bits > 8) grey.push_back(uint8_t(v >> 8));
        }
      test::write_file(dir.file(name + "_" + std::to_string(bits) + ".yuv"), grey);
    }
  }
  for (const std::string format :
       {"yuv444p", "yuv422p", "gray", "gray9le", "gray12le", "gray16le"}) {
    SCOPED_TRACE(format);
    const std::string suffix = format == "gray"               ? "8"
                               : format.rfind("gray", 0) == 0 ? format.substr(4, format.size() - 6)
                                                              : format;
    const test::CommandResult r =
        test::run_kelo({"--batch", "--compare", "dist_" + suffix + ".yuv", "--metrics", "vmaf",
                        "--log", "f.json", "ref_" + suffix + ".yuv", "352x288", format},
                       "", dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    const JsonValue log = parse(test::read_text(dir.file("f.json")));
    ASSERT_EQ(log.find("frames")->items.size(), size_t(cif8().frames));
    expect_cif8_scores_logged(log, golden);
  }
}

// What VMAF cannot measure or use is refused with what is wrong, status 2, and no log written.
TEST(VmafErrors, SmallPicturesAndUnknownModelsAreRefusedNamingWhatIsWrong) {
  test::TempDir dir;
  test::write_file(dir.file("a.yuv"), std::vector<uint8_t>(32 * 40 * 3 / 2 * 2, 90));
  test::write_file(dir.file("b.yuv"), std::vector<uint8_t>(32 * 40 * 3 / 2 * 2, 80));
  test::write_file(dir.file("big.yuv"), std::vector<uint8_t>(64 * 48 * 3 / 2 * 2, 90));
  test::write_file(dir.file("big_b.yuv"), std::vector<uint8_t>(64 * 48 * 3 / 2 * 2, 70));
  test::write_text(dir.file("bad.json"), "{\n  \"model_dict\": {\n    \"model_type\": ,\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--compare", "b.yuv", "a.yuv", "32x40"},
       "a.yuv: VMAF needs pictures of at least 33x33 samples; these are 32x40\n"},
      {{"--compare", "big_b.yuv", "-e", "metric 0 0 0 0 0 40 20", "big.yuv", "64x48"},
       "big.yuv: VMAF needs pictures of at least 33x33 samples; these are 40x20\n"},
      {{"--compare", "big_b.yuv", "--vmaf-model", "vmaf_v0.7", "big.yuv", "64x48"},
       "kelo: --vmaf-model: no VMAF model is named 'vmaf_v0.7' (the models are "
       "vmaf_4k_v0.6.1, vmaf_v0.6.1, vmaf_v0.6.1neg)\n"},
      {{"--compare", "big_b.yuv", "--vmaf-model", "./bad.json", "big.yuv", "64x48"},
       "kelo: --vmaf-model: ./bad.json: line 3"},
      {{"--compare", "big_b.yuv", "-e", "metric vmaf nosuch.json", "big.yuv", "64x48"},
       "Command metric: nosuch.json: cannot be read\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--batch", "--metrics", "psnr,vmaf", "--log", "out.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::CommandResult r = test::run_kelo(args, "", dir.path(), 60);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.message.find("Command") == std::string::npos) {
      EXPECT_FALSE(std::ifstream(dir.file("out.csv")).good());
    }
    std::remove(dir.file("out.csv").c_str());
  }
}

// In the window, pictures VMAF cannot measure are told of once; the metric lines show no number
// and the logs hold no VMAF value for those frames (no CSV row, null in JSON), the other
// metrics as ever.
TEST(VmafErrors, InTheWindowSmallPicturesAreToldOnceAndLoggedWithoutValues) {
  test::TempDir dir;
  const auto sample = [](int plane, int x, int y, int picture) {
    return uint8_t(plane * 50 + x * 3 + y * 5 + picture * 7);
  };
  test::write_file(dir.file("a.yuv"), test::planar_sequence(32, 40, 16, 20, sample, 3));
  test::write_file(dir.file("b.yuv"), std::vector<uint8_t>(32 * 40 * 3 / 2 * 3, 77));
  for (const char* log : {"w.csv", "w.json"}) {
    SCOPED_TRACE(log);
    const test::CommandResult r =
        test::run_kelo({"--no-script", "--compare", "b.yuv", "--metrics", "psnr,vmaf", "--log", log,
                        "-e", "metric vmaf 2 ; steps -1 ; quit", "a.yuv", "32x40"},
                       "", dir.path(), 60);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string message =
        "a.yuv: VMAF needs pictures of at least 33x33 samples; these are 32x40\n";
    EXPECT_EQ(r.err.find(message), r.err.rfind(message)) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("VMAF 3 Y: nan AVG 3 Y: nan\n"), std::string::npos) << r.err;
    const std::string text = test::read_text(dir.file(log));
    if (std::string(log) == "w.csv") {
      EXPECT_NE(text.find("\n3,psnr,"), std::string::npos) << text;
      EXPECT_EQ(text.find("vmaf"), std::string::npos) << text;
    } else {
      const JsonValue json = parse(text);
      const JsonValue& frame = *json.find("frames")->items[2].find("metrics");
      EXPECT_TRUE(frame.find("vmaf")->is(JsonValue::Kind::null));
      EXPECT_TRUE(frame.find("psnr_y")->is(JsonValue::Kind::number));
      EXPECT_EQ(json.find("pooled_metrics")->find("vmaf"), nullptr);
    }
  }
}

}  // namespace
