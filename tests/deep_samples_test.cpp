// Samples of 9 to 16 bits through every stage: reading (also semi-planar p010 and Y4M),
// saving native samples, the display scaled to 8 bits, captions with native values and byte
// offsets, PSNR and MSE with the depth's peak, SSIM with L = 2^b - 1, the difference picture and
// the filters at the native depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/deep_metrics.h"
#include "analysis/metrics.h"
#include "control/interpreter.h"
#include "model/sample_depth.h"
#include "model/slots.h"
#include "model/worker_pool.h"
#include "present/caption.h"
#include "present/video.h"
#include "test_support.h"

namespace {

void put16(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.push_back(uint8_t(value));
  bytes.push_back(uint8_t(value >> 8));
}

// Planar two-byte samples of one picture: plane p, sample i holds (p * 300 + 7 * i + k) mod 2^bits.
std::vector<uint8_t> deep_planar(int w, int h, int cw, int ch, int bits, int k) {
  std::vector<uint8_t> bytes;
  const uint32_t modulus = uint32_t(1) << bits;
  for (int p = 0; p < 3; ++p) {
    const int count = p == 0 ? w * h : cw * ch;
    for (int i = 0; i < count; ++i) put16(bytes, uint32_t(p * 300 + 7 * i + k) % modulus);
  }
  return bytes;
}

class DeepSamples : public test::ViewerFixture {
 protected:
  std::string run(const std::string& text) {
    const test::ScriptOutput output = test::run_script_text(vs, text);
    return output.out + output.err;
  }
  uint32_t sample(int slot, int p, uint32_t x, uint32_t y) {
    return slot_picture(vs.session, slot).sample(p, x, y);
  }
};

TEST_F(DeepSamples, EveryDepthAndFormatIsReadAndSavedNativeByteForByte) {
  struct Case {
    const char* name;
    int cw, ch, bits;
    const char* overlay;
  };
  constexpr int w = 8, h = 4;
  const Case cases[] = {
      {"yuv420p10le", w / 2, h / 2, 10, "YUV:420"}, {"yuv422p12le", w / 2, h, 12, "YUYV:422"},
      {"yuv444p16le", w, h, 16, "AYUV:444"},        {"gray10le", 0, 0, 10, "YUV12:400"},
      {"yuv420p9le", w / 2, h / 2, 9, "YUV:420"},   {"yuv444p14le", w, h, 14, "AYUV:444"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file;
    for (int k = 0; k < 3; ++k) {
      const std::vector<uint8_t> picture = deep_planar(w, h, c.cw, c.ch, c.bits, k);
      file.insert(file.end(), picture.begin(), picture.end());
    }
    const std::string path = dir.file(std::string("a_") + c.name);
    test::write_file(path, file);
    const std::string saved = dir.file(std::string("saved_") + c.name);
    const std::string out = run("open " + path + " 8x4 " + c.name + " ; save 1 " + saved +
                                " ; go 3 ; go 1 ; go 2 ; go 3 ; save 1 " + dir.file("x") + "\n");
    EXPECT_EQ(out, "Open " + path + " file as " + c.overlay + " " + std::to_string(c.bits) +
                       "-bit 8x4 frames 3\n");
    EXPECT_EQ(vs.session.sample_bits, c.bits);
    const size_t picture_bytes = file.size() / 3;
    std::vector<uint8_t> expected(file.begin() + 2 * picture_bytes, file.end());
    expected.insert(expected.end(), file.begin(), file.end());
    EXPECT_EQ(test::read_file(saved), expected);
    EXPECT_EQ(sample(kMainSlot, 0, 1, 0), uint32_t(7 + 2) % (1u << c.bits));
    // Field mode 1 (top field above the bottom one) moves whole rows of two-byte samples: row 1
    // of the picture is row 2 of the frame.
    run("interlace 0 1 ; go 1 ; interlace 0 0\n");
    EXPECT_EQ(sample(kMainSlot, 0, 0, 1), uint32_t(7 * 16) % (1u << c.bits));
  }
}

TEST_F(DeepSamples, P010HoldsItsTenBitsInTheHighBitsAndY4mGivesTheDepth) {
  // p010le: Y, then U V pairs, each value shifted left by 6.
  std::vector<uint8_t> p010;
  for (int i = 0; i < 8 * 4; ++i) put16(p010, uint32_t(i * 31) << 6);
  for (int i = 0; i < 4 * 2; ++i) {
    put16(p010, uint32_t(100 + i) << 6);
    put16(p010, uint32_t(900 + i) << 6);
  }
  test::write_file(dir.file("a.p010"), p010);
  run("open " + dir.file("a.p010") + " 8x4 p010le\n");
  ASSERT_TRUE(sequence_is_open(vs.session));
  EXPECT_EQ(sample(kMainSlot, 0, 5, 0), 5u * 31);
  EXPECT_EQ(sample(kMainSlot, 1, 3, 1), 107u);
  EXPECT_EQ(sample(kMainSlot, 2, 3, 1), 907u);

  const std::string header = "YUV4MPEG2 W8 H4 F25:1 C420p10 XYSCSS=420P10\n";
  std::vector<uint8_t> y4m(header.begin(), header.end());
  for (int k = 0; k < 2; ++k) {
    const std::string line = k == 0 ? "FRAME\n" : "FRAME Ixx\n";
    y4m.insert(y4m.end(), line.begin(), line.end());
    const std::vector<uint8_t> picture = deep_planar(8, 4, 4, 2, 10, k);
    y4m.insert(y4m.end(), picture.begin(), picture.end());
  }
  test::write_file(dir.file("a.y4m"), y4m);
  const std::string out = run("open " + dir.file("a.y4m") + " ; go 2\n");
  EXPECT_NE(out.find("is Y4M: 8x4 yuv420p10le from its header"), std::string::npos) << out;
  EXPECT_EQ(vs.session.sample_bits, 10);
  EXPECT_EQ(sample(kMainSlot, 0, 1, 0), 8u);  // 7 * 1 + 1
  EXPECT_EQ(sample(kMainSlot, 2, 0, 0), 601u);
}

TEST(DeepScaling, TheDisplaySeesEachSampleScaledTo8BitsAndRounded) {
  std::vector<uint8_t> in;
  for (uint32_t v : {0u, 1u, 2u, 3u, 511u, 512u, 1022u, 1023u, 4095u}) put16(in, v);
  uint8_t out[9];
  scale_to_8_bits(in.data(), out, 9, 10);
  const uint8_t expected[9] = {0, 0, 0, 1, 127, 128, 255, 255, 255};  // 4095: above the peak
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  // Every value of every depth, above the peak included, against the rounding formula.
  std::vector<uint8_t> all;
  for (uint32_t v = 0; v < 65536; ++v) put16(all, v);
  std::vector<uint8_t> scaled(65536);
  for (int bits = 9; bits <= 16; ++bits) {
    scale_to_8_bits(all.data(), scaled.data(), scaled.size(), bits);
    const uint32_t peak = (1u << bits) - 1;
    for (uint32_t v = 0; v < 65536; ++v)
      ASSERT_EQ(scaled[v], (std::min(v, peak) * 255 + peak / 2) / peak) << bits << " bits, " << v;
  }
  uint8_t levels[3] = {0, 128, 255}, wide[6];
  widen_from_8_bits(levels, wide, 3, 10);
  EXPECT_EQ(wide[0] | wide[1] << 8, 0);
  EXPECT_EQ(wide[2] | wide[3] << 8, 514);  // round(128 * 1023 / 255)
  EXPECT_EQ(wide[4] | wide[5] << 8, 1023);
}

// PSNR and MSE of 10-bit pictures against a direct computation with the peak 1023.
TEST_F(DeepSamples, PsnrAndMseUseTheDepthsPeak) {
  constexpr int w = 16, h = 8;
  std::vector<uint8_t> a, b;
  double ssd[3] = {};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 1023u;
  };
  for (int p = 0; p < 3; ++p) {
    const int count = p == 0 ? w * h : w * h / 4;
    for (int i = 0; i < count; ++i) {
      const uint32_t va = next(), noise = next() % 41;
      const uint32_t vb = std::min<uint32_t>(1023, va + noise > 20 ? va + noise - 20 : 0);
      put16(a, va);
      put16(b, vb);
      ssd[p] += (double(vb) - double(va)) * (double(vb) - double(va));
    }
  }
  test::write_file(dir.file("a.yuv"), a);
  test::write_file(dir.file("b.yuv"), b);
  const std::string lines = run("open " + dir.file("a.yuv") + " 16x8 yuv420p10le ; cmp " +
                                dir.file("b.yuv") + " ; metric 1 1 ; go 1 ; metric 2 1 ; go 1\n");
  char expected[256];
  const int count[3] = {w * h, w * h / 4, w * h / 4};
  double psnr[3], mse[3];
  for (int p = 0; p < 3; ++p) {
    mse[p] = ssd[p] / count[p];
    psnr[p] = 10 * std::log10(1023.0 * 1023.0 / mse[p]);
  }
  std::snprintf(expected, sizeof expected,
                "PSNR 1 Y:%4.4f U:%4.4f V:%4.4f\nMSE 1 Y:%4.4f U:%4.4f V:%4.4f\n", psnr[0], psnr[1],
                psnr[2], mse[0], mse[1], mse[2]);
  EXPECT_NE(lines.find(expected), std::string::npos) << lines << "\nexpected\n" << expected;
}

// The direct formula of SSIM (weighted deviations, zero outside the plane) with L = 2^b - 1.
double direct_ssim(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int h,
                   int bits) {
  const SsimWeightTable& weights = ssim_weights();
  const double peak = double((1u << bits) - 1);
  const double c1 = (0.01 * peak) * (0.01 * peak), c2 = (0.03 * peak) * (0.03 * peak);
  auto at = [&](const std::vector<uint32_t>& v, int x, int y) {
    return x < 0 || y < 0 || x >= w || y >= h ? 0.0 : double(v[size_t(y * w + x)]);
  };
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double ma = 0, mb = 0;
      for (int j = -5; j <= 5; ++j)
        for (int i = -5; i <= 5; ++i) {
          ma += weights[j + 5][i + 5] * at(a, x + i, y + j);
          mb += weights[j + 5][i + 5] * at(b, x + i, y + j);
        }
      double va = 0, vb = 0, cov = 0;
      for (int j = -5; j <= 5; ++j)
        for (int i = -5; i <= 5; ++i) {
          const double da = at(a, x + i, y + j) - ma, db = at(b, x + i, y + j) - mb;
          va += weights[j + 5][i + 5] * da * da;
          vb += weights[j + 5][i + 5] * db * db;
          cov += weights[j + 5][i + 5] * da * db;
        }
      sum += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
    }
  return sum / (w * h);
}

