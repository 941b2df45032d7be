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
#include "vmaf_pairs.h"

namespace {

const std::string& kData = test::kVmafData;
using test::GoldenPair;
using test::have_ffmpeg;
using test::make_pair;
const auto& kPairs = test::kGoldenPairs;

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

using test::kGoldenNames;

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

// Small synthetic pictures of any depth: a picture of depth bits, sample(x, y) of 0..1 scaled.
struct Synthetic {
  std::vector<uint8_t> bytes;
  Picture picture;
  Synthetic(uint32_t w, uint32_t h, int depth, const std::function<double(int, int)>& sample) {
    const int bytes_per = depth > 8 ? 2 : 1;
    bytes.resize(size_t(w) * h * bytes_per);
    const double peak = double((1u << depth) - 1);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double v = std::min(std::max(sample(int(x), int(y)), 0.0), 1.0);
        const uint32_t q = uint32_t(std::lround(v * peak));
        const size_t at = (size_t(y) * w + x) * bytes_per;
        bytes[at] = uint8_t(q);
        if (bytes_per == 2) bytes[at + 1] = uint8_t(q >> 8);
      }
    picture.bit_depth = depth;
    picture.plane[0] = {bytes.data(), w, h, size_t(w) * bytes_per};
  }
  VmafLuma luma() const {
    VmafLuma l;
    load_vmaf_luma(picture.plane[0], picture.bit_depth, l);
    return l;
  }
};

// A pseudo-random value in [-0.5, 0.5) of a position and a seed.
double noise(int x, int y, int seed) {
  uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return double(v % 10000) / 10000.0 - 0.5;
}

// Direct double-precision forms of the features, for the tests: plain filters over samples in
// 16-bit units, no fixed point.
using Plane = std::vector<double>;
struct DoublePicture {
  Plane s;
  int w, h;
  double at(int x, int y) const { return s[size_t(y) * w + x]; }
};
DoublePicture to_double(const VmafLuma& l) {
  DoublePicture p{Plane(l.samples.size()), int(l.width), int(l.height)};
  for (size_t i = 0; i < l.samples.size(); ++i)
    p.s[i] = l.samples[i] * std::pow(2.0, 16 - l.bit_depth);
  return p;
}
int mirror(int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; }
DoublePicture filter(const DoublePicture& p, const std::vector<double>& f) {
  const int half = int(f.size()) / 2;
  DoublePicture v{Plane(p.s.size()), p.w, p.h}, out = v;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      double a = 0;
      for (int k = 0; k < int(f.size()); ++k) a += f[k] * p.at(x, mirror(y - half + k, p.h));
      v.s[size_t(y) * p.w + x] = a;
    }
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      double a = 0;
      for (int k = 0; k < int(f.size()); ++k) a += f[k] * v.at(mirror(x - half + k, p.w), y);
      out.s[size_t(y) * p.w + x] = a;
    }
  return out;
}
DoublePicture product(const DoublePicture& a, const DoublePicture& b) {
  DoublePicture p = a;
  for (size_t i = 0; i < p.s.size(); ++i) p.s[i] = a.s[i] * b.s[i];
  return p;
}
std::vector<double> kernel(std::vector<double> taps) {
  for (double& t : taps) t /= 65536.0;
  return taps;
}

double direct_motion(const VmafLuma& prev, const VmafLuma& cur) {
  DoublePicture d = to_double(prev), c = to_double(cur);
  for (size_t i = 0; i < d.s.size(); ++i) d.s[i] -= c.s[i];
  const DoublePicture f = filter(d, kernel({3571, 16004, 26386, 16004, 3571}));
  double sum = 0;
  for (double v : f.s) sum += std::abs(v);
  return sum / 256.0 / double(f.s.size());  // in 8-bit units
}

