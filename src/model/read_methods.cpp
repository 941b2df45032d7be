#include "model/read_methods.h"

ReadResult read_whole_planes(std::FILE* file, const PlaneBuffers& buffers) {
  for (int p = 0; p < 3; ++p) {
    const size_t bytes = size_t(buffers.width[p]) * buffers.height[p];
    if (bytes == 0) continue;  // grey formats: no chroma samples, never short
    if (std::fread(buffers.plane[p], 1, bytes, file) < bytes) return ReadResult::short_read;
  }
  return ReadResult::whole;
}

ReadResult read_picture(std::FILE* file, int32_t format_code, int32_t interlace_mode,
                        int64_t picture_index, const PlaneBuffers& buffers) {
  (void)format_code;
  (void)picture_index;
  // The field modes and the packed -411 read are added with the interlaced-input work.
  if (interlace_mode == 0) return read_whole_planes(file, buffers);
  return ReadResult::not_read;
}
