// The VMAF reference pairs of tests/data/vmaf/: the reference made by ffmpeg's testsrc2, the
// distorted copy decoded from a small stream (or made by a filter), and libvmaf 3.2.0's figures
// for each (the JSON files beside the streams), with libvmaf's names of the features there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace test {

inline const std::string kVmafData = std::string(KELO_SOURCE_DIR) + "/tests/data/vmaf/";

inline bool have_ffmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// The runs libvmaf scored: the reference from ffmpeg's testsrc2, the distorted copy decoded from
// a small stream or made by a filter.
struct GoldenPair {
  const char* name;
  uint32_t width, height;
  int frames;
  const char* pixel_format;
  const char* filter;  // for the distorted copy where there is no stream
};
inline const GoldenPair kGoldenPairs[] = {
    {"cif8", 352, 288, 30, "yuv420p", nullptr},
    {"nhd10", 640, 360, 20, "yuv420p10le", nullptr},
    {"hd8", 1920, 1080, 8, "yuv420p", nullptr},
    {"odd8", 355, 287, 12, "yuv420p", "gblur=sigma=0.9,noise=alls=10:allf=t:all_seed=7"},
};

inline void make_pair(const GoldenPair& pair, const std::string& ref, const std::string& dist) {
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
    commands += ff + "-i " + kVmafData + pair.name + ".mkv" + out + dist;
  ASSERT_EQ(std::system(commands.c_str()), 0) << commands;
}

// libvmaf's names in the golden files, and kelo's for the same values; the scales of ADM are
// named alike in both.
inline const std::pair<const char*, const char*> kGoldenNames[] = {
    {"vmaf", "vmaf"},
    {"VMAF_integer_feature_adm2_score", "integer_adm2"},
    {"VMAF_integer_feature_motion2_score", "integer_motion2"},
    {"VMAF_integer_feature_motion_sad_score", "integer_motion"},
    {"VMAF_integer_feature_vif_scale0_score", "integer_vif_scale0"},
    {"VMAF_integer_feature_vif_scale1_score", "integer_vif_scale1"},
    {"VMAF_integer_feature_vif_scale2_score", "integer_vif_scale2"},
    {"VMAF_integer_feature_vif_scale3_score", "integer_vif_scale3"},
};

}  // namespace test
