/*
 * Keeps decoded frames in least-recently-used order under two bounds, bytes and number. A hash map
 * finds an entry by picture number, and a list orders the same numbers by use, each entry holding
 * its place in that list. Additions go through keep and removals through drop, which hold the map,
 * the list and the byte total in step.
 */
#include "model/decoded_picture_cache.h"

#include <cerrno>
#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;
constexpr long long kLargestCacheMiB = 1048576;  // 1 TiB: beyond it a value is a mistake

// The bytes of the buffers behind a frame: what keeping it holds on to.
int64_t frame_bytes(const AVFrame* frame) {
  int64_t bytes = 0;
  for (const AVBufferRef* buffer : frame->buf)
    if (buffer != nullptr) bytes += int64_t(buffer->size);
  return bytes;
}

}  // namespace

int64_t decode_cache_bytes_from_environment(const char** problem) {
  *problem = nullptr;
  const char* text = std::getenv(kDecodeCacheVariable);
  if (text == nullptr || *text == '\0') return kDefaultDecodeCacheMiB * kMiB;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would reject a good number.
  errno = 0;
  const long long mib = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || mib < 0 || mib > kLargestCacheMiB) {
    *problem = "is not a whole number of MiB from 0 to 1048576: the default is used";
    return kDefaultDecodeCacheMiB * kMiB;
  }
  return int64_t(mib) * kMiB;
}

const AVFrame* DecodedPictureCache::find(int64_t picture) {
  const auto entry = entries_.find(picture);
  if (entry == entries_.end()) return nullptr;
  // splice moves the node without invalidating its iterator, so the entry's `use` stays right.
  uses_.splice(uses_.begin(), uses_, entry->second.use);
  return entry->second.frame;
}

void DecodedPictureCache::keep(int64_t picture, const AVFrame* frame) {
  const auto old = entries_.find(picture);
  if (old != entries_.end()) drop(old);
  const int64_t bytes = frame_bytes(frame);
  // Once stored, such a frame would push out everything else and then itself.
  if (bytes > max_bytes_) return;
  AVFrame* reference = av_frame_clone(frame);
  if (reference == nullptr) return;  // out of memory: the picture is decoded again when asked
  uses_.push_front(picture);
  entries_.emplace(picture, Entry{reference, bytes, uses_.begin()});
  bytes_ += bytes;
  drop_beyond_bounds();
}

void DecodedPictureCache::limit_pictures(size_t count) {
  max_pictures_ = count;
  drop_beyond_bounds();
}

// An empty cache has 0 bytes and 0 entries, so with bounds of 0 or more the loop ends before
// back() meets an empty list.
void DecodedPictureCache::drop_beyond_bounds() {
  while (bytes_ > max_bytes_ || entries_.size() > max_pictures_) drop(entries_.find(uses_.back()));
}

void DecodedPictureCache::clear() {
  while (!entries_.empty()) drop(entries_.begin());
}

void DecodedPictureCache::drop(std::unordered_map<int64_t, Entry>::iterator entry) {
  bytes_ -= entry->second.bytes;
  uses_.erase(entry->second.use);
  av_frame_free(&entry->second.frame);
  // Comes last, because the lines above still read the entry.
  entries_.erase(entry);
}
