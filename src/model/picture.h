// The picture type every stage receives: a view of three planes (Y, U, V) that some slot or
// caller owns. Stages never own or free the planes they are given.
//
// A slot hands out its picture only when its buffers were made for the present geometry
// (slot_picture in slots.h); a picture that is empty means "nothing to read or write here".
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kPictureSampleBits = 8;
constexpr int kPlaneCount = 3;  // Y, U and V

// Sample x of a row of two-byte samples, low byte first.
inline uint32_t sample16(const uint8_t* row, size_t x) {
  return uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
}

// One plane: width x height samples, row y starting stride bytes after row y - 1.
struct PlaneView {
  uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;  // bytes; the slots keep rows packed (stride = width x sample bytes)

  uint8_t* row(uint32_t y) const { return data + size_t(y) * stride; }
  size_t samples() const { return size_t(width) * height; }
  bool has_samples() const { return width > 0 && height > 0; }
};

// Both planes hold samples and are of one size.
inline bool same_size(const PlaneView& a, const PlaneView& b) {
  return a.data != nullptr && b.data != nullptr && a.width == b.width && a.height == b.height;
}

struct Picture {
  PlaneView plane[3];
  // Bits per sample. 8-bit samples take one byte; 9 to 16 bits take two bytes, low byte first.
  int32_t bit_depth = kPictureSampleBits;

  bool empty() const { return plane[0].data == nullptr; }
  int bytes_per_sample() const { return bit_depth > 8 ? 2 : 1; }
  // The largest sample value of the depth (255 for 8 bits, 1023 for 10).
  uint32_t peak() const { return (uint32_t(1) << bit_depth) - 1; }
  // Sample (x, y) of plane p; the caller keeps x and y inside the plane.
  uint32_t sample(int p, uint32_t x, uint32_t y) const {
    const uint8_t* row = plane[p].row(y);
    if (bytes_per_sample() == 1) return row[x];
    return sample16(row, x);
  }
  PlaneView& operator[](int p) { return plane[p]; }
  const PlaneView& operator[](int p) const { return plane[p]; }
};

// A picture over caller-owned planes of the given sizes with packed 8-bit rows.
inline Picture packed_picture(uint8_t* const planes[3], const uint32_t width[3],
                              const uint32_t height[3]) {
  Picture picture;
  for (int p = 0; p < 3; ++p) picture.plane[p] = {planes[p], width[p], height[p], width[p]};
  return picture;
}
