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
#include <set>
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
  return ffmpeg_installed() && test::ffmpeg_has_encoder(encoder);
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
                                   const std::string& input_options = "") {
  const std::string out = path + ".ref.yuv";
  run("ffmpeg -v error -y " + input_options + " -i " + test::shell_quote(path) +
      " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " + pixel_format + " " +
      test::shell_quote(out));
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
  const char* remux = "";    // ffmpeg's input options to copy the stream made into the file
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
  if (*c.remux == '\0') {
    make_stream(path, c.size, c.frames, c.encode);
  } else {
    const std::string made = dir.file(std::string("made_") + c.name);
    make_stream(made, c.size, 40, c.encode);
    run("ffmpeg -v error -y " + std::string(c.remux) + " -i " + test::shell_quote(made) +
        " -c copy " + test::shell_quote(path));
  }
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
    // Cut by ffmpeg at 0.5 s without decoding: the edit list hides the pictures before.
    {"h264_edit_list.mp4", "libx264", "-c:v libx264 -g 12 -bf 3", "64x48", 27, "yuv420p", "yuv420p",
     false, "-ss 0.5"},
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
    // Cut at a CRA keyframe: its leading pictures, never shown, are no pictures of the file.
    {"hevc_cut_open_gop.ts", "libx265",
     "-c:v libx265 -x265-params keyint=16:min-keyint=16:scenecut=0:log-level=error", "64x48", 8,
     "yuv420p", "yuv420p", false, "-ss 1.0"},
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

// What opening found, in one line: codec, decoder, container, size, layout (and what it was
// converted from), the exact count (and how it was made) and the rate.
TEST(DecodedVideoInfo, TheLineTellsWhatWasFoundAndHowItIsDelivered) {
  if (!ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  test::TempDir dir;
  const struct {
    const char* name;
    const char* encode;
    const char* line;
  } cases[] = {
      {"a.264", "-c:v libx264 -f h264",
       ": h264 (decoder h264) in h264, 64x48 yuv420p, 6 pictures (counted by decoding), 25/1 "
       "per second"},
      {"b.mkv", "-c:v ffv1 -pix_fmt gbrp -r 30000/1001",
       ": ffv1 (decoder ffv1) in matroska,webm, 64x48 yuv444p converted from bgr0, 6 pictures, "
       "30000/1001 per second"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    make_stream(path, "64x48", 6, c.encode);
    std::string error;
    std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error);
    ASSERT_TRUE(video) << error;
    EXPECT_EQ(describe_decoded_video(path, video->info()), path + c.line);
  }
}

namespace {

std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

// A raw 4:2:0 picture sequence: a gradient, `frames` pictures of w x h.
std::vector<uint8_t> raw_yuv(int w, int h, int frames) {
  std::vector<uint8_t> bytes;
  for (int f = 0; f < frames; ++f)
    for (int i = 0; i < w * h * 3 / 2; ++i) bytes.push_back(uint8_t(i * 7 + f));
  return bytes;
}

// Raw pictures that begin with the bytes of a container signature.
std::vector<uint8_t> raw_starting_with(const std::string& signature, size_t size) {
  std::vector<uint8_t> bytes = raw_yuv(176, 144, 4);
  bytes.resize(size, 0x80);
  std::copy(signature.begin(), signature.end(), bytes.begin());
  return bytes;
}

struct DetectionCase {
  const char* name;
  std::vector<uint8_t> (*content)(const test::TempDir& dir, const std::string& path);
  bool size_or_format_given;
  bool tried;
};

std::vector<uint8_t> h264_mp4(const test::TempDir& dir, const std::string&) {
  make_stream(dir.file("made.mp4"), "64x48", 5, "-c:v libx264");
  return test::read_file(dir.file("made.mp4"));
}
std::vector<uint8_t> h264_annexb(const test::TempDir& dir, const std::string&) {
  make_stream(dir.file("made.264"), "64x48", 5, "-c:v libx264 -f h264");
  return test::read_file(dir.file("made.264"));
}
std::vector<uint8_t> vp9_ivf(const test::TempDir& dir, const std::string&) {
  make_stream(dir.file("made.ivf"), "64x48", 3, "-c:v libvpx-vp9 -deadline realtime");
  return test::read_file(dir.file("made.ivf"));
}
std::vector<uint8_t> yuv_qcif(const test::TempDir&, const std::string&) {
  return raw_yuv(176, 144, 3);
}
std::vector<uint8_t> yuv_odd(const test::TempDir&, const std::string&) {
  return raw_yuv(33, 17, 5);
}
std::vector<uint8_t> yuv_one_byte(const test::TempDir&, const std::string&) { return {0x10}; }
std::vector<uint8_t> noise(const test::TempDir&, const std::string& path) {
  return random_bytes(100000 + path.size() * 977, uint32_t(path.size()));
}
std::vector<uint8_t> ftyp(const test::TempDir&, const std::string&) {
  return raw_starting_with(std::string("\0\0\0\x18"
                                       "ftypisom\0\0\x02\0isomiso2",
                                       24),
                           60000);
}
std::vector<uint8_t> ebml(const test::TempDir&, const std::string&) {
  return raw_starting_with(
      "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81"
      "\x04\x42\xF3\x81\x08\x42\x82\x84webm",
      60000);
}
std::vector<uint8_t> dkif(const test::TempDir&, const std::string&) {
  return raw_starting_with(std::string("DKIF\0\0\x20\0VP90\xB0\0\x90\0", 16), 60000);
}
std::vector<uint8_t> ts_sync(const test::TempDir&, const std::string&) {
  return std::vector<uint8_t>(176 * 144 * 3 / 2 * 4, 0x47);  // flat pictures of value 0x47
}
std::vector<uint8_t> annexb_start(const test::TempDir&, const std::string&) {
  return raw_starting_with(std::string("\0\0\0\x01\x67\x64\0\x0a", 8), 60000);
}

// The files tried as compressed: containers and raw streams made by ffmpeg, named without a
// size or format. Never tried: raw pictures of many sizes and names, noise, raw pictures
// starting with the signatures of mp4, Matroska, IVF, MPEG-TS and Annex-B, compressed files
// whose name or command line gives a size or format, and Annex-B named as raw.
TEST(CompressedDetection, OnlyCertainDecodableFilesWithoutGeometryAreTried) {
  if (!ffmpeg_has_encoder("libx264") || !ffmpeg_has_encoder("libvpx-vp9"))
    GTEST_SKIP() << "ffmpeg lacks libx264 or libvpx-vp9";
  const DetectionCase cases[] = {
      {"clip.mp4", h264_mp4, false, true},
      {"clip", h264_mp4, false, true},
      {"clip.264", h264_annexb, false, true},
      {"clip.ivf", vp9_ivf, false, true},
      {"clip.mp4", h264_mp4, true, false},
      {"clip_64x48.mp4", h264_mp4, false, false},
      {"clip_yuv420p.mkv", h264_mp4, false, false},
      {"clip.yuv", h264_annexb, false, false},
      {"foreman.yuv", yuv_qcif, false, false},
      {"foreman", yuv_qcif, false, false},
      {"foreman.mp4", yuv_qcif, false, false},
      {"odd.bin", yuv_odd, false, false},
      {"tiny.raw", yuv_one_byte, false, false},
      {"noise.yuv", noise, false, false},
      {"noise.mkv", noise, false, false},
      {"noise.264", noise, false, false},
      {"box.yuv", ftyp, false, false},
      {"box.mp4", ftyp, false, false},
      {"ebml.yuv", ebml, false, false},
      {"ebml.webm", ebml, false, false},
      {"dkif.yuv", dkif, false, false},
      {"dkif.ivf", dkif, false, false},
      {"sync.yuv", ts_sync, false, false},
      {"sync.ts", ts_sync, false, false},
      {"start.264", annexb_start, false, false},
      {"start.yuv", annexb_start, false, false},
  };
  for (const DetectionCase& c : cases) {
    test::TempDir dir;
    const std::string path = dir.file(c.name);
    test::write_file(path, c.content(dir, path));
    std::string why;
    EXPECT_EQ(try_as_compressed_video(path, c.size_or_format_given, &why), c.tried)
        << c.name << (c.size_or_format_given ? " with a size" : "") << ": " << why;
  }
}

struct BadStream {
  const char* name;
  // Makes the file in the folder; returns false to skip (an encoder ffmpeg lacks).
  bool (*make)(const std::string& path);
  const char* message;  // what the message of opening or of a read says after the file name
};

bool make_no_video(const std::string& path) {
  run("ffmpeg -v error -y -f lavfi -i sine=duration=0.2 -c:a pcm_s16le " + test::shell_quote(path));
  return true;
}
bool make_unknown_codec(const std::string& path) {
  if (!ffmpeg_has_encoder("libvpx-vp9")) return false;
  make_stream(path, "64x48", 3, "-c:v libvpx-vp9 -deadline realtime");
  std::vector<uint8_t> bytes = test::read_file(path);
  std::copy_n("KELO", 4, bytes.begin() + 8);  // the IVF header's fourcc
  test::write_file(path, bytes);
  return true;
}
bool make_too_wide(const std::string& path) {
  run("ffmpeg -v error -y -f lavfi -i color=gray:size=16400x2 -frames:v 2 -c:v ffv1 "
      "-pix_fmt gray " +
      test::shell_quote(path));
  return true;
}
bool make_text(const std::string& path) {
  test::write_text(path, "not a video at all\n");
  return true;
}

// Files that do not open give one message that names the file and says why.
TEST(DecodedVideoErrors, UnusableFilesAreRefusedWithTheFileAndTheReason) {
  if (!ffmpeg_installed()) GTEST_SKIP() << "ffmpeg not installed";
  const BadStream cases[] = {
      {"sound.mka", make_no_video, ": no video stream"},
      {"unknown.ivf", make_unknown_codec, ": no decoder for its video codec"},
      {"wide.mkv", make_too_wide,
       ": pictures of 16400x2 are larger than kelo shows (16383 a side)"},
      {"text.mp4", make_text, ": not a video file libavformat opens"},
      {"missing.mp4", [](const std::string&) { return true; }, ": not a video file"},
  };
  for (const BadStream& c : cases) {
    test::TempDir dir;
    const std::string path = dir.file(c.name);
    if (!c.make(path)) continue;
    std::string error;
    EXPECT_FALSE(DecodedVideo::open(path, error)) << c.name;
    EXPECT_EQ(error.rfind(path + c.message, 0), 0u) << error;
  }
}

// A packet overwritten with junk: its picture gives a message naming the file and the frame;
// the pictures before it and those from the next keyframe on are still ffmpeg's.
TEST(DecodedVideoErrors, DamagedPacketNamesItsFrameAndTheOthersStillDecode) {
  if (!ffmpeg_has_encoder("libvpx-vp9")) GTEST_SKIP() << "ffmpeg has no libvpx-vp9";
  test::TempDir dir;
  const std::string path = dir.file("damaged.ivf");
  make_stream(path, "64x48", 16, "-c:v libvpx-vp9 -deadline realtime -g 8 -auto-alt-ref 0");
  const std::vector<uint8_t> reference = ffmpeg_decode(path, "yuv420p");
  std::vector<uint8_t> bytes = test::read_file(path);
  const auto frames = test::ivf_frames(bytes);
  ASSERT_EQ(frames.size(), 16u);
  std::fill_n(bytes.begin() + ptrdiff_t(frames[5].first), frames[5].second, 0xFF);
  test::write_file(path, bytes);

  std::string error;
  std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error);
  ASSERT_TRUE(video) << error;
  ASSERT_EQ(video->picture_count(), 16);
  PictureBuffer buffer(video->geometry());
  const size_t picture_bytes = buffer.bytes.size();
  for (int64_t n = 0; n < 16; ++n) {
    const bool read = video->read(n, buffer.picture, error);
    if (n == 5) {
      EXPECT_FALSE(read);
      EXPECT_EQ(error.rfind(path + ", frame 6: not decoded", 0), 0u) << error;
    } else if (n < 5 || n >= 8) {
      ASSERT_TRUE(read) << error;
      EXPECT_EQ(buffer.bytes, reference_picture(reference, picture_bytes, n)) << n;
    }
  }
  EXPECT_FALSE(video->read(16, buffer.picture, error));
  EXPECT_EQ(error, path + ", frame 17: no such frame (the video has 16)");
}

// The start codes of an Annex-B stream's units (00 00 01).
std::vector<size_t> annexb_units(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 3 <= bytes.size(); ++at)
    if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) starts.push_back(at);
  return starts;
}