TEST(DeepSsim, EqualsTheDirectFormulaWithTheDepthsDynamicRange) {
  constexpr int w = 19, h = 13;
  for (int bits : {10, 12, 16}) {
    std::vector<uint32_t> a, b;
    std::vector<uint8_t> bytes_a, bytes_b;
    uint32_t seed = uint32_t(bits);
    for (int i = 0; i < w * h; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t peak = (1u << bits) - 1;
      const uint32_t va = (i % 7 == 0) ? peak : (seed >> 7) % (peak + 1);
      const uint32_t vb = (i % 5 == 0) ? 0 : std::min(peak, va + (seed >> 3) % 64);
      a.push_back(va);
      b.push_back(vb);
      put16(bytes_a, va);
      put16(bytes_b, vb);
    }
    const PlaneView pa{bytes_a.data(), w, h, 2 * w}, pb{bytes_b.data(), w, h, 2 * w};
    const MetricSum s = deep_ssim_window_sum(pa, pb, {0, 0, w, h}, bits);
    EXPECT_NEAR(s.sum / double(s.count), direct_ssim(a, b, w, h, bits), 1e-9) << bits;
    const MetricSum self = deep_ssim_window_sum(pa, pa, {0, 0, w, h}, bits);
    EXPECT_NEAR(self.sum / double(self.count), 1.0, 1e-12);
  }
}

