// The rule that decides whether a sequence file is tried as compressed video (decoded_video.h).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "model/decoded_video.h"
#include "model/libav_handles.h"
#include "model/libav_loader.h"
#include "model/name_geometry.h"
#include "model/path_names.h"
#include "model/probe_helper.h"

namespace {

// What the probe looks at: as much as libavformat's own first probe.
constexpr size_t kProbeBytes = 1 << 20;
// Packets a first picture may take to come out (decoders with a delay hold a few).
constexpr int kFirstPicturePackets = 512;

// libavformat's best guess for the file's first bytes, with its score; nullptr when none.
const AVInputFormat* probe_content(const std::string& path, int& score) {
  score = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  std::vector<uint8_t> bytes(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
  const size_t length = std::fread(bytes.data(), 1, kProbeBytes, file);
  std::fclose(file);
  if (length == 0) return nullptr;
  AVProbeData probe{};
  probe.filename = path.c_str();
  probe.buf = bytes.data();
  probe.buf_size = int(length);
  return av_probe_input_format2(&probe, 1, &score);
}

// The scores libavformat's probes give a whole signature: 100, or 98 where a probe holds back
// two points for formats it may be confused with (IVF's).
constexpr int kCertainScore = AVPROBE_SCORE_MAX - 2;

// Certain: a signature's score; or a raw elementary stream, whose probe stops below it, that
// matched on content (above a name's extension) in a file named with one of its extensions.
bool recognised_with_certainty(const std::string& path, const AVInputFormat* format, int score) {
  if (format == nullptr) return false;
  if (score >= kCertainScore) return true;
  return score > AVPROBE_SCORE_EXTENSION && format->extensions != nullptr &&
         av_match_ext(path.c_str(), format->extensions) != 0;
}

// True when a video stream of the file gives a picture.
bool first_picture_decodes(const std::string& path, std::string& why) {
  FormatHandle format = open_container(path, why);
  if (!format) return false;
  DecoderHandle decoder;
  const int stream = open_video_decoder(format.get(), path, 1, decoder, why);
  if (stream < 0) return false;
  PacketHandle packet(av_packet_alloc());
  FrameHandle frame(av_frame_alloc());
  bool ended = false;
  for (int sent = 0; sent <= kFirstPicturePackets;) {
    const int status = avcodec_receive_frame(decoder.get(), frame.get());
    if (status == 0) return true;
    if (status == AVERROR_EOF || ended) break;
    if (av_read_frame(format.get(), packet.get()) < 0) {
      ended = true;
      avcodec_send_packet(decoder.get(), nullptr);
      continue;
    }
    if (packet->stream_index == stream) {
      avcodec_send_packet(decoder.get(), packet.get());
      ++sent;
    }
    av_packet_unref(packet.get());
  }
  why = path + ": no picture of its video stream decodes";
  return false;
}

}  // namespace

namespace {

// The helper's answers, one line each (probe_helper.h): the first word, and after a tab the
// reason for a no.
constexpr const char* kCompressedAnswer = "compressed";
constexpr const char* kRawAnswer = "raw";
constexpr const char* kUnloadedAnswer = "unloaded";

// Where the rule stands before the decoding of a first picture.
enum class Standing {
  raw,            // not tried: the reason says why
  probed,         // recognised here; the first picture is still to decode
  decoded,        // the helper found its first picture decodes
  helper_failed,  // the helper crashed or hung on it: refused, the reason says so
};

// The content half asked of a helper while the libraries are not loaded here (once they are,
// kelo asks itself, as fast as a helper could start). Nothing when kelo is to ask itself: no
// helper started, or the libraries did not load in it either (kelo then tries and says why), or
// the path reaches the file through a descriptor of kelo's (/dev/stdin, /dev/fd/5), which the
// helper does not hold.
std::optional<Standing> standing_from_helper(const std::string& path, std::string& reason) {
  if (decoder_libraries_tried() || leads_through_a_descriptor(path)) return std::nullopt;
  const HelperRun run = ask_probe_helper(path);
  if (run.end == HelperRun::End::not_started) return std::nullopt;
  // A file that crashes or hangs libavformat is damaged or hostile video far more often than
  // raw samples: it is refused, so that no number is measured on what it is not, with the way
  // to read it raw.
  const auto refused = [&](const std::string& how) {
    reason = path + ": its probe as compressed video " + how +
             ": not read (a size or format given for it reads it as raw samples)";
    return Standing::helper_failed;
  };
  if (run.end != HelperRun::End::answered) return refused(run.how);
  const size_t word_end = run.output.find_first_of("\t\n");
  const std::string word = run.output.substr(0, word_end);
  if (word == kCompressedAnswer) return Standing::decoded;
  if (word == kUnloadedAnswer) return std::nullopt;
  if (word == kRawAnswer && word_end < run.output.size() && run.output[word_end] == '\t') {
    const size_t line_end = run.output.find('\n', word_end);
    reason = run.output.substr(word_end + 1, line_end - word_end - 1);
    return Standing::raw;
  }
  return refused("answered \"" + word + "\", which is no answer");
}

// The name's half of the rule: false with the reason.
bool name_allows_compressed(const std::string& path, bool size_or_format_given,
                            std::string& reason) {
  const NameGeometry named = geometry_from_name(path.c_str());
  if (size_or_format_given) {
    reason = "a size or format was given";
    return false;
  }
  if (named.has_size || named.has_format) {
    reason = "its name gives a size or format";
    return false;
  }
  return true;
}

// The content half probed here: probed, or raw with the reason.
Standing probe_here(const std::string& path, std::string& reason) {
  int score = 0;
  const AVInputFormat* format = probe_content(path, score);
  if (recognised_with_certainty(path, format, score)) return Standing::probed;
  reason = "libavformat does not recognise it with certainty (score " + std::to_string(score) + ")";
  return Standing::raw;
}

// The rule up to its last part, the decoding of a first picture, which the helper may have
// done.
Standing standing_of(const std::string& path, bool size_or_format_given, std::string& reason,
                     ProbePlace place = ProbePlace::apart_while_unloaded) {
  if (!name_allows_compressed(path, size_or_format_given, reason)) return Standing::raw;
  const std::optional<Standing> apart =
      place == ProbePlace::apart_while_unloaded ? standing_from_helper(path, reason) : std::nullopt;
  if (apart == Standing::raw || apart == Standing::helper_failed) return *apart;
  if (!decoder_libraries_loaded(&reason)) {
    // Without them no file is compressed video: it opens as raw samples, and says why.
    std::fprintf(stderr, "%s: not tried as compressed video: %s\n", path.c_str(), reason.c_str());
    return Standing::raw;
  }
  return apart ? *apart : probe_here(path, reason);
}

}  // namespace

int answer_compressed_probe(const std::string& path) {
  std::string reason;
  const char* answer = kRawAnswer;
  if (!decoder_libraries_loaded(&reason))
    answer = kUnloadedAnswer;
  else if (probe_here(path, reason) == Standing::probed && first_picture_decodes(path, reason))
    answer = kCompressedAnswer;
  std::printf("%s\t%s\n", answer, reason.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const AVInputFormat* recognise_compressed_bytes(const std::string& name, const uint8_t* bytes,
                                                size_t size) {
  if (size == 0) return nullptr;
  AVProbeData probe{};
  probe.filename = name.c_str();
  probe.buf = const_cast<uint8_t*>(bytes);
  probe.buf_size = int(size);
  int score = 0;
  const AVInputFormat* format = av_probe_input_format2(&probe, 1, &score);
  if (recognised_with_certainty(name, format, score)) return format;
  const bool unnamed = names_standard_input(name);
  const bool elementary = format != nullptr && format->extensions != nullptr;
  return unnamed && elementary && score > AVPROBE_SCORE_EXTENSION ? format : nullptr;
}

bool try_as_compressed_video(const std::string& path, bool size_or_format_given, std::string* why) {
  std::string reason;
  const Standing standing = standing_of(path, size_or_format_given, reason);
  const bool tried = standing == Standing::decoded ||
                     (standing == Standing::probed && first_picture_decodes(path, reason));
  if (why != nullptr) *why = tried ? std::string() : reason;
  return tried;
}

std::unique_ptr<DecodedVideo> open_if_compressed_video(const std::string& path,
                                                       const DecodeOptions& options, bool& tried,
                                                       std::string& error, ProbePlace place) {
  std::string reason;
  const Standing standing = standing_of(path, false, reason, place);
  tried = standing != Standing::raw;
  if (standing == Standing::helper_failed) error = reason;
  if (standing != Standing::probed && standing != Standing::decoded) return nullptr;
  // An opening decodes the first picture: when it succeeds, the rule's last part holds.
  std::unique_ptr<DecodedVideo> video = DecodedVideo::open(path, error, options);
  if (!video) tried = first_picture_decodes(path, reason);
  return video;
}