// Damage the H.264 decoder conceals: the picture comes as ffmpeg shows it, with a warning that
// names the file and the frame; the other pictures come without one. Concealment in libavcodec's
// frame threads differs from run to run (ffmpeg's own with -threads 2 too), so the pictures of
// every thread count must be those of one thread. The decoder conceals a damaged keyframe from
// the pictures decoded before it: read with no cache after a later picture, so that a decode
// would start at it, it and the pictures after it must still be those of a decode from the start.
TEST(DecodedVideoErrors, ConcealedDamageIsDeliveredAsFfmpegShowsItAndTold) {
  if (!ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  struct Case {
    const char* name;
    int damaged_unit;  // -1: the second keyframe's slice
    int64_t damaged_picture;
    int64_t cache_bytes;
    std::vector<int64_t> reads;
    bool forward = false;  // a batch pass: pictures decoded ahead of the reads
  };
  std::vector<int64_t> in_order(20);
  for (size_t n = 0; n < in_order.size(); ++n) in_order[n] = int64_t(n);
  const Case cases[] = {
      // Unit 8 is the slice of picture 6 (after the parameter sets, an SEI and five slices).
      {"slice", 8, 5, -1, {19, 5, 0, 4, 6, 12, 3}},
      {"keyframe", -1, 10, 0, {19, 10, 15, 12, 11, 10}},
      {"slice, forward", 8, 5, -1, in_order, true},
      {"keyframe, forward", -1, 10, -1, in_order, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string path = dir.file("concealed.264");
    make_stream(path, "176x144", 20, "-c:v libx264 -g 10 -bf 0 -f h264");
    std::vector<uint8_t> bytes = test::read_file(path);
    const std::vector<size_t> units = annexb_units(bytes);
    ASSERT_GT(units.size(), 9u);
    size_t unit = size_t(c.damaged_unit);
    if (c.damaged_unit < 0) {
      std::vector<size_t> keyframes;
      for (size_t u = 0; u < units.size(); ++u)
        if ((bytes[units[u] + 3] & 0x1F) == 5) keyframes.push_back(u);
      ASSERT_EQ(keyframes.size(), 2u);
      unit = keyframes[1];
    }
    std::fill_n(bytes.begin() + ptrdiff_t(units[unit] + 12), 180, 0x5A);
    test::write_file(path, bytes);
    const std::vector<uint8_t> reference = ffmpeg_decode(path, "yuv420p", "-threads 1");

    for (int threads : {2, 0, 1, 2, 3}) {
      DecodeOptions options;
      options.threads = threads;
      options.cache_bytes = c.cache_bytes;
      std::string error;
      std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error, options);
      ASSERT_TRUE(video) << error;
      ASSERT_EQ(video->picture_count(), 20);
      if (c.forward) video->expect_forward_reading();
      PictureBuffer buffer(video->geometry());
      std::set<int64_t> warned;
      for (int64_t n : c.reads) {
        std::string warning;
        ASSERT_TRUE(video->read(n, buffer.picture, error, &warning)) << error;
        EXPECT_EQ(buffer.bytes, reference_picture(reference, buffer.bytes.size(), n))
            << c.name << ", " << threads << " threads, picture " << n;
        if (!warning.empty()) {
          warned.insert(n);
          EXPECT_EQ(warning, path + ", frame " + std::to_string(c.damaged_picture + 1) +
                                 ": damaged (the decoder concealed errors in it)");
        }
      }
      EXPECT_EQ(warned, std::set<int64_t>{c.damaged_picture}) << c.name;
    }
  }
}

// An IVF stream whose pictures change size midway (a second stream's frames appended): the
// pictures of the opened size decode, each of another size names its frame and says why.
TEST(DecodedVideoErrors, PicturesOfAnotherSizeMidwayAreRefusedByFrame) {
  if (!ffmpeg_has_encoder("libvpx-vp9")) GTEST_SKIP() << "ffmpeg has no libvpx-vp9";
  test::TempDir dir;
  const std::string path = dir.file("resized.ivf"), second = dir.file("second.ivf");
  make_stream(path, "64x48", 4, "-c:v libvpx-vp9 -deadline realtime");
  make_stream(second, "32x32", 3, "-c:v libvpx-vp9 -deadline realtime");
  std::vector<uint8_t> bytes = test::read_file(path);
  const std::vector<uint8_t> appended = test::read_file(second);
  for (const auto& frame : test::ivf_frames(appended)) {
    std::vector<uint8_t> header(appended.begin() + ptrdiff_t(frame.first - 12),
                                appended.begin() + ptrdiff_t(frame.first));
    header[4] = uint8_t(header[4] + 4);  // the pts, after the first stream's four
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), appended.begin() + ptrdiff_t(frame.first),
                 appended.begin() + ptrdiff_t(frame.first + frame.second));
  }
  test::write_file(path, bytes);
  std::string error;
  std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error);
  ASSERT_TRUE(video) << error;
  ASSERT_EQ(video->picture_count(), 7);
  PictureBuffer buffer(video->geometry());
  for (int64_t n = 0; n < 7; ++n) {
    const bool read = video->read(n, buffer.picture, error);
    EXPECT_EQ(read, n < 4) << n;
    if (!read) {
      EXPECT_EQ(error, path + ", frame " + std::to_string(n + 1) +
                           ": not decoded (the decoder made a 32x32 yuv420p picture in a stream "
                           "that opened as 64x48 yuv420p)");
    }
  }
}

