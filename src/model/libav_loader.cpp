/*
 * Opens the four FFmpeg libraries at run time and defines functions under the libraries' own names
 * that forward to them. On its first call a forwarder asks symbol() for the real address and keeps
 * it; symbol() goes through libraries(), whose one static object holds the handles and the load
 * error. The first forwarded call, or decoder_libraries_loaded(), therefore does the loading, and
 * its outcome stands for the rest of the process. The handles are left open, because the
 * forwarders hold addresses inside the libraries.
 */
#include "model/libav_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The libraries of the major versions kelo was built against, each after those it needs.
const char* const kLibraries[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};
// Taken from the list itself, so the handle array and the loading loop follow when a library is
// added.
constexpr int kLibraryCount = int(sizeof kLibraries / sizeof kLibraries[0]);

// The outcome of loading. handles[i] belongs to kLibraries[i]; after a failure the failed entry
// and those behind it stay null, while the ones before it stay open but unused.
struct Libraries {
  void* handles[kLibraryCount] = {};
  std::string error;  // empty when all are loaded
};

// Kept apart from the static in libraries() so that decoder_libraries_tried() can ask without
// starting the load. Atomic because one thread may ask while another is loading.
std::atomic<bool> loading_tried{false};

// Loaded once, on first use, by whichever thread asks first.
const Libraries& libraries() {
  // C++ initialises a local static once: other threads that arrive meanwhile wait here until the
  // lambda returns. A failed load is kept as well, so it is not tried again.
  static const Libraries loaded = [] {
    // Set before the first dlopen, so it already reads true while loading is still going on.
    loading_tried = true;
    Libraries l;
    // Stops at the first failure, since the later libraries need the earlier ones. If libswscale
    // is missing, i is 1: handles[0] is set, handles[1] to handles[3] are null and the error names
    // libswscale.
    for (int i = 0; i < kLibraryCount && l.error.empty(); ++i) {
      // RTLD_NOW resolves the libraries' undefined functions here, so that a missing one fails the
      // load with a message instead of ending the program at some later call. RTLD_LOCAL keeps
      // their symbols out of the global scope.
      l.handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
      if (l.handles[i] == nullptr) {
        // dlerror() clears its message when read, so it is called once and the result kept. It may
        // return null, from which a std::string must not be built.
        const char* why = dlerror();
        l.error = std::string("the decoder library ") + kLibraries[i] +
                  " did not load: " + (why != nullptr ? why : "unknown error");
      }
    }
    return l;
  }();
  return loaded;
}

// The address of a function of the libraries, or nullptr when they did not load or lack it.
void* symbol(const char* name) {
  // This call loads the libraries if nothing has done so before, which makes the first use of a
  // forwarder slow.
  const Libraries& l = libraries();
  // A partial load counts as none, so the forwarders do not work for some libraries and fail for
  // others. It also keeps null handles away from dlsym below: in glibc a null handle means
  // RTLD_DEFAULT, a search of the global scope, where the forwarder of the same name could be
  // found and would then call itself.
  if (!l.error.empty()) return nullptr;
  // Searching by handle finds the library's definition rather than this program's forwarder of the
  // same name. The first handle that yields an address wins.
  for (void* handle : l.handles)
    if (void* address = dlsym(handle, name)) return address;
  // Loaded, but without this function: its forwarder then returns its failure value on every call,
  // although decoder_libraries_loaded() says true.
  return nullptr;
}

}  // namespace

bool decoder_libraries_tried() { return loading_tried; }

// On success *why is set to an empty string, so an old message does not survive; why may be null
// when the reason is not wanted.
bool decoder_libraries_loaded(std::string* why) {
  const Libraries& l = libraries();
  if (why != nullptr) *why = l.error;
  return l.error.empty();
}

// Each function kelo calls: the library's, found once; without the libraries, the value that
// says the call failed (an error code, a null pointer, no frame rate), so that every caller
// reports it as it would a file the libraries refuse.
#define KELO_FORWARD(result, name, parameters, arguments, failed)                          \
  extern "C" result name parameters {                                                      \
    static const auto library_function = reinterpret_cast<decltype(&name)>(symbol(#name)); \
    if (library_function == nullptr) return failed;                                        \
    return library_function arguments;                                                     \
  }

// AVERROR negates the errno value, so callers that test for a result below 0 see a failure. It
// differs from AVERROR(EAGAIN) and AVERROR_EOF, so a decoding loop does not take it for a request
// for more input or for the end of the stream.
constexpr int kNotLoaded = AVERROR(ENOSYS);

// libavutil
KELO_FORWARD(AVFrame*, av_frame_alloc, (void), (), nullptr)
KELO_FORWARD(void, av_frame_free, (AVFrame * *frame), (frame), void())
KELO_FORWARD(void, av_frame_unref, (AVFrame * frame), (frame), void())
KELO_FORWARD(int, av_frame_ref, (AVFrame * dst, const AVFrame* src), (dst, src), kNotLoaded)
KELO_FORWARD(void, av_frame_move_ref, (AVFrame * dst, AVFrame* src), (dst, src), void())
KELO_FORWARD(int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align), kNotLoaded)
KELO_FORWARD(AVFrame*, av_frame_clone, (const AVFrame* src), (src), nullptr)
KELO_FORWARD(const char*, av_get_pix_fmt_name, (enum AVPixelFormat pix_fmt), (pix_fmt), nullptr)
KELO_FORWARD(enum AVPixelFormat, av_get_pix_fmt, (const char* name), (name), AV_PIX_FMT_NONE)
KELO_FORWARD(const AVPixFmtDescriptor*, av_pix_fmt_desc_get, (enum AVPixelFormat pix_fmt),
             (pix_fmt), nullptr)
KELO_FORWARD(void, av_log_set_level, (int level), (level), void())
KELO_FORWARD(void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)),
             (callback), void())