double direct_vif(const VmafLuma& ref, const VmafLuma& dist, int scale) {
  const std::vector<std::vector<double>> kernels = {
      kernel({489, 935, 1640, 2640, 3896, 5274, 6547, 7455, 7784, 7455, 6547, 5274, 3896, 2640,
              1640, 935, 489}),
      kernel({1244, 3663, 7925, 12590, 14692, 12590, 7925, 3663, 1244}),
      kernel({3571, 16004, 26386, 16004, 3571}), kernel({10904, 43728, 10904})};
  DoublePicture r = to_double(ref), d = to_double(dist);
  for (int s = 1; s <= scale; ++s) {
    const DoublePicture fr = filter(r, kernels[s]), fd = filter(d, kernels[s]);
    DoublePicture nr{Plane(size_t(r.w / 2) * (r.h / 2)), r.w / 2, r.h / 2}, nd = nr;
    for (int y = 0; y < nr.h; ++y)
      for (int x = 0; x < nr.w; ++x) {
        nr.s[size_t(y) * nr.w + x] = fr.at(2 * x, 2 * y);
        nd.s[size_t(y) * nr.w + x] = fd.at(2 * x, 2 * y);
      }
    r = nr;
    d = nd;
  }
  const std::vector<double>& f = kernels[scale];
  const DoublePicture mu1 = filter(r, f), mu2 = filter(d, f), xx = filter(product(r, r), f),
                      yy = filter(product(d, d), f), xy = filter(product(r, d), f);
  const double noise_variance = 2 * 65536.0;
  double num = 0, den = 0;
  for (size_t i = 0; i < mu1.s.size(); ++i) {
    const double s1 = xx.s[i] - mu1.s[i] * mu1.s[i];
    const double s2 = std::max(yy.s[i] - mu2.s[i] * mu2.s[i], 0.0);
    const double s12 = xy.s[i] - mu1.s[i] * mu2.s[i];
    if (s1 < noise_variance) {
      num += 1 - s2 / (16384.0 * 65025.0);
      den += 1;
      continue;
    }
    den += std::log2(1 + s1 / noise_variance);
    if (s12 <= 0 || s2 <= 0) continue;
    const double g = std::min(s12 / s1, 100.0);
    const double sv = std::max(s2 - s12 / s1 * s12, 0.0);
    num += std::log2(1 + g * g * s1 / (sv + noise_variance));
  }
  return num / den;
}

struct SyntheticCase {
  const char* name;
  uint32_t width, height;
  int depth;
  std::function<double(int, int)> ref, dist;
};
std::vector<SyntheticCase> synthetic_cases() {
  auto texture = [](int x, int y) {
    return 0.5 + 0.3 * std::sin(x / 3.0) * std::cos(y / 5.0) + 0.1 * noise(x, y, 1);
  };
  return {
      {"TextureAndNoise8", 64, 48, 8, texture,
       [=](int x, int y) { return texture(x, y) + 0.05 * noise(x, y, 2); }},
      {"ShiftedTexture10", 72, 40, 10, texture,
       [=](int x, int y) { return 0.9 * texture(x + 1, y) + 0.04; }},
      {"EdgesSmallest12", 33, 33, 12,
       [](int x, int y) { return ((x / 5 + y / 7) % 2) ? 0.8 : 0.2; },
       [](int x, int y) { return ((x / 5 + y / 7) % 2) ? 0.7 + 0.1 * noise(x, y, 3) : 0.25; }},
      {"Gradient16", 48, 56, 16,
       [](int x, int y) { return (x + 2 * y) / 160.0 + 0.2 * noise(x, y, 4); },
       [](int x, int y) { return (x + 2 * y) / 160.0; }},
  };
}

class VmafSynthetic : public testing::TestWithParam<SyntheticCase> {};