// A file cut short: every picture is ffmpeg's decode of the same cut file, read out of order;
// cut inside its first packet, the file is refused. The cut keyframe is concealed from the
// picture before it: a run started at it (one decoding thread reaches it by seeking) gave grey.
TEST(DecodedVideoErrors, TruncatedFilesGiveFfmpegsPictures) {
  if (!ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  for (const int threads : {0, 1})
    for (const char* name : {"cut.mkv", "cut.ts", "cut.264"}) {
      SCOPED_TRACE("decoding threads " + std::to_string(threads));
      test::TempDir dir;
      const std::string path = dir.file(name);
      const std::string format = std::string(name).substr(4) == "264" ? " -f h264" : "";
      make_stream(path, "64x48", 30, "-c:v libx264 -g 10 -bf 2" + format);
      std::vector<uint8_t> bytes = test::read_file(path);
      bytes.resize(bytes.size() * 6 / 10);
      test::write_file(path, bytes);
      // The cut picture is concealed damage, which frame threads conceal differently from run to
      // run (in ffmpeg too): kelo decodes damage with one thread, and so does the reference.
      const std::vector<uint8_t> reference = ffmpeg_decode(path, "yuv420p", "-threads 1");
      std::string error;
      DecodeOptions options;
      options.threads = threads;
      std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error, options);
      ASSERT_TRUE(video) << name << ": " << error;
      PictureBuffer buffer(video->geometry());
      EXPECT_EQ(size_t(video->picture_count()) * buffer.bytes.size(), reference.size()) << name;
      EXPECT_LT(video->picture_count(), 30) << name;
      for (int64_t n = video->picture_count() - 1; n >= 0; n -= 2) {
        ASSERT_TRUE(video->read(n, buffer.picture, error)) << error;
        EXPECT_EQ(buffer.bytes, reference_picture(reference, buffer.bytes.size(), n))
            << name << " picture " << n;
      }
      bytes.resize(40);
      test::write_file(path, bytes);
      EXPECT_FALSE(DecodedVideo::open(path, error)) << name;
      EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    }
}

