// Compressed video files, mutated from tiny files made by the ffmpeg tool: the detection rule,
// opening (the packet index, the decoding pass of streams without timestamps, the first
// picture and its layout), and reads out of order through seeks and a cache of two small
// pictures. Opened or not, every answer names the file; an opened video has pictures kelo can
// size and reads that either fill them or say which frame failed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "model/decoded_video.h"

namespace {

bool names(const std::string& message, const std::string& path) {
  return message.compare(0, path.size(), path) == 0;
}

void read_out_of_order(DecodedVideo& video, const std::string& path) {
  const PictureGeometry geometry = video.geometry();
  std::vector<uint8_t> bytes[3];
  Picture picture;
  for (int p = 0; p < 3; ++p) {
    const size_t row = size_t(geometry.width[p]) * size_t(geometry.sample_bytes);
    bytes[p].resize(row * geometry.height[p]);
    picture.plane[p] = {bytes[p].data(), geometry.width[p], geometry.height[p], row};
  }
  const int64_t count = video.picture_count();
  const int64_t order[] = {count - 1, 0, count / 2, count / 2 - 1, 1, count};
  for (int64_t index : order) {
    std::string error;
    const bool read = video.read(index, picture, error);
    if (!read && !names(error, path)) std::abort();
    if (index == count && read) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryPath file = memory_path(data, size);
  std::string why;
  try_as_compressed_video(file.path, false, &why);
  DecodeOptions options;
  options.threads = 1;
  options.cache_bytes = 64 << 10;
  std::string error;
  std::unique_ptr<DecodedVideo> video = DecodedVideo::open(file.path, error, options);
  if (!video) {
    if (!names(error, file.path)) std::abort();
  } else {
    const PictureGeometry geometry = video->geometry();
    if (video->picture_count() < 1 || geometry.width[0] < 1 || geometry.width[0] > 16383 ||
        geometry.height[0] < 1 || geometry.height[0] > 16383)
      std::abort();
    read_out_of_order(*video, file.path);
  }
  close_memory_path(file);
  return 0;
}