KELO_FORWARD(void, av_log_default_callback, (void* avcl, int level, const char* fmt, va_list vl),
             (avcl, level, fmt, vl), void())
KELO_FORWARD(void*, av_malloc, (size_t size), (size), nullptr)
KELO_FORWARD(void, av_free, (void* ptr), (ptr), void())
KELO_FORWARD(void, av_freep, (void* ptr), (ptr), void())

extern "C" int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  // Written out instead of using KELO_FORWARD, because the failure case has to fill the caller's
  // buffer as well as return a value.
  static const auto library_function =
      reinterpret_cast<decltype(&av_strerror)>(symbol("av_strerror"));
  if (library_function != nullptr) return library_function(errnum, errbuf, errbuf_size);
  // Whatever errnum is, the text becomes the reason the load failed, so a caller that prints the
  // error of a kNotLoaded result shows which library is missing. snprintf cuts a long reason to
  // the buffer and ends it with a null character.
  if (errbuf_size > 0) std::snprintf(errbuf, errbuf_size, "%s", libraries().error.c_str());
  // 0 is what av_strerror returns when it found a description, so callers use the text just
  // written.
  return 0;
}

// libavcodec
KELO_FORWARD(AVPacket*, av_packet_alloc, (void), (), nullptr)
KELO_FORWARD(const AVClass*, avcodec_get_class, (void), (), nullptr)
KELO_FORWARD(void, av_packet_free, (AVPacket * *pkt), (pkt), void())
KELO_FORWARD(void, av_packet_unref, (AVPacket * pkt), (pkt), void())
KELO_FORWARD(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
KELO_FORWARD(void, avcodec_free_context, (AVCodecContext * *avctx), (avctx), void())
KELO_FORWARD(int, avcodec_parameters_to_context,
             (AVCodecContext * codec, const AVCodecParameters* par), (codec, par), kNotLoaded)
KELO_FORWARD(int, avcodec_open2,
             (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
             (avctx, codec, options), kNotLoaded)
KELO_FORWARD(int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt),
             (avctx, avpkt), kNotLoaded)
KELO_FORWARD(int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame),
             kNotLoaded)
KELO_FORWARD(void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx), void())
KELO_FORWARD(const char*, avcodec_get_name, (enum AVCodecID id), (id), nullptr)
KELO_FORWARD(const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id), nullptr)

// libavformat
KELO_FORWARD(const AVInputFormat*, av_probe_input_format2,
             (const AVProbeData* pd, int is_opened, int* score_max), (pd, is_opened, score_max),
             nullptr)
KELO_FORWARD(int, av_match_ext, (const char* filename, const char* extensions),
             (filename, extensions), 0)
KELO_FORWARD(int, avformat_open_input,
             (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt,
              AVDictionary** options),
             (ps, url, fmt, options), kNotLoaded)
KELO_FORWARD(int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options),
             (ic, options), kNotLoaded)
KELO_FORWARD(void, avformat_close_input, (AVFormatContext * *s), (s), void())
KELO_FORWARD(int, av_find_best_stream,
             (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
              const AVCodec** decoder_ret, int flags),
             (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags), kNotLoaded)
KELO_FORWARD(int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt), kNotLoaded)
KELO_FORWARD(int, av_seek_frame,
             (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),
             (s, stream_index, timestamp, flags), kNotLoaded)
KELO_FORWARD(AVFormatContext*, avformat_alloc_context, (void), (), nullptr)
KELO_FORWARD(AVIOContext*, avio_alloc_context,
             (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
              int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
              int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
              int64_t (*seek)(void* opaque, int64_t offset, int whence)),
             (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek), nullptr)
KELO_FORWARD(void, avio_context_free, (AVIOContext * *s), (s), void())
KELO_FORWARD(AVRational, av_guess_frame_rate,
             (AVFormatContext * ctx, AVStream* stream, AVFrame* frame), (ctx, stream, frame),
             (AVRational{0, 1}))

// libswscale
KELO_FORWARD(struct SwsContext*, sws_getCachedContext,
             (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat,
              int dstW, int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
              SwsFilter* dstFilter, const double* param),
             (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter,
              param),
             nullptr)
KELO_FORWARD(void, sws_freeContext, (struct SwsContext * swsContext), (swsContext), void())
KELO_FORWARD(int, sws_scale,
             (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[],
              int srcSliceY, int srcSliceH, uint8_t* const dst[], const int dstStride[]),
             (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride), kNotLoaded)