TEST(DeepSsim, IsTheSameForEveryWorkerCount) {
  constexpr int w = 320, h = 240;  // enough samples to be shared out
  std::vector<uint8_t> a, b;
  uint32_t seed = 7;
  for (int i = 0; i < w * h; ++i) {
    seed = seed * 1664525u + 1013904223u;
    put16(a, (seed >> 12) & 1023u);
    put16(b, (seed >> 6) & 1023u);
  }
  const PlaneView pa{a.data(), w, h, 2 * w}, pb{b.data(), w, h, 2 * w};
  set_worker_count(1);
  const MetricSum one = deep_ssim_window_sum(pa, pb, {3, 2, 300, 230}, 10);
  for (int workers : {2, 3, 8}) {
    set_worker_count(workers);
    EXPECT_EQ(deep_ssim_window_sum(pa, pb, {3, 2, 300, 230}, 10).sum, one.sum) << workers;
  }
  set_worker_count(0);
}

TEST_F(DeepSamples, DifferencePictureCaptionsAndFiltersWorkOnNativeSamples) {
  std::vector<uint8_t> a, b;
  // Y: 500 everywhere in A; B differs at three samples by +1, -300 and +700.
  for (int i = 0; i < 16 * 8; ++i) put16(a, 500);
  for (int i = 0; i < 16 * 8; ++i) put16(b, i == 1 ? 501 : i == 2 ? 200 : i == 3 ? 1023 : 500);
  for (int i = 0; i < 2 * 8 * 4; ++i) {
    put16(a, 512);
    put16(b, 512);
  }
  test::write_file(dir.file("a.yuv"), a);
  test::write_file(dir.file("b.yuv"), b);
  const std::string out = run("open " + dir.file("a.yuv") + " 16x8 yuv420p10le ; cmp " +
                              dir.file("b.yuv") + " ; mode 1 ; go 1\n");
  EXPECT_EQ(out.find("Y diff in 1 frame\n") != std::string::npos, true) << out;
  EXPECT_EQ(out.find("U diff"), std::string::npos);
  // Signed scale at 10 bits: d + 512, held to 64 .. 1023; equal samples 0.
  EXPECT_EQ(sample(kDifferenceSlot, 0, 0, 0), 0u);
  EXPECT_EQ(sample(kDifferenceSlot, 0, 1, 0), 513u);
  EXPECT_EQ(sample(kDifferenceSlot, 0, 2, 0), 212u);
  EXPECT_EQ(sample(kDifferenceSlot, 0, 3, 0), 1023u);
  run("mode 0 ; go 1\n");
  EXPECT_EQ(sample(kDifferenceSlot, 0, 1, 0), 1023u);
  EXPECT_EQ(sample(kDifferenceSlot, 0, 4, 0), 0u);
  // The amplified difference at 10 bits: 512 + gain x d, held to 0 .. 1023; chroma neutral.
  run("mode 3 ; gain 4 ; go 1\n");
  EXPECT_EQ(sample(kDifferenceSlot, 0, 0, 0), 512u);
  EXPECT_EQ(sample(kDifferenceSlot, 0, 1, 0), 516u);
  EXPECT_EQ(sample(kDifferenceSlot, 0, 2, 0), 0u);
  EXPECT_EQ(sample(kDifferenceSlot, 0, 3, 0), 1023u);
  EXPECT_EQ(sample(kDifferenceSlot, 1, 0, 0), 512u);
  run("mode 1 ; go 1\n");

  // Caption: native values, offsets of two-byte samples (frame 1: Y at 2 * (y * 16 + x), U at
  // 2 * (128 + cy * 8 + cx), V 64 bytes later).
  vs.view.caption_type = 2;
  vs.view.shown_slot = kCompareSlot;
  SDL_WarpMouse(Uint16(2 * vs.view.zoom), 0);
  build_caption(vs);
  EXPECT_STREQ(vs.view.caption_text,
               "frame 1,2x0 pos X4,102,142:4,258,322=x(c8,200,200)d(200,512,512)o(310,1000,1000)");

  // Filter 2 paints levels widened to the depth: the block with the differences is bright.
  run("metric 2 0 ; grid 8x8 0 ; filter 2 ; go 1\n");
  const Picture map = slot_picture(vs.session, kFilterSlot);
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map.bit_depth, 10);
  // Block (0, 0): squared differences 1, 300^2, 523^2 over 64 samples, an MSE of 2679.7 at
  // 10 bits, 166.2 in the 8-bit range: level 5 x 166.2, held to 255, widened to 1023.
  EXPECT_EQ(map.sample(0, 0, 0), 1023u);
  EXPECT_EQ(map.sample(0, 8, 0), 0u);
  EXPECT_DOUBLE_EQ(value_in_8_bit_range(*extractor_named("mse"), 1023.0 * 1023.0, 10),
                   255.0 * 255.0);
  EXPECT_DOUBLE_EQ(value_in_8_bit_range(*extractor_named("psnr"), 40.0, 10), 40.0);
  // Filter 1 runs on native samples and prints its line.
  EXPECT_NE(run("filter 1 ; go 1\n").find("frame=1 filter ninform"), std::string::npos);
}