// Steps back come from the cache; the cache keeps to its bound; with no cache every read decodes.
TEST(DecodedVideoCache, StepsBackComeFromTheCacheWithinItsBound) {
  if (!ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  test::TempDir dir;
  const std::string path = dir.file("steps.mp4");
  make_stream(path, "176x144", 40, "-c:v libx264 -g 20 -bf 3");
  const std::vector<uint8_t> reference = ffmpeg_decode(path, "yuv420p");
  for (int64_t bound_pictures : {int64_t(0), int64_t(3), int64_t(64)}) {
    DecodeOptions options;
    options.cache_bytes = bound_pictures * 176 * 144 * 2;  // a frame's buffers exceed its samples
    std::string error;
    std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error, options);
    ASSERT_TRUE(video) << error;
    PictureBuffer buffer(video->geometry());
    ASSERT_TRUE(video->read(35, buffer.picture, error)) << error;
    const int64_t decoded = video->decoded_pictures();
    for (int64_t n = 34; n >= 30; --n) {
      ASSERT_TRUE(video->read(n, buffer.picture, error)) << error;
      EXPECT_EQ(buffer.bytes, reference_picture(reference, buffer.bytes.size(), n)) << n;
    }
    if (bound_pictures == 64)
      EXPECT_EQ(video->decoded_pictures(), decoded) << "steps back decoded again";
    else
      EXPECT_GT(video->decoded_pictures(), decoded) << "a cache beyond its bound";
    EXPECT_LE(video->cached_bytes(), options.cache_bytes);
  }
}

