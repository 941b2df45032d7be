/*
 * Opens video files through FFmpeg and brings decoded pictures into planar buffers. A container
 * from open_container goes to open_video_decoder, which picks and checks a stream and leaves the
 * opening to open_stream_decoder; that one also serves callers who already know the stream and
 * codec. The caller's error flag travels in the decoder context's opaque field to the log
 * callback, which works only once quiet_libav_once has installed it, as open_container does.
 * FrameDelivery stands apart from the opening and keeps its scaler and conversion frame from one
 * picture to the next.
 */
#include "model/libav_handles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "model/geometry.h"

namespace {

// A decoder's complaint of an error sets the flag its context carries (frame threads log from
// copies of the context, which carry it too); the log itself goes on as libavutil's.
void note_decoder_errors(void* context, int level, const char* format, va_list arguments) {
  // Lower levels are graver, so this takes errors and everything worse. FFmpeg logs for many kinds
  // of object, each starting with a pointer to its AVClass; only a match with the codec class
  // makes the cast below valid.
  if (context != nullptr && level <= AV_LOG_ERROR &&
      *static_cast<const AVClass* const*>(context) == avcodec_get_class()) {
    void* errors = static_cast<const AVCodecContext*>(context)->opaque;
    // The field is null when the caller gave no flag. The flag is atomic because decoder threads
    // may set it while the caller reads it.
    if (errors != nullptr) static_cast<std::atomic<bool>*>(errors)->store(true);
  }
  av_log_default_callback(context, level, format, arguments);
}

}  // namespace

// libavformat and libavcodec print their own complaints on standard error; kelo reports what
// matters in its own messages, so only theirs about real trouble are let through.
void quiet_libav_once() {
  // A static's initialiser runs once even when several threads arrive together. Both settings hold
  // for the whole process.
  static const bool quiet = [] {
    // The level silences only the default callback. Our own callback is still handed the messages
    // at error level, which is how the flag gets set although nothing is printed.
    av_log_set_level(AV_LOG_FATAL);
    av_log_set_callback(note_decoder_errors);
    return true;
  }();
  (void)quiet;
}

namespace {

// A side of 0 passes, as a container may not tell the size before decoding.
bool side_fits(int side) { return side >= 0 && side <= int(kMaxPictureSide); }

// libavcodec's automatic count stops at 16 as well: more frame threads only hold more pictures in
// flight.
constexpr int kMostDecoderThreads = 16;

}  // namespace

std::string libav_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

FormatHandle open_container(const std::string& path, std::string& error) {
  quiet_libav_once();
  AVFormatContext* opened = nullptr;
  // On failure libavformat frees the context itself and leaves the pointer null, so there is
  // nothing to close.
  const int status = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
  if (status < 0) {
    error = path + ": not a video file libavformat opens (" + libav_error_text(status) + ")";
    return nullptr;
  }
  // Owned from here on, so the return below closes the file when the streams cannot be read.
  FormatHandle format(opened);
  const int info = avformat_find_stream_info(format.get(), nullptr);
  if (info < 0) {
    error = path + ": its streams cannot be read (" + libav_error_text(info) + ")";
    return nullptr;
  }
  return format;
}

int open_video_decoder(AVFormatContext* format, const std::string& path, int threads,
                       DecoderHandle& decoder, std::string& error, std::atomic<bool>* errors) {
  const AVCodec* codec = nullptr;
  // Because a codec is asked for, the search passes over streams that have no decoder; finding
  // only such streams gives a different error from finding no video at all.
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream == AVERROR_STREAM_NOT_FOUND) {
    error = path + ": no video stream";
    return -1;
  }
  const AVCodecParameters* parameters = stream >= 0 ? format->streams[stream]->codecpar : nullptr;
  if (stream < 0 || codec == nullptr) {
    const AVCodecDescriptor* described =
        parameters != nullptr ? avcodec_descriptor_get(parameters->codec_id) : nullptr;
    error = path + ": no decoder for its video codec (" +
            (described != nullptr ? described->name : "unknown") + ")";
    return -1;
  }
  if (!side_fits(parameters->width) || !side_fits(parameters->height)) {
    error = path + ": pictures of " + std::to_string(parameters->width) + "x" +
            std::to_string(parameters->height) + " are larger than kelo shows (" +
            std::to_string(kMaxPictureSide) + " a side)";
    return -1;
  }
  return open_stream_decoder(format, stream, codec, path, threads, decoder, error, errors) ? stream
                                                                                           : -1;
}