// VIF at each scale and motion against their direct forms: the fixed point differs from them
// only by its roundings.
TEST_P(VmafSynthetic, FeaturesFollowTheirDirectForms) {
  const SyntheticCase& c = GetParam();
  const Synthetic ref(c.width, c.height, c.depth, c.ref), dist(c.width, c.height, c.depth, c.dist);
  const VmafLuma r = ref.luma(), d = dist.luma();
  const VifScales vif = vif_features(r, d, 100.0);
  for (int s = 0; s < 4; ++s) EXPECT_NEAR(vif.score(s), direct_vif(r, d, s), 2e-3) << "scale " << s;
  EXPECT_NEAR(motion_score(motion_sad(r, d), c.width, c.height), direct_motion(r, d), 5e-5);
}

INSTANTIATE_TEST_SUITE_P(Pictures, VmafSynthetic, testing::ValuesIn(synthetic_cases()),
                         [](const testing::TestParamInfo<SyntheticCase>& info) {
                           return std::string(info.param.name);
                         });

// A run of synthetic pairs through a scorer: frame n's reference is texture moved by n.
std::vector<VmafFrameScores> score_run(uint32_t w, uint32_t h, int frames, std::string* error) {
  VmafScorer scorer;
  std::string why;
  if (!scorer.init(w, h, 8, default_model(), why)) {
    if (error) *error = why;
    return {};
  }
  for (int n = 0; n < frames; ++n) {
    auto ref = [n](int x, int y) {
      return 0.5 + 0.3 * std::sin((x + 2 * n) / 4.0) * std::cos(y / 6.0);
    };
    const Synthetic r(w, h, 8, ref);
    const Synthetic d(w, h, 8, [&](int x, int y) { return ref(x, y) + 0.06 * noise(x, y, n); });
    EXPECT_TRUE(scorer.add_frame(r.picture, d.picture, why)) << why;
  }
  scorer.flush();
  std::vector<VmafFrameScores> out;
  for (size_t i = 0; i < scorer.complete_frames(); ++i) out.push_back(scorer.frame(i));
  return out;
}

// Below the smallest size the filters need the run is refused with the sizes named; at it, it is
// scored. Depths outside 8..16 are refused.
TEST(VmafEdges, SizesBelowTheFiltersAndOddDepthsAreRefused) {
  const struct {
    uint32_t w, h;
    int depth;
    const char* message;  // empty: accepted
  } cases[] = {
      {32, 100, 8, "VMAF needs pictures of at least 33x33 samples; these are 32x100"},
      {100, 32, 8, "VMAF needs pictures of at least 33x33 samples; these are 100x32"},
      {33, 33, 8, ""},
      {64, 64, 7, "VMAF takes samples of 8 to 16 bits, not 7"},
      {64, 64, 17, "VMAF takes samples of 8 to 16 bits, not 17"},
  };
  for (const auto& c : cases) {
    VmafScorer scorer;
    std::string error;
    EXPECT_EQ(scorer.init(c.w, c.h, c.depth, default_model(), error), *c.message == '\0');
    EXPECT_EQ(error, c.message);
  }
  std::string error;
  EXPECT_EQ(score_run(33, 33, 2, &error).size(), 2u) << error;
}

// A constant pair has no detail and no variance: VIF and ADM take the reference's defined value
// 1 at every scale, motion 0, and the score stays a number in the model's range.
TEST(VmafEdges, ConstantPicturesTakeTheDefinedValues) {
  for (int depth : {8, 10, 16}) {
    const Synthetic flat(64, 48, depth, [](int, int) { return 0.4; });
    const VmafLuma l = flat.luma();
    const VifScales vif = vif_features(l, l, 100.0);
    const AdmScales adm = adm_features(l, l, 100.0);
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(vif.score(s), 1.0) << depth;
      EXPECT_EQ(adm.scale(s), 1.0) << depth;
    }
    EXPECT_EQ(adm.adm2, 1.0);
    EXPECT_EQ(motion_sad(l, l), 0u);
  }
}

