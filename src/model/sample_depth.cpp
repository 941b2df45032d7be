#include "model/sample_depth.h"

void scale_to_8_bits(const uint8_t* src, uint8_t* dst, size_t count, int bit_depth) {
  const uint32_t peak = (uint32_t(1) << bit_depth) - 1;
  for (size_t i = 0; i < count; ++i) {
    uint32_t value = uint32_t(src[2 * i]) | uint32_t(src[2 * i + 1]) << 8;
    if (value > peak) value = peak;
    dst[i] = uint8_t((value * 255 + peak / 2) / peak);
  }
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
    for (uint32_t y = 0; y < plane.height; ++y)
      scale_to_8_bits(plane.row(y), storage[p].data() + size_t(y) * plane.width, plane.width,
                      picture.bit_depth);
    scaled[p] = {storage[p].data(), plane.width, plane.height, plane.width};
  }
  return scaled;
}