bool open_stream_decoder(AVFormatContext* format, int stream, const AVCodec* codec,
                         const std::string& path, int threads, DecoderHandle& decoder,
                         std::string& error, std::atomic<bool>* errors) {
  // Frees any decoder the handle held before. A failed allocation leaves it empty, and status -1
  // then leads to the common error path.
  decoder.reset(avcodec_alloc_context3(codec));
  int status = decoder
                   ? avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar)
                   : -1;
  if (status >= 0) {
    // The threading fields must be set before avcodec_open2, which starts the threads. A request
    // for 40 becomes 16; 0 or less leaves the choice to libavcodec.
    decoder->thread_count = threads > 0 ? std::min(threads, kMostDecoderThreads) : 0;
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // The size may change within the stream, after the container's size was checked; this makes
    // the decoder refuse pictures of more than 16383 x 16383 = 268402689 pixels.
    decoder->max_pixels = int64_t(kMaxPictureSide) * kMaxPictureSide;
    // The codec parameters do not carry the time base, so it is handed over separately for the
    // decoder to understand packet times.
    decoder->pkt_timebase = format->streams[stream]->time_base;
    // Set before opening, so that the contexts of the frame threads carry it too. The flag must
    // live as long as the decoder.
    decoder->opaque = errors;
    status = avcodec_open2(decoder.get(), codec, nullptr);
  }
  if (status < 0) {
    error =
        path + ": the " + codec->name + " decoder does not open (" + libav_error_text(status) + ")";
    decoder.reset();
    return false;
  }
  return true;
}

// The scaler is a plain pointer and may still be null when nothing was converted, which
// sws_freeContext accepts.
FrameDelivery::~FrameDelivery() { sws_freeContext(scaler_); }

bool FrameDelivery::deliver(const AVFrame* frame, int width, int height, bool convert,
                            int target_format, const PictureGeometry& geometry,
                            const Picture& picture) {
  const AVFrame* source = frame;
  if (convert) {
    // Returns the same scaler while sizes and formats stay the same; otherwise it frees the old
    // one and makes another, so the result must go back into scaler_. The last two flags favour
    // exact, repeatable results over speed.
    scaler_ = sws_getCachedContext(scaler_, width, height, AVPixelFormat(frame->format), width,
                                   height, AVPixelFormat(target_format),
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                   nullptr);
    // Must come before the fields are set, since it resets them, and av_frame_get_buffer needs a
    // frame that holds no buffers but has its format and size.
    av_frame_unref(converted_.get());
    converted_->format = target_format;
    converted_->width = width;
    converted_->height = height;
    // The order of the tests matters: the scaler and the buffers must exist before sws_scale uses
    // them. It returns the rows written, and fewer than height counts as failure.
    if (scaler_ == nullptr || av_frame_get_buffer(converted_.get(), 0) < 0 ||
        sws_scale(scaler_, frame->data, frame->linesize, 0, height, converted_->data,
                  converted_->linesize) != height)
      return false;
    source = converted_.get();
  }
  // Rows are copied one by one because source and target may pad them differently: a 10-bit row
  // 1920 wide copies 3840 bytes, whatever linesize says. The signed product also allows a negative
  // linesize, which FFmpeg uses for pictures stored bottom up.
  for (int p = 0; p < 3; ++p) {
    const size_t row_bytes = size_t(geometry.width[p]) * size_t(geometry.sample_bytes);
    for (uint32_t y = 0; y < geometry.height[p]; ++y)
      std::memcpy(picture.plane[p].row(y), source->data[p] + ptrdiff_t(y) * source->linesize[p],
                  row_bytes);
  }
  return true;
}