// Samples above the depth's peak (stray high bits) are measured as the peak: the features of
// such a picture are those of the picture held at the peak, never a wrapped fixed point.
TEST(VmafEdges, SamplesAboveThePeakAreTakenAsThePeak) {
  const auto sample = [](int x, int y) { return 0.5 + 0.5 * std::sin(x / 2.0 + y / 3.0); };
  Synthetic high(48, 40, 10, sample), held(48, 40, 10, sample);
  for (size_t i = 0; i < high.bytes.size(); i += 2)
    if (high.bytes[i] == 0xFF && high.bytes[i + 1] == 0x03) high.bytes[i + 1] = 0xFF;  // 65535
  ASSERT_NE(high.bytes, held.bytes);
  const Synthetic dist(48, 40, 10, [&](int x, int y) { return 0.9 * sample(x, y); });
  const VmafLuma h = high.luma(), p = held.luma(), d = dist.luma();
  EXPECT_EQ(h.samples, p.samples);
  EXPECT_EQ(vif_features(h, d, 100.0).num[0], vif_features(p, d, 100.0).num[0]);
}

// motion2 of frame i is the smaller of the motion into and out of it, 0 for the first frame;
// the last takes its own at flush; a frame scored in a shorter run can differ.
TEST(VmafRun, Motion2TakesTheNeighboursAndTheLastFrameIsCompletedAtFlush) {
  const std::vector<VmafFrameScores> run = score_run(64, 48, 4, nullptr);
  ASSERT_EQ(run.size(), 4u);
  EXPECT_EQ(run[0].motion, 0.0);
  EXPECT_EQ(run[0].motion2, 0.0);
  for (size_t i = 1; i + 1 < run.size(); ++i)
    EXPECT_EQ(run[i].motion2, std::min(run[i].motion, run[i + 1].motion));
  EXPECT_EQ(run[3].motion2, run[3].motion);
  EXPECT_GT(run[1].motion, 0.0);

  VmafScorer scorer;
  std::string error;
  ASSERT_TRUE(scorer.init(64, 48, 8, default_model(), error));
  const Synthetic a(64, 48, 8, [](int x, int) { return x / 64.0; });
  ASSERT_TRUE(scorer.add_frame(a.picture, a.picture, error));
  EXPECT_EQ(scorer.complete_frames(), 0u);
  double value = 0;
  EXPECT_FALSE(scorer.feature(0, "vmaf", value));
  scorer.flush();
  EXPECT_EQ(scorer.complete_frames(), 1u);
  EXPECT_TRUE(scorer.feature(0, "vmaf", value));
  EXPECT_FALSE(scorer.feature(0, "psnr", value));
  EXPECT_FALSE(scorer.add_frame(a.picture, a.picture, error));
  EXPECT_EQ(error, "VMAF: the run is flushed; no frame can be added");
}

TEST(VmafRun, PicturesOfAnotherSizeOrDepthAreRefusedAndNothingIsAdded) {
  VmafScorer scorer;
  std::string error;
  ASSERT_TRUE(scorer.init(64, 48, 8, default_model(), error));
  const Synthetic right(64, 48, 8, [](int, int) { return 0.5; });
  const Synthetic narrow(60, 48, 8, [](int, int) { return 0.5; });
  const Synthetic deep(64, 48, 10, [](int, int) { return 0.5; });
  EXPECT_FALSE(scorer.add_frame(right.picture, narrow.picture, error));
  EXPECT_EQ(error, "VMAF: the distorted picture is 60x48 of 8 bits; the run is 64x48 of 8 bits");
  EXPECT_FALSE(scorer.add_frame(deep.picture, right.picture, error));
  EXPECT_EQ(error, "VMAF: the reference picture is 64x48 of 10 bits; the run is 64x48 of 8 bits");
  EXPECT_EQ(scorer.frames(), 0u);
}

