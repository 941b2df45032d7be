// Compressed video through a pipe, from the seeds of decoded_video: the trial on the first
// bytes, then pictures read strictly forward. A stream the trial does not take loses no byte
// (what it read is handed back, in order, for the raw stream); a refusal names the pipe; a
// decoded pipe has pictures kelo can size, gives the last one again and refuses those before.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "model/decoder_layouts.h"
#include "model/piped_video.h"

namespace {

constexpr const char* kName = "fuzz.pipe";
constexpr size_t kSignatureBytes = 10;  // what the look for a Y4M header takes first

void read_forward(FrameSource& source) {
  const SourceFormat& format = source.format();
  if (format.width < 1 || format.width > 16383 || format.height < 1 || format.height > 16383)
    std::abort();
  const PictureGeometry geometry = decoded_geometry(*format.layout, format.width, format.height);
  std::vector<uint8_t> bytes[3];
  Picture picture;
  picture.bit_depth = format.sample_bits;
  for (int p = 0; p < 3; ++p) {
    const size_t row = size_t(geometry.width[p]) * size_t(geometry.sample_bytes);
    bytes[p].resize(row * geometry.height[p]);
    picture.plane[p] = {bytes[p].data(), geometry.width[p], geometry.height[p], row};
  }
  for (int64_t index = 0; index < 8; ++index) {
    const SourceRead read = source.read(index, picture, 0);
    if (read.status == SourceReadStatus::refused) std::abort();
    if (read.status == SourceReadStatus::end) return;
    if (source.read(index, picture, 0).status != read.status) std::abort();  // given again
    if (index > 0 && source.read(index - 1, picture, 0).status != SourceReadStatus::refused)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* file = memory_file(data, size);
  if (file == nullptr) return 0;
  std::vector<uint8_t> start(kSignatureBytes);
  start.resize(std::fread(start.data(), 1, start.size(), file));
  PipedVideoTrial trial = try_piped_video(file, kName, start);
  if (trial.source != nullptr) {
    read_forward(*trial.source);
    return 0;  // the source closes the file
  }
  if (!trial.refusal.empty()) {
    if (trial.refusal.compare(0, std::strlen(kName), kName) != 0) std::abort();
  } else {
    // Every byte read is handed back, and the file stands just behind them.
    const long at = std::ftell(file);
    if (at < 0 || start.size() != size_t(at) || std::memcmp(start.data(), data, start.size()) != 0)
      std::abort();
  }
  std::fclose(file);
  return 0;
}
