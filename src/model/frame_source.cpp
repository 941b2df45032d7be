#include "model/frame_source.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

namespace {

// The field modes that take two pictures from one block of two picture sizes.
constexpr int32_t kPairModes[] = {0x11, 0x12, 0x13, 0x22};

}  // namespace

bool FrameSource::reads_field_mode(int32_t field_mode) const {
  return std::find(std::begin(kPairModes), std::end(kPairModes), field_mode) ==
         std::end(kPairModes);
}

bool FrameSource::can_read(int64_t, std::string*) const { return true; }

std::string pipe_goes_forward(const char* name, int64_t earliest) {
  char text[400];
  std::snprintf(text, sizeof text, "%s is a pipe: pictures before %" PRId64 " cannot be read again",
                name, earliest + 1);
  return text;
}
