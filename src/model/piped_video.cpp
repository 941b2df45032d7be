#include "model/piped_video.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "model/decoded_video.h"
#include "model/decoder_layouts.h"
#include "model/libav_handles.h"
#include "model/name_geometry.h"
#include "model/pixel_formats.h"
#include "model/read_methods.h"

namespace {

// As much as the probe of a file looks at.
constexpr size_t kProbeBytes = size_t(1) << 20;
// The bytes a trial may read before its first picture; past them it is no compressed video
// kelo reads, and every byte read goes to the raw stream.
constexpr size_t kMostTrialBytes = size_t(64) << 20;
constexpr int kIoBufferBytes = 1 << 16;

// The bytes of the pipe in order: the kept start, then the file. While a trial runs every byte
// given is recorded, so that a stream that turns out not to be compressed video loses none.
struct PipeBytes {
  std::FILE* file = nullptr;
  std::vector<uint8_t> start;
  size_t start_taken = 0;
  bool recording = true;
  std::vector<uint8_t> record;

  size_t pull(uint8_t* data, size_t size) {
    if (recording)
      size = std::min(size, kMostTrialBytes - std::min(kMostTrialBytes, record.size()));
    size_t done = std::min(size, start.size() - start_taken);
    if (done > 0) std::memcpy(data, start.data() + start_taken, done);
    start_taken += done;
    if (done < size) done += std::fread(data + done, 1, size - done, file);
    if (recording) record.insert(record.end(), data, data + done);
    return done;
  }
};

int read_pipe(void* opaque, uint8_t* data, int size) {
  const size_t got = static_cast<PipeBytes*>(opaque)->pull(data, size_t(size));
  return got == 0 ? AVERROR_EOF : int(got);
}

struct IoCloser {
  void operator()(AVIOContext* io) const {
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using IoHandle = std::unique_ptr<AVIOContext, IoCloser>;

// The mov family (mp4, mov, 3gp, ...): its index may follow the samples, and then the container
// cannot be opened without going back.
bool needs_seeking(const AVInputFormat* format) {
  return std::strstr(format->name, "mp4") != nullptr || std::strstr(format->name, "mov") != nullptr;
}

std::string frame_name(const std::string& name, int64_t index) {
  return name + ", frame " + std::to_string(index + 1);
}

// The decoding of the pipe, forward only.
class PipedVideo {
 public:
  std::string name;
  PipeBytes bytes;
  IoHandle io;
  FormatHandle format;
  DecoderHandle decoder;
  int stream = -1;
  PacketHandle packet{av_packet_alloc()};
  FrameHandle frame{av_frame_alloc()};
  FrameDelivery delivery;
  DecoderLayout delivered;
  int decoder_format = -1;
  int width = 0, height = 0;
  bool draining = false;
  bool ended = false;
  std::string complaint;  // why the stream ended early, or ""

  bool open(const AVInputFormat* container, std::string& error);
  bool next_frame();
  bool fits(const AVFrame* decoded);
  bool copy_into(std::vector<uint8_t>& planes, std::string& error);
};

bool PipedVideo::open(const AVInputFormat* container, std::string& error) {
  quiet_libav_once();
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return false;
  io.reset(avio_alloc_context(buffer, kIoBufferBytes, 0, &bytes, read_pipe, nullptr, nullptr));
  if (!io) {
    av_free(buffer);
    return false;
  }
  io->seekable = 0;
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) return false;
  opened->pb = io.get();
  opened->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int status = avformat_open_input(&opened, name.c_str(), container, nullptr);
  if (status < 0) {
    error = name + ": not a video stream libavformat opens (" + libav_error_text(status) + ")";
    return false;
  }
  format.reset(opened);
  const int info = avformat_find_stream_info(format.get(), nullptr);
  if (info < 0) {
    error = name + ": its streams cannot be read (" + libav_error_text(info) + ")";
    return false;
  }
  stream = open_video_decoder(format.get(), name, 0, decoder, error);
  return stream >= 0;
}

// The next picture the decoder gives into `frame`; false at the end of the stream, or when a
// packet is refused or a picture does not fit (complaint says why).
bool PipedVideo::next_frame() {
  av_frame_unref(frame.get());
  while (!ended) {
    const int received = avcodec_receive_frame(decoder.get(), frame.get());
    if (received == 0) {
      if (fits(frame.get())) return true;
      break;
    }
    if (received != AVERROR(EAGAIN) || draining) {
      if (received != AVERROR_EOF && received != AVERROR(EAGAIN))
        complaint = libav_error_text(received);
      break;
    }
    if (av_read_frame(format.get(), packet.get()) < 0) {
      draining = true;
      avcodec_send_packet(decoder.get(), nullptr);
      continue;
    }
    const int sent =
        packet->stream_index == stream ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR_EOF) {
      complaint = libav_error_text(sent);
      break;
    }
  }
  ended = true;
  return false;
}

bool PipedVideo::fits(const AVFrame* decoded) {
  if (decoder_format < 0) return true;  // the first picture sets them
  if (decoded->format == decoder_format && decoded->width == width && decoded->height == height)
    return true;
  const char* decoded_name = av_get_pix_fmt_name(AVPixelFormat(decoded->format));
  const char* first_name = av_get_pix_fmt_name(AVPixelFormat(decoder_format));
  complaint = "the decoder made a " + std::to_string(decoded->width) + "x" +
              std::to_string(decoded->height) + " " + (decoded_name ? decoded_name : "?") +
              " picture in a stream that opened as " + std::to_string(width) + "x" +
              std::to_string(height) + " " + (first_name ? first_name : "?");
  return false;
}

// The picture in `frame`, in the planar layout it is delivered in, planes back to back.
bool PipedVideo::copy_into(std::vector<uint8_t>& planes, std::string& error) {
  const PictureGeometry geometry =
      decoded_geometry(*delivered.layout, uint32_t(width), uint32_t(height));
  planes.resize(size_t(planar_file_bytes(geometry)));
  Picture picture;
  size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    const size_t row_bytes = size_t(geometry.width[p]) * size_t(geometry.sample_bytes);
    picture.plane[p] = {planes.data() + at, geometry.width[p], geometry.height[p], row_bytes};
    at += row_bytes * geometry.height[p];
  }
  if (!delivery.deliver(frame.get(), width, height, delivered.converted, delivered.target_format,
                        geometry, picture)) {
    error = name + ": libswscale cannot convert the decoder's pictures";
    return false;
  }
  return true;
}