// The worker pool cuts bands from the picture alone and the sums are integers: every value is
// the same bits for any number of workers.
TEST(VmafRun, ResultsAreBitIdenticalForAnyWorkerCount) {
  std::vector<std::vector<VmafFrameScores>> runs;
  for (int workers : {1, 3, 8}) {
    set_worker_count(workers);
    runs.push_back(score_run(400, 300, 3, nullptr));
  }
  set_worker_count(0);
  for (size_t r = 1; r < runs.size(); ++r)
    for (size_t i = 0; i < runs[0].size(); ++i) {
      const VmafFrameScores &a = runs[0][i], &b = runs[r][i];
      EXPECT_EQ(a.vmaf, b.vmaf);
      EXPECT_EQ(a.motion, b.motion);
      EXPECT_EQ(a.adm.adm2, b.adm.adm2);
      for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(a.vif.num[s], b.vif.num[s]);
        EXPECT_EQ(a.vif.den[s], b.vif.den[s]);
        EXPECT_EQ(a.adm.num[s], b.adm.num[s]);
        EXPECT_EQ(a.adm.den[s], b.adm.den[s]);
      }
    }
}

// The mean, the harmonic mean n / sum(1 / (x + 1)) - 1 and the first lowest score.
TEST(VmafPooling, MeanHarmonicMeanAndMinWithItsFrame) {
  VmafPooled p;
  EXPECT_FALSE(pool_vmaf({}, p));
  ASSERT_TRUE(pool_vmaf({90, 70, 99, 70}, p));
  EXPECT_DOUBLE_EQ(p.mean, 82.25);
  EXPECT_DOUBLE_EQ(p.harmonic_mean, 4.0 / (1 / 91.0 + 1 / 71.0 + 1 / 100.0 + 1 / 71.0) - 1);
  EXPECT_EQ(p.min, 70);
  EXPECT_EQ(p.min_frame, 1u);
}

// The built-in models: the three names, each the same as its file; the "neg" model switches
// the enhancement gains off; an unknown name lists the names there are.
TEST(VmafModels, BuiltInModelsAreTheirFilesAndUnknownNamesAreRefused) {
  EXPECT_EQ(VmafModel::builtin_names(),
            (std::vector<std::string>{"vmaf_4k_v0.6.1", "vmaf_v0.6.1", "vmaf_v0.6.1neg"}));
  VmafFeatureValues f;
  f.adm2 = 0.93;
  f.motion2 = 3.5;
  f.vif[0] = 0.4, f.vif[1] = 0.75, f.vif[2] = 0.85, f.vif[3] = 0.9;
  for (const std::string& name : VmafModel::builtin_names()) {
    VmafModel built, read;
    std::string error;
    ASSERT_TRUE(VmafModel::builtin(name, built, error)) << error;
    ASSERT_TRUE(VmafModel::from_file(
        std::string(KELO_SOURCE_DIR) + "/src/analysis/vmaf_models/" + name + ".json", read, error))
        << error;
    EXPECT_EQ(built.name(), name);
    EXPECT_EQ(read.name(), name);
    EXPECT_EQ(built.predict(f), read.predict(f));
    EXPECT_GT(built.predict(f), 0.0);
    EXPECT_LT(built.predict(f), 100.0);
    const double gain = name == "vmaf_v0.6.1neg" ? 1.0 : 100.0;
    EXPECT_EQ(built.extractor_options().adm_gain_limit, gain);
    EXPECT_EQ(built.extractor_options().vif_gain_limit, gain);
  }
  VmafModel m;
  std::string error;
  EXPECT_FALSE(VmafModel::builtin("vmaf_v0.7", m, error));
  EXPECT_EQ(error,
            "no VMAF model is named 'vmaf_v0.7' (the models are vmaf_4k_v0.6.1, vmaf_v0.6.1, "
            "vmaf_v0.6.1neg)");
  EXPECT_FALSE(VmafModel::from_file("/nonexistent/m.json", m, error));
  EXPECT_EQ(error, "/nonexistent/m.json: cannot be read");
  // An endless file ends the read at the bound instead of filling the memory.
  EXPECT_FALSE(VmafModel::from_file("/dev/zero", m, error));
  EXPECT_EQ(error, "/dev/zero: larger than 4 MiB, too large for a model file");
}

