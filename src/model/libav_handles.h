// Owning handles for the FFmpeg objects the decoding code holds, and FFmpeg's error texts.
#pragma once

#include <atomic>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "model/picture.h"
#include "model/pixel_layout.h"

struct SwsContext;

struct FormatCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct DecoderCloser {
  void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FormatHandle = std::unique_ptr<AVFormatContext, FormatCloser>;
using DecoderHandle = std::unique_ptr<AVCodecContext, DecoderCloser>;
using PacketHandle = std::unique_ptr<AVPacket, PacketFreer>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFreer>;

// libavformat and libavcodec print their own complaints on standard error; kelo reports what
// matters in its own messages, so only theirs about real trouble are let through.
void quiet_libav_once();

// FFmpeg's text for an error code ("Invalid data found when processing input").
std::string libav_error_text(int code);

// Opens the file and reads its stream information; nullptr with a message naming the file.
FormatHandle open_container(const std::string& path, std::string& error);

// The best video stream and a decoder opened for it with the thread count given (0: libavcodec
// chooses), refusing pictures over kelo's largest side. -1 with a message naming the file when
// there is no video stream, no decoder for its codec, or a size kelo cannot show. `errors`, when
// given, is set whenever the decoder complains of an error in the stream (in its log, which kelo
// keeps quiet), from whichever of its threads finds it: frame threads find every damage, though
// they do not always mark the pictures they conceal it in.
int open_video_decoder(AVFormatContext* format, const std::string& path, int threads,
                       DecoderHandle& decoder, std::string& error,
                       std::atomic<bool>* errors = nullptr);

// A new decoder for the stream, as open_video_decoder opens it; false with a message.
bool open_stream_decoder(AVFormatContext* format, int stream, const AVCodec* codec,
                         const std::string& path, int threads, DecoderHandle& decoder,
                         std::string& error, std::atomic<bool>* errors = nullptr);

// Copies decoded pictures into planar pictures: as the decoder left their planes, or first
// converted by libswscale into the planar format they are delivered in.
class FrameDelivery {
 public:
  FrameDelivery() = default;
  FrameDelivery(const FrameDelivery&) = delete;
  FrameDelivery& operator=(const FrameDelivery&) = delete;
  ~FrameDelivery();

  // Copies `frame` (width x height luma) into `picture`, whose planes have `geometry`'s sizes
  // and rows of at least their bytes, converted into `target_format` (an AVPixelFormat) first
  // when `convert`. False, with `picture` untouched, when libswscale cannot convert it.
  bool deliver(const AVFrame* frame, int width, int height, bool convert, int target_format,
               const PictureGeometry& geometry, const Picture& picture);

 private:
  SwsContext* scaler_ = nullptr;
  FrameHandle converted_{av_frame_alloc()};
};
