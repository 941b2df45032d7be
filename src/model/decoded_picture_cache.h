// The bounded store of decoded pictures that serves steps back (and reads of pictures decoded on
// the way to another) without decoding again. It holds references to the decoder's frames, not
// copies; the least recently used go first once their bytes, or their number, pass the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

struct AVFrame;

// The bound when nothing else is asked for, and the environment variable that sets another (a
// whole number of MiB; 0 keeps nothing).
constexpr int64_t kDefaultDecodeCacheMiB = 256;
constexpr const char* kDecodeCacheVariable = "KELO_DECODE_CACHE_MIB";
// Reading only forward (a batch run's pass) needs no pictures for stepping back: only a few, for
// a shift table that takes a picture again. The cache then keeps at most this many.
constexpr size_t kForwardCachePictures = 4;

// The bound in bytes: the variable's value when it holds a whole number of MiB from 0 to
// 1048576, else the default. `problem` gets a message for a value that was not used.
int64_t decode_cache_bytes_from_environment(const char** problem);

class DecodedPictureCache {
 public:
  explicit DecodedPictureCache(int64_t max_bytes) : max_bytes_(max_bytes) {}
  ~DecodedPictureCache() { clear(); }
  DecodedPictureCache(const DecodedPictureCache&) = delete;
  DecodedPictureCache& operator=(const DecodedPictureCache&) = delete;

  // The frame of the picture, made the most recently used, or nullptr.
  const AVFrame* find(int64_t picture);
  bool holds(int64_t picture) const { return entries_.count(picture) != 0; }
  // Keeps a new reference to the frame (replacing one the picture had), then drops the least
  // recently used until the bound holds. A frame larger than the bound is not kept.
  void keep(int64_t picture, const AVFrame* frame);
  void clear();
  // Keeps at most `count` pictures from now on (as well as the bound in bytes).
  void limit_pictures(size_t count);

  int64_t bytes() const { return bytes_; }
  int64_t max_bytes() const { return max_bytes_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    AVFrame* frame;
    int64_t bytes;
    std::list<int64_t>::iterator use;
  };
  void drop(std::unordered_map<int64_t, Entry>::iterator entry);

  void drop_beyond_bounds();

  int64_t max_bytes_;
  size_t max_pictures_ = SIZE_MAX;
  int64_t bytes_ = 0;
  std::unordered_map<int64_t, Entry> entries_;
  std::list<int64_t> uses_;  // most recently used first
};
