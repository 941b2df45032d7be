// Compressed video files (H.264, HEVC, AV1, VP9, MPEG-2, FFV1, ... in mp4, mkv, webm, ivf,
// mpeg-ts or raw elementary streams) decoded through FFmpeg's libraries into kelo's planar
// pictures, with exact picture counts and frame-exact random access.
//
// Opening reads every packet of the file once, without decoding, into an index: per packet its
// timestamps, byte position and keyframe flag. When every video packet has a timestamp of its
// own, each is one picture and display order is the order of the timestamps. Streams without
// them (raw Annex-B H.264 and HEVC, whose parser gives no timestamps) are decoded once at
// opening instead, which counts the pictures as the decoder outputs them and tells each
// packet's place in display order.
//
// Reading picture N decodes forward from the last keyframe before it, in decode order, that is
// not displayed after it (so that open-GOP leading pictures start one keyframe earlier), found
// by timestamp or, without timestamps, by byte position; packets carry their decode-order
// number through the decoder, so each decoded frame is known by the number, not by counting
// outputs. Every picture decoded on the way goes into a bounded cache (decoded_picture_cache.h).
// A read that the run can decode on from (reading forward) starts decoding the pictures after it
// on a thread of the video's own while the caller works on the one it got: one picture ahead
// while a viewer steps, three through a batch pass (where they absorb pictures that take the
// decoder longer than the caller takes for one). The reads take them in order, or stop the
// thread between two packets when they want another. It never seeks, so what is decoded, and
// in what order, is what the reads would decode themselves.
// Results are the same for any thread count: libavcodec's frame threads conceal damage
// differently from run to run, so after the first damaged picture a video is decoded with one
// thread. Pictures that would be shown before the first one the decoder gives from the start of
// the file (the leading pictures of an open GOP in a file cut at its keyframe) are not counted,
// as ffmpeg shows none of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/picture.h"
#include "model/pixel_layout.h"

struct DecodeOptions {
  int threads = 0;           // libavcodec's decoding threads; 0 lets it choose; 1 also decodes
                             // nothing ahead, so that all the decoding runs on the caller's thread
  int64_t cache_bytes = -1;  // the picture cache's bound; -1: KELO_DECODE_CACHE_MIB or 256 MiB
};

// What opening found.
struct DecodedVideoInfo {
  std::string container;  // libavformat's name of the format ("mov,mp4,m4a,3gp,3g2,mj2")
  std::string codec;      // the codec ("h264")
  std::string decoder;    // the decoder libavcodec chose ("h264", "libdav1d")
  uint32_t width = 0;     // luma size of the pictures
  uint32_t height = 0;
  std::string decoder_format;           // the pixel format the decoder outputs ("yuv420p10le")
  const PixelLayout* layout = nullptr;  // the kelo row the pictures are delivered in
  bool converted = false;               // true: libswscale converts decoder_format into `layout`
  int64_t picture_count = 0;            // exact
  int rate_numerator = 0;               // pictures per second as a fraction; 0/0 when unknown
  int rate_denominator = 0;
  bool counted_by_decoding = false;  // no timestamps: the count comes from a decoding pass
};

// One line: "a.mp4: h264 (decoder h264) in mov,mp4,m4a,3gp,3g2,mj2, 176x144 yuv420p, 30
// pictures at 25/1 per second" with ", converted from nv12" when libswscale converts.
std::string describe_decoded_video(const std::string& path, const DecodedVideoInfo& info);
// The rate as that line ends: "25/1 per second", or "an unknown rate" for a denominator of 0.
std::string decoded_rate_text(int64_t numerator, int64_t denominator);

class DecodedVideo {
 public:
  // Opens, indexes and decodes the first picture. nullptr, with a message naming the file and
  // what is wrong in `error`, when it cannot.
  static std::unique_ptr<DecodedVideo> open(const std::string& path, std::string& error,
                                            const DecodeOptions& options = {});
  ~DecodedVideo();
  DecodedVideo(const DecodedVideo&) = delete;
  DecodedVideo& operator=(const DecodedVideo&) = delete;

  const DecodedVideoInfo& info() const;
  const PixelLayout& layout() const { return *info().layout; }
  PictureGeometry geometry() const;  // chroma sizes rounded up (decoded_geometry)
  int64_t picture_count() const { return info().picture_count; }  // never unknown
  bool random_access() const { return true; }

  // Reads picture `index` (0-based, display order) into the caller's planes, which must have
  // the sizes of geometry() (any stride at least a row). False, with a message naming the file
  // and the frame (1-based, as the viewer counts), when the index is out of range or the
  // picture cannot be decoded; the next read starts afresh. A picture the decoder concealed
  // damage in is delivered (as ffmpeg shows it) and `warning`, when given, says so; otherwise
  // it is cleared.
  bool read(int64_t index, const Picture& picture, std::string& error,
            std::string* warning = nullptr);

  // From now on the video is read forward (a batch run's pass): the cache keeps only
  // kForwardCachePictures (decoded_picture_cache.h), as nothing steps back, and three pictures
  // are decoded ahead.
  void expect_forward_reading();

  // Pictures decoded since opening, and the bytes the cache holds, for the tests and benchmarks
  // (once the picture being decoded ahead is done).
  int64_t decoded_pictures();
  int64_t cached_bytes();

 private:
  struct State;
  explicit DecodedVideo(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The one rule that decides whether a sequence file is tried as compressed video: only when no
// size or format was given, its name gives neither (name_geometry.h), libavformat recognises its
// content with certainty (a probe score of a whole signature, 98 to 100; or, for raw elementary
// streams whose probe never scores that high, a match of their content above the score of a
// name's extension and a name with one of their extensions: "a.264", "b.hevc"), and its first
// picture decodes. A raw file is never tried otherwise. `why`, when given, gets the reason for a
// no.
bool try_as_compressed_video(const std::string& path, bool size_or_format_given,
                             std::string* why = nullptr);
// While the decoder libraries are not loaded, the content half of the rule (the probe and the
// decoding of a first picture) is asked of a helper process (probe_helper.h), which loads them in
// its stead: kelo loads them only for a file that is compressed. A file the helper crashes or
// hangs on is tried, and refused with a message that names it.
enum class ProbePlace {
  apart_while_unloaded,  // a helper, while kelo has not loaded the libraries
  // kelo itself: for the main sequence at its opening, which given without a size or format is
  // compressed far more often than not, so that its opening does not wait for a helper that
  // loads the libraries before kelo loads them again
  in_kelo,
};
// The helper's side: answers for `path` on standard output; the exit status.
int answer_compressed_probe(const std::string& path);
// The rule and the opening at once, for a file given without size or format (the first picture
// is decoded once, not once for each): `tried` says what try_as_compressed_video would; the video,
// or nullptr with the message of DecodedVideo::open in `error` when tried but not opened.
std::unique_ptr<DecodedVideo> open_if_compressed_video(
    const std::string& path, const DecodeOptions& options, bool& tried, std::string& error,
    ProbePlace place = ProbePlace::apart_while_unloaded);

// The content half of that rule for bytes that cannot be read again (the first bytes of a pipe):
// the format libavformat recognises them as with certainty, or nullptr. The buffer holds
// AVPROBE_PADDING_SIZE zero bytes after its `size` bytes. A raw elementary stream is taken by
// the extension of `name`, or from the standard input, which has no name to judge by.
const struct AVInputFormat* recognise_compressed_bytes(const std::string& name,
                                                       const uint8_t* bytes, size_t size);