// The block map's levels keep their 8-bit gains: B = A + 4 at 10 bits is nearly B = A + 1 at
// 8 bits, an MSE of 16 x (255 / 1023)^2 = 0.994 there and the level 4 (widened: 16); the native
// MSE of 16 would give the level 80.
TEST_F(DeepSamples, BlockMapLevelsKeepTheirEightBitGains) {
  std::vector<uint8_t> a, b;
  for (int i = 0; i < 16 * 8 * 3 / 2; ++i) {
    put16(a, 500);
    put16(b, 504);
  }
  test::write_file(dir.file("a.yuv"), a);
  test::write_file(dir.file("b.yuv"), b);
  run("open " + dir.file("a.yuv") + " 16x8 yuv420p10le ; cmp " + dir.file("b.yuv") +
      " ; metric 2 0 ; grid 8x8 0 ; filter 2 ; go 1\n");
  const Picture map = slot_picture(vs.session, kFilterSlot);
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map.sample(0, 3, 3), 16u);
  EXPECT_EQ(map.sample(1, 1, 1), 16u);
}

// ffmpeg's psnr filter on a 10-bit pair against kelo's PSNR lines: the same digits. Skipped
// where ffmpeg is not installed.
TEST(DeepByFfmpeg, TenBitPsnrMatchesFfmpegsPsnrFilter) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const std::string a = dir.file("a.yuv"), b = dir.file("b.yuv"), log = dir.file("psnr.log");
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x32:rate=25 -frames:v 2 -pix_fmt "
      "yuv420p10le -f rawvideo " +
      test::shell_quote(a) +
      " && ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p10le -s 64x32 -i " +
      test::shell_quote(a) + " -vf noise=alls=12:allf=t -pix_fmt yuv420p10le -f rawvideo " +
      test::shell_quote(b) + " && ffmpeg -v error -f rawvideo -pix_fmt yuv420p10le -s 64x32 -i " +
      test::shell_quote(a) + " -f rawvideo -pix_fmt yuv420p10le -s 64x32 -i " +
      test::shell_quote(b) + " -lavfi psnr=stats_file=" + test::shell_quote(log) + " -f null -";
  ASSERT_EQ(std::system(make.c_str()), 0);
  test::write_text(dir.file("kelo.cfg"), "cmp b.yuv ; metric 1 1 ; go 1 ; go 2 ; quit\n");
  const test::CommandResult result =
      test::run_kelo({"a.yuv", "64x32", "yuv420p10le"}, "", dir.path());
  const std::string stats = test::read_text(log);
  for (int frame = 1; frame <= 2; ++frame) {
    const size_t line = stats.find("n:" + std::to_string(frame) + " ");
    ASSERT_NE(line, std::string::npos) << stats;
    double y = 0, u = 0, v = 0;
    ASSERT_EQ(std::sscanf(stats.c_str() + stats.find("psnr_y:", line),
                          "psnr_y:%lf psnr_u:%lf psnr_v:%lf", &y, &u, &v),
              3);
    char expected[128];
    std::snprintf(expected, sizeof expected, "PSNR %d Y:%4.4f U:%4.4f V:%4.4f\n", frame, y, u, v);
    // ffmpeg prints two decimals; kelo's four must round to them.
    const size_t at = result.err.find("PSNR " + std::to_string(frame) + " ");
    ASSERT_NE(at, std::string::npos) << result.err;
    double ky = 0, ku = 0, kv = 0;
    ASSERT_EQ(std::sscanf(result.err.c_str() + at, "PSNR %*d Y:%lf U:%lf V:%lf", &ky, &ku, &kv), 3);
    EXPECT_NEAR(ky, y, 0.005) << expected;
    EXPECT_NEAR(ku, u, 0.005) << expected;
    EXPECT_NEAR(kv, v, 0.005) << expected;
  }
}

}  // namespace