// The warning for the picture in `frame` when the decoder concealed damage in it, or "".
std::string damage_warning(const PipedVideo& video, int64_t index) {
  const AVFrame* decoded = video.frame.get();
  if (decoded->decode_error_flags == 0 && (decoded->flags & AV_FRAME_FLAG_CORRUPT) == 0) return "";
  return frame_name(video.name, index) + ": damaged (the decoder concealed errors in it)";
}

StreamFormat stream_format_of(const PipedVideo& video) {
  StreamFormat format;
  format.container = "decoded";
  format.width = uint32_t(video.width);
  format.height = uint32_t(video.height);
  format.layout = video.delivered.layout;
  format.format_code = format.layout->code;
  format.sample_bits = format.layout->bits;
  const AVRational rate =
      av_guess_frame_rate(video.format.get(), video.format->streams[video.stream], nullptr);
  if (rate.num > 0 && rate.den > 0) {
    format.rate_num = uint32_t(rate.num);
    format.rate_den = uint32_t(rate.den);
  }
  return format;
}

SourceFormat source_format_of(const StreamFormat& stream) {
  SourceFormat format;
  format.width = stream.width;
  format.height = stream.height;
  format.format_code = stream.format_code;
  format.layout = stream.layout;
  format.sample_bits = stream.sample_bits;
  format.picture_bytes =
      planar_file_bytes(decoded_geometry(*stream.layout, stream.width, stream.height));
  return format;
}

// The frame source over the decoding: the picture last given is kept in `kept_`.
class PipedVideoSource final : public IndexStandingSource {
 public:
  PipedVideoSource(std::unique_ptr<PipedVideo> video, std::vector<uint8_t> first)
      : IndexStandingSource(video->name, source_format_of(stream_format_of(*video))),
        video_(std::move(video)),
        stream_(stream_format_of(*video_)),
        kept_(std::move(first)),
        warning_(damage_warning(*video_, 0)) {}
  ~PipedVideoSource() override { std::fclose(video_->bytes.file); }

  const char* kind() const override { return "pipe"; }
  const StreamFormat* stream_format() const override { return &stream_; }
  const char* framing() const override { return "container or compression"; }
  std::string description() const override;
  int64_t picture_count() const override { return kUnknownCount; }
  bool random_access() const override { return false; }
  int descriptor() const override { return fileno(video_->bytes.file); }
  bool can_read(int64_t index, std::string* reason) const override {
    if (index < 0 || index >= kept_index_) return true;
    if (reason != nullptr) *reason = pipe_goes_forward(name(), kept_index_);
    return false;
  }
  SourceRead read(int64_t index, const Picture& picture, int32_t field_mode) override;
  int64_t sample_offset(int64_t) const override { return -1; }

 private:
  std::unique_ptr<PipedVideo> video_;
  StreamFormat stream_;
  std::vector<uint8_t> kept_;  // the picture of kept_index_, planar
  int64_t kept_index_ = 0;
  std::string warning_;  // the damage of the kept picture, told with each read of it
};