// Read forward after expect_forward_reading (a batch pass), each picture is decoded once, as
// ffmpeg decodes it, with one thread and with several (decoding ahead), and the cache keeps no
// more than a few pictures; reading on from a step back decodes nothing again either.
TEST(DecodedVideoCache, AForwardReadDecodesEachPictureOnceAndKeepsAFew) {
  if (!ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
  test::TempDir dir;
  const std::string path = dir.file("forward.mp4");
  make_stream(path, "176x144", 40, "-c:v libx264 -g 15 -bf 3");
  const std::vector<uint8_t> reference = ffmpeg_decode(path, "yuv420p");
  const int64_t picture_bound = 176 * 144 * 3;  // twice its samples: a frame has padding
  for (int threads : {1, 0, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    DecodeOptions options;
    options.threads = threads;
    std::string error;
    std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error, options);
    ASSERT_TRUE(video) << error;
    video->expect_forward_reading();
    PictureBuffer buffer(video->geometry());
    for (int64_t n = 0; n < 40; ++n) {
      ASSERT_TRUE(video->read(n, buffer.picture, error)) << error;
      ASSERT_EQ(buffer.bytes, reference_picture(reference, buffer.bytes.size(), n)) << n;
      if (n == 20) {  // a step back, as a shift table may take, and on again
        ASSERT_TRUE(video->read(19, buffer.picture, error)) << error;
        ASSERT_EQ(buffer.bytes, reference_picture(reference, buffer.bytes.size(), 19));
        ASSERT_TRUE(video->read(20, buffer.picture, error)) << error;
      }
    }
    EXPECT_EQ(video->decoded_pictures(), 40);
    EXPECT_LE(video->cached_bytes(), int64_t(kForwardCachePictures) * picture_bound);
  }
}

// The bound from KELO_DECODE_CACHE_MIB: a whole number of MiB, or the default and a message.
TEST(DecodedVideoCache, BoundFromTheEnvironment) {
  struct Case {
    const char* value;
    int64_t bytes;
    bool refused;
  };
  const int64_t mib = int64_t(1) << 20, fallback = kDefaultDecodeCacheMiB * mib;
  const Case cases[] = {{nullptr, fallback, false},
                        {"", fallback, false},
                        {"64", 64 * mib, false},
                        {"0", 0, false},
                        {"1048576", 1048576 * mib, false},
                        {"1048577", fallback, true},
                        {"-1", fallback, true},
                        {"12MiB", fallback, true},
                        {"lots", fallback, true}};
  for (const Case& c : cases) {
    if (c.value == nullptr)
      unsetenv(kDecodeCacheVariable);
    else
      setenv(kDecodeCacheVariable, c.value, 1);
    const char* problem = nullptr;
    EXPECT_EQ(decode_cache_bytes_from_environment(&problem), c.bytes) << c.value;
    EXPECT_EQ(problem != nullptr, c.refused) << c.value;
  }
  unsetenv(kDecodeCacheVariable);
}

// Decoding with one thread and with several gives the same pictures, read in the same shuffled
// order (frame and slice threads of libavcodec).
TEST(DecodedVideoThreads, AnyThreadCountGivesTheSamePictures) {
  if (!ffmpeg_has_encoder("libx265")) GTEST_SKIP() << "ffmpeg has no libx265";
  test::TempDir dir;
  const std::string path = dir.file("threads.mkv");
  make_stream(path, "176x144", 30, "-c:v libx265 -x265-params keyint=8:log-level=error");
  std::vector<std::vector<uint8_t>> pictures[3];
  const int thread_counts[] = {1, 3, 0};
  for (int t = 0; t < 3; ++t) {
    DecodeOptions options;
    options.threads = thread_counts[t];
    options.cache_bytes = 0;
    std::string error;
    std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error, options);
    ASSERT_TRUE(video) << error;
    PictureBuffer buffer(video->geometry());
    for (int64_t n : {29, 3, 17, 16, 0, 8, 7, 28}) {
      ASSERT_TRUE(video->read(n, buffer.picture, error)) << error;
      pictures[t].push_back(buffer.bytes);
    }
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(pictures[0], pictures[2]);
}

}  // namespace