// Scores are clipped to the model's range; the polynomial transform is applied only on request.
TEST(VmafModels, ScoresAreClippedAndTheTransformIsOptional) {
  std::string text =
      test::read_text(std::string(KELO_SOURCE_DIR) + "/src/analysis/vmaf_models/vmaf_v0.6.1.json");
  const size_t clip = text.rfind("\"score_clip\"");
  const size_t end = text.find(']', clip);
  text.replace(clip, end + 1 - clip, "\"score_clip\": [10.0, 50.0]");
  VmafModel narrow;
  std::string error;
  ASSERT_TRUE(VmafModel::from_json(text, "narrow.json", narrow, error)) << error;
  const VmafModel m = default_model();
  VmafFeatureValues perfect, none, mid;
  perfect.adm2 = 1, perfect.motion2 = 20;
  for (double& v : perfect.vif) v = 1;
  mid.adm2 = 0.9, mid.motion2 = 2;
  mid.vif[0] = 0.3, mid.vif[1] = 0.6, mid.vif[2] = 0.7, mid.vif[3] = 0.8;
  EXPECT_EQ(m.predict(perfect), 100.0);
  EXPECT_EQ(narrow.predict(perfect), 50.0);
  EXPECT_LT(m.predict(none), 10.0);
  EXPECT_EQ(narrow.predict(none), 10.0);
  const double plain = m.predict(mid), transformed = m.predict(mid, true);
  EXPECT_EQ(narrow.predict(mid), std::min(std::max(plain, 10.0), 50.0));
  EXPECT_DOUBLE_EQ(transformed,
                   std::max(plain, 1.70674692 + 1.72643844 * plain - 0.00705305 * plain * plain));
}

// Model files that are no JSON are refused with the line they fail on; files that are JSON but
// no model the extractors serve say what is wrong.
TEST(VmafModels, BadModelFilesAreRefusedWithWhatIsWrong) {
  const std::string good =
      test::read_text(std::string(KELO_SOURCE_DIR) + "/src/analysis/vmaf_models/vmaf_v0.6.1.json");
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::pair<std::string, std::string> cases[] = {
      {"{\n  \"model_dict\": {\n    \"x\": [1, 2,,]\n  }\n}",
       "m.json: line 3: a value expected (object, array, string, number, true, false or null)"},
      {"{\"a\": 1}\n\n\"more\"", "m.json: line 3: text after the value"},
      {"{\"a\": \"open", "m.json: line 1: a string without its closing quote"},
      {"[1e999]", "m.json: line 1: a number out of the range of a double"},
      {"{\"a\": 1}", "m.json: no model_dict object"},
      {replaced("VMAF_integer_feature_motion2_score", "VMAF_feature_motion2_score"),
       "m.json: feature 'VMAF_feature_motion2_score' is not one kelo computes (the integer adm2, "
       "motion2 and vif_scale0..3)"},
      {replaced("\"LIBSVMNUSVR\"", "\"RANDOMFOREST\""), "m.json: model_type is not LIBSVMNUSVR"},
      {replaced("kernel_type rbf", "kernel_type linear"),
       "m.json: the model is not a support-vector regression with an RBF kernel and its vectors"},
      {replaced("1:0.65734273", "9:0.65734273"),
       "m.json: a support vector has a bad entry '9:0.65734273'"},
  };
  for (const auto& [text, message] : cases) {
    VmafModel m;
    std::string error;
    EXPECT_FALSE(VmafModel::from_json(text, "m.json", m, error));
    EXPECT_EQ(error, message);
  }
}

}  // namespace