std::string PipedVideoSource::description() const {
  const AVStream* stream = video_->format->streams[video_->stream];
  const char* decoder_name = av_get_pix_fmt_name(AVPixelFormat(video_->decoder_format));
  std::string line = name_ + ": " + avcodec_get_name(stream->codecpar->codec_id) + " (decoder " +
                     video_->decoder->codec->name + ") in " + video_->format->iformat->name +
                     " through a pipe, " + std::to_string(stream_.width) + "x" +
                     std::to_string(stream_.height) + " " + stream_.layout->name;
  if (video_->delivered.converted && decoder_name != nullptr)
    line += " converted from " + std::string(decoder_name);
  return line + ", pictures not counted, " + decoded_rate_text(stream_.rate_num, stream_.rate_den);
}

SourceRead PipedVideoSource::read(int64_t index, const Picture& picture, int32_t field_mode) {
  SourceRead result;
  if (!can_read(index, &result.reason)) {
    result.status = SourceReadStatus::refused;
    return result;
  }
  standing_ = index + 1;
  while (kept_index_ < index) {
    if (!video_->next_frame()) {
      result.status = SourceReadStatus::end;
      if (!video_->complaint.empty())
        result.warning =
            frame_name(name_, kept_index_ + 1) + ": not decoded (" + video_->complaint + ")";
      video_->complaint.clear();
      return result;
    }
    ++kept_index_;
    warning_ = damage_warning(*video_, kept_index_);
    std::string error;
    if (!video_->copy_into(kept_, error)) {
      result.status = SourceReadStatus::end;
      result.warning = error;
      return result;
    }
  }
  result.warning = warning_;
  if (read_picture_from_memory(kept_.data(), kept_.size(), *format_.layout, field_mode, picture) ==
      ReadResult::short_read)
    result.status = SourceReadStatus::short_read;
  return result;
}

// Opens the container and decodes the first picture; false with `error` set when it is
// compressed video that cannot be read, false without when it is none.
bool open_first_picture(PipedVideo& video, const AVInputFormat* container,
                        std::vector<uint8_t>& first, std::string& error) {
  if (!video.open(container, error) || !video.next_frame()) {
    if (needs_seeking(container))
      error = video.name +
              ": an mp4 or mov stream through a pipe whose index (moov) is not at "
              "its start cannot be read without seeking; send a streamable "
              "container (mpegts, mkv, ivf, Annex-B, nut) or an mp4 written with "
              "-movflags +faststart";
    else
      error.clear();  // not compressed video kelo reads: the bytes are raw
    return false;
  }
  const AVFrame* picture = video.frame.get();
  video.width = picture->width;
  video.height = picture->height;
  video.decoder_format = picture->format;
  video.delivered = decoder_layout(picture->format);
  const char* pixel_name = av_get_pix_fmt_name(AVPixelFormat(picture->format));
  if (video.delivered.layout == nullptr) {
    error = video.name + ": kelo has no layout for the decoder's pixel format " +
            (pixel_name != nullptr ? pixel_name : "(unknown)");
    return false;
  }
  if (chroma_rounds_up(*video.delivered.layout, uint32_t(video.width), uint32_t(video.height))) {
    error = video.name +
            ": compressed pictures of an odd size have chroma planes rounded up: " + "not read";
    return false;
  }
  return video.copy_into(first, error);
}

}  // namespace

PipedVideoTrial try_piped_video(std::FILE* file, const char* name, std::vector<uint8_t>& start) {
  PipedVideoTrial trial;
  const NameGeometry named = geometry_from_name(name);
  if (named.has_size || named.has_format) return trial;
  const size_t kept = start.size();
  if (kept < kProbeBytes) {
    start.resize(kProbeBytes);
    start.resize(kept + std::fread(start.data() + kept, 1, kProbeBytes - kept, file));
  }
  std::vector<uint8_t> probed(start);
  probed.resize(start.size() + AVPROBE_PADDING_SIZE, 0);
  const AVInputFormat* container = recognise_compressed_bytes(name, probed.data(), start.size());
  if (container == nullptr) return trial;

  auto video = std::make_unique<PipedVideo>();
  video->name = name;
  video->bytes.file = file;
  video->bytes.start = std::move(start);
  std::vector<uint8_t> first;
  if (!open_first_picture(*video, container, first, trial.refusal)) {
    // Every byte read from the pipe, and those of the start not yet taken, for the raw stream.
    PipeBytes& bytes = video->bytes;
    start = std::move(bytes.record);
    start.insert(start.end(), bytes.start.begin() + ptrdiff_t(bytes.start_taken),
                 bytes.start.end());
    return trial;
  }
  video->bytes.recording = false;
  video->bytes.record = std::vector<uint8_t>();
  trial.source = std::make_unique<PipedVideoSource>(std::move(video), std::move(first));
  return trial;
}
