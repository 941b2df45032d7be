// Compressed video decoded through FFmpeg's libraries: streams made by the ffmpeg tool, every
// picture compared byte for byte with ffmpeg's own decode of the same file, read in order and
// in a shuffled order; the rule that keeps raw files raw; damaged and unusable files; the
// bounded cache of decoded pictures.
#include "model/decoded_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "model/decoded_picture_cache.h"
#include "test_support.h"

namespace {

bool ffmpeg_installed() {
  static const bool installed = std::system("ffmpeg -version > /dev/null 2>&1") == 0;
  return installed;
}

bool ffmpeg_has_encoder(const std::string& encoder) {
  const std::string command =
      "ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' " + encoder + " '";
  return ffmpeg_installed() && std::system(command.c_str()) == 0;
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A stream of `frames` pictures of ffmpeg's moving test pattern, encoded with `encode`.
void make_stream(const std::string& path, const std::string& size, int frames,
                 const std::string& encode) {
  run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
      std::to_string(frames) + " " + encode + " " + test::shell_quote(path));
}

// ffmpeg's own decode of every picture of the file, in the pixel format given, back to back.
std::vector<uint8_t> ffmpeg_decode(const std::string& path, const std::string& pixel_format,
                                   const std::string& extra = "") {
  const std::string out = path + ".ref.yuv";
  run("ffmpeg -v error -y -i " + test::shell_quote(path) + " -map 0:v:0 -fps_mode passthrough " +
      extra + " -f rawvideo -pix_fmt " + pixel_format + " " + test::shell_quote(out));
  return test::read_file(out);
}

// Planes of one picture of a decoded video, rows packed.
struct PictureBuffer {
  explicit PictureBuffer(const PictureGeometry& geometry) {
    size_t offset[3], total = 0;
    for (int p = 0; p < 3; ++p) {
      offset[p] = total;
      total += size_t(geometry.width[p]) * geometry.height[p] * size_t(geometry.sample_bytes);
    }
    bytes.assign(total, 0xEE);
    for (int p = 0; p < 3; ++p)
      picture.plane[p] = {bytes.data() + offset[p], geometry.width[p], geometry.height[p],
                          size_t(geometry.width[p]) * size_t(geometry.sample_bytes)};
    picture.bit_depth = geometry.sample_bytes * 8;
  }
  std::vector<uint8_t> bytes;
  Picture picture;
};

// Picture `index` of ffmpeg's decode.
std::vector<uint8_t> reference_picture(const std::vector<uint8_t>& all, size_t picture_bytes,
                                       int64_t index) {
  const auto first = all.begin() + ptrdiff_t(picture_bytes * size_t(index));
  return std::vector<uint8_t>(first, first + ptrdiff_t(picture_bytes));
}

struct StreamCase {
  const char* name;  // file name, whose extension picks the container
  const char* encoder;
  const char* encode;  // ffmpeg's options after the input
  const char* size;
  int frames;
  const char* layout;        // the kelo row the pictures come in
  const char* compare_as;    // ffmpeg's -pix_fmt for its reference decode
  bool counted_by_decoding;  // no timestamps in the file
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class DecodedStreams : public ::testing::TestWithParam<StreamCase> {};

// Every picture in display order, then a shuffled order with no cache and one decoding thread,
// each equal to ffmpeg's own decode; the count is exact.
TEST_P(DecodedStreams, EveryPictureEqualsFfmpegsDecodeInOrderAndShuffled) {
  const StreamCase& c = GetParam();
  if (!ffmpeg_has_encoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder;
  test::TempDir dir;
  const std::string path = dir.file(c.name);
  make_stream(path, c.size, c.frames, c.encode);
  const std::vector<uint8_t> reference = ffmpeg_decode(path, c.compare_as);

  std::string error;
  std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error);
  ASSERT_TRUE(video) << error;
  EXPECT_EQ(video->picture_count(), c.frames) << describe_decoded_video(path, video->info());
  EXPECT_STREQ(video->layout().name, c.layout);
  EXPECT_EQ(video->info().counted_by_decoding, c.counted_by_decoding);
  const int64_t decoded_at_opening = video->decoded_pictures();
  PictureBuffer buffer(video->geometry());
  const size_t picture_bytes = buffer.bytes.size();
  ASSERT_EQ(reference.size(), picture_bytes * size_t(c.frames));
  for (int64_t n = 0; n < c.frames; ++n) {
    ASSERT_TRUE(video->read(n, buffer.picture, error)) << error;
    ASSERT_EQ(buffer.bytes, reference_picture(reference, picture_bytes, n)) << "picture " << n;
  }
  EXPECT_LT(video->decoded_pictures() - decoded_at_opening, 2 * int64_t(c.frames))
      << "reading on decodes on";

  DecodeOptions uncached;
  uncached.cache_bytes = 0;
  uncached.threads = 1;
  video = DecodedVideo::open(path, error, uncached);
  ASSERT_TRUE(video) << error;
  std::vector<int64_t> order(size_t(c.frames));
  for (size_t n = 0; n < order.size(); ++n) order[n] = int64_t(n);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int64_t n : order) {
    ASSERT_TRUE(video->read(n, buffer.picture, error)) << error;
    ASSERT_EQ(buffer.bytes, reference_picture(reference, picture_bytes, n)) << "picture " << n;
  }
}

// B-frames, open GOPs (x264's open-gop, x265's default), keyframe intervals from 5 to 16, raw
// Annex-B streams without timestamps, depths of 8, 10 and 12 bits, 4:2:0, 4:2:2, 4:4:4 and grey,
// and decoder layouts kelo lacks (converted by libswscale as ffmpeg converts them).
const StreamCase kStreams[] = {
    {"h264_bframes.mp4", "libx264", "-c:v libx264 -g 12 -bf 3 -pix_fmt yuv420p", "176x144", 40,
     "yuv420p", "yuv420p", false},
    {"h264_open_gop.mkv", "libx264",
     "-c:v libx264 -bf 3 -x264-params keyint=10:min-keyint=10:open-gop=1:scenecut=0 "
     "-pix_fmt yuv420p",
     "64x48", 45, "yuv420p", "yuv420p", false},
    {"h264_422_10bit.ts", "libx264", "-c:v libx264 -g 8 -bf 2 -pix_fmt yuv422p10le", "64x48", 30,
     "yuv422p10le", "yuv422p10le", false},
    {"h264_annexb.264", "libx264", "-c:v libx264 -g 9 -bf 2 -f h264", "176x144", 30, "yuv420p",
     "yuv420p", true},
    {"hevc_default.hevc", "libx265", "-c:v libx265 -x265-params keyint=16:log-level=error -f hevc",
     "176x144", 40, "yuv420p", "yuv420p", true},
    {"hevc_444_12bit.mp4", "libx265",
     "-c:v libx265 -pix_fmt yuv444p12le -x265-params keyint=7:log-level=error", "64x48", 20,
     "yuv444p12le", "yuv444p12le", false},
    {"av1_10bit.ivf", "libaom-av1", "-c:v libaom-av1 -cpu-used 8 -g 6 -pix_fmt yuv420p10le",
     "64x48", 15, "yuv420p10le", "yuv420p10le", false},
    {"vp9_444.webm", "libvpx-vp9", "-c:v libvpx-vp9 -deadline realtime -g 8 -pix_fmt yuv444p",
     "64x48", 20, "yuv444p", "yuv444p", false},
    {"vp9_10bit.ivf", "libvpx-vp9", "-c:v libvpx-vp9 -deadline realtime -g 5 -pix_fmt yuv420p10le",
     "64x48", 16, "yuv420p10le", "yuv420p10le", false},
    {"mpeg2_422.ts", "mpeg2video", "-c:v mpeg2video -g 12 -bf 2 -pix_fmt yuv422p", "176x144", 30,
     "yuv422p", "yuv422p", false},
    {"mpeg2_raw.m2v", "mpeg2video", "-c:v mpeg2video -g 6 -bf 2 -f mpeg2video", "64x48", 20,
     "yuv420p", "yuv420p", true},
    {"ffv1_gray12.mkv", "ffv1", "-c:v ffv1 -g 4 -pix_fmt gray12le", "64x48", 10, "gray12le",
     "gray12le", false},
    {"ffv1_gray.mkv", "ffv1", "-c:v ffv1 -pix_fmt gray", "175x143", 10, "gray", "gray", false},
    {"mjpeg_full_range.mkv", "mjpeg", "-c:v mjpeg -pix_fmt yuvj420p", "175x143", 10, "yuvj420p",
     "yuvj420p", false},
    {"ffv1_rgb.mkv", "ffv1", "-c:v ffv1 -pix_fmt gbrp", "64x48", 10, "yuv444p", "yuv444p", false},
    {"ffv1_411.mkv", "ffv1", "-c:v ffv1 -pix_fmt yuv411p", "64x48", 10, "yuv422p", "yuv422p",
     false},
};
INSTANTIATE_TEST_SUITE_P(Streams, DecodedStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
