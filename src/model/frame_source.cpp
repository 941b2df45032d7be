/*
 * Answers for a frame source that overrides nothing, and the records that describe its pictures.
 * raw_source_format works out the chroma sizes and byte count from a luma size, and
 * stream_format_of copies the result into a stream's record, leaving the frame rate at 0.
 */
#include "model/frame_source.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "model/pixel_layout.h"

namespace {

// The field modes that take two pictures from one block of two picture sizes.
constexpr int32_t kPairModes[] = {0x11, 0x12, 0x13, 0x22};

}  // namespace

// A mode missing from the table counts as readable, even one without a read method;
// slot_reads_nothing tests for that first.
bool FrameSource::reads_field_mode(int32_t field_mode) const {
  return std::find(std::begin(kPairModes), std::end(kPairModes), field_mode) ==
         std::end(kPairModes);
}

bool FrameSource::can_read(int64_t, std::string*) const { return true; }

std::string pipe_goes_forward(const char* name, int64_t earliest) {
  char text[400];
  // Messages count pictures from 1: an earliest index of 4 prints "before 5".
  std::snprintf(text, sizeof text, "%s is a pipe: pictures before %" PRId64 " cannot be read again",
                name, earliest + 1);
  return text;
}

SourceFormat raw_source_format(uint32_t width, uint32_t height, int32_t format_code,
                               const PixelLayout& layout, int32_t sample_bits) {
  SourceFormat format;
  format.width = width;
  format.height = height;
  format.format_code = format_code;
  // Only the address is kept, so the layout must outlive the format.
  format.layout = &layout;
  format.sample_bits = sample_bits;
  PictureGeometry geometry{};
  geometry.width[0] = width;
  geometry.height[0] = height;
  for (int p = 1; p < kPlaneCount; ++p) {
    // Integer division drops an odd column: width 5 with x_div 2 gives 2.
    geometry.width[p] = layout.grey ? 0 : width / uint32_t(layout.x_div);
    geometry.height[p] = layout.grey ? 0 : height / uint32_t(layout.y_div);
  }
  geometry.sample_bytes = sample_bits > 8 ? 2 : 1;
  format.picture_bytes = layout.file_picture_bytes(geometry);
  return format;
}

StreamFormat stream_format_of(const SourceFormat& format, const char* container) {
  StreamFormat stream;
  stream.container = container;
  stream.width = format.width;
  stream.height = format.height;
  stream.format_code = format.format_code;
  stream.layout = format.layout;
  stream.sample_bits = format.sample_bits;
  return stream;
}
