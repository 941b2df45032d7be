#include "model/decoded_video.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "model/decoded_picture_cache.h"
#include "model/decoder_layouts.h"
#include "model/geometry.h"
#include "model/libav_handles.h"

namespace {

// One video packet of the index, in decode order.
struct IndexedPacket {
  int64_t pts, dts, pos;
  bool key;
  bool discarded;        // the container says its picture is not shown (edit lists)
  int64_t picture = -1;  // its picture's place in display order; -1: it shows none
};

// How a packet read after a seek is told apart from the others.
enum class PacketIdentity {
  timestamp,  // by its pts: every packet has its own
  position,   // by its byte position: no timestamps, but positions
  count,      // by counting from the start of the file: neither
};

// What decode_until is asked for to take the first picture the decoder gives, whichever it is.
constexpr int64_t kFirstPictureOut = -2;

// Pictures decoded ahead of the reads and not yet read: one while a viewer steps (enough to hide
// a step's decoding behind the showing of the picture before), a few through a forward pass,
// where they absorb the pictures that take the decoder longer than the caller takes for one.
constexpr size_t kAheadWhileStepping = 1;
constexpr size_t kAheadThroughForwardPass = 3;

// Tries at an earlier keyframe when a seek lands after the one asked for, before the start.
constexpr int kSeekRetries = 3;
// Runs from an earlier keyframe when a run ends without the picture: a decoder that starts at a
// recovery point may hold back pictures decoded before it showed that point (libavcodec's H.264
// decoder does so with the last pictures of an open GOP that it drains at the end of the file).
constexpr size_t kEarlierRuns = 2;

// The frame's decode-order number, which it carries from its packet as its pts.
int64_t frame_ordinal(const AVFrame* frame) {
  return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
}

// The decoder concealed errors in the picture, or marks it as possibly corrupt.
bool damaged(const AVFrame* decoded) {
  return decoded->decode_error_flags != 0 || (decoded->flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

std::string frame_name(const std::string& path, int64_t picture) {
  return path + ", frame " + std::to_string(picture + 1);
}

}  // namespace

struct DecodedVideo::State {
  explicit State(int64_t cache_bytes) : cache(cache_bytes) {}

  std::string path;
  DecodeOptions options;
  DecodedVideoInfo info;
  FormatHandle format;
  // The decoder has complained of an error in the stream (libav_handles.h); before `decoder`,
  // whose threads set it, so that it outlives them.
  std::atomic<bool> decoder_errors{false};
  DecoderHandle decoder;
  const AVCodec* codec = nullptr;
  int stream = -1;
  PacketHandle packet{av_packet_alloc()};
  FrameHandle frame{av_frame_alloc()};
  FrameHandle target{av_frame_alloc()};  // the picture the last read found
  FrameDelivery delivery;                // target into the picture read
  int decoder_format = -1;               // the AVPixelFormat of the first picture; -1 before it
  int delivered_format = -1;             // the AVPixelFormat of info.layout

  PacketIdentity identity = PacketIdentity::timestamp;
  std::vector<IndexedPacket> packets;
  std::vector<int64_t> packet_of_picture;              // display order -> decode order
  std::vector<int64_t> keyframes;                      // packet numbers, rising; 0 always first
  std::unordered_map<int64_t, int64_t> packet_of_key;  // pts or position -> packet number
  DecodedPictureCache cache;

  // The decoding run: packets from run_start on were sent up to (not including) next_packet;
  // pictures before run_first_picture are leading pictures of the start, not to be trusted.
  bool running = false;
  bool pending = false;  // `packet` holds the next packet, read but not sent
  int64_t run_start = 0;
  int64_t next_packet = 0;
  int64_t counted_packets = 0;  // PacketIdentity::count: packets read since the start
  int64_t run_first_picture = 0;
  int64_t last_output = -1;
  int64_t target_picture = -1;  // the picture in `target`
  int64_t decoded = 0;
  std::string decoder_complaint;  // the last error the decoder gave in this run
  // libavcodec's frame threads conceal damage differently from run to run (ffmpeg's own decode
  // of a damaged H.264 stream differs between runs with -threads 2): after the first damaged
  // picture, everything is decoded again with one thread, as any thread count then decodes it.
  bool damage_in_threads = false;
  bool serial = false;
  // The packets whose pictures came out damaged. A damaged keyframe is concealed from the
  // picture decoded before it: a run that starts there has none and conceals it as grey, so runs
  // start a keyframe earlier, as a decode from the start of the file meets it.
  std::set<int64_t> damaged_packets;
  bool run_began_damaged = false;  // this run's first packet is a keyframe newly found damaged

  // Decoding ahead: a thread of the video's own decodes the pictures after the one last read, in
  // display order, into `ahead_frames` (at most ahead_depth waiting), and the reads take them
  // from there in order. Until it is stopped and joined, it alone touches the run, the file and
  // the decoder; a read meanwhile touches only the queue, `target` and the cache.
  std::thread ahead;
  std::mutex ahead_mutex;
  std::condition_variable ahead_changed;
  std::deque<std::pair<int64_t, FrameHandle>> ahead_frames;  // under ahead_mutex
  int64_t ahead_next = -1;                                   // being decoded; under ahead_mutex
  bool ahead_ended = false;  // the thread decodes no more; under ahead_mutex
  size_t ahead_depth = kAheadWhileStepping;
  std::atomic<bool> stop_ahead{false};

  ~State() { stop_decoding_ahead(); }

  bool index_packets(std::string& error);
  void choose_identity();
  void order_by_timestamps();
  bool count_by_decoding(std::string& error);
  bool count_pictures(std::string& error);
  void note_damage(const AVFrame* decoded);
  bool go_serial();
  bool fetch(int64_t index, const Picture& picture, std::string& error, std::string* warning);
  bool decodes_on_to(int64_t index, size_t keyframe) const;
  void start_ahead(int64_t after);
  void decode_ahead(int64_t first);
  bool room_ahead();
  bool take_ahead(int64_t index);
  void stop_decoding_ahead();
  void list_keyframes();
  int64_t identify(const AVPacket* read) const;
  bool rewind(std::string& error);
  bool start_run_at(size_t keyframe, std::string& error);
  bool seek_to_packet(int64_t number);
  bool next_video_packet();
  bool send_packet(const AVPacket* sent);
  bool frame_fits(const AVFrame* decoded);
  int receive_frames(int64_t wanted, AVFrame* ahead_into);
  bool decode_until(int64_t wanted, std::string& error, const std::atomic<bool>* stop = nullptr,
                    AVFrame* ahead_into = nullptr);
  void drop_pictures_before(int64_t first_shown);
  bool take_first_picture(std::string& error);
  bool deliver(int64_t index, const Picture& picture, std::string& error, std::string* warning);
};

DecodedVideo::DecodedVideo(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecodedVideo::~DecodedVideo() = default;

const DecodedVideoInfo& DecodedVideo::info() const { return state_->info; }

PictureGeometry DecodedVideo::geometry() const {
  return decoded_geometry(*state_->info.layout, state_->info.width, state_->info.height);
}

int64_t DecodedVideo::decoded_pictures() {
  state_->stop_decoding_ahead();
  return state_->decoded;
}

int64_t DecodedVideo::cached_bytes() {
  state_->stop_decoding_ahead();
  return state_->cache.bytes();
}

void DecodedVideo::expect_forward_reading() {
  state_->stop_decoding_ahead();
  state_->cache.limit_pictures(kForwardCachePictures);
  state_->ahead_depth = kAheadThroughForwardPass;
}

// Reads every packet of the video stream once, without decoding.
bool DecodedVideo::State::index_packets(std::string& error) {
  int status = 0;
  while ((status = av_read_frame(format.get(), packet.get())) >= 0) {
    if (packet->stream_index == stream) {
      const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      const bool discarded = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
      packets.push_back({packet->pts, packet->dts, packet->pos, key, discarded, -1});
    }
    av_packet_unref(packet.get());
  }
  // A read error other than the end is a damaged or truncated file: what came before is kept.
  if (packets.empty()) {
    error = path + ": its video stream holds no packets";
    return false;
  }
  return true;
}

// Timestamps when every packet has one of its own; else positions, when each has its own.
void DecodedVideo::State::choose_identity() {
  std::unordered_map<int64_t, int64_t> by_pts, by_pos;
  bool pts_usable = true, pos_usable = true;
  for (size_t n = 0; n < packets.size(); ++n) {
    const IndexedPacket& entry = packets[n];
    pts_usable = pts_usable && entry.pts != AV_NOPTS_VALUE && by_pts.emplace(entry.pts, n).second;
    pos_usable = pos_usable && entry.pos >= 0 && by_pos.emplace(entry.pos, n).second;
  }
  if (pts_usable) {
    identity = PacketIdentity::timestamp;
    packet_of_key = std::move(by_pts);
  } else if (pos_usable) {
    identity = PacketIdentity::position;
    packet_of_key = std::move(by_pos);
  } else {
    identity = PacketIdentity::count;
  }
}

void DecodedVideo::State::list_keyframes() {
  keyframes.assign(1, 0);
  for (size_t n = 1; n < packets.size(); ++n)
    if (packets[n].key && packets[n].picture >= 0) keyframes.push_back(int64_t(n));
}

int64_t DecodedVideo::State::identify(const AVPacket* read) const {
  if (identity == PacketIdentity::count) return counted_packets - 1;
  const auto found =
      packet_of_key.find(identity == PacketIdentity::timestamp ? read->pts : read->pos);
  return found != packet_of_key.end() ? found->second : -1;
}

// Back to the first packet: the container opened anew reads exactly the packets of the index.
bool DecodedVideo::State::rewind(std::string& error) {
  FormatHandle reopened = open_container(path, error);
  if (!reopened) return false;
  if (int(reopened->nb_streams) <= stream || reopened->streams[stream]->codecpar->codec_id !=
                                                 format->streams[stream]->codecpar->codec_id) {
    error = path + ": the file changed while open";
    return false;
  }
  format = std::move(reopened);
  counted_packets = 0;
  return true;
}

// Reads the next packet of the video stream into `packet` (or keeps the pending one).
bool DecodedVideo::State::next_video_packet() {
  if (pending) {
    pending = false;
    return true;
  }
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      ++counted_packets;
      return true;
    }
    av_packet_unref(packet.get());
  }
  return false;
}

// Positions the file so that the next packet read is `number`, which becomes pending.
bool DecodedVideo::State::seek_to_packet(int64_t number) {
  const IndexedPacket& entry = packets[size_t(number)];
  int status = 0;
  if (identity == PacketIdentity::timestamp) {
    int64_t at = entry.pts;
    if (entry.dts != AV_NOPTS_VALUE) at = std::min(at, entry.dts);
    status = av_seek_frame(format.get(), stream, at, AVSEEK_FLAG_BACKWARD);
  } else {
    status = av_seek_frame(format.get(), stream, entry.pos, AVSEEK_FLAG_BYTE);
  }
  if (status < 0) return false;
  while (next_video_packet()) {
    const int64_t read = identify(packet.get());
    if (read == number) {
      pending = true;
      return true;
    }
    av_packet_unref(packet.get());
    if (read > number) return false;  // landed after it
  }
  return false;
}

// Starts a run at keyframes[keyframe]: the file stands at its packet, the decoder is empty (a
// new one of one thread once damage made the decoding serial, or after one failed to open).
bool DecodedVideo::State::start_run_at(size_t keyframe, std::string& error) {
  running = false;
  bool new_decoder = false;
  if (!decoder || (serial && decoder->thread_count != 1)) {
    const int threads = serial ? 1 : options.threads;
    if (!open_stream_decoder(format.get(), stream, codec, path, threads, decoder, error,
                             &decoder_errors))
      return false;
    new_decoder = true;
  } else {
    avcodec_flush_buffers(decoder.get());
  }
  pending = false;
  run_began_damaged = false;
  av_packet_unref(packet.get());
  decoder_complaint.clear();
  // A stream without extradata (raw Annex-B) carries its parameter sets only at its start: a
  // decoder just made has not seen them, and would conceal a keyframe further on as grey.
  const bool parameter_sets_known =
      !new_decoder || format->streams[stream]->codecpar->extradata_size > 0;
  const bool seekable = identity != PacketIdentity::count && parameter_sets_known;
  // A seek to the first packet spares opening the container again (which probes its streams
  // anew); it is taken only when the packet read after it is that packet.
  size_t start = keyframe;
  bool positioned = false;
  for (int attempt = 0; seekable && attempt <= kSeekRetries; ++attempt) {
    if ((positioned = seek_to_packet(keyframes[start])) || start == 0) break;
    --start;
  }
  if (!positioned) {
    start = 0;
    if (!rewind(error)) return false;
  }
  const int64_t first = keyframes[start];
  run_start = first;
  next_packet = first;
  run_first_picture = start == 0 ? 0 : packets[size_t(first)].picture;
  last_output = run_first_picture - 1;
  running = true;
  return true;
}

bool DecodedVideo::State::send_packet(const AVPacket* sent) {
  const int status = avcodec_send_packet(decoder.get(), sent);
  if (status < 0 && status != AVERROR_EOF) {
    decoder_complaint = libav_error_text(status);
    return false;
  }
  return true;
}

// Checks a decoded frame against the stream as opened; false, with the decoder complaint set,
// for a frame of another size or pixel format (a stream that changes them midway).
bool DecodedVideo::State::frame_fits(const AVFrame* decoded) {
  if (decoder_format < 0) return true;  // the first picture, which sets them
  if (decoded->format == decoder_format && uint32_t(decoded->width) == info.width &&
      uint32_t(decoded->height) == info.height)
    return true;
  const char* name = av_get_pix_fmt_name(AVPixelFormat(decoded->format));
  decoder_complaint = "the decoder made a " + std::to_string(decoded->width) + "x" +
                      std::to_string(decoded->height) + " " + (name != nullptr ? name : "?") +
                      " picture in a stream that opened as " + std::to_string(info.width) + "x" +
                      std::to_string(info.height) + " " + info.decoder_format;
  return false;
}

// Takes the frames the decoder has ready. 1: `wanted` came out (it is in `target`, or for the
// decoding ahead in `ahead_into`, and then not in the cache); 0: more input is needed; -1: it
// never will in this run (a later picture came out, or the end).
int DecodedVideo::State::receive_frames(int64_t wanted, AVFrame* ahead_into) {
  for (;;) {
    const int status = avcodec_receive_frame(decoder.get(), frame.get());
    if (status == AVERROR_EOF) {
      running = false;
      return -1;
    }
    if (status < 0) {
      if (status != AVERROR(EAGAIN)) decoder_complaint = libav_error_text(status);
      return 0;
    }
    ++decoded;
    note_damage(frame.get());
    const int64_t number = frame_ordinal(frame.get());
    if (number == run_start && run_start > 0 && damaged(frame.get()) &&
        damaged_packets.insert(number).second)
      run_began_damaged = true;
    const int64_t picture =
        number >= 0 && number < int64_t(packets.size()) ? packets[size_t(number)].picture : -1;
    if (picture < run_first_picture || !frame_fits(frame.get())) {
      av_frame_unref(frame.get());
      continue;
    }
    last_output = std::max(last_output, picture);
    if (ahead_into != nullptr && picture == wanted) {
      av_frame_move_ref(ahead_into, frame.get());
      return 1;
    }
    if (ahead_into == nullptr) cache.keep(picture, frame.get());
    if (ahead_into == nullptr && (picture == wanted || wanted == kFirstPictureOut)) {
      av_frame_unref(target.get());
      av_frame_move_ref(target.get(), frame.get());
      target_picture = picture;
      return 1;
    }
    av_frame_unref(frame.get());
    if (picture > wanted) return -1;
  }
}

// Decodes on in the run until `wanted` comes out. Told to stop, it returns false before the
// next packet, the run as it stands and going on from there at the next call.
bool DecodedVideo::State::decode_until(int64_t wanted, std::string& error,
                                       const std::atomic<bool>* stop, AVFrame* ahead_into) {
  bool draining = false;
  for (;;) {
    const int received = receive_frames(wanted, ahead_into);
    if (received > 0) return true;
    if (received < 0 || draining) break;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    if (next_video_packet()) {
      int64_t number = identify(packet.get());
      if (number < 0) number = next_packet;  // not in the index: taken as the next one
      if (number >= next_packet) {
        packet->pts = number;
        packet->dts = AV_NOPTS_VALUE;
        next_packet = number + 1;
        send_packet(packet.get());
      }
      av_packet_unref(packet.get());
    } else {
      draining = true;
      send_packet(nullptr);
    }
  }
  running = false;
  error = (wanted == kFirstPictureOut ? path + ": no picture of its video stream decodes"
                                      : frame_name(path, wanted) + ": not decoded") +
          " (" +
          (decoder_complaint.empty() ? std::string("the decoder gave no picture for it")
                                     : decoder_complaint) +
          ")";
  return false;
}

// Display order from the timestamps: each packet the container shows is one picture.
void DecodedVideo::State::order_by_timestamps() {
  for (size_t n = 0; n < packets.size(); ++n)
    if (!packets[n].discarded) packet_of_picture.push_back(int64_t(n));
  std::sort(packet_of_picture.begin(), packet_of_picture.end(), [this](int64_t a, int64_t b) {
    return packets[size_t(a)].pts < packets[size_t(b)].pts;
  });
  for (size_t picture = 0; picture < packet_of_picture.size(); ++picture)
    packets[size_t(packet_of_picture[picture])].picture = int64_t(picture);
}

// Display order from one decoding pass over the whole stream: the pictures in the order the
// decoder outputs them, each known by the packet it came from.
bool DecodedVideo::State::count_by_decoding(std::string& error) {
  if (!rewind(error)) return false;
  bool draining = false;
  for (;;) {
    int status = avcodec_receive_frame(decoder.get(), frame.get());
    if (status == 0) {
      ++decoded;
      note_damage(frame.get());
      const int64_t number = frame_ordinal(frame.get());
      if (damaged(frame.get())) damaged_packets.insert(number);
      const bool known = number >= 0 && number < int64_t(packets.size());
      if (known && packets[size_t(number)].picture < 0) {
        packets[size_t(number)].picture = int64_t(packet_of_picture.size());
        packet_of_picture.push_back(number);
      }
      av_frame_unref(frame.get());
      continue;
    }
    if (status == AVERROR_EOF || draining) break;
    if (next_video_packet()) {
      packet->pts = counted_packets - 1;
      packet->dts = AV_NOPTS_VALUE;
      send_packet(packet.get());
      av_packet_unref(packet.get());
    } else {
      draining = true;
      send_packet(nullptr);
    }
  }
  avcodec_flush_buffers(decoder.get());
  return true;
}

bool DecodedVideo::State::deliver(int64_t index, const Picture& picture, std::string& error,
                                  std::string* warning) {
  const PictureGeometry geometry = decoded_geometry(*info.layout, info.width, info.height);
  for (int p = 0; p < 3; ++p) {
    const PlaneView& plane = picture.plane[p];
    const size_t row_bytes = size_t(geometry.width[p]) * size_t(geometry.sample_bytes);
    if (plane.width != geometry.width[p] || plane.height != geometry.height[p] ||
        (plane.has_samples() && (plane.data == nullptr || plane.stride < row_bytes))) {
      error = path + ": the picture to read into does not have the planes of the video";
      return false;
    }
  }
  if (!delivery.deliver(target.get(), int(info.width), int(info.height), info.converted,
                        delivered_format, geometry, picture)) {
    error =
        path + ": libswscale cannot convert " + info.decoder_format + " into " + info.layout->name;
    return false;
  }
  if (damaged(target.get()) && warning != nullptr)
    *warning = frame_name(path, index) + ": damaged (the decoder concealed errors in it)";
  return true;
}

namespace {

// The keyframe a run for `picture` starts at: the last one before its packet in decode order
// that is not displayed after it (an open GOP's leading pictures start a keyframe earlier) and
// whose picture was not damaged.
size_t start_keyframe(const std::vector<int64_t>& keyframes,
                      const std::vector<IndexedPacket>& packets,
                      const std::set<int64_t>& damaged_packets, int64_t packet, int64_t picture) {
  size_t k =
      size_t(std::upper_bound(keyframes.begin(), keyframes.end(), packet) - keyframes.begin()) - 1;
  while (k > 0 && (packets[size_t(keyframes[k])].picture > picture ||
                   damaged_packets.count(keyframes[k]) > 0))
    --k;
  return k;
}

}  // namespace

void DecodedVideo::State::note_damage(const AVFrame* decoded) {
  if (!serial && options.threads != 1 && damaged(decoded)) damage_in_threads = true;
}

// After damage seen with several threads: one thread from now on, nothing kept from before.
// Frame threads do not always mark a picture they concealed damage in, but their decoder always
// complains of the damage, before any picture it touches comes out.
bool DecodedVideo::State::go_serial() {
  if (!serial && options.threads != 1 && decoder_errors.load()) damage_in_threads = true;
  if (!damage_in_threads || serial) return false;
  serial = true;
  cache.clear();
  target_picture = -1;  // decoded with threads
  running = false;
  return true;
}

// The counting pass, made again with one thread when it met damage.
bool DecodedVideo::State::count_pictures(std::string& error) {
  if (!count_by_decoding(error)) return false;
  if (!go_serial()) return true;
  for (IndexedPacket& entry : packets) entry.picture = -1;
  packet_of_picture.clear();
  return open_stream_decoder(format.get(), stream, codec, path, 1, decoder, error,
                             &decoder_errors) &&
         count_by_decoding(error);
}

// A run that has passed the keyframe and not yet the picture decodes on to it.
bool DecodedVideo::State::decodes_on_to(int64_t index, size_t keyframe) const {
  return running && run_start <= keyframes[keyframe] && next_packet >= keyframes[keyframe] &&
         index > last_output;
}

bool DecodedVideo::State::fetch(int64_t index, const Picture& picture, std::string& error,
                                std::string* warning) {
  if (index == target_picture) return deliver(index, picture, error, warning);
  if (const AVFrame* cached = cache.find(index)) {
    av_frame_unref(target.get());
    target_picture = -1;
    if (av_frame_ref(target.get(), cached) < 0) {
      error = frame_name(path, index) + ": out of memory";
      return false;
    }
    target_picture = index;
    return deliver(index, picture, error, warning);
  }
  const int64_t packet = packet_of_picture[size_t(index)];
  const size_t keyframe = start_keyframe(keyframes, packets, damaged_packets, packet, index);
  if (decodes_on_to(index, keyframe) && decode_until(index, error))
    return deliver(index, picture, error, warning);
  for (size_t start = keyframe;; --start) {
    if (!start_run_at(start, error)) return false;
    const bool decoded_it = decode_until(index, error);
    // What this run gave after its damaged start is not what the file's decode gives: again
    // from an earlier keyframe (each time one more is known, so this ends).
    if (run_began_damaged) {
      cache.clear();
      target_picture = -1;
      running = false;
      return fetch(index, picture, error, warning);
    }
    if (decoded_it) return deliver(index, picture, error, warning);
    if (start == 0 || start + kEarlierRuns == keyframe) return false;
  }
}

// Starts decoding the pictures after `after` ahead when the run decodes on to the next.
void DecodedVideo::State::start_ahead(int64_t after) {
  const int64_t next = after + 1;
  if (options.threads == 1 || next >= info.picture_count || cache.holds(next)) return;
  const int64_t packet = packet_of_picture[size_t(next)];
  if (!decodes_on_to(next, start_keyframe(keyframes, packets, damaged_packets, packet, next)))
    return;
  ahead_next = next;
  ahead_ended = false;
  try {
    ahead = std::thread([this, next] { decode_ahead(next); });
  } catch (const std::system_error&) {
    // No thread to be had: the next read decodes the picture itself.
  }
}

// The thread decoding ahead: picture after picture, until it is stopped, a picture does not come
// out (the read of it then decodes it itself and tells why), or damage is seen with several
// threads (the read then decodes again with one, as go_serial tells).
void DecodedVideo::State::decode_ahead(int64_t first) {
  try {
    for (int64_t picture = first; picture < info.picture_count && room_ahead(); ++picture) {
      FrameHandle decoded{av_frame_alloc()};
      std::string unused;
      if (!decoded || !decode_until(picture, unused, &stop_ahead, decoded.get())) break;
      // The decoder complains of damage before any picture it touches comes out: a picture
      // taken before the complaint was decoded as one thread decodes it.
      if (!serial && (damage_in_threads || (options.threads != 1 && decoder_errors.load()))) break;
      std::lock_guard<std::mutex> lock(ahead_mutex);
      ahead_frames.emplace_back(picture, std::move(decoded));
      ahead_next = picture + 1;
      ahead_changed.notify_all();
    }
  } catch (...) {
    running = false;  // out of memory midway: the read starts a new run
  }
  std::lock_guard<std::mutex> lock(ahead_mutex);
  ahead_ended = true;
  ahead_changed.notify_all();
}

// Waits until fewer than ahead_depth pictures wait to be read; false when told to stop.
bool DecodedVideo::State::room_ahead() {
  std::unique_lock<std::mutex> lock(ahead_mutex);
  ahead_changed.wait(lock, [&] {
    return stop_ahead.load(std::memory_order_relaxed) || ahead_frames.size() < ahead_depth;
  });
  return !stop_ahead.load(std::memory_order_relaxed);
}

// Takes picture `index` into `target` when it is the next one decoded ahead (waiting for it
// while it is being decoded); false when the decoding ahead will not give it next.
bool DecodedVideo::State::take_ahead(int64_t index) {
  if (!ahead.joinable()) return false;
  std::unique_lock<std::mutex> lock(ahead_mutex);
  if (ahead_frames.empty() && ahead_next != index) return false;  // another is being decoded
  ahead_changed.wait(lock, [&] { return !ahead_frames.empty() || ahead_ended; });
  if (ahead_frames.empty() || ahead_frames.front().first != index) return false;
  av_frame_unref(target.get());
  av_frame_move_ref(target.get(), ahead_frames.front().second.get());
  ahead_frames.pop_front();
  ahead_changed.notify_all();
  lock.unlock();
  target_picture = index;
  cache.keep(index, target.get());
  return true;
}

// Stops the decoding ahead between two packets and waits for it; what it decoded and nobody read
// goes into the cache.
void DecodedVideo::State::stop_decoding_ahead() {
  if (!ahead.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(ahead_mutex);
    stop_ahead.store(true, std::memory_order_relaxed);
    ahead_changed.notify_all();
  }
  ahead.join();
  stop_ahead.store(false, std::memory_order_relaxed);
  for (auto& [picture, decoded] : ahead_frames) cache.keep(picture, decoded.get());
  ahead_frames.clear();
  ahead_ended = false;
  if (run_began_damaged) {  // never from decoding on, which follows a run's first picture
    cache.clear();
    target_picture = -1;
    running = false;
  }
}

bool DecodedVideo::read(int64_t index, const Picture& picture, std::string& error,
                        std::string* warning) {
  State& s = *state_;
  if (warning != nullptr) warning->clear();
  if (index < 0 || index >= s.info.picture_count) {
    error = frame_name(s.path, index) + ": no such frame (the video has " +
            std::to_string(s.info.picture_count) + ")";
    return false;
  }
  if (s.take_ahead(index)) return s.deliver(index, picture, error, warning);
  s.stop_decoding_ahead();
  bool read = s.fetch(index, picture, error, warning);
  if (s.go_serial()) read = s.fetch(index, picture, error, warning);
  if (read) s.start_ahead(index);
  return read;
}

// Pictures that would be shown before the first one the decoder gives from the start of the
// file are never shown (the leading pictures of an open GOP in a file cut at its keyframe):
// they leave the display order, as they are missing from ffmpeg's decode.
void DecodedVideo::State::drop_pictures_before(int64_t first_shown) {
  if (first_shown <= 0) return;
  for (int64_t picture = 0; picture < first_shown; ++picture)
    packets[size_t(packet_of_picture[size_t(picture)])].picture = -1;
  packet_of_picture.erase(packet_of_picture.begin(), packet_of_picture.begin() + first_shown);
  for (size_t picture = 0; picture < packet_of_picture.size(); ++picture)
    packets[size_t(packet_of_picture[picture])].picture = int64_t(picture);
  cache.clear();
  target_picture -= first_shown;  // the first picture shown
  running = false;                // the run's numbers are the old ones
  list_keyframes();
}

// Sets the stream's size and pixel format, and the layout they are delivered in, from its first
// picture (the container's word for them is not always the decoder's).
bool DecodedVideo::State::take_first_picture(std::string& error) {
  State& s = *this;
  if (s.packet_of_picture.empty()) {
    error = s.path + ": no picture of its video stream decodes" +
            (s.decoder_complaint.empty() ? "" : " (" + s.decoder_complaint + ")");
    return false;
  }
  bool decoded = s.start_run_at(0, error) && s.decode_until(kFirstPictureOut, error);
  if (s.go_serial()) decoded = s.start_run_at(0, error) && s.decode_until(kFirstPictureOut, error);
  if (!decoded) return false;
  s.drop_pictures_before(s.target_picture);
  s.info.picture_count = int64_t(s.packet_of_picture.size());
  const AVFrame* first = s.target.get();
  if (first->width < 1 || first->height < 1 || first->width > int(kMaxPictureSide) ||
      first->height > int(kMaxPictureSide)) {
    error = s.path + ": pictures of " + std::to_string(first->width) + "x" +
            std::to_string(first->height) + " are larger than kelo shows (" +
            std::to_string(kMaxPictureSide) + " a side)";
    return false;
  }
  const char* name = av_get_pix_fmt_name(AVPixelFormat(first->format));
  const DecoderLayout mapped = decoder_layout(first->format);
  if (mapped.layout == nullptr) {
    error = s.path + ": kelo has no layout for the decoder's pixel format " +
            (name != nullptr ? name : "(unknown)");
    return false;
  }
  s.decoder_format = first->format;
  s.delivered_format = mapped.target_format;
  s.info.width = uint32_t(first->width);
  s.info.height = uint32_t(first->height);
  s.info.decoder_format = name;
  s.info.layout = mapped.layout;
  s.info.converted = mapped.converted;
  return true;
}

std::unique_ptr<DecodedVideo> DecodedVideo::open(const std::string& path, std::string& error,
                                                 const DecodeOptions& options) {
  const char* problem = nullptr;
  const int64_t cache_bytes = options.cache_bytes >= 0
                                  ? options.cache_bytes
                                  : decode_cache_bytes_from_environment(&problem);
  if (problem != nullptr) std::fprintf(stderr, "kelo: %s %s\n", kDecodeCacheVariable, problem);
  auto state = std::make_unique<State>(cache_bytes);
  State& s = *state;
  s.path = path;
  s.options = options;
  s.format = open_container(path, error);
  if (!s.format) return nullptr;
  s.stream = open_video_decoder(s.format.get(), path, options.threads, s.decoder, error,
                                &s.decoder_errors);
  if (s.stream < 0 || !s.index_packets(error)) return nullptr;
  s.codec = s.decoder->codec;
  s.choose_identity();
  if (s.identity == PacketIdentity::timestamp)
    s.order_by_timestamps();
  else if (!s.count_pictures(error))
    return nullptr;
  s.list_keyframes();
  AVStream* stream = s.format->streams[s.stream];
  const AVRational rate = av_guess_frame_rate(s.format.get(), stream, nullptr);
  s.info.container = s.format->iformat->name;
  s.info.codec = avcodec_get_name(stream->codecpar->codec_id);
  s.info.decoder = s.codec->name;
  s.info.rate_numerator = rate.den > 0 ? rate.num : 0;
  s.info.rate_denominator = rate.num > 0 ? rate.den : 0;
  s.info.counted_by_decoding = s.identity != PacketIdentity::timestamp;
  if (!s.take_first_picture(error)) return nullptr;
  return std::unique_ptr<DecodedVideo>(new DecodedVideo(std::move(state)));
}

std::string decoded_rate_text(int64_t numerator, int64_t denominator) {
  if (denominator == 0) return "an unknown rate";
  return std::to_string(numerator) + "/" + std::to_string(denominator) + " per second";
}

std::string describe_decoded_video(const std::string& path, const DecodedVideoInfo& info) {
  std::string line = path + ": " + info.codec + " (decoder " + info.decoder + ") in " +
                     info.container + ", " + std::to_string(info.width) + "x" +
                     std::to_string(info.height) + " " + info.layout->name;
  if (info.converted) line += " converted from " + info.decoder_format;
  line += ", " + std::to_string(info.picture_count) + " pictures";
  if (info.counted_by_decoding) line += " (counted by decoding)";
  return line + ", " + decoded_rate_text(info.rate_numerator, info.rate_denominator);
}
