#include "model/sample_depth.h"

#include <algorithm>
#include <array>

#include "model/worker_pool.h"

namespace {

// The 8-bit level of every sample value of every depth from 9 to 16 bits, values above the
// peak included (they take the peak's level): one lookup per sample instead of a division by
// a divisor known only at run time. Made once, also when the first calls come from workers.
const uint8_t* levels_of_depth(int bit_depth) {
  static const std::array<std::vector<uint8_t>, 17> tables = [] {
    std::array<std::vector<uint8_t>, 17> made;
    for (int bits = 9; bits <= 16; ++bits) {
      const uint32_t peak = (uint32_t(1) << bits) - 1;
      made[size_t(bits)].resize(65536);
      for (uint32_t value = 0; value < 65536; ++value) {
        const uint32_t held = std::min(value, peak);
        made[size_t(bits)][value] = uint8_t((held * 255 + peak / 2) / peak);
      }
    }
    return made;
  }();
  return tables[size_t(bit_depth)].data();
}

}  // namespace

void scale_to_8_bits(const uint8_t* src, uint8_t* dst, size_t count, int bit_depth) {
  const uint8_t* levels = levels_of_depth(bit_depth);
  for (size_t i = 0; i < count; ++i) dst[i] = levels[sample16(src, i)];
}

void widen_from_8_bits(const uint8_t* src, uint8_t* dst, size_t count, int bit_depth) {
  const uint32_t peak = (uint32_t(1) << bit_depth) - 1;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t value = (uint32_t(src[i]) * peak + 127) / 255;
    dst[2 * i] = uint8_t(value);
    dst[2 * i + 1] = uint8_t(value >> 8);
  }
}

Picture eight_bit_picture(const Picture& picture, std::vector<uint8_t> storage[3]) {
  if (picture.bytes_per_sample() == 1 || picture.empty()) return picture;
  Picture scaled = picture;
  scaled.bit_depth = 8;
  for (int p = 0; p < 3; ++p) {
    const PlaneView& plane = picture[p];
    storage[p].resize(plane.samples() > 0 ? plane.samples() : 1);
    scaled[p] = {storage[p].data(), plane.width, plane.height, plane.width};
  }
  // Bands of rows of the three planes over the worker pool: each sample is scaled alone.
  uint32_t widths[3], heights[3];
  for (int p = 0; p < 3; ++p) widths[p] = picture[p].width, heights[p] = picture[p].height;
  const PlaneBandTasks bands(widths, heights);
  const int64_t samples =
      int64_t(picture[0].samples() + picture[1].samples() + picture[2].samples());
  run_tasks_over(samples, bands.count(), [&](int task) {
    const int p = bands.plane_of(task);
    const RowBand rows = bands.rows_of(task);
    for (int y = rows.first; y < rows.first + rows.count; ++y)
      scale_to_8_bits(picture[p].row(uint32_t(y)), scaled[p].row(uint32_t(y)), picture[p].width,
                      picture.bit_depth);
  });
  return scaled;
}
