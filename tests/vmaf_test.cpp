// VMAF: the integer features and scores of four pairs against libvmaf 3.2.0's figures (kept in
// tests/data/vmaf/, the pairs made by the ffmpeg tool), the features of small synthetic pictures
// against direct double-precision forms, the edge cases, the models and the pooling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "analysis/vmaf_features.h"
#include "analysis/vmaf_model.h"
#include "analysis/vmaf_scorer.h"
#include "model/json_document.h"
#include "model/worker_pool.h"
#include "test_support.h"

namespace {

const std::string kData = std::string(KELO_SOURCE_DIR) + "/tests/data/vmaf/";

bool have_ffmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// A sequence of planar 4:2:0 pictures in one file, read a picture at a time.
struct RawSequence {
  std::vector<uint8_t> bytes;
  uint32_t width, height;
  int depth;
  size_t picture_bytes() const {
    const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    return (size_t(width) * height + 2 * cw * ch) * (depth > 8 ? 2 : 1);
  }
  size_t count() const { return bytes.size() / picture_bytes(); }
  Picture picture(size_t i) {
    Picture p;
    p.bit_depth = depth;
    const size_t row = size_t(width) * (depth > 8 ? 2 : 1);
    p.plane[0] = {bytes.data() + i * picture_bytes(), width, height, row};
    return p;
  }
};

// The runs libvmaf scored: the reference from ffmpeg's testsrc2, the distorted copy decoded from
// a small stream or made by a filter.
struct GoldenPair {
  const char* name;
  uint32_t width, height;
  int frames;
  const char* pixel_format;
  const char* filter;  // for the distorted copy where there is no stream
};
const GoldenPair kPairs[] = {
    {"cif8", 352, 288, 30, "yuv420p", nullptr},
    {"nhd10", 640, 360, 20, "yuv420p10le", nullptr},
    {"hd8", 1920, 1080, 8, "yuv420p", nullptr},
    {"odd8", 355, 287, 12, "yuv420p", "gblur=sigma=0.9,noise=alls=10:allf=t:all_seed=7"},
};

void make_pair(const GoldenPair& pair, const std::string& ref, const std::string& dist) {
  const uint32_t even_w = (pair.width + 1) / 2 * 2, even_h = (pair.height + 1) / 2 * 2;
  // testsrc2 makes even sizes for 4:2:0; an odd size is cut from the next even one.
  std::string source =
      "testsrc2=size=" + std::to_string(even_w) + "x" + std::to_string(even_h) + ":rate=25";
  if (even_w != pair.width || even_h != pair.height)
    source +=
        ",format=yuv444p,crop=" + std::to_string(pair.width) + ":" + std::to_string(pair.height);
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  const std::string out = std::string(" -pix_fmt ") + pair.pixel_format + " -f rawvideo ";
  const std::string frames = " -frames:v " + std::to_string(pair.frames);
  std::string commands = ff + "-f lavfi -i '" + source + "'" + frames + out + ref + " && ";
  if (pair.filter)
    commands += ff + "-f lavfi -i '" + source + "," + pair.filter + "'" + frames + out + dist;
  else
    commands += ff + "-i " + kData + pair.name + ".mkv" + out + dist;
  ASSERT_EQ(std::system(commands.c_str()), 0) << commands;
}

JsonValue read_json(const std::string& path) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(parse_json(test::read_text(path), v, error)) << error;
  return v;
}

VmafModel default_model() {
  VmafModel m;
  std::string error;
  EXPECT_TRUE(VmafModel::builtin("vmaf_v0.6.1", m, error)) << error;
  return m;
}

// libvmaf's names in the golden files, and kelo's for the same values.
const std::pair<const char*, const char*> kGoldenNames[] = {
    {"vmaf", "vmaf"},
    {"VMAF_integer_feature_adm2_score", "integer_adm2"},
    {"VMAF_integer_feature_motion2_score", "integer_motion2"},
    {"VMAF_integer_feature_motion_sad_score", "integer_motion"},
    {"VMAF_integer_feature_vif_scale0_score", "integer_vif_scale0"},
    {"VMAF_integer_feature_vif_scale1_score", "integer_vif_scale1"},
    {"VMAF_integer_feature_vif_scale2_score", "integer_vif_scale2"},
    {"VMAF_integer_feature_vif_scale3_score", "integer_vif_scale3"},
};

class VmafGolden : public testing::TestWithParam<GoldenPair> {};

// Every feature, every scale's numerator and denominator, the VMAF of every frame and the pooled
// scores: within 1e-6 of libvmaf's.
TEST_P(VmafGolden, EveryValueOfEveryFrameIsTheReferences) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const GoldenPair& pair = GetParam();
  test::TempDir dir;
  make_pair(pair, dir.file("ref.yuv"), dir.file("dist.yuv"));
  const int depth = std::string(pair.pixel_format).find("10") != std::string::npos ? 10 : 8;
  RawSequence ref{test::read_file(dir.file("ref.yuv")), pair.width, pair.height, depth};
  RawSequence dist{test::read_file(dir.file("dist.yuv")), pair.width, pair.height, depth};
  ASSERT_EQ(ref.count(), size_t(pair.frames));
  ASSERT_EQ(dist.count(), size_t(pair.frames));

  VmafScorer scorer;
  std::string error;
  ASSERT_TRUE(scorer.init(pair.width, pair.height, depth, default_model(), error)) << error;
  for (size_t i = 0; i < ref.count(); ++i)
    ASSERT_TRUE(scorer.add_frame(ref.picture(i), dist.picture(i), error)) << error;
  scorer.flush();
  ASSERT_EQ(scorer.complete_frames(), size_t(pair.frames));

  const JsonValue golden = read_json(kData + pair.name + ".json");
  std::vector<std::pair<std::string, std::string>> names(std::begin(kGoldenNames),
                                                         std::end(kGoldenNames));
  for (const char* family : {"integer_adm_scale", "integer_vif_num_scale", "integer_vif_den_scale",
                             "integer_adm_num_scale", "integer_adm_den_scale"})
    for (int s = 0; s < 4; ++s)
      names.emplace_back(family + std::to_string(s), family + std::to_string(s));
  const std::vector<JsonValue>& frames = golden.find("frames")->items;
  ASSERT_EQ(frames.size(), size_t(pair.frames));
  for (size_t i = 0; i < frames.size(); ++i) {
    for (const auto& [theirs, ours] : names) {
      double value = 0;
      ASSERT_TRUE(scorer.feature(i, ours, value)) << ours;
      EXPECT_NEAR(value, frames[i].find(theirs)->number, 1e-6) << "frame " << i << " " << ours;
    }
  }
  VmafPooled pooled;
  ASSERT_TRUE(scorer.pooled(pooled));
  const JsonValue& expected = *golden.find("pooled");
  EXPECT_NEAR(pooled.mean, expected.find("mean")->number, 1e-6);
  EXPECT_NEAR(pooled.harmonic_mean, expected.find("harmonic_mean")->number, 1e-6);
  EXPECT_NEAR(pooled.min, expected.find("min")->number, 1e-6);
  EXPECT_DOUBLE_EQ(scorer.frame(pooled.min_frame).vmaf, pooled.min);
}

INSTANTIATE_TEST_SUITE_P(Pairs, VmafGolden, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<GoldenPair>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
