#include "model/geometry.h"

#include <cstdint>
#include <cstdio>

void derive_geometry(ViewerState& vs) {
  const PictureFormat& format = format_info(vs.format_code);
  const uint32_t chroma_w = format.grey ? 0 : vs.plane_width[0] / uint32_t(format.chroma_x_div);
  const uint32_t chroma_h = format.grey ? 0 : vs.plane_height[0] / uint32_t(format.chroma_y_div);
  for (int p = 1; p < kPlaneCount; ++p) {
    vs.plane_width[p] = chroma_w;
    vs.plane_height[p] = chroma_h;
  }
  vs.chroma_x_div = format.chroma_x_div;
  vs.chroma_y_div = format.chroma_y_div;
  vs.overlay_fourcc = format.overlay_fourcc;
  vs.bitc = format.grey ? 1 : 7;
}

int sample_bytes(const ViewerState& vs) { return vs.sample_bits > 8 ? 2 : 1; }

uint64_t frame_bytes(const ViewerState& vs) {
  uint64_t bytes = 0;
  for (int p = 0; p < kPlaneCount; ++p) bytes += uint64_t(vs.plane_width[p]) * vs.plane_height[p];
  return bytes * uint64_t(sample_bytes(vs));
}

int64_t frame_offset(const ViewerState& vs) {
  return int64_t(frame_bytes(vs)) * (int64_t(vs.frame_no) - 1);
}

bool picture_size_is_valid(const ViewerState& vs) {
  const uint32_t w = vs.plane_width[0], h = vs.plane_height[0];
  return w >= 1 && h >= 1 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

bool size_of_scanned(long long w, long long h, int32_t& width, int32_t& height) {
  if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX) return false;
  width = int32_t(w);
  height = int32_t(h);
  return true;
}

bool scan_size_text(const char* text, int32_t& width, int32_t& height) {
  long long w = 0, h = 0;
  return std::sscanf(text, kSizeScanFormat, &w, &h) == 2 && size_of_scanned(w, h, width, height);
}
